#pragma once
#include <cstdint>
#include <string_view>

namespace quarn::app {

// A UTC offset as the "utc-offset" option gives it.
struct Utc_offset {
  int32_t hours = 0;
  int32_t minutes = 0;
  bool east = true;
  bool operator==(const Utc_offset&) const = default;
};

// Reads "[-/+]hh:mm": an optional sign, two hour digits, ':', two minute digits, nothing else.
// Hours above 14 and minutes above 59 name no zone on Earth and are refused like any other
// malformed text. False leaves `out` unchanged; posts nothing (the caller names the option).
bool parse_utc_offset(std::string_view text, Utc_offset& out);

}  // namespace quarn::app
