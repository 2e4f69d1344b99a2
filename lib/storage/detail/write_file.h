#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace quarn::utl::detail {

// A buffered file written at an explicit position (no shared file offset), that also reads
// back what it wrote. Any error sticks until the file is closed, so one check after a series of
// writes is enough.
class Write_file {
 public:
  enum class Mode { truncate, append, update };  // update: an existing file, position at 0

  Write_file() = default;
  ~Write_file() { close(); }
  Write_file(const Write_file&) = delete;
  Write_file& operator=(const Write_file&) = delete;

  bool open(const std::filesystem::path& path, Mode mode);
  bool is_open() const { return fd_ >= 0; }
  bool ok() const { return fd_ >= 0 && !error_; }
  void write(const void* data, uint64_t size);
  uint64_t position() const { return position_; }
  void seek(uint64_t position);
  uint64_t file_size();  // flushes first
  bool read_at(uint64_t offset, void* data, uint64_t size);  // flushes first
  bool flush();
  bool sync();  // flush + fsync
  // Flushes and closes; false when any write, the flush or the close failed.
  bool close();

 private:
  bool write_through(const uint8_t* data, uint64_t size, uint64_t at);
  int fd_ = -1;
  bool error_ = false;
  uint64_t position_ = 0;      // where the next byte goes
  uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::vector<uint8_t> buffer_;
};

}  // namespace quarn::utl::detail
