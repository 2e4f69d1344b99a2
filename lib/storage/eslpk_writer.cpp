#include "storage/eslpk_writer.h"

#include <filesystem>
#include <system_error>

#include "storage/detail/rooted_file.h"

namespace quarn::utl {

namespace detail {
namespace {

namespace fs = std::filesystem;

// Writes files without a lock: concurrent appends touch different files, and the folder walk
// tolerates two appends making the same parent at once.
class Extracted_slpk_writer final : public Slpk_writer {
 public:
  ~Extracted_slpk_writer() override { root_.clear(); }  // what was written stays

  bool create(const fs::path& folder, int flags) override {
    root_.clear();
    if (folder.empty()) return false;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(folder, ec);
    if (fs::exists(st)) {
      // Writing into a populated folder would mix two layers' files, so only a resume may do it.
      if (!fs::is_directory(fs::status(folder, ec))) return false;
      if ((flags & k_slpk_resume) == 0 && !fs::is_empty(folder, ec)) return false;
      if (ec) return false;
    }
    root_ = folder;
    return true;
  }

  bool create_on_stream(std::shared_ptr<Output_stream> output) override {
    output.reset();
    return false;
  }

  bool append_file(std::string_view path, const void* data, int32_t size, uint32_t, uint32_t) override {
    if (root_.empty() || size < 0 || (size > 0 && data == nullptr)) return false;
    return write_file_beneath(root_, path, data, static_cast<size_t>(size));
  }

  bool save() override {
    root_.clear();
    return true;
  }

  bool discard() override {
    if (root_.empty()) return true;
    std::error_code ec;
    fs::remove_all(root_, ec);  // removes links themselves, never what they point at
    root_.clear();
    return !ec;
  }

  bool flush() override { return save(); }

 private:
  fs::path root_;
};

}  // namespace
}  // namespace detail

std::unique_ptr<Slpk_writer> make_extracted_slpk_writer() {
  return std::make_unique<detail::Extracted_slpk_writer>();
}

}  // namespace quarn::utl
