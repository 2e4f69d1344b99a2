#pragma once
#include <memory>
#include <string_view>

#include "storage/data_connection.h"

namespace quarn::utl::helper {

// A connection to a package ("file://" URI or path) through its shared reader; null when the
// package does not open. A path's first "layers/0/" (at its start or after a '/') is dropped,
// since a package holds its layer at the root; the request's path comes back as the caller
// wrote it. Read failures answer 404 (absent), 550 (unreadable), 551 (CRC), 552 (compressed)
// or 553 (storage lost). kind 1.
std::shared_ptr<Data_connection> make_slpk_connection(std::string_view location);

}  // namespace quarn::utl::helper
