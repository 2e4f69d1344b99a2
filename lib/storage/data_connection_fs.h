#pragma once
#include <memory>

#include "storage/data_connection.h"
#include "storage/location.h"

namespace quarn::utl::helper {

// A connection to an extracted folder: the location's path is the root.
// A request's path (one leading '/' taken as relative to the root, then a leading "layers/0/"
// dropped as for a package) gets the suffixes of each accepted type and encoding in turn,
// lowest bits first; the first regular file found answers 200 (500 when it is empty or
// unreadable), none 404, and a path that would leave the root 400.
// Never follows a symbolic link below the root. kind 2.
std::shared_ptr<Data_connection> make_fs_connection(const Location& location);

}  // namespace quarn::utl::helper
