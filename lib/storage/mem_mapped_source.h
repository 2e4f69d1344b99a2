#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "storage/shared_read_only_file.h"

namespace quarn::utl {

// A read-only view of a file from a given offset to its end. Offsets given to copy_out and
// data_at count from the start of the view.
class Mem_mapped_source {
 public:
  virtual ~Mem_mapped_source() = default;
  // `offset` must be a multiple of 65,536 and lie inside the file; an empty file fails.
  virtual bool open(const std::filesystem::path& path, uint64_t offset) = 0;
  // Copies at most the bytes left in the view; answers the count copied.
  virtual uint64_t copy_out(uint64_t offset, void* destination, uint64_t size) const = 0;
  // Points `out` at [offset, offset + size) of the view; false when that leaves the view.
  virtual bool data_at(uint64_t offset, uint64_t size, const std::byte*& out) const = 0;
  virtual bool is_open() const = 0;
  virtual uint64_t size() const = 0;   // of the file
  virtual uint64_t view_size() const = 0;
};

class Mem_mapped_source_posix final : public Mem_mapped_source {
 public:
  Mem_mapped_source_posix() = default;
  ~Mem_mapped_source_posix() override;
  Mem_mapped_source_posix(const Mem_mapped_source_posix&) = delete;
  Mem_mapped_source_posix& operator=(const Mem_mapped_source_posix&) = delete;

  bool open(const std::filesystem::path& path, uint64_t offset) override;
  // The same view of a file already open for reading: no second open of the path.
  bool open(const Shared_read_only_file_posix& file, uint64_t offset);
  uint64_t copy_out(uint64_t offset, void* destination, uint64_t size) const override;
  bool data_at(uint64_t offset, uint64_t size, const std::byte*& out) const override;
  bool is_open() const override { return view_ != nullptr; }
  uint64_t size() const override { return file_size_; }
  uint64_t view_size() const override { return view_size_; }
  // Lets go of the pages of the view this process has in memory (they stay in the page cache and
  // come back on the next read): a pass over a large view need not stay in the process's size.
  void release_pages() const;

 private:
  void close();
  bool map(int fd, uint64_t offset);
  const std::byte* view_ = nullptr;
  uint64_t view_size_ = 0;
  uint64_t file_size_ = 0;
};

}  // namespace quarn::utl
