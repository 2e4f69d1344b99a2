#pragma once
#include <string_view>

namespace quarn::utl {

// True when `name` (an entry or resource name, '/' or '\' separated) stays under any root it is
// appended to: it is not empty, not absolute, has no drive prefix ("C:"), no NUL or other control
// character, and no "", "." or ".." segment. Callers refuse a name that fails before touching
// any file.
bool is_safe_relative_path(std::string_view name);

}  // namespace quarn::utl
