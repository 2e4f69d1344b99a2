#pragma once
#include <filesystem>
#include <memory>
#include <vector>

#include "storage/slpk_writer.h"

namespace quarn::utl {

// A new, closed extracted-folder writer: every appended resource becomes a plain file at its
// path under the folder given to create (no suffixes added; '\' counts as '/'); a path ending
// in '/' with no data makes a folder.
// - create refuses a folder that exists and is not empty, or a path that is not a folder; with
//   k_slpk_resume an existing folder is accepted as it is and written in place.
// - Otherwise the entries go to a staging folder beside the target, "<target>.incomplete-" and
//   six characters, made at the first append; save renames its tree into place, which refuses
//   a target that meanwhile became a non-empty folder: two writers of one target never mix
//   their files, and a run killed half way leaves only the staging folder, never a partial
//   target. The staging folder holds a lock file for as long as its writer lives, which
//   clear_interrupted_extracts uses to tell a live run from a dead one.
// - append_file refuses a path that would leave the folder (absolute, drive prefix, control
//   characters, "", "." or ".." segments) and never follows a symbolic link below the folder.
//   Concurrent appends of different paths are safe.
// - save and flush complete the output (an empty one included); a failed save leaves no output
//   and no staging folder. discard removes what was written; a writer destroyed while open
//   keeps its staging folder as a killed run would. create_on_stream is not supported.
// - failure_reason says why the first failed operation failed (the system's error text).
std::unique_ptr<Slpk_writer> make_extracted_slpk_writer();

// A staging folder found beside a target.
struct Interrupted_extract {
  std::filesystem::path path;
  bool ours = false;     // made by this tool: our lock file is in it
  bool in_use = false;   // its writer is still alive (in this or another process)
  bool removed = false;  // ours, idle, and now removed
};

// The staging folders that writers of `target` left beside it. Those that are ours and idle are
// removed; others (not ours, or in use) are left as they are. Posts nothing: the caller says
// what was found.
std::vector<Interrupted_extract> clear_interrupted_extracts(const std::filesystem::path& target);

}  // namespace quarn::utl
