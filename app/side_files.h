#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/run_console.h"

namespace quarn::app {

// The side files a package writer keeps beside its output ("<output>.tmp", ".tmpx", ".pending"),
// as they stood before this run's writer was made. After a failed run only the side files that
// appeared since are removed: on Linux another run's open side files could be deleted from under
// it, which Windows would have refused.
class Side_file_snapshot {
 public:
  explicit Side_file_snapshot(std::filesystem::path output);

  // Removes the side file with `suffix` ("tmp", "tmpx" or "pending") when it is a regular file
  // that was not there, as this same file, at the snapshot; prints "Removing: " first. True when
  // a file was removed.
  bool remove_side_file(std::string_view suffix, const Run_console& console = standard_console()) const;

  // remove_side_file for "tmp", "tmpx" and "pending", in this order.
  void remove_created(const Run_console& console = standard_console()) const;

 private:
  struct File_id {
    bool present = false;
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  static constexpr std::array<std::string_view, 3> k_suffixes{"tmp", "tmpx", "pending"};
  static File_id identify(const std::filesystem::path& path);
  std::filesystem::path side_path(std::string_view suffix) const;

  std::filesystem::path output_;
  std::array<File_id, 3> before_;
};

}  // namespace quarn::app
