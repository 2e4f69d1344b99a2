#pragma once
#include <cstdint>
#include <filesystem>

namespace quarn::utl {

// A file opened once for reading from many threads at once: every read names its offset, so
// no file position is shared.
class Shared_read_only_file {
 public:
  virtual ~Shared_read_only_file() = default;
  // False when the file cannot be opened or its size taken; the object then holds no file.
  virtual bool open(const std::filesystem::path& path) = 0;
  // Reads exactly `size` bytes at `offset`; false without a file, past the end or on an error.
  virtual bool read(uint64_t offset, void* buffer, uint64_t size) const = 0;
  // The size taken at open.
  virtual uint64_t size() const = 0;
};

class Shared_read_only_file_posix final : public Shared_read_only_file {
 public:
  Shared_read_only_file_posix() = default;
  ~Shared_read_only_file_posix() override;
  Shared_read_only_file_posix(const Shared_read_only_file_posix&) = delete;
  Shared_read_only_file_posix& operator=(const Shared_read_only_file_posix&) = delete;

  bool open(const std::filesystem::path& path) override;
  bool read(uint64_t offset, void* buffer, uint64_t size) const override;
  uint64_t size() const override { return size_; }
  // The open descriptor, for a mapping of the same file; -1 when none is open.
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace quarn::utl
