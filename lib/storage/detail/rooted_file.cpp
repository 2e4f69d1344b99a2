/*
 * Opens, makes and reads files under a root folder descriptor without following a symbolic link or
 * leaving that folder. Names are split into segments on '/' or '\\', and open_parent walks every
 * segment but the last with O_NOFOLLOW openat calls, optionally making each folder first;
 * make_folder_beneath and read_file_beneath are built on that walk. open_beneath tries one openat2
 * first and falls back to the walk once the kernel refuses that call, remembering the refusal in a
 * process-wide flag. Unique_fd closes each descriptor these steps open, including those dropped on
 * failure.
 */
#include "storage/detail/rooted_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <vector>

#include "utl/file.h"
#include "utl/safe_path.h"

namespace quarn::utl::detail {

namespace {

// Empty segments are kept: "a//b" gives {"a", "", "b"}, a trailing separator gives an empty last
// segment, and an empty name gives one empty segment, so the result is never empty and back() is
// valid.
std::vector<std::string> split_segments(std::string_view name) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    out.emplace_back(name.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

// Opens the folder of the last segment, one step at a time, never through a link.
Unique_fd open_parent(int root_fd, const std::vector<std::string>& segments, bool make) {
  // Works on a duplicate so the caller's root descriptor survives the moves below, which close
  // each folder once the next is open; a failed dup leaves dir invalid and the loop never runs.
  Unique_fd dir(fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; dir.valid() && i + 1 < segments.size(); ++i) {
    const char* seg = segments[i].c_str();
    // With make, an existing entry is accepted here; the openat that follows then refuses it
    // unless it is a real folder rather than a link or a file.
    if (make && mkdirat(dir.get(), seg, 0755) != 0 && errno != EEXIST) return Unique_fd();
    dir = Unique_fd(openat(dir.get(), seg, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return dir;
}

int error_or(int fallback) { return errno != 0 ? errno : fallback; }

// Whether the kernel answers openat2; a sandbox may refuse the call itself (ENOSYS or EPERM).
std::atomic<bool> g_no_openat2{false};

}  // namespace

int write_all(int fd, const void* data, uint64_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // One call moves at most about 2 GiB; larger pieces take several.
    const ssize_t n = ::write(fd, p, static_cast<size_t>(std::min<uint64_t>(size, uint64_t{1} << 30)));
    // An interrupted call is retried without moving; any other failure stops with its errno,
    // possibly after part of the data already went out.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    p += n;
    size -= static_cast<uint64_t>(n);
  }
  return 0;
}

int open_beneath(int root_fd, const std::string& name, int flags, unsigned mode) {
  if (!g_no_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, root_fd, name.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // Other errors, such as ELOOP for a link or EXDEV for a step out of the root, are final; only
    // a refused call switches to the walk, and the flag keeps later calls from trying openat2
    // again.
    if (errno != ENOSYS && errno != EPERM) return -errno;
    g_no_openat2.store(true, std::memory_order_relaxed);
  }
  const std::vector<std::string> segments = split_segments(name);
  // Cleared so error_or reports the errno of the step that failed, or ENOENT when none was set.
  errno = 0;
  const Unique_fd dir = open_parent(root_fd, segments, false);
  if (!dir.valid()) return -error_or(ENOENT);
  // The last segment gets O_NOFOLLOW too, so a link there fails just as a link in a folder step
  // does.
  const int fd = ::openat(dir.get(), segments.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  return fd >= 0 ? fd : -errno;
}

int make_folder_beneath(int root_fd, std::string_view name) {
  std::vector<std::string> segments = split_segments(name);
  // Example: "a/b" becomes {"a", "b", ""}, so "a" and "b" are each made or found and then opened;
  // the empty last segment is never opened.
  segments.emplace_back();  // open_parent walks every segment but the last
  errno = 0;
  const Unique_fd dir = open_parent(root_fd, segments, true);
  // Unlike open_beneath, the error comes back as a positive errno.
  return dir.valid() ? 0 : error_or(ENOENT);
}

Unique_fd::~Unique_fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string failure_text(int error) {
  if (error == k_name_refused) return "the name would leave the destination folder";
  return std::error_code(error, std::generic_category()).message();
}

Read_beneath read_file_beneath(const std::filesystem::path& root, std::string_view name, std::string& out) {
  if (!is_safe_relative_path(name)) return Read_beneath::absent;
  const Unique_fd root_fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return Read_beneath::absent;
  const std::vector<std::string> segments = split_segments(name);
  const Unique_fd dir = open_parent(root_fd.get(), segments, false);
  if (!dir.valid()) return Read_beneath::absent;
  // O_NONBLOCK: a fifo planted under the root must not hold the reader; it is refused below.
  const Unique_fd file(
      openat(dir.get(), segments.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // Only EACCES counts as unreadable; every other open failure, including ELOOP for a link, reads
  // as absent.
  if (!file.valid()) return errno == EACCES ? Read_beneath::unreadable : Read_beneath::absent;
  // A directory, fifo or device is absent; the size fstat reports fixes how many bytes are read.
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Read_beneath::absent;
  std::string bytes;
  try {
    // An oversized st_size makes resize throw, which becomes unreadable rather than escaping.
    bytes.resize(static_cast<size_t>(st.st_size));
  } catch (const std::exception&) {
    return Read_beneath::unreadable;
  }
  // Fails too when the file shrank while being read.
  if (!pread_all(file.get(), 0, bytes.data(), bytes.size())) return Read_beneath::unreadable;
  // out is changed only on success.
  out = std::move(bytes);
  return Read_beneath::ok;
}

}  // namespace quarn::utl::detail
