#include "storage/eslpk_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "storage/detail/rooted_file.h"
#include "utl/safe_path.h"

namespace quarn::utl {

namespace detail {
namespace {

namespace fs = std::filesystem;

constexpr char k_staging_infix[] = ".incomplete-";
constexpr size_t k_staging_suffix_length = 6;  // mkdtemp's XXXXXX
constexpr char k_lock_name[] = "scenepack.lock";
constexpr char k_tree_name[] = "tree";
// The lock file's first line: what makes a staging folder recognisably ours.
constexpr std::string_view k_lock_magic = "scenepack: incomplete extract\n";

constexpr const char* k_not_empty = "the destination folder exists and is not empty";
constexpr const char* k_not_folder = "the destination exists and is not a folder";

bool is_folder_path(std::string_view path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// The folders a thread made or found lately for one writer: entries of one folder come together
// in file order, so a few remembered folders spare almost every mkdir. A different writer, or
// another create of the same one, starts afresh.
struct Folder_cache {
  const void* writer = nullptr;
  uint64_t generation = 0;
  std::array<std::string, 16> recent;
  size_t next = 0;
  std::string name;  // the entry name at hand, each '\' made '/': one buffer per thread
  std::string path;  // a folder being made, terminated for the system call

  // Starts afresh for another writer, or another create of the same one.
  void use_for(const void* w, uint64_t g) {
    if (w == writer && g == generation) return;
    writer = w;
    generation = g;
    for (std::string& r : recent) r.clear();
  }
  // True when `folder` is known to exist: it was made, or a folder below it was.
  bool knows(std::string_view folder) const {
    for (const std::string& r : recent) {
      if (r.size() >= folder.size() && r.compare(0, folder.size(), folder) == 0 &&
          (r.size() == folder.size() || r[folder.size()] == '/'))
        return true;
    }
    return false;
  }
  void remember(std::string_view folder) {
    recent[next].assign(folder);
    next = (next + 1) % recent.size();
  }
};

Folder_cache& folder_cache() {
  thread_local Folder_cache cache;
  return cache;
}

std::atomic<uint64_t> g_generation{0};

// Writes files without a lock: concurrent appends touch different files, and making a folder
// tolerates another thread making it at once. Only the first append, which makes the staging
// folder, takes one.
class Extracted_slpk_writer final : public Slpk_writer {
 public:
  ~Extracted_slpk_writer() override = default;  // the lock goes; the staging folder stays

  bool create(const fs::path& folder, int flags) override;

  bool create_on_stream(std::shared_ptr<Output_stream> output) override {
    output.reset();
    return false;
  }

  bool append_file(std::string_view path, const void* data, int32_t size, uint32_t, uint32_t) override;
  bool save() override;
  bool discard() override;
  bool flush() override { return save(); }

  std::string failure_reason() const override {
    std::lock_guard lock(failure_mutex_);
    return failure_;
  }

  bool writes_in_pieces() const override { return open_; }
  std::unique_ptr<Output_file> begin_file(std::string_view path) override;

  bool fail(std::string why);

 private:
  bool stage();
  int open_entry(std::string_view path);
  int make_folder(std::string_view folder);
  void remove_staging();
  void close();

  fs::path target_;
  bool open_ = false;
  bool in_place_ = false;  // a resumed folder is written where it is
  std::atomic<bool> staged_{false};
  std::mutex stage_mutex_;
  bool stage_failed_ = false;
  fs::path staging_;
  fs::path root_;   // where entries go: the staging tree, or the target in place
  Unique_fd root_fd_;
  uint64_t generation_ = 0;
  Unique_fd lock_;
  mutable std::mutex failure_mutex_;
  std::string failure_;
};

bool Extracted_slpk_writer::fail(std::string why) {
  std::lock_guard lock(failure_mutex_);
  if (failure_.empty()) failure_ = std::move(why);
  return false;
}

void Extracted_slpk_writer::close() {
  open_ = false;
  in_place_ = false;
  staged_ = false;
  stage_failed_ = false;
  staging_.clear();
  root_.clear();
  root_fd_ = Unique_fd();
  lock_ = Unique_fd();
}

// A file of the folder, written in pieces.
class Folder_file final : public Output_file {
 public:
  Folder_file(Extracted_slpk_writer& writer, int fd) : writer_(writer), fd_(fd) {}
  bool write(const void* data, uint64_t size) override {
    const int error = fd_.valid() ? write_all(fd_.get(), data, size) : EBADF;
    if (error == 0) return true;
    fd_ = Unique_fd();
    return writer_.fail(failure_text(error));
  }
  bool finish() override {
    if (!fd_.valid()) return false;
    // A full disk can show only at the close (delayed allocation, network file systems).
    return ::close(fd_.release()) == 0 || writer_.fail(failure_text(errno));
  }

 private:
  Extracted_slpk_writer& writer_;
  Unique_fd fd_;
};

bool Extracted_slpk_writer::create(const fs::path& folder, int flags) {
  close();
  {
    std::lock_guard lock(failure_mutex_);
    failure_.clear();
  }
  if (folder.empty()) return false;
  target_ = folder;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(folder, ec);
  if (fs::exists(st)) {
    // A link to a folder is followed once, here: the staging folder must lie beside the real
    // folder for the rename into place to stay on one file system.
    if (fs::is_symlink(st)) target_ = fs::canonical(folder, ec);
    if (ec) return fail(ec.message());
    if (!fs::is_directory(fs::status(target_, ec))) return fail(k_not_folder);
    // Writing into a populated folder would mix two layers' files, so only a resume may do it.
    if ((flags & k_slpk_resume) == 0 && !fs::is_empty(target_, ec)) return fail(k_not_empty);
    if (ec) return fail(ec.message());
  }
  in_place_ = (flags & k_slpk_resume) != 0;
  if (in_place_) root_ = target_;
  open_ = true;
  return true;
}

// Makes "<target>.incomplete-XXXXXX/{scenepack.lock, tree/}" once, at the first append (a
// resumed folder is written in place). The lock file is locked before its first line is
// written, so a folder whose line is readable and whose lock is free belongs to a run that has
// ended.
bool Extracted_slpk_writer::stage() {
  std::lock_guard lock(stage_mutex_);
  if (staged_) return true;
  if (stage_failed_) return false;
  stage_failed_ = true;
  std::error_code ec;
  if (in_place_) {
    fs::create_directories(root_, ec);
  } else {
    if (target_.has_parent_path()) fs::create_directories(target_.parent_path(), ec);
    std::string name = target_.string() + k_staging_infix + std::string(k_staging_suffix_length, 'X');
    if (::mkdtemp(name.data()) == nullptr) return fail(failure_text(errno));
    staging_ = name;
    Unique_fd fd(::open((staging_ / k_lock_name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string line = std::string(k_lock_magic) + target_.filename().string() + "\n";
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        ::mkdir((staging_ / k_tree_name).c_str(), 0777) != 0) {
      const int error = errno;
      fs::remove_all(staging_, ec);
      staging_.clear();
      return fail(failure_text(error));
    }
    lock_ = std::move(fd);
    root_ = staging_ / k_tree_name;
  }
  root_fd_ = Unique_fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd_.valid()) return fail(failure_text(errno));
  generation_ = g_generation.fetch_add(1) + 1;
  stage_failed_ = false;
  staged_.store(true, std::memory_order_release);
  return true;
}

// Makes `folder` (checked, '/' separated) below the root. A fresh staging tree holds nothing
// this writer did not make, so one mkdirat from the root serves; a resumed folder may hold
// links, so it is walked a step at a time. 0 or errno.
int Extracted_slpk_writer::make_folder(std::string_view folder) {
  Folder_cache& cache = folder_cache();
  cache.use_for(this, generation_);
  if (cache.knows(folder)) return 0;
  if (in_place_) {
    const int error = make_folder_beneath(root_fd_.get(), folder);
    if (error == 0) cache.remember(folder);
    return error;
  }
  // From the deepest folder known to exist, each further one: one mkdirat per folder made.
  size_t start = 0;
  for (size_t cut = folder.rfind('/'); cut != std::string_view::npos && cut > 0; cut = folder.rfind('/', cut - 1)) {
    if (cache.knows(folder.substr(0, cut))) {
      start = cut + 1;
      break;
    }
  }
  for (size_t end = folder.find('/', start);; end = folder.find('/', end + 1)) {
    cache.path.assign(folder.substr(0, end));
    // Another thread may make it at once; a file of that name shows when the entry is opened.
    if (::mkdirat(root_fd_.get(), cache.path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    if (end == std::string_view::npos) break;
  }
  cache.remember(folder);
  return 0;
}

// Opens the entry `path` (checked) for writing: its folder made first, then one open that
// never follows a link. The descriptor, or -errno.
int Extracted_slpk_writer::open_entry(std::string_view path) {
  std::string& name = folder_cache().name;
  name.assign(path);
  std::replace(name.begin(), name.end(), '\\', '/');
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    if (const int error = make_folder(std::string_view(name).substr(0, slash)); error != 0) return -error;
  }
  return open_beneath(root_fd_.get(), name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

std::unique_ptr<Output_file> Extracted_slpk_writer::begin_file(std::string_view path) {
  if (!open_) return nullptr;
  if (is_folder_path(path) || !is_safe_relative_path(path)) {
    fail(failure_text(k_name_refused));
    return nullptr;
  }
  if (!staged_.load(std::memory_order_acquire) && !stage()) return nullptr;
  const int fd = open_entry(path);
  if (fd < 0) {
    fail(failure_text(-fd));
    return nullptr;
  }
  return std::make_unique<Folder_file>(*this, fd);
}

bool Extracted_slpk_writer::append_file(std::string_view path, const void* data, int32_t size, uint32_t, uint32_t) {
  if (!open_ || size < 0 || (size > 0 && data == nullptr)) return false;
  const bool folder = is_folder_path(path);
  const std::string_view name = folder ? path.substr(0, path.size() - 1) : path;
  // A refused name touches nothing, not even the staging folder.
  if (!is_safe_relative_path(name) || (folder && size != 0)) return fail(failure_text(k_name_refused));
  if (!staged_.load(std::memory_order_acquire) && !stage()) return false;
  if (folder) {
    std::string& path_text = folder_cache().name;
    path_text.assign(name);
    std::replace(path_text.begin(), path_text.end(), '\\', '/');
    const int error = make_folder(path_text);
    return error == 0 || fail(failure_text(error));
  }
  const int fd = open_entry(path);
  if (fd < 0) return fail(failure_text(-fd));
  Folder_file file(*this, fd);
  return file.write(data, static_cast<uint64_t>(size)) && file.finish();
}

void Extracted_slpk_writer::remove_staging() {
  std::error_code ec;
  if (!staging_.empty()) fs::remove_all(staging_, ec);  // removes links themselves, never what they point at
}

bool Extracted_slpk_writer::save() {
  if (!open_) return true;
  bool ok = true;
  root_fd_ = Unique_fd();
  if (in_place_) {
    // Written where it is.
  } else if (!staged_) {
    // Nothing was appended: the output is an empty folder.
    std::error_code ec;
    if (::mkdir(target_.c_str(), 0777) != 0) {
      const int error = errno;
      if (error != EEXIST) {
        ok = fail(failure_text(error));
      } else if (!fs::is_directory(fs::symlink_status(target_, ec))) {
        ok = fail(k_not_folder);
      } else if (!fs::is_empty(target_, ec)) {
        ok = fail(k_not_empty);
      }
    }
  } else if (::rename(root_.c_str(), target_.c_str()) != 0) {
    // rename replaces an empty folder and refuses a populated one: the one check of the target
    // that no other writer can slip between.
    const int error = errno;
    ok = fail(error == ENOTEMPTY || error == EEXIST ? k_not_empty
              : error == ENOTDIR                    ? k_not_folder
                                                    : failure_text(error));
  }
  remove_staging();
  close();
  return ok;
}

bool Extracted_slpk_writer::discard() {
  if (!open_) return true;
  std::error_code ec;
  if (in_place_) {
    fs::remove_all(target_, ec);
  } else {
    remove_staging();
  }
  close();
  return !ec;
}

// Reads the lock file of `folder`; true when it is ours, and then `in_use` tells whether its
// writer still holds it.
bool inspect_staging(const fs::path& folder, bool& in_use) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  const Unique_fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return false;
  const Unique_fd lock(::openat(dir.get(), k_lock_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!lock.valid() || ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char head[k_lock_magic.size()];
  if (::pread(lock.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      std::string_view(head, sizeof head) != k_lock_magic)
    return false;
  in_use = ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0;
  return true;  // closing `lock` releases what this call took
}

}  // namespace
}  // namespace detail

std::unique_ptr<Slpk_writer> make_extracted_slpk_writer() {
  return std::make_unique<detail::Extracted_slpk_writer>();
}

std::vector<Interrupted_extract> clear_interrupted_extracts(const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  std::vector<Interrupted_extract> found;
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = target.filename().string() + detail::k_staging_infix;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + detail::k_staging_suffix_length) continue;
    Interrupted_extract e{it->path()};
    e.ours = detail::inspect_staging(e.path, e.in_use);
    if (e.ours && !e.in_use) {
      std::error_code removed;
      fs::remove_all(e.path, removed);
      e.removed = !removed;
    }
    found.push_back(std::move(e));
  }
  return found;
}

}  // namespace quarn::utl
