#include "utl/file.h"

#include "utl/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

namespace quarn::utl {
namespace {

// Closes the descriptor when the scope ends, for the paths where a close error does not matter.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::filesystem::path temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  return std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : "/tmp");
}

// "%Y-%m-%d-%H-%M-%S" of the local time; empty when the clock or the time zone fails.
std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == std::time_t(-1) || localtime_r(&now, &local) == nullptr) return {};
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S", &local);
  return std::string(text, n);
}

// Chunks of at most 1 GiB keep each count well inside ssize_t.
constexpr uint64_t k_io_chunk = uint64_t{1} << 30;

}  // namespace

bool pread_all(int fd, uint64_t offset, void* out, uint64_t size) {
  auto* p = static_cast<char*>(out);
  // Each pass advances or ends the loop: 0 (end of file) and errors stop it.
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, static_cast<size_t>(std::min(size, k_io_chunk)), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

bool pwrite_all(int fd, uint64_t offset, const void* data, uint64_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, static_cast<size_t>(std::min(size, k_io_chunk)), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

bool replace_file(const std::filesystem::path& path, const void* bytes, size_t length, std::string* why) {
  const auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  const auto system_text = [](int error) { return std::error_code(error, std::generic_category()).message(); };
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail("it is not a regular file");
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string temp = (parent / ("." + path.filename().string() + ".XXXXXX")).string();
  Fd file{::mkostemp(temp.data(), O_CLOEXEC)};
  if (file.fd < 0) return fail(system_text(errno));
  // mkostemp makes the file private; the file it replaces is an ordinary one.
  const bool written = ::fchmod(file.fd, 0644) == 0 && pwrite_all(file.fd, 0, bytes, length) && ::fsync(file.fd) == 0;
  const int error = errno;
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.c_str());
    return fail(system_text(written ? errno : error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temp.c_str());
    return fail(system_text(rename_error));
  }
  return true;
}

bool write_file(const std::filesystem::path& path, const void* bytes, size_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (!pwrite_all(fd, 0, bytes, length)) {
    ::close(fd);
    return false;
  }
  // A delayed write error (full disk, network file system) only shows up here.
  return ::close(fd) == 0;
}

std::string read_file(const std::filesystem::path& path) {
  // Opening a FIFO for reading waits for a writer; O_NONBLOCK returns at once, so the type check
  // below can refuse it. Reads of a regular file ignore the flag.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat info {};
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
    return {};
  const auto size = static_cast<uint64_t>(info.st_size);
  std::string content;
  if (size > content.max_size()) return {};
  content.resize(static_cast<size_t>(size));
  if (!pread_all(file.fd, 0, content.data(), size)) return {};  // error, or the file shrank under us
  return content;
}

std::filesystem::path make_temp_folder(const std::filesystem::path& name) {
  // The name lands inside a shared folder: a folder part or a ".." could place the new folder
  // anywhere the process may write.
  const std::string text = name.native();
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos) return {};
  const std::filesystem::path folder = temp_folder();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  const std::string stamp = local_stamp();
  if (stamp.empty()) return {};
  const std::string base = (folder / text).native() + stamp;
  constexpr int k_attempts = 1024;
  for (int i = -1; i < k_attempts - 1; ++i) {
    std::string candidate = base;
    if (i >= 0) {
      candidate.append("_").append(decimal(i));
    }
    // mkdir fails when the folder exists, so a made folder belongs to this call alone.
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
  }
  return {};
}

}  // namespace quarn::utl
