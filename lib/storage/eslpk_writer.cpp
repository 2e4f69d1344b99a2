#include "storage/eslpk_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Writes files without a lock: concurrent appends touch different files, and the folder walk
// tolerates two appends making the same parent at once. Only the first append, which makes the
// staging folder, takes one.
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

 private:
  bool stage();
  bool fail(std::string why);
  void remove_staging();
  void close();

  fs::path target_;
  bool open_ = false;
  bool in_place_ = false;  // a resumed folder is written where it is
  std::atomic<bool> staged_{false};
  std::mutex stage_mutex_;
  bool stage_failed_ = false;
  fs::path staging_;
  fs::path root_;  // where entries go: the staging tree, or the target in place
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
  lock_ = Unique_fd();
}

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

// Makes "<target>.incomplete-XXXXXX/{scenepack.lock, tree/}" once, at the first append. The
// lock file is locked before its first line is written, so a folder whose line is readable and
// whose lock is free belongs to a run that has ended.
bool Extracted_slpk_writer::stage() {
  std::lock_guard lock(stage_mutex_);
  if (staged_) return true;
  if (stage_failed_) return false;
  stage_failed_ = true;
  std::error_code ec;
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
  stage_failed_ = false;
  staged_.store(true, std::memory_order_release);
  return true;
}

bool Extracted_slpk_writer::append_file(std::string_view path, const void* data, int32_t size, uint32_t, uint32_t) {
  if (!open_ || size < 0 || (size > 0 && data == nullptr)) return false;
  const bool folder = is_folder_path(path);
  const std::string_view name = folder ? path.substr(0, path.size() - 1) : path;
  // A refused name touches nothing, not even the staging folder.
  if (!is_safe_relative_path(name) || (folder && size != 0)) return fail(failure_text(k_name_refused));
  if (!in_place_ && !staged_.load(std::memory_order_acquire) && !stage()) return false;
  int error = 0;
  if (folder) {
    error = make_folder_beneath(root_, name);
  } else {
    error = write_file_beneath(root_, path, data, static_cast<size_t>(size));
  }
  return error == 0 || fail(failure_text(error));
}

void Extracted_slpk_writer::remove_staging() {
  std::error_code ec;
  if (!staging_.empty()) fs::remove_all(staging_, ec);  // removes links themselves, never what they point at
}

bool Extracted_slpk_writer::save() {
  if (!open_) return true;
  bool ok = true;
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
