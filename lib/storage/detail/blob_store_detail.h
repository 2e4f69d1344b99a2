#pragma once
// The blob store's directory and free-list operations and its stream classes, shared by the
// store, its transactions and their tests of damaged files. Every function reads and writes
// through a Paged_file; structural changes go through a Paged_file_shadow, whose commit the
// caller makes.
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "storage/detail/blob_store_format.h"
#include "storage/paged_file.h"
#include "storage/simple_blob_store2.h"

namespace quarn::utl::sbs::detail {

// The directory as loaded: the header and every record in one buffer (record i at
// 32 + 256 i), and where it lies.
struct Directory {
  std::vector<std::byte> bytes;
  std::vector<Run> runs;    // record 0's
  uint64_t page_count = 0;  // of the file it was loaded from
  uint64_t record_count() const { return (bytes.size() - k_header_size) / k_record_size; }
  const std::byte* record_at(uint64_t i) const { return bytes.data() + k_header_size + i * k_record_size; }
};

// Reads the header, record 0 and the directory through record 0's runs (no continuation). False
// when a read fails or record 0 is not a directory's record that fits the file.
bool load_directory(Paged_file& file, Directory& dir);

// The runs of record `index` in order, following continuation links. False on a link that does
// not lead forward to a record of the same blob, a run outside the file, or more pages than the
// file holds.
bool collect_runs(const Directory& dir, uint64_t index, std::vector<Run>& runs);

// One info per id: the record's id, size and runs, or the blank id when absent. False when the
// directory cannot be loaded or a wanted record is damaged (its id is set all the same).
bool find_records(Paged_file& file, std::span<const Blob_id> ids, std::vector<Blob_record_info>& infos);

// Takes a run of at least `bytes` bytes: the smallest free run that is large enough, else new
// pages at the end of the file. The free list changes through `shadow`; the file grows at once.
bool take_run(Paged_file_shadow& shadow, uint64_t bytes, Run& run);

// Appends `runs` to the free list through `shadow`, growing its storage when they do not fit.
bool give_back(Paged_file_shadow& shadow, std::vector<Run> runs);

// Appends records for `infos` (continuation records for more than 29 runs) through `shadow`,
// growing the directory when needed. False when an id is in the directory already, the
// directory cannot be loaded or grown, or a write fails.
bool add_records(Paged_file_shadow& shadow, const std::vector<Blob_record_info>& infos);

// `count` bytes at `offset` of the data laid out in `runs`; false past their end.
bool read_in_runs(Paged_file& file, const std::vector<Run>& runs, uint64_t offset, void* out, uint64_t count);
bool write_in_runs(Paged_file& file, const std::vector<Run>& runs, uint64_t offset, const void* data, uint64_t count);

// The store's file, shared by the store, its transactions and its readers so that none of them
// outlives it. Locks of one file object do not exclude each other, so this process's users of
// the lock take turns at `gate` first.
struct Store_file {
  Store_file(std::unique_ptr<Lockable_file> f, uint32_t p) : file(std::move(f)), direct(file.get(), p), page_size(p) {}
  std::unique_ptr<Lockable_file> file;
  Direct_paged_file direct;
  uint32_t page_size;
  std::mutex gate;
};

class Read_stream_impl : public virtual Read_stream {
 public:
  Read_stream_impl(Blob_record_info info, Paged_file* file);
  uint64_t tell() const override { return position_; }
  uint64_t capacity() const override { return capacity_; }
  uint64_t size() const override { return static_cast<uint64_t>(info_.size); }
  bool seek(uint64_t offset, uint32_t origin) override;
  bool failed() const override { return failed_; }
  bool read(void* out, uint64_t count) override;
  const Blob_record_info& info() const { return info_; }

 protected:
  bool fail() {
    failed_ = true;
    return false;
  }
  uint64_t run_bytes(size_t run) const { return info_.runs[run].pages() * file_->page_size(); }
  // Sets the current run and offset for position_; false when it lies at or past the capacity.
  bool locate();
  // Moves past `chunk` bytes of the current run, on to the next run when it is used up.
  void advance(uint64_t chunk) {
    offset_ += chunk;
    position_ += chunk;
    if (offset_ == run_bytes(run_)) {
      ++run_;
      offset_ = 0;
    }
  }

  Blob_record_info info_;
  size_t run_ = 0;        // current run; runs.size() when none is left
  uint64_t offset_ = 0;   // within the current run
  uint64_t position_ = 0;
  uint64_t capacity_ = 0;
  Paged_file* file_;
  bool failed_ = false;
};

class Write_stream_impl final : public Read_stream_impl, public Write_stream {
 public:
  // Gives a run of at least the byte count asked; false when none can be had.
  using Allocator = std::function<bool(uint64_t bytes, Run& run)>;
  Write_stream_impl(Blob_record_info info, Paged_file* file, Allocator allocate, uint64_t hint);
  bool write(const void* data, uint64_t count) override;
  // Takes the runs after the one that holds the blob's last byte out of the stream and answers
  // them; a failed stream or one without runs gives nothing.
  std::vector<Run> trim();

 private:
  Allocator allocate_;
  uint64_t hint_;
};

}  // namespace quarn::utl::sbs::detail
