#pragma once
// An output guard for the layer writers: a package must never hold two entries of one name (a
// reader would see either), and no entry name may leave the package's root, whether the layer
// writer formed it or it was copied from a source package.
#include <memory>

#include "storage/slpk_writer.h"

namespace quarn::i3s {

// `output` wrapped so that append_file refuses an entry name that was appended before (through
// this wrapper) or that fails utl::is_safe_relative_path; failure_reason() then says which.
// `output` itself when it is such a wrapper already; null for null.
std::shared_ptr<utl::Slpk_writer> make_unique_entry_writer(std::shared_ptr<utl::Slpk_writer> output);

}  // namespace quarn::i3s
