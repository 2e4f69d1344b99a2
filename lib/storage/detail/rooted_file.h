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

// Writes `name` (a relative entry name; '\' counts as '/') under the folder `root` with `size`
// bytes, making missing folders. The name must pass is_safe_relative_path, and no step below the
// root may be a symbolic link: a name can never reach a file outside the root, not even through
// a link planted inside it. The root itself is made when missing. 0 when written, else the
// errno of the step that failed (a refused name: k_name_refused, and nothing is touched).
inline constexpr int k_name_refused = -1;
int write_file_beneath(const std::filesystem::path& root, std::string_view name, const void* data, size_t size);

// Makes the folder `name` and its missing parents under `root`, by the same rules; 0 or errno.
int make_folder_beneath(const std::filesystem::path& root, std::string_view name);

// Why a step failed, for a message: the system's text for an errno, or for k_name_refused that
// the name would leave the folder.
std::string failure_text(int error);

enum class Read_beneath { ok, absent, unreadable };

// The whole content of the regular file `name` under `root`, walked as above. `absent` when the
// name is refused, a step is a link or missing, or the file is not regular; `unreadable` when a
// regular file is there but cannot be read whole.
Read_beneath read_file_beneath(const std::filesystem::path& root, std::string_view name, std::string& out);

}  // namespace quarn::utl::detail
