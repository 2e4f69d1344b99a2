#include "utl/base64.h"

#include <cstdint>

namespace quarn::utl {
namespace {

// Value of a base64 digit, or -1 for any other character.
int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(const void* bytes, size_t length) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t group = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += base64_alphabet[(group >> shift) & 63];
  }
  const size_t rest = length - i;
  if (rest != 0) {
    const uint32_t group = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    out += base64_alphabet[group >> 18];
    out += base64_alphabet[(group >> 12) & 63];
    out += rest == 2 ? base64_alphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int digits = 0;
  for (char c : text) {
    const int value = digit_value(c);
    if (value < 0) break;  // "=" or any other character ends the data
    group = group << 6 | static_cast<uint32_t>(value);
    if (++digits == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>(group >> 8);
      out += static_cast<char>(group);
      group = 0, digits = 0;
    }
  }
  // Leftover low bits of a partial group are dropped, as padding would have made them zero.
  if (digits >= 2) {
    group <<= 6 * (4 - digits);
    out += static_cast<char>(group >> 16);
    if (digits == 3) out += static_cast<char>(group >> 8);
  }
  return out;
}

}  // namespace quarn::utl
