#pragma once
// Fixtures of the blob-store tests: a file kept in memory that models a disk losing power, a
// parser of store files written from the layout alone (an oracle for the invariants the store
// must keep), and blob contents that tell every blob and offset apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "storage/simple_blob_store2.h"
#include "utl/file.h"

// For tests in which ThreadSanitizer has nothing to find (one thread, or threads of separate
// processes) and that it would make ten times slower.
#if defined(__SANITIZE_THREAD__)
#define QUARN_SKIP_UNDER_TSAN(why) GTEST_SKIP() << why
#else
#define QUARN_SKIP_UNDER_TSAN(why) (void)0
#endif

namespace quarn::test {

using Bytes = std::vector<std::byte>;
using utl::sbs::Blob_id;

// A file in memory. Writes and size changes reach `durable` only at flush, as on a disk whose
// cache a power loss empties; `crash_at` makes the n-th change (write, resize, flush or page
// hook) and every call after it fail, as if the machine stopped there. What survives is then
// `durable` plus any subset of the changes made since the last flush (survivor).
class Memory_file final : public utl::Lockable_file {
 public:
  struct Change {
    bool resize = false;
    uint64_t offset = 0;  // or the new size
    Bytes data;
  };

  explicit Memory_file(Bytes content = {}, bool exists = true) : current_(content), durable_(std::move(content)), exists_(exists) {}

  int64_t crash_at = -1;  // -1: never
  uint64_t max_size = UINT64_MAX;  // a full disk: growing past it fails (no crash)
  bool writable = true;
  uint64_t changes = 0;   // counted so far
  uint64_t page_hooks = 0;

  bool crashed() const { return crashed_; }
  const Bytes& current() const { return current_; }
  const Bytes& durable() const { return durable_; }
  const std::vector<Change>& unflushed() const { return unflushed_; }
  // `durable` with the unflushed changes whose index `keep` answers true applied in order.
  template <class Keep>
  Bytes survivor(Keep keep) const {
    Bytes b = durable_;
    for (size_t i = 0; i < unflushed_.size(); ++i) {
      if (keep(i)) apply(b, unflushed_[i]);
    }
    return b;
  }

  bool lock(uint32_t, uint64_t, uint64_t length) override { return exists_ && length > 0; }
  bool unlock(uint32_t, uint64_t, uint64_t) override { return exists_; }
  bool flush() override {
    if (!exists_ || !step()) return false;
    for (const Change& c : unflushed_) apply(durable_, c);
    unflushed_.clear();
    return true;
  }
  bool read_at(uint64_t offset, void* out, uint64_t size) override {
    if (!exists_ || crashed_ || offset > current_.size() || size > current_.size() - offset) return false;
    std::memcpy(out, current_.data() + offset, size);
    return true;
  }
  bool write_at(uint64_t offset, const void* data, uint64_t size) override {
    if (!exists_ || offset + size > max_size || !step()) return false;
    Change c{false, offset, Bytes(static_cast<const std::byte*>(data), static_cast<const std::byte*>(data) + size)};
    apply(current_, c);
    unflushed_.push_back(std::move(c));
    return true;
  }
  bool resize_by(int64_t delta) override {
    if (!exists_ || (delta < 0 && uint64_t(-delta) > current_.size())) return false;
    if (delta > 0 && current_.size() + uint64_t(delta) > max_size) return false;
    if (!step()) return false;
    Change c{true, current_.size() + delta, {}};
    apply(current_, c);
    unflushed_.push_back(std::move(c));
    return true;
  }
  uint64_t size() override { return exists_ && !crashed_ ? current_.size() : 0; }
  bool create_new(const std::filesystem::path&, const Content_fn& content) override {
    if (!exists_) {
      if (content) {
        const auto span = content();
        current_.assign(span.begin(), span.end());
      }
      durable_ = current_;
      exists_ = true;
    }
    return true;
  }
  bool create_new_with_data(const std::filesystem::path& p, const void* data, uint32_t size) override {
    return create_new(p, [&] { return std::span(static_cast<const std::byte*>(data), size); });
  }
  bool open(const std::filesystem::path&) override { return exists_; }
  void before_page_write(uint32_t) override {
    ++page_hooks;
    step();
  }
  bool is_writable() const override { return writable; }

 private:
  static void apply(Bytes& b, const Change& c) {
    if (c.resize) {
      b.resize(c.offset);
      return;
    }
    if (b.size() < c.offset + c.data.size()) b.resize(c.offset + c.data.size());
    std::copy(c.data.begin(), c.data.end(), b.begin() + static_cast<std::ptrdiff_t>(c.offset));
  }
  bool step() {
    if (crashed_) return false;
    if (crash_at >= 0 && changes == static_cast<uint64_t>(crash_at)) {
      crashed_ = true;
      return false;
    }
    ++changes;
    return true;
  }

  Bytes current_;
  Bytes durable_;
  std::vector<Change> unflushed_;
  bool exists_;
  bool crashed_ = false;
};

// Asks the kernel, through a descriptor of our own, whether byte 0 could be locked exclusively
// now; F_OFD_GETLK answers without waiting.
inline bool byte0_is_free(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_len = 1;
  const bool ok = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &probe) == 0;
  if (fd >= 0) ::close(fd);
  return ok && probe.l_type == F_UNLCK;
}

// A scratch folder on a memory file system where there is one. Tests that commit thousands of
// times check locking and allocation, not the disk, and a busy disk takes milliseconds per fsync.
class Fast_scratch_folder {
 public:
  Fast_scratch_folder() {
    std::string pattern = "/dev/shm/blob_store_test_XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    if (path_.empty()) path_ = utl::make_temp_folder("blob_store_test");
  }
  ~Fast_scratch_folder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  Fast_scratch_folder(const Fast_scratch_folder&) = delete;
  Fast_scratch_folder& operator=(const Fast_scratch_folder&) = delete;
  std::filesystem::path operator/(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A factory handing out one prepared file object (the tests keep a pointer to it).
inline utl::File_factory factory_of(std::unique_ptr<utl::Lockable_file>& file) {
  return [&file] { return std::move(file); };
}

inline std::unique_ptr<utl::sbs::Simple_blob_store2> open_memory_store(Bytes content, Memory_file** out = nullptr) {
  auto file = std::make_unique<Memory_file>(std::move(content));
  if (out != nullptr) *out = file.get();
  std::unique_ptr<utl::Lockable_file> base = std::move(file);
  return utl::sbs::create_blob_store("memory", 1, factory_of(base), 0);
}

// Bytes that differ per blob and per offset.
inline Bytes blob_bytes(const Blob_id& id, uint64_t size) {
  Bytes b(size);
  uint32_t x = id.id0 * 2654435761u ^ id.id1 * 40503u ^ id.id2 * 2246822519u ^ static_cast<uint32_t>(size);
  for (uint64_t at = 0; at < size; at += 4) {
    x = x * 1664525u + 1013904223u;
    std::memcpy(b.data() + at, &x, std::min<uint64_t>(4, size - at));
  }
  return b;
}

// Writes each blob (in one write of its whole content) in one transaction; the commit's status.
inline int32_t put_blobs(utl::sbs::Simple_blob_store2& store, const std::vector<std::pair<Blob_id, uint64_t>>& blobs,
                         uint64_t hint = 0) {
  std::vector<Blob_id> ids;
  for (const auto& b : blobs) ids.push_back(b.first);
  const std::vector<uint64_t> hints(ids.size(), hint);
  auto t = store.begin_write(ids, hints);
  if (!t) return -1;
  for (size_t i = 0; i < blobs.size(); ++i) {
    const Bytes data = blob_bytes(blobs[i].first, blobs[i].second);
    if (!t->writer(i)->write(data.data(), data.size())) return -2;
  }
  return t->commit();
}

// True when the blob is stored with exactly its content.
inline bool has_blob(utl::sbs::Simple_blob_store2& store, const Blob_id& id, uint64_t size) {
  std::unique_ptr<utl::sbs::Record_reader> r;
  if (!store.open_readers({&id, 1}, {&r, 1}) || r->size() != size) return false;
  Bytes got(size);
  return r->read(0, got.data(), size) && got == blob_bytes(id, size);
}

// A store file read from the layout alone.
struct Parsed_store {
  using Run = std::pair<uint32_t, uint32_t>;
  struct Blob {
    Blob_id id;
    int64_t size = 0;
    std::vector<Run> runs;
  };
  uint32_t page_size = 0;
  uint64_t user_value = 0;
  std::vector<Blob> records;  // first records only, in directory order; 0 and 1 included
  std::vector<Run> free_entries;
};

template <class T>
T field(const Bytes& b, uint64_t at) {
  T v{};
  if (at + sizeof v <= b.size()) std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// Parses a clean store file (no journal). False when the layout does not hold together.
inline bool parse_store(const Bytes& file, Parsed_store& out) {
  if (file.size() < 544 || field<uint32_t>(file, 0) != 0x53425300) return false;
  out.page_size = field<uint32_t>(file, 8);
  out.user_value = field<uint64_t>(file, 24);
  const uint64_t p = out.page_size;
  if (p < 544 || file.size() % p != 0) return false;
  // The directory: record 0's runs, read page by page.
  Bytes dir;
  const int64_t dir_size = field<int64_t>(file, 48);
  for (int s = 0; s < 29; ++s) {
    const uint32_t first = field<uint32_t>(file, 56 + 8 * s), end = field<uint32_t>(file, 60 + 8 * s);
    if (first == 0xFFFFFFFF || end == 0xFFFFFFFF) break;
    if (uint64_t{end} * p > file.size() || first >= end) return false;
    dir.insert(dir.end(), file.begin() + first * p, file.begin() + end * p);
  }
  if (dir_size < 544 || uint64_t(dir_size) > dir.size()) return false;
  dir.resize(dir_size);
  const uint64_t count = (dir.size() - 32) / 256;
  std::set<uint64_t> continuation;
  auto runs_of = [&](uint64_t i, std::vector<Parsed_store::Run>& runs) {
    for (;;) {
      const uint64_t at = 32 + 256 * i + 24;
      bool linked = false;
      for (int s = 0; s < 29; ++s) {
        const uint32_t first = field<uint32_t>(dir, at + 8 * s), end = field<uint32_t>(dir, at + 8 * s + 4);
        if (s == 28 && first != 0xFFFFFFFF && end == 0xFFFFFFFF) {
          if (first <= i || first >= count) return false;
          i = first;
          continuation.insert(i);
          linked = true;
          break;
        }
        if (first == 0xFFFFFFFF || end == 0xFFFFFFFF) return true;
        runs.emplace_back(first, end);
      }
      if (!linked) return true;
    }
  };
  for (uint64_t i = 0; i < count; ++i) {
    if (continuation.count(i) != 0) continue;
    Parsed_store::Blob b;
    b.id = {field<uint32_t>(dir, 32 + 256 * i), field<uint32_t>(dir, 36 + 256 * i), field<uint32_t>(dir, 40 + 256 * i)};
    b.size = field<int64_t>(dir, 48 + 256 * i);
    if (!runs_of(i, b.runs)) return false;
    out.records.push_back(b);
  }
  if (out.records.size() < 2) return false;
  const Parsed_store::Blob& list = out.records[1];
  Bytes entries;
  for (const auto& [first, end] : list.runs) entries.insert(entries.end(), file.begin() + first * p, file.begin() + end * p);
  if (list.size < 0 || uint64_t(list.size) > entries.size()) return false;
  for (int64_t at = 0; at + 8 <= list.size; at += 8)
    out.free_entries.emplace_back(field<uint32_t>(entries, at), field<uint32_t>(entries, at + 4));
  return true;
}

// Every page belongs to at most one of: the directory, the free list's storage, a free entry, a
// blob; and everything lies inside the file.
inline void expect_no_overlap(const Bytes& file) {
  Parsed_store s;
  ASSERT_TRUE(parse_store(file, s));
  const uint64_t pages = file.size() / s.page_size;
  std::map<uint64_t, std::string> owner;
  auto claim = [&](const Parsed_store::Run& r, const std::string& who) {
    ASSERT_LT(r.first, r.second) << who;
    ASSERT_LE(r.second, pages) << who;
    for (uint64_t pg = r.first; pg < r.second; ++pg) {
      const auto [it, fresh] = owner.emplace(pg, who);
      ASSERT_TRUE(fresh) << "page " << pg << " held by " << it->second << " and " << who;
    }
  };
  for (size_t i = 0; i < s.records.size(); ++i) {
    for (const auto& r : s.records[i].runs) claim(r, "record " + std::to_string(i));
  }
  for (const auto& r : s.free_entries) claim(r, "free entry");
}

}  // namespace quarn::test
