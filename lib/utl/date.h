#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::utl {

// A date or time read from one text; fields the pattern lacks keep these values.
struct Date_fields {
  int32_t year = 0;
  int32_t month = 1;
  int32_t day = 1;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t millisecond = 0;
};

// A date pattern such as "YYYY/M/D h:mm" or "YYYY-MM-DDThh:mm:ss.sssZ" and the UTC offset in
// which its texts are read and its ISO 8601 texts are written.
struct Date_format {
  static constexpr int32_t k_year = 0, k_month = 1, k_day = 2, k_hour = 3, k_minute = 4,
                           k_second = 5, k_millisecond = 6, k_zone = 7;
  static constexpr int32_t k_max_fields = 8;

  std::string pattern;
  int32_t fields[k_max_fields] = {};  // field codes above, in pattern order
  int32_t field_count = 0;
  int32_t utc_offset_hours = 0;
  int32_t utc_offset_minutes = 0;
  bool utc_offset_east = true;  // "+" when true, "-" when false

  // Fills `format`'s pattern and fields from `pattern`. False (format unchanged) when the
  // pattern holds an unknown letter, a bad run ("YY", "MMM", "s") or a misplaced zone, has
  // more than eight fields, or has none. The UTC offset is left as it is.
  static bool parse(std::string_view pattern, Date_format& format);

  // Reads `text` field by field: numbers separated by exactly one character of any kind.
  // Milliseconds are a decimal fraction (".5" is 500). False on a missing or out-of-range
  // field or on a bad zone; characters after the last field are ignored.
  bool parse_date(std::string_view text, Date_fields& out) const;

  // Milliseconds since 1970-01-01T00:00:00Z of `fields` read in this format's UTC offset;
  // days past the end of the month and hour 24 carry over.
  int64_t to_epoch_ms(const Date_fields& fields) const;
};

// ISO 8601 text with milliseconds of `ms` as local time in `format`'s UTC offset, ending in
// "Z" when the offset is zero and in "+hh:mm" or "-hh:mm" otherwise.
std::string format_iso8601(int64_t ms, const Date_format& format);

}  // namespace quarn::utl
