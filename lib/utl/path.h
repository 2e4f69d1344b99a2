#pragma once
#include <string>
#include <string_view>

namespace quarn::utl {

// Rewrites a '/'- or '\'-separated resource path in place, up to its first zero byte: empty and
// "." segments are dropped, ".." removes the segment before it (or nothing at the start), and
// the rest is joined by single '/' with no leading or trailing separator. Never lengthens it.
void normalize_path(std::string& path);

// first + "/" + second, normalised. A first part longer than 2 characters that starts with
// "//" or "\\" keeps a leading "//" (a network path); any other leading separator is dropped.
// For resource and entry paths only, never for file-system paths.
std::string join_path(std::string_view first, std::string_view second);

}  // namespace quarn::utl
