#pragma once
#include <charconv>
#include <cstdint>
#include <string>

namespace quarn::i3s::detail {

// Decimal text of `n`; the readers' messages and paths carry numbers this way only.
inline std::string decimal(int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

inline std::string decimal_u(uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

}  // namespace quarn::i3s::detail
