#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace quarn::utl::detail {

// A file descriptor closed on scope exit.
class Unique_fd {
 public:
  explicit Unique_fd(int fd = -1) : fd_(fd) {}
  ~Unique_fd();
  Unique_fd(const Unique_fd&) = delete;
  Unique_fd& operator=(const Unique_fd&) = delete;
  Unique_fd(Unique_fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Unique_fd& operator=(Unique_fd&& o) noexcept {
    if (this != &o) {
      Unique_fd old(fd_);
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// An error code of ours: a name that would leave its folder (is_safe_relative_path refused it).
inline constexpr int k_name_refused = -1;

// Opens the file `name` (already checked with is_safe_relative_path; '/' separated) under the
// folder open as `root_fd`, with `flags` (O_CLOEXEC is added) and `mode`, never through a
// symbolic link and never out of the folder: one openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else a walk of the folders with O_NOFOLLOW. The
// descriptor, or -errno.
int open_beneath(int root_fd, const std::string& name, int flags, unsigned mode);

// Makes the folder `name` (checked, '/' separated) and its missing parents under the folder
// open as `root_fd`, one step at a time, never through a link. 0 or errno.
int make_folder_beneath(int root_fd, std::string_view name);

// Writes all `size` bytes to `fd`; 0 or the errno of the write that failed (one that takes
// nothing counts as a full disk).
int write_all(int fd, const void* data, uint64_t size);

// Why a step failed, for a message: the system's text for an errno, or for k_name_refused that
// the name would leave the folder.
std::string failure_text(int error);

enum class Read_beneath { ok, absent, unreadable };

// The whole content of the regular file `name` under `root`, walked as above. `absent` when the
// name is refused, a step is a link or missing, or the file is not regular; `unreadable` when a
// regular file is there but cannot be read whole.
Read_beneath read_file_beneath(const std::filesystem::path& root, std::string_view name, std::string& out);

}  // namespace quarn::utl::detail
