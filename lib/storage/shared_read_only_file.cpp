#include "storage/shared_read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  if (fd_ < 0 || offset > size_ || size > size_ - offset) return false;
  auto* out = static_cast<char*>(buffer);
  // pread may return fewer bytes than asked; each pass either advances or ends the loop.
  while (size > 0) {
    const size_t chunk = size > (1u << 30) ? (1u << 30) : static_cast<size_t>(size);
    const ssize_t n = ::pread(fd_, out, chunk, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace quarn::utl
