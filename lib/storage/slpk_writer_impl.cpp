#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "storage/detail/write_file.h"
#include "storage/detail/zip_format.h"
#include "storage/entry_name.h"
#include "storage/slpk_writer.h"
#include "utl/file.h"
#include "utl/md5.h"

namespace quarn::utl::detail {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t k_resume_magic = 0x77665533;
constexpr uint64_t k_trailer_size = 32;
constexpr uint64_t k_copy_piece = 1048576;
constexpr uint64_t k_max_name_length = 0xFFFF;

fs::path with_suffix(const fs::path& target, const char* suffix) {
  fs::path p = target;
  p += suffix;
  return p;
}

bool remove_if_file(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return true;
  return fs::remove(p, ec) && !ec;
}

// Makes the rename of a finished package durable: without this a crash can lose the new name.
void sync_parent_folder(const fs::path& file) {
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The data stream over ".pending". Closing flushes, fsyncs and closes; any failure on the way
// leaves the stream bad, so save never renames a package whose tail did not reach the disk.
class Output_stream_std final : public Output_stream {
 public:
  bool open(const fs::path& path, bool append) {
    return file_.open(path, append ? Write_file::Mode::append : Write_file::Mode::truncate);
  }
  uint64_t position() const override { return file_.position(); }
  void close() override {
    if (!file_.is_open()) return;
    if (!file_.sync()) bad_ = true;
    if (!file_.close()) bad_ = true;
  }
  bool failed() const override { return bad_ || (file_.is_open() && !file_.ok()); }
  bool good() const override { return !failed() && file_.is_open(); }
  void write(const void* data, uint64_t size) override { file_.write(data, size); }

 private:
  mutable Write_file file_;
  bool bad_ = false;
};

struct Resume_trailer {
  uint64_t magic = k_resume_magic;
  uint64_t pending_size = 0;
  uint64_t tmp_size = 0;
  uint64_t record_count = 0;
};
static_assert(sizeof(Resume_trailer) == k_trailer_size);

// Index records of a resumable package: those already in ".tmpx" (counted by the trailer) and
// those appended since, in memory.
struct Resume_journal {
  Write_file file;
  fs::path path;
  std::vector<Index_record> records;
  Resume_trailer trailer;
  bool sorted = false;

  void reset() {
    file.close();
    path.clear();
    records.clear();
    records.shrink_to_fit();
    trailer = {};
    sorted = false;
  }

  // Brings every record into memory in index order. Of several records for one name the last
  // appended stays: the package then has a complete index instead of none.
  bool finish_index() {
    if (trailer.record_count > 0) {
      const uint64_t count = trailer.record_count;
      if (!file.is_open() || count > file.file_size() / k_index_record_size) return false;
      std::vector<Index_record> stored(static_cast<size_t>(count));
      if (!file.read_at(0, stored.data(), count * k_index_record_size)) return false;
      records.insert(records.begin(), stored.begin(), stored.end());
      trailer = {};
    }
    if (sorted) return true;
    std::stable_sort(records.begin(), records.end(), [](const Index_record& a, const Index_record& b) {
      return digest_key(a.digest.data()) < digest_key(b.digest.data());
    });
    // Within a run of equal digests the stable sort kept append order: keep the run's last.
    size_t out = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      const bool last_of_run = i + 1 == records.size() || records[i + 1].digest != records[i].digest;
      if (last_of_run) records[out++] = records[i];
    }
    records.resize(out);
    sorted = true;
    return true;
  }
};

class Slpk_writer_impl final : public Slpk_writer {
 public:
  ~Slpk_writer_impl() override;
  bool create(const fs::path& path, int flags) override;
  bool create_on_stream(std::shared_ptr<Output_stream> output) override;
  bool append_file(std::string_view path, const void* data, int32_t size, uint32_t type,
                   uint32_t encoding) override;
  bool save() override;
  bool discard() override;
  bool flush() override;

 private:
  bool open_files(const fs::path& target, int flags, std::shared_ptr<Output_stream> stream);
  bool open_resumed(const fs::path& target);
  bool open_fresh(const fs::path& target, int flags, std::shared_ptr<Output_stream> stream);
  uint64_t write_entry(const std::string& name, const void* data, uint64_t size, uint32_t crc);
  void write_end_records(uint64_t total, uint64_t cd_offset, uint64_t cd_size);
  bool streams_ok() const { return data_ && data_->good() && !data_->failed() && tmp_.ok(); }
  bool finish();
  bool complete();
  bool discard_locked();
  // A failed save: the side files go, the target is left as it was.
  bool discard_and_fail() {
    discard_locked();
    return false;
  }
  bool flush_locked();
  void remove_scratch();
  void reset();

  std::mutex mutex_;
  fs::path target_;
  std::shared_ptr<Output_stream> data_;
  Write_file tmp_;
  Resume_journal journal_;
  int flags_ = 0;
  fs::path scratch_;
};

Slpk_writer_impl::~Slpk_writer_impl() {
  std::lock_guard lock(mutex_);
  if (!target_.empty()) {
    if (flags_ & k_slpk_keep_resumable)
      flush_locked();
    else
      discard_locked();
  }
  remove_scratch();
}

void Slpk_writer_impl::remove_scratch() {
  if (scratch_.empty()) return;
  std::error_code ec;
  fs::remove_all(scratch_, ec);
  scratch_.clear();
}

void Slpk_writer_impl::reset() {
  target_.clear();
  data_.reset();
  tmp_.close();
  journal_.reset();
  flags_ = 0;
}

bool Slpk_writer_impl::create(const fs::path& path, int flags) {
  std::lock_guard lock(mutex_);
  reset();
  remove_scratch();
  return open_files(path, flags, nullptr);
}

bool Slpk_writer_impl::create_on_stream(std::shared_ptr<Output_stream> output) {
  std::lock_guard lock(mutex_);
  reset();
  remove_scratch();
  if (!output) return false;
  scratch_ = make_temp_folder("slpk_writer");
  if (scratch_.empty()) return false;
  return open_files(scratch_ / "placeholder.slpk", 0, std::move(output));
}

bool Slpk_writer_impl::open_files(const fs::path& target, int flags, std::shared_ptr<Output_stream> stream) {
  if (target.empty()) return false;
  flags_ = flags;
  target_ = target;
  const bool ok = (flags & k_slpk_resume) ? open_resumed(target) : open_fresh(target, flags, std::move(stream));
  if (!ok) reset();
  return ok;
}

bool Slpk_writer_impl::open_resumed(const fs::path& target) {
  auto data = std::make_shared<Output_stream_std>();
  if (!data->open(with_suffix(target, ".pending"), true)) return false;
  data_ = data;
  if (!tmp_.open(with_suffix(target, ".tmp"), Write_file::Mode::append) || !streams_ok()) return false;
  const fs::path journal_path = with_suffix(target, ".tmpx");
  if (!journal_.file.open(journal_path, Write_file::Mode::update)) return false;
  const uint64_t size = journal_.file.file_size();
  Resume_trailer t;
  // A trailer that does not describe the side files as they are now means they changed after
  // the flush: continuing would index the wrong bytes, so nothing is touched and create fails.
  // The records must fill the journal up to the trailer exactly: the next flush writes where the
  // trailer stands, and save reads the counted records from the start.
  if (size < k_trailer_size || !journal_.file.read_at(size - k_trailer_size, &t, k_trailer_size) ||
      t.magic != k_resume_magic || t.pending_size != data_->position() || t.tmp_size != tmp_.position() ||
      (size - k_trailer_size) % k_index_record_size != 0 ||
      t.record_count != (size - k_trailer_size) / k_index_record_size)
    return false;
  journal_.file.seek(size - k_trailer_size);
  journal_.path = journal_path;
  journal_.trailer = t;
  journal_.sorted = false;
  return true;
}

bool Slpk_writer_impl::open_fresh(const fs::path& target, int flags, std::shared_ptr<Output_stream> stream) {
  if (!remove_if_file(target)) return false;
  if (stream) {
    data_ = std::move(stream);
  } else {
    auto data = std::make_shared<Output_stream_std>();
    if (!data->open(with_suffix(target, ".pending"), false)) return false;
    data_ = data;
  }
  if (!tmp_.open(with_suffix(target, ".tmp"), Write_file::Mode::truncate)) return false;
  const fs::path journal_path = with_suffix(target, ".tmpx");
  if (!remove_if_file(journal_path) || !streams_ok()) return false;
  if (flags & k_slpk_keep_resumable) {
    if (!journal_.file.open(journal_path, Write_file::Mode::truncate)) return false;
    journal_.path = journal_path;
  }
  return true;
}

uint64_t Slpk_writer_impl::write_entry(const std::string& name, const void* data, uint64_t size, uint32_t crc) {
  const uint64_t offset = data_->position();
  // An entry of 4 GiB or more keeps its sizes in a ZIP64 extra field; the central record always
  // keeps its offset there, so a package may grow past 4 GiB without rewriting records.
  const bool big = size >= k_zip64_marker;
  const uint32_t size32 = big ? k_zip64_marker : static_cast<uint32_t>(size);
  const uint16_t name_length = static_cast<uint16_t>(name.size());

  constexpr uint64_t k_local_extra = k_extra_header_size + 16;  // size, packed size
  uint8_t local[k_local_header_size + k_local_extra] = {};
  k_signature.store(local, k_local_signature);
  k_local_version_needed.store(local, k_zip_version);
  k_local_crc.store(local, crc);
  k_local_packed_size.store(local, size32);
  k_local_size.store(local, size32);
  k_local_name_length.store(local, name_length);
  k_local_extra_length.store(local, big ? static_cast<uint16_t>(k_local_extra) : uint16_t{0});
  data_->write(local, k_local_header_size);
  data_->write(name.data(), name.size());
  if (big) {
    uint8_t* extra = local + k_local_header_size;
    k_extra_id.store(extra, k_zip64_extra_id);
    k_extra_length.store(extra, static_cast<uint16_t>(k_local_extra - k_extra_header_size));
    store_le<uint64_t>(extra + k_extra_header_size, size);
    store_le<uint64_t>(extra + k_extra_header_size + 8, size);
    data_->write(extra, k_local_extra);
  }
  if (size > 0) data_->write(data, size);

  constexpr uint64_t k_central_extra_max = k_extra_header_size + 24;  // size, packed size, offset
  uint8_t central[k_central_header_size + k_central_extra_max] = {};
  k_signature.store(central, k_central_signature);
  k_central_version_made.store(central, k_zip_version);
  k_central_version_needed.store(central, k_zip_version);
  k_central_crc.store(central, crc);
  k_central_packed_size.store(central, size32);
  k_central_size.store(central, size32);
  k_central_name_length.store(central, name_length);
  k_central_local_offset.store(central, k_zip64_marker);
  uint8_t* extra = central + k_central_header_size;
  uint8_t* values = extra + k_extra_header_size;
  k_extra_id.store(extra, k_zip64_extra_id);
  if (big) {
    store_le<uint64_t>(values, size);
    store_le<uint64_t>(values + 8, size);
    store_le<uint64_t>(values + 16, offset);
  } else {
    store_le<uint64_t>(values, offset);
  }
  const uint64_t extra_size = k_extra_header_size + (big ? 24 : 8);
  k_extra_length.store(extra, static_cast<uint16_t>(extra_size - k_extra_header_size));
  k_central_extra_length.store(central, static_cast<uint16_t>(extra_size));
  tmp_.write(central, k_central_header_size);
  tmp_.write(name.data(), name.size());
  tmp_.write(extra, extra_size);
  return offset;
}

bool Slpk_writer_impl::append_file(std::string_view path, const void* data, int32_t size, uint32_t type,
                                   uint32_t encoding) {
  if (path.empty() || size < 1 || data == nullptr) return false;
  const std::string name = make_entry_name(path, type, encoding);
  // A longer name does not fit the 16-bit length field and would corrupt the archive.
  if (name.empty() || name.size() > k_max_name_length) return false;
  Index_record record{};
  md5_digest(name.data(), name.size(), record.digest);
  const uint32_t crc = crc32_of(data, static_cast<uint64_t>(size));

  std::lock_guard lock(mutex_);
  if (target_.empty()) return false;
  record.offset = write_entry(name, data, static_cast<uint64_t>(size), crc);
  if (!streams_ok()) return false;
  journal_.records.push_back(record);
  journal_.sorted = false;
  return true;
}

void Slpk_writer_impl::write_end_records(uint64_t total, uint64_t cd_offset, uint64_t cd_size) {
  const uint64_t zip64_offset = data_->position();
  uint8_t end[k_zip64_end_size + k_zip64_locator_size + k_end_size] = {};
  uint8_t* z = end;
  k_signature.store(z, k_zip64_end_signature);
  k_zip64_end_record_size.store(z, k_zip64_end_size - 12);  // counts the bytes after the field
  k_zip64_end_version_made.store(z, k_zip_version);
  k_zip64_end_version_needed.store(z, k_zip_version);
  k_zip64_end_disk_entries.store(z, total);
  k_zip64_end_total_entries.store(z, total);
  k_zip64_end_directory_size.store(z, cd_size);
  k_zip64_end_directory_offset.store(z, cd_offset);
  uint8_t* l = end + k_zip64_end_size;
  k_signature.store(l, k_zip64_locator_signature);
  k_zip64_locator_end_offset.store(l, zip64_offset);
  k_zip64_locator_disk_count.store(l, 1);
  // The plain end record, saturated where a value does not fit, for readers without ZIP64.
  uint8_t* e = l + k_zip64_locator_size;
  const uint16_t count16 = total > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(total);
  k_signature.store(e, k_end_signature);
  k_end_disk_entries.store(e, count16);
  k_end_total_entries.store(e, count16);
  k_end_directory_size.store(e, cd_size > 0xFFFFFFFFu ? k_zip64_marker : static_cast<uint32_t>(cd_size));
  k_end_directory_offset.store(e, cd_offset > 0xFFFFFFFFu ? k_zip64_marker : static_cast<uint32_t>(cd_offset));
  data_->write(end, sizeof end);
}

bool Slpk_writer_impl::finish() {
  if (target_.empty()) return false;
  // Counted before the index drops repeated names: the central directory lists every entry.
  const uint64_t total = journal_.trailer.record_count + journal_.records.size() + 1;
  std::vector<uint8_t> index;
  if (journal_.finish_index() && !journal_.records.empty()) {
    index.resize(journal_.records.size() * k_index_record_size);
    std::memcpy(index.data(), journal_.records.data(), index.size());
  }
  const uint32_t index_crc = index.empty() ? 0 : crc32_of(index.data(), index.size());
  write_entry(k_hash_index_name, index.data(), index.size(), index_crc);
  if (!streams_ok()) return discard_and_fail();

  const uint64_t cd_offset = data_->position();
  const uint64_t cd_size = tmp_.position();
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(cd_size, k_copy_piece)));
  for (uint64_t at = 0; at < cd_size && streams_ok(); at += piece.size()) {
    const uint64_t n = std::min<uint64_t>(piece.size(), cd_size - at);
    if (!tmp_.read_at(at, piece.data(), n)) return discard_and_fail();
    data_->write(piece.data(), n);
  }
  if (!streams_ok()) return discard_and_fail();
  write_end_records(total, cd_offset, cd_size);
  return complete();
}

// The end records are written; the package becomes the target only when every byte of it is
// known to be on disk. A tail lost at the last flush or close (a full disk) removes the side
// files instead of leaving a truncated package under the target name.
bool Slpk_writer_impl::complete() {
  if (!streams_ok()) return discard_and_fail();
  if (!tmp_.close()) return discard_and_fail();
  std::error_code ec;
  fs::remove(with_suffix(target_, ".tmp"), ec);
  if (journal_.file.is_open()) {
    journal_.file.close();
    fs::remove(journal_.path, ec);
  }
  journal_.reset();
  data_->close();
  const bool written = !data_->failed();
  data_.reset();
  const fs::path pending = with_suffix(target_, ".pending");
  bool ok = written;
  if (!written) {
    if (scratch_.empty()) fs::remove(pending, ec);
  } else if (scratch_.empty()) {
    fs::rename(pending, target_, ec);
    ok = !ec;
    if (ok) sync_parent_folder(target_);
  }
  reset();
  return ok;
}

bool Slpk_writer_impl::save() {
  std::lock_guard lock(mutex_);
  return finish();
}

bool Slpk_writer_impl::discard() {
  std::lock_guard lock(mutex_);
  return discard_locked();
}

bool Slpk_writer_impl::discard_locked() {
  if (target_.empty()) return true;
  std::error_code ec;
  if (journal_.file.is_open()) journal_.file.close();
  fs::remove(with_suffix(target_, ".tmpx"), ec);
  tmp_.close();
  fs::remove(with_suffix(target_, ".tmp"), ec);
  if (data_) data_->close();
  data_.reset();
  fs::remove(with_suffix(target_, ".pending"), ec);
  remove_scratch();
  reset();
  return true;
}

bool Slpk_writer_impl::flush() {
  std::lock_guard lock(mutex_);
  return flush_locked();
}

bool Slpk_writer_impl::flush_locked() {
  if (target_.empty()) return false;
  if (!journal_.file.is_open()) return false;
  if (!journal_.file.ok()) {
    journal_.file.close();
    std::error_code ec;
    fs::remove(journal_.path, ec);
    journal_.reset();
    return false;
  }
  // The data and the central directory reach the disk before the trailer that vouches for
  // their sizes, so a crash in between leaves a journal that resume refuses, not a wrong one.
  journal_.trailer.pending_size = data_->position();
  journal_.trailer.tmp_size = tmp_.position();
  const bool tmp_ok = tmp_.sync() && tmp_.close();
  data_->close();
  const bool data_ok = !data_->failed();
  journal_.trailer.record_count += journal_.records.size();
  journal_.file.write(journal_.records.data(), journal_.records.size() * k_index_record_size);
  journal_.file.write(&journal_.trailer, k_trailer_size);
  journal_.records.clear();
  const bool journal_ok = journal_.file.sync() && journal_.file.close();
  const bool ok = tmp_ok && data_ok && journal_ok;
  reset();
  return ok;
}

}  // namespace

}  // namespace quarn::utl::detail

namespace quarn::utl {

std::unique_ptr<Slpk_writer> make_slpk_package_writer() {
  return std::make_unique<detail::Slpk_writer_impl>();
}

}  // namespace quarn::utl
