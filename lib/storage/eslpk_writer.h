#pragma once
#include <memory>

#include "storage/slpk_writer.h"

namespace quarn::utl {

// A new, closed extracted-folder writer: every appended resource becomes a plain file at its
// path under the folder given to create (no suffixes added; '\' counts as '/').
// - create refuses a folder that exists and is not empty, or a path that is not a folder; with
//   k_slpk_resume an existing folder is accepted as it is. Nothing is made on disk until the
//   first append.
// - append_file refuses a path that would leave the folder (absolute, drive prefix, control
//   characters, "", "." or ".." segments) and never follows a symbolic link below the folder.
//   Concurrent appends of different paths are safe.
// - save and flush close the writer and keep the files; discard removes the folder; a writer
//   destroyed while open keeps what it wrote. create_on_stream is not supported (false).
std::unique_ptr<Slpk_writer> make_extracted_slpk_writer();

}  // namespace quarn::utl
