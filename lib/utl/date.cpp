#include "utl/date.h"

#include <algorithm>
#include <charconv>

#include "utl/text.h"

namespace quarn::utl {
namespace {

constexpr int64_t k_ms_per_day = 86'400'000;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1 to 12).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

struct Civil {
  int64_t year, month, day;
};

Civil civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {year_of_era + era * 400 + (month <= 2), month, day};
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a % b < 0) != (b < 0)); }

int64_t offset_seconds(const Date_format& format) {
  const int64_t magnitude = (int64_t{format.utc_offset_hours} * 60 + format.utc_offset_minutes) * 60;
  return format.utc_offset_east ? magnitude : -magnitude;
}

// Reads a decimal integer (optional "-") at `pos`, bounded by the text's end.
bool read_int(std::string_view text, size_t& pos, int32_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data() + pos, end, value);
  if (ec != std::errc()) return false;
  pos = static_cast<size_t>(ptr - text.data());
  return true;
}

// Reads the digits of a decimal fraction as milliseconds: "5" is 500, "05" is 50, "1234" is
// 123 (finer digits are dropped).
bool read_fraction_ms(std::string_view text, size_t& pos, int32_t& value) {
  const size_t first = pos;
  int32_t ms = 0;
  for (; pos < text.size() && is_digit(text[pos]); ++pos)
    if (pos - first < 3) ms = ms * 10 + (text[pos] - '0');
  const size_t digits = pos - first;
  if (digits == 0) return false;
  for (size_t d = digits; d < 3; ++d) ms *= 10;
  value = ms;
  return true;
}

bool in_range(int32_t code, int32_t value) {
  static constexpr int32_t k_max[] = {9999, 12, 31, 24, 59, 59, 999};
  static constexpr int32_t k_min[] = {0, 1, 1, 0, 0, 0, 0};
  return value >= k_min[code] && value <= k_max[code];
}

// Steps over the one separator after a number; when the text goes on, a digit must follow.
bool step_separator(std::string_view text, size_t& pos) {
  if (pos < text.size()) ++pos;
  return pos >= text.size() || is_digit(text[pos]);
}

// The zone after the separator at pos - 1: "Z" ends the text there; otherwise "hh", one
// separator and "mm" end it. Its values are checked, not kept: the format's offset rules.
bool read_zone(std::string_view text, size_t pos) {
  if (pos == 0) return false;
  if (text[pos - 1] == 'Z') return pos == text.size();
  int32_t hours = 0, minutes = 0;
  if (pos >= text.size() || !read_int(text, pos, hours) || hours < 0 || hours > 14) return false;
  if (pos >= text.size()) return false;
  ++pos;
  if (pos >= text.size() || !is_digit(text[pos])) return false;
  if (!read_int(text, pos, minutes) || minutes < 0 || minutes > 59) return false;
  return pos == text.size();
}

// Field code of a run of `run` letters `c` at `pos`, or -1 when the run refuses the pattern.
int32_t field_of_run(std::string_view pattern, size_t pos, char c, size_t run) {
  switch (c) {
    case 'Y': return run == 4 ? Date_format::k_year : -1;
    case 'M': return run <= 2 ? Date_format::k_month : -1;
    case 'D': return run <= 2 ? Date_format::k_day : -1;
    case 'h': return run <= 2 ? Date_format::k_hour : -1;
    case 'm': return Date_format::k_minute;
    case 's':
      if (run == 2) return Date_format::k_second;
      if (run == 3 && pos > 0 && pattern[pos - 1] == '.') return Date_format::k_millisecond;
      return -1;
    default: return -1;
  }
}

}  // namespace

bool Date_format::parse(std::string_view pattern, Date_format& format) {
  int32_t fields[k_max_fields] = {};
  int32_t count = 0;
  bool after_hour = false;  // a "-" after an hour starts the zone, elsewhere it separates
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '+' || c == 'Z' || (c == '-' && after_hour)) {
      if (pattern.size() - i > 6 || count == k_max_fields) return false;
      fields[count++] = k_zone;
      break;  // the zone ends the pattern
    }
    if (!is_letter(c) || c == 'T') {
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    const int32_t code = field_of_run(pattern, i, c, run);
    if (code < 0 || count == k_max_fields) return false;
    if (code == k_year || code == k_month || code == k_day) after_hour = false;
    if (code == k_hour) after_hour = true;
    fields[count++] = code;
    i += run;
  }
  if (count == 0) return false;
  format.pattern = std::string(pattern);
  std::copy(fields, fields + k_max_fields, format.fields);
  format.field_count = count;
  return true;
}

bool Date_format::parse_date(std::string_view text, Date_fields& out) const {
  if (field_count <= 0) return false;
  Date_fields read;
  int32_t* slots[] = {&read.year, &read.month, &read.day, &read.hour,
                      &read.minute, &read.second, &read.millisecond};
  size_t pos = 0;
  for (int32_t i = 0; i < std::min(field_count, k_max_fields); ++i) {
    const int32_t code = fields[i];
    if (code == k_zone) {
      if (!read_zone(text, pos)) return false;
      continue;
    }
    if (code < 0 || code > k_zone || pos >= text.size()) return false;
    int32_t value = 0;
    const bool ok = code == k_millisecond ? read_fraction_ms(text, pos, value) : read_int(text, pos, value);
    if (!ok || !in_range(code, value) || !step_separator(text, pos)) return false;
    *slots[code] = value;
  }
  out = read;
  return true;
}

int64_t Date_format::to_epoch_ms(const Date_fields& f) const {
  // Months outside 1 to 12 carry into the year, so any field values give a defined instant.
  const int64_t month0 = int64_t{f.month} - 1;
  const int64_t year = f.year + floor_div(month0, 12);
  const int64_t month = month0 - floor_div(month0, 12) * 12 + 1;
  const int64_t days = days_from_civil(year, month, 1) + f.day - 1;
  const int64_t seconds = days * 86400 + int64_t{f.hour} * 3600 + int64_t{f.minute} * 60 + f.second -
                          offset_seconds(*this);
  return seconds * 1000 + f.millisecond;
}

std::string format_iso8601(int64_t ms, const Date_format& format) {
  // Days and the offset are split before they are added, so no sum can overflow.
  int64_t days = floor_div(ms, k_ms_per_day);
  int64_t ms_of_day = ms - days * k_ms_per_day + offset_seconds(format) * 1000;
  days += floor_div(ms_of_day, k_ms_per_day);
  ms_of_day -= floor_div(ms_of_day, k_ms_per_day) * k_ms_per_day;
  const Civil date = civil_from_days(days);
  std::string out;
  out.reserve(29);
  append_padded_decimal(out, date.year, 4);
  out += '-';
  append_padded_decimal(out, date.month, 2);
  out += '-';
  append_padded_decimal(out, date.day, 2);
  out += 'T';
  append_padded_decimal(out, ms_of_day / 3'600'000, 2);
  out += ':';
  append_padded_decimal(out, ms_of_day / 60'000 % 60, 2);
  out += ':';
  append_padded_decimal(out, ms_of_day / 1000 % 60, 2);
  out += '.';
  append_padded_decimal(out, ms_of_day % 1000, 3);
  if (format.utc_offset_hours == 0 && format.utc_offset_minutes == 0) {
    out += 'Z';
  } else {
    out += format.utc_offset_east ? '+' : '-';
    append_padded_decimal(out, format.utc_offset_hours, 2);
    out += ':';
    append_padded_decimal(out, format.utc_offset_minutes, 2);
  }
  return out;
}

}  // namespace quarn::utl
