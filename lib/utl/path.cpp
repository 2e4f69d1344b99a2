/*
 * Normalises and joins '/'- or '\'-separated resource paths. join_path concatenates the parts with
 * '/', reuses normalize_path, and then restores a leading "//" for network paths.
 */
#include "utl/path.h"

#include <algorithm>

namespace quarn::utl {

void normalize_path(std::string& path) {
  const size_t end = std::min(path.find('\0'), path.size());
  std::string out;
  out.reserve(end);
  size_t pos = 0;
  while (pos < end) {
    size_t stop = path.find_first_of("/\\", pos);
    // A separator found past the first zero byte is ignored, so the segment ends at end.
    if (stop == std::string::npos || stop > end) stop = end;
    const std::string_view segment(path.data() + pos, stop - pos);
    pos = stop + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      const size_t slash = out.rfind('/');
      // With no '/' left, out holds at most one segment and is cleared. On an empty out, erase(0)
      // leaves it empty, so "../a" gives "a".
      out.erase(slash == std::string::npos ? 0 : slash);
      continue;
    }
    if (!out.empty()) out += '/';
    out += segment;
  }
  path = std::move(out);
}

std::string join_path(std::string_view first, std::string_view second) {
  std::string joined;
  joined.reserve(first.size() + 1 + second.size());
  joined.append(first).append("/").append(second);
  normalize_path(joined);
  const bool network = first.size() > 2 && ((first[0] == '/' && first[1] == '/') ||
                                            (first[0] == '\\' && first[1] == '\\'));
  return network ? "//" + joined : joined;
}

}  // namespace quarn::utl
