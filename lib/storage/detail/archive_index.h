#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/detail/central_directory.h"
#include "storage/detail/zip_format.h"
#include "storage/mem_mapped_source.h"
#include "storage/shared_read_only_file.h"

namespace quarn::utl::detail {

// A read position over a shared file. Made on the stack for each read, so threads never share
// a position.
class Stream_like {
 public:
  virtual ~Stream_like() = default;
  // origin 0: from the start, 1: from the position, 2: back from the end. A position outside
  // [0, size] sets the fail flag.
  virtual void seek(int64_t offset, int origin) = 0;
  virtual int64_t tell() const = 0;
  virtual bool failed() const = 0;
  virtual bool good() const = 0;
  virtual void read(void* buffer, uint64_t size) = 0;
  virtual uint64_t last_count() const = 0;
};

class Stream final : public Stream_like {
 public:
  explicit Stream(const Shared_read_only_file& file) : file_(file) {}
  void seek(int64_t offset, int origin) override;
  // seek(offset, 0) for an offset read from the file, which may not fit in 63 bits.
  void seek_to(uint64_t offset);
  int64_t tell() const override { return position_; }
  bool failed() const override { return failed_; }
  bool good() const override { return !failed_; }
  void read(void* buffer, uint64_t size) override;
  uint64_t last_count() const override { return last_count_; }
  uint64_t file_size() const { return file_.size(); }

 private:
  const Shared_read_only_file& file_;
  int64_t position_ = -1;
  bool failed_ = false;
  uint64_t last_count_ = 0;
};

// Searches backward from the stream's position, `block_size` bytes at a time and at most
// `block_limit` blocks, for a 4-byte little-endian signature; the hit nearest the position
// wins and the stream is left at its first byte.
bool find_signature_backward(Stream& stream, uint32_t signature, uint64_t block_size, int block_limit);

// The fields of one central directory record that the readers use.
struct Central_record {
  std::string name;  // as stored
  uint64_t offset = 0;
  uint64_t size = 0;  // stored (compressed) size
};
bool read_central_record(Stream& stream, Central_record& out);

// Reads the local header at `offset` and leaves the stream at the first data byte. With a
// non-empty `expected` name the stored (normalised) name must equal it; an empty one receives
// it. `header` gets the 30 fixed bytes. False also when the data would run past the file.
bool read_local_header(uint8_t (&header)[k_local_header_size], Stream& stream, uint64_t offset,
                       uint64_t& data_size, std::string* expected, bool* stored_absolute = nullptr);

// Finds entries by name through the stored hash index (used in place, mapped) or through an
// index built from the central directory.
class Archive_index {
 public:
  virtual ~Archive_index() = default;
  // Reads the index of the package open in `file`; the stored index is mapped from the same
  // descriptor, so the package is not opened again. False when it is no package we can read.
  virtual bool open(const Shared_read_only_file_posix& file) = 0;
  // The local header offset of record `index`; false when `index` is not below the count.
  virtual bool entry_offset(uint64_t index, uint64_t& offset) const = 0;
  // The local header offset of the entry `name`; of several with one name, the one written
  // last. False when there is none.
  virtual bool find(std::string_view name, uint64_t& offset) const = 0;
  virtual bool is_mapped() const = 0;
};

// Why a package's stored hash index is not used (the index then comes from the directory).
enum class Stored_index_state {
  none,       // the package has no stored index (or no ZIP64 records, which it needs)
  used,       // found and in agreement with the directory's shape
  disagrees,  // found, but its count, order or offsets do not fit the directory
};

class Archive_index_impl final : public Archive_index {
 public:
  bool open(const Shared_read_only_file_posix& file) override;
  // open() of the package at `path`, for tests and tools that hold no file of their own.
  bool open(const std::filesystem::path& path);
  bool entry_offset(uint64_t index, uint64_t& offset) const override;
  bool find(std::string_view name, uint64_t& offset) const override;
  bool is_mapped() const override { return mapped_ != nullptr; }
  uint64_t record_count() const { return count_; }
  // Where the central directory lies; valid once open.
  const Directory_span& directory() const { return directory_; }
  Stored_index_state stored_index() const { return stored_state_; }
  // A pass over every record of a mapped index lets go of its pages this often (about 1.5 MiB).
  static constexpr uint64_t k_records_per_release = 65536;
  // Lets go of the pages of a mapped index this process holds (see Mem_mapped_source_posix).
  void release_pages() const {
    if (mapped_) mapped_->release_pages();
  }

 private:
  bool open_zip64(Stream& s, const Shared_read_only_file_posix& file, uint64_t locator_at);
  bool open_plain(Stream& s, const Shared_read_only_file_posix& file);
  bool map_stored_index(const Shared_read_only_file_posix& file, const Central_record& index_entry);
  bool stored_index_fits() const;
  bool index_central_directory(const Shared_read_only_file_posix& file);
  Index_record record_at(uint64_t i) const;

  std::unique_ptr<Mem_mapped_source_posix> mapped_;
  const std::byte* stored_ = nullptr;  // records inside the mapped view
  std::vector<Index_record> owned_;
  uint64_t count_ = 0;
  Directory_span directory_;
  Stored_index_state stored_state_ = Stored_index_state::none;
  bool open_ = false;
};

}  // namespace quarn::utl::detail
