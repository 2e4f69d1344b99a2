/*
 * Opens a regular file once, records its size, and serves every read at an explicit offset through
 * pread_all on the one descriptor, each bounded by the size taken at open.
 */
#include "storage/shared_read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utl/file.h"

namespace quarn::utl {

Shared_read_only_file_posix::~Shared_read_only_file_posix() {
  if (fd_ >= 0) ::close(fd_);
}

bool Shared_read_only_file_posix::open(const std::filesystem::path& path) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  size_ = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

bool Shared_read_only_file_posix::read(uint64_t offset, void* buffer, uint64_t size) const {
  // Subtracting avoids overflow: size_ 100, offset 90, size 20 fails since 20 exceeds 10.
  if (fd_ < 0 || offset > size_ || size > size_ - offset) return false;
  return pread_all(fd_, offset, buffer, size);
}

}  // namespace quarn::utl
