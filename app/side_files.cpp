/*
 * Records, when constructed, the device and inode of each side file beside the output, and later
 * deletes only side files whose identity differs from that record. The snapshot must be taken
 * before this run's writer creates its side files, or they would look old and be kept.
 * remove_created walks the three suffixes through remove_side_file.
 */
#include "app/side_files.h"

#include <sys/stat.h>

#include <system_error>

#include "app/location_checks.h"

namespace quarn::app {
namespace fs = std::filesystem;

Side_file_snapshot::Side_file_snapshot(fs::path output) : output_(std::move(output)) {
  // before_[i] belongs to k_suffixes[i]; remove_side_file finds the same index by searching the
  // suffix.
  for (size_t i = 0; i < k_suffixes.size(); ++i) before_[i] = identify(side_path(k_suffixes[i]));
}

Side_file_snapshot::File_id Side_file_snapshot::identify(const fs::path& path) {
  struct stat st {};
  // lstat does not follow links, so a link, a fifo or a missing path counts as absent and is never
  // removed.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

fs::path Side_file_snapshot::side_path(std::string_view suffix) const {
  fs::path path = output_;
  path += ".";
  path += suffix;
  return path;
}

bool Side_file_snapshot::remove_side_file(std::string_view suffix, const Run_console& console) const {
  size_t i = 0;
  while (i < k_suffixes.size() && k_suffixes[i] != suffix) ++i;
  // A suffix that is not one of the three removes nothing.
  if (i == k_suffixes.size()) return false;
  const fs::path path = side_path(suffix);
  const File_id now = identify(path);
  if (!now.present) return false;
  const File_id& was = before_[i];
  // The same device and inode as at the snapshot means the file predates this run: it is left in
  // place.
  if (was.present && was.device == now.device && was.inode == now.inode) return false;
  console.err << "Removing: " << utl::quoted_path(path.string()) << "\n";
  std::error_code ec;
  // Errors are held in `ec`, not thrown; false when the removal failed.
  return fs::remove(path, ec);
}

void Side_file_snapshot::remove_created(const Run_console& console) const {
  for (std::string_view suffix : k_suffixes) remove_side_file(suffix, console);
}

}  // namespace quarn::app
