/*
 * Buffers writes in memory and sends them to the file with positioned writes, tracking where the
 * next byte goes (position_) and which file offset the buffered bytes belong at (buffer_start_).
 * Each call that hands work to the file or reads from it flushes first, so reads see every earlier
 * write, and the first failure sticks in error_ until close reports it.
 */
#include "storage/detail/write_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "utl/file.h"

namespace quarn::utl::detail {
namespace {
// 256 KiB; a write that would overflow it flushes first, and one at least this large skips the
// buffer.
constexpr size_t k_buffer_size = size_t{1} << 18;
}

bool Write_file::open(const std::filesystem::path& path, Mode mode) {
  close();
  int flags = O_RDWR | O_CLOEXEC;
  // append and update open without O_CREAT, so the file must already exist; only truncate creates
  // it.
  if (mode == Mode::truncate) flags |= O_CREAT | O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  error_ = false;
  // append starts at the current end; truncate and update start at 0.
  position_ = mode == Mode::append ? static_cast<uint64_t>(st.st_size) : 0;
  buffer_start_ = position_;
  buffer_.clear();
  buffer_.reserve(k_buffer_size);
  return true;
}

bool Write_file::write_through(const uint8_t* data, uint64_t size, uint64_t at) {
  return pwrite_all(fd_, at, data, size);
}

bool Write_file::flush() {
  if (fd_ < 0) return false;
  // After an error the buffer is dropped unwritten, yet buffer_start_ still moves to position_ so
  // later bytes keep their offsets.
  if (!buffer_.empty() && !error_ && !write_through(buffer_.data(), buffer_.size(), buffer_start_))
    error_ = true;
  buffer_.clear();
  buffer_start_ = position_;
  return !error_;
}

void Write_file::write(const void* data, uint64_t size) {
  if (fd_ < 0 || error_) {
    error_ = true;
    return;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  if (buffer_.size() + size > k_buffer_size) {
    if (!flush()) return;
    // Example: with 10 bytes buffered, a 300 KiB write flushes those 10 and then goes straight to
    // the file at position_; position_ advances even when that fails, with error_ recording it.
    if (size >= k_buffer_size) {
      if (!write_through(p, size, position_)) error_ = true;
      position_ += size;
      buffer_start_ = position_;
      return;
    }
  }
  buffer_.insert(buffer_.end(), p, p + size);
  position_ += size;
}

void Write_file::seek(uint64_t position) {
  flush();
  position_ = position;
  buffer_start_ = position;
}

uint64_t Write_file::file_size() {
  struct stat st {};
  // 0 stands for a failure as well as for an empty file.
  if (!flush() || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool Write_file::read_at(uint64_t offset, void* data, uint64_t size) {
  return flush() && pread_all(fd_, offset, data, size);
}

bool Write_file::sync() {
  if (!flush()) return false;
  if (::fsync(fd_) != 0) error_ = true;
  return !error_;
}

bool Write_file::close() {
  if (fd_ < 0) return false;
  flush();
  // A full disk can show only here (delayed allocation on network or some local file systems).
  if (::close(fd_) != 0) error_ = true;
  fd_ = -1;
  buffer_.clear();
  const bool ok = !error_;
  // Cleared so the same object can be opened again.
  error_ = false;
  return ok;
}

}  // namespace quarn::utl::detail
