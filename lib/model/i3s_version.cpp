#include "model/i3s_version.h"

#include <charconv>

namespace quarn::i3s {

bool parse_i3s_version(std::string_view text, uint32_t& out) {
  uint32_t parts[2] = {0, 0};
  int part = 0;
  for (char c : text) {
    if (c == '.') {
      if (part == 1) return false;
      part = 1;
      continue;
    }
    if (c < '0' || c > '9') return false;
    // Checked on every digit, so a long run of digits cannot wrap back into range.
    parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
    if (parts[part] > 255) return false;
  }
  out = (parts[0] << 8) | parts[1];
  return true;
}

std::string format_i3s_version(uint32_t version) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), version >> 8);
  *res.ptr++ = '.';
  res = std::to_chars(res.ptr, buf + sizeof(buf), version & 255u);
  return std::string(buf, res.ptr);
}

}  // namespace quarn::i3s
