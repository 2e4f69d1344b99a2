#pragma once
#include <memory>

#include "storage/data_connection.h"
#include "storage/location.h"

namespace quarn::utl::helper {

// A connection to the package at the location's path through its shared reader, so it shares
// the open file with every other reader of that package; null when the package does not open.
// A path's first "layers/0/" (at its start or after a '/') is dropped, since a package holds its
// layer at the root; the request's path comes back as the caller wrote it. Read failures answer
// 404 (absent), 550 (unreadable), 551 (CRC) or 552 (compressed). kind 1.
std::shared_ptr<Data_connection> make_slpk_connection(const Location& location);

}  // namespace quarn::utl::helper
