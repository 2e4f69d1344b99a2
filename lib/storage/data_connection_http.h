#pragma once
#include <memory>
#include <string_view>

#include "storage/data_connection.h"

namespace quarn::utl::helper {

// A connection to a scene service. Its base URL is the location cut after its last "Vistahub"
// path segment (the whole path without one), without query; each get sends one GET for the
// base (or the request's url) joined to the path by one '/'. The answer's status passes
// through; 400 when no answer came. A gzip Content-Encoding gives encoding 2 with the body left
// compressed; a JSON, plain or HTML Content-Type gives type 2, anything else 4. kind 0.
std::shared_ptr<Data_connection> make_http_connection(std::string_view location);

}  // namespace quarn::utl::helper
