/*
 * Parses "[-/+]hh:mm" into a Utc_offset, writing `out` only after every check passes.
 */
#include "app/utc_offset.h"

namespace quarn::app {
namespace {

bool two_digits(std::string_view text, int32_t& out) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return false;
  out = (text[0] - '0') * 10 + (text[1] - '0');
  return true;
}

}  // namespace

bool parse_utc_offset(std::string_view text, Utc_offset& out) {
  bool east = true;
  // Without a sign the offset counts as east. For "-05:30" the sign is removed, leaving "05:30":
  // hours 5, minutes 30, east false.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    east = text.front() == '+';
    text.remove_prefix(1);
  }
  int32_t hours = 0;
  int32_t minutes = 0;
  // After the sign exactly five characters must remain, so "5:30" and "05:300" are refused.
  if (text.size() != 5 || text[2] != ':' || !two_digits(text.substr(0, 2), hours) ||
      !two_digits(text.substr(3), minutes) || hours > 14 || minutes > 59) {
    return false;
  }
  out = {hours, minutes, east};
  return true;
}

}  // namespace quarn::app
