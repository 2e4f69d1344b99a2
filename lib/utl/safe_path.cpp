/*
 * Checks, in one pass over the name segment by segment, that a relative entry name cannot leave
 * the root it is appended to.
 */
#include "utl/safe_path.h"

namespace quarn::utl {

namespace {

bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_safe_relative_path(std::string_view name) {
  if (name.empty() || is_separator(name.front())) return false;
  // A drive-relative name ("C:x") leaves the root on systems that honour drive letters.
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return false;
  size_t start = 0;
  // Running i up to size lets the last segment be checked too. A trailing separator thus yields an
  // empty last segment and fails, as does "a//b".
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && is_control(name[i])) return false;
    if (i < name.size() && !is_separator(name[i])) continue;
    const std::string_view segment = name.substr(start, i - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = i + 1;
  }
  return true;
}

}  // namespace quarn::utl
