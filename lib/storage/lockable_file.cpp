#include "storage/lockable_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "utl/file.h"

namespace quarn::utl {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t k_max_offset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

// True when [offset, offset + size) can be named by off_t.
bool representable(uint64_t offset, uint64_t size) {
  return offset <= k_max_offset && size <= k_max_offset - offset;
}

int close_checked(int fd) {
  // On Linux the descriptor is gone even when close reports EINTR: never retry.
  return ::close(fd);
}

// Makes a file's new name durable; best effort, as a folder that cannot be opened for this
// still holds the name.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A name beside `target` that no other writer picks: the process id, a counter and the clock.
fs::path temporary_name(const fs::path& target) {
  static std::atomic<uint64_t> counter{0};
  const uint64_t stamp = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const uint64_t parts[] = {static_cast<uint64_t>(::getpid()), counter.fetch_add(1), stamp};
  std::string name = "." + target.filename().string() + ".new";
  for (const uint64_t part : parts) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, part, 16).ptr;
    name.append("-").append(digits, end);
  }
  return target.parent_path() / name;
}

enum class Create_result { created, exists, not_made, write_failed };

// Writes the content into a temporary file beside `path`, makes it durable, then links it to
// `path`, which fails when anything is there: readers never see a half-written file, and an
// existing file is never replaced.
Create_result create_whole(const fs::path& path, const Lockable_file::Content_fn& content) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) return Create_result::exists;
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temporary_name(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Create_result::not_made;
  bool ok = true;
  if (content) {
    const std::span<const std::byte> bytes = content();
    ok = pwrite_all(fd, 0, bytes.data(), bytes.size());
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = close_checked(fd) == 0 && ok;
  Create_result result = Create_result::write_failed;
  if (ok) {
    if (::link(temp.c_str(), path.c_str()) == 0) {
      result = Create_result::created;
    } else if (errno == EEXIST) {
      result = Create_result::exists;
    } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      // A file system without hard links; the rename has moved the temporary file already.
      sync_folder(path.parent_path());
      return Create_result::created;
    } else if (errno == EEXIST) {
      result = Create_result::exists;
    }
  }
  ::unlink(temp.c_str());
  if (result == Create_result::created) sync_folder(path.parent_path());
  return result;
}

}  // namespace

Lockable_file_posix::~Lockable_file_posix() { close(); }

void Lockable_file_posix::close() {
  if (fd_ >= 0) close_checked(fd_);
  fd_ = -1;
  writable_ = false;
}

bool Lockable_file_posix::lock(uint32_t mode, uint64_t offset, uint64_t length) {
  // A length of 0 would lock up to the end of the file and beyond.
  if (fd_ < 0 || length == 0 || !representable(offset, length)) return false;
  struct flock range {};
  range.l_type = mode == 1 ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  while (::fcntl(fd_, F_OFD_SETLKW, &range) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool Lockable_file_posix::unlock(uint32_t, uint64_t offset, uint64_t length) {
  if (fd_ < 0 || length == 0 || !representable(offset, length)) return false;
  struct flock range {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  return ::fcntl(fd_, F_OFD_SETLK, &range) == 0;
}

bool Lockable_file_posix::flush() {
  if (fd_ < 0) return false;
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool Lockable_file_posix::read_at(uint64_t offset, void* out, uint64_t size) {
  return fd_ >= 0 && representable(offset, size) && pread_all(fd_, offset, out, size);
}

bool Lockable_file_posix::write_at(uint64_t offset, const void* data, uint64_t size) {
  return fd_ >= 0 && representable(offset, size) && pwrite_all(fd_, offset, data, size);
}

bool Lockable_file_posix::resize_by(int64_t delta) {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return false;
  const auto current = static_cast<uint64_t>(info.st_size);
  uint64_t target = 0;
  if (delta < 0) {
    const uint64_t cut = static_cast<uint64_t>(-(delta + 1)) + 1;  // |INT64_MIN| fits in 64 bits
    if (cut > current) return false;
    target = current - cut;
  } else {
    if (!representable(current, static_cast<uint64_t>(delta))) return false;
    target = current + static_cast<uint64_t>(delta);
  }
  while (::ftruncate(fd_, static_cast<off_t>(target)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

uint64_t Lockable_file_posix::size() {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

bool Lockable_file_posix::create_new(const fs::path& path, const Content_fn& content) {
  if (create_whole(path, content) == Create_result::write_failed) return false;
  return open(path);
}

bool Lockable_file_posix::create_new_with_data(const fs::path& path, const void* data, uint32_t size) {
  return create_new(path, [data, size] { return std::span(static_cast<const std::byte*>(data), size); });
}

bool Lockable_file_posix::open(const fs::path& path) {
  close();
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type check refuses it.
  constexpr int k_flags = O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | k_flags);
  bool writable = fd >= 0;
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | k_flags);
  if (fd < 0) return false;
  struct stat info {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close_checked(fd);
    return false;
  }
  fd_ = fd;
  writable_ = writable;
  return true;
}

File_factory default_file_factory() {
  return [] { return std::make_unique<Lockable_file_posix>(); };
}

}  // namespace quarn::utl
