/*
 * Implements the blob store over one lockable file shared by every object it hands out.
 * create_blob_store opens or creates the file, recovers it under a shared lock and keeps the page
 * size it found. Writes go through a Transact whose streams write blob data directly but take
 * pages through small committed allocations; commit then adds the records and returns unused
 * tails, and abort returns every run. Every change to the file's structure goes through a
 * Paged_file_shadow committed while a Store_lock is held exclusively, and lookups run under a
 * shared one.
 */
#include "storage/simple_blob_store2.h"

#include <algorithm>

#include "storage/detail/blob_store_detail.h"

namespace quarn::utl::sbs {
namespace {

using namespace detail;

// Holds the process-local turn and the file lock together; ok() as lock_and_recover's guard.
struct Store_lock {
  // turn is declared before guard, so this process's threads queue on the mutex before asking for
  // the file lock, and the file lock is released before the mutex. A page size other than the one
  // read at open releases the guard, so ok() turns false.
  Store_lock(Store_file& f, uint32_t mode, uint64_t* user_value = nullptr) : turn(f.gate) {
    uint32_t p = 0;
    guard = lock_and_recover(*f.file, mode, p, user_value);
    // Streams and readers map pages with the size read at open; a header that changed since is
    // not something to write through.
    if (guard.ok() && p != f.page_size) guard.release();
  }
  bool ok() const { return guard.ok(); }
  std::lock_guard<std::mutex> turn;
  Lock_guard guard;
};

class Record_reader_impl final : public Record_reader {
 public:
  // Holds the Store_file so it outlives the reader. Reads are bounded by the capacity of the runs,
  // not by size(), and take no lock.
  Record_reader_impl(std::shared_ptr<Store_file> file, Blob_record_info info)
      : file_(std::move(file)), info_(std::move(info)), capacity_(capacity_of(info_.runs, file_->page_size)) {}
  uint64_t capacity() const override { return capacity_; }
  uint64_t size() const override { return static_cast<uint64_t>(info_.size); }
  bool read(uint64_t offset, void* out, uint64_t count) const override {
    if (offset > capacity_ || count > capacity_ - offset) return false;
    return read_in_runs(file_->direct, info_.runs, offset, out, count);
  }

 private:
  std::shared_ptr<Store_file> file_;
  Blob_record_info info_;
  uint64_t capacity_;
};

class Transact_impl final : public Transact {
 public:
  // hints[i] pairs with ids[i]; begin_write has checked the lengths match. Each stream calls back
  // into this transaction for pages, so the transaction must outlive its streams, which it owns.
  Transact_impl(std::shared_ptr<Store_file> file, std::span<const Blob_id> ids, std::span<const uint64_t> hints)
      : file_(std::move(file)), direct_(file_->file.get(), file_->page_size) {
    for (size_t i = 0; i < ids.size(); ++i) {
      auto allocate = [this](uint64_t bytes, Run& run) { return this->allocate(bytes, run); };
      streams_.push_back(std::make_shared<Write_stream_impl>(Blob_record_info{ids[i], 0, {}}, &direct_, allocate, hints[i]));
    }
  }
  // After a commit or abort file_ is null, so this abort does nothing and answers true.
  ~Transact_impl() override { abort(); }
  Transact_impl(const Transact_impl&) = delete;
  Transact_impl& operator=(const Transact_impl&) = delete;

  Write_stream* writer(size_t index) override { return index < streams_.size() ? streams_[index].get() : nullptr; }
  bool abort() override { return !file_ || finish(false) == k_committed; }
  int32_t commit() override { return file_ ? finish(true) : k_finished; }

 private:
  // Each allocation is committed on its own: its pages stay taken whether the transaction
  // commits or aborts, and a crash leaves them outside every blob and the free list.
  bool allocate(uint64_t bytes, Run& run) {
    if (!file_) return false;
    Store_lock lock(*file_, k_lock_exclusive);
    Paged_file_shadow shadow(file_->file.get(), file_->page_size);
    return lock.ok() && take_run(shadow, bytes, run) && shadow.commit_pages();
  }

  std::vector<Run> all_runs() const {
    std::vector<Run> runs;
    for (const auto& s : streams_) runs.insert(runs.end(), s->info().runs.begin(), s->info().runs.end());
    return runs;
  }

  // The lock is released at the end of the block, before file_ is reset, because Store_lock refers
  // to the Store_file. The transaction ends here even when the lock fails, and the answer is then
  // k_failed.
  int32_t finish(bool commit) {
    int32_t status = k_failed;
    {
      Store_lock lock(*file_, k_lock_exclusive);
      if (lock.ok()) status = commit ? add_blobs() : give_all_back();
    }
    file_.reset();
    return status;
  }

  // Every run of every stream goes back in one shadow and one commit.
  int32_t give_all_back() {
    Paged_file_shadow shadow(file_->file.get(), file_->page_size);
    return give_back(shadow, all_runs()) && shadow.commit_pages() ? k_committed : k_failed;
  }

  int32_t add_blobs() {
    // A blob whose stream failed holds less than its writer wrote: the transaction fails whole.
    const bool any_failed = std::any_of(streams_.begin(), streams_.end(), [](const auto& s) { return s->failed(); });
    if (any_failed) {
      give_all_back();
      return k_failed;
    }
    // info() is read after trim(), and the runs trim() cut off are collected to go back.
    std::vector<Run> trimmed;
    std::vector<Blob_record_info> infos;
    for (const auto& s : streams_) {
      const std::vector<Run> tail = s->trim();
      trimmed.insert(trimmed.end(), tail.begin(), tail.end());
      infos.push_back(s->info());
    }
    // The returned tails and the new records share one shadow, so a single commit makes both
    // durable or neither.
    Paged_file_shadow shadow(file_->file.get(), file_->page_size);
    if (!give_back(shadow, trimmed)) return k_failed;
    if (!add_records(shadow, infos)) {
      // Nothing of this attempt is written; the pages go back, trimmed ones included.
      Paged_file_shadow undo(file_->file.get(), file_->page_size);
      std::vector<Run> runs = all_runs();
      runs.insert(runs.end(), trimmed.begin(), trimmed.end());
      if (give_back(undo, runs)) undo.commit_pages();
      return k_not_added;
    }
    return shadow.commit_pages() ? k_committed : k_failed;
  }

  std::vector<std::shared_ptr<Write_stream_impl>> streams_;
  std::shared_ptr<Store_file> file_;  // null once finished
  Direct_paged_file direct_;
};

class Simple_blob_store2_impl final : public Simple_blob_store2 {
 public:
  explicit Simple_blob_store2_impl(std::shared_ptr<Store_file> file) : file_(std::move(file)) {}

  std::unique_ptr<Transact> begin_write(std::span<const Blob_id> ids, std::span<const uint64_t> size_hints) override {
    if (!file_ || !file_->file->is_writable() || ids.size() != size_hints.size()) return nullptr;
    // Duplicates are found in a sorted copy, so the caller's order is kept for the streams.
    std::vector<Blob_id> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return nullptr;
    std::vector<Blob_record_info> found;
    {
      Store_lock lock(*file_, k_lock_shared);
      if (!lock.ok()) return nullptr;
      // A directory that cannot be read holds none of them; the commit then finds out.
      find_records(file_->direct, ids, found);
    }
    for (const Blob_record_info& info : found) {
      // A record whose id is not k_blank_id is one already present, and that refuses the whole
      // write.
      if (info.id != k_blank_id) return nullptr;
    }
    return std::make_unique<Transact_impl>(file_, ids, size_hints);
  }

  bool open_readers(std::span<const Blob_id> ids, std::span<std::unique_ptr<Record_reader>> readers) override {
    if (!file_ || ids.size() != readers.size()) return false;
    std::vector<Blob_record_info> infos;
    {
      Store_lock lock(*file_, k_lock_shared);
      if (!lock.ok() || !find_records(file_->direct, ids, infos)) return false;
    }
    // The readers are filled only when every id was found; otherwise they stay untouched and the
    // answer is false.
    for (size_t i = 0; i < infos.size(); ++i) {
      if (infos[i].id != ids[i]) return false;
    }
    for (size_t i = 0; i < infos.size(); ++i) readers[i] = std::make_unique<Record_reader_impl>(file_, std::move(infos[i]));
    return true;
  }

  bool is_open() const override { return file_ != nullptr; }

  bool update_user_value(const std::function<void(uint64_t&)>& update) override {
    if (!file_) return false;
    uint64_t value = 0;
    // The value is the one read from the header under this exclusive lock. A null update, or one
    // that leaves the value unchanged, writes nothing.
    Store_lock lock(*file_, k_lock_exclusive, &value);
    if (!lock.ok()) return false;
    const uint64_t old = value;
    if (update) update(value);
    if (value == old) return true;
    Paged_file_shadow shadow(file_->file.get(), file_->page_size);
    return shadow.write(k_header_user_value_at, &value, sizeof value) && shadow.commit_pages();
  }

 private:
  std::shared_ptr<Store_file> file_;
};

}  // namespace

std::unique_ptr<Simple_blob_store2> create_blob_store(const std::filesystem::path& path, uint32_t mode,
                                                      const File_factory& factory, uint64_t user_value) {
  // Mode 1 opens an existing file. Any other mode creates a new one, whose content is built only
  // when create_new asks for it.
  std::unique_ptr<Lockable_file> file = factory ? factory() : default_file_factory()();
  if (!file) return nullptr;
  std::vector<std::byte> content;
  const bool opened = mode == 1 ? file->open(path) : file->create_new(path, [&] {
    content = new_store_content(k_default_page_size, user_value);
    return std::span<const std::byte>(content);
  });
  if (!opened) return nullptr;
  uint32_t page_size = 0;
  // The guard is a temporary released at the end of this statement. The page size it reports is
  // stored in Store_file, and every later Store_lock compares against it.
  if (!lock_and_recover(*file, k_lock_shared, page_size).ok()) return nullptr;
  return std::make_unique<Simple_blob_store2_impl>(std::make_shared<Store_file>(std::move(file), page_size));
}

}  // namespace quarn::utl::sbs
