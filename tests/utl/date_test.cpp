/*
 * Checks Date_format, which parses a pattern such as YYYY-MM-DDThh:mm:ss.sss into an ordered list
 * of fields. It then reads date texts into Date_fields, converts them to epoch milliseconds with
 * to_epoch_ms, and prints them with format_iso8601. The UTC offset used for conversion and
 * printing comes from the format's utc_offset fields, set after the pattern is parsed. Cases cover
 * accepted and refused patterns, calendar rollover, fractions of a second, zones in the text, and
 * reads that must stop at the end of the view.
 */
#include "utl/date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::utl {
namespace {

using F = Date_format;

// Copies only the first field_count entries, so tests compare just the fields parse filled in.
std::vector<int32_t> fields_of(const Date_format& f) { return {f.fields, f.fields + f.field_count}; }

TEST(Date_pattern, accepted_patterns_and_their_fields) {
  struct Case { const char* pattern; std::vector<int32_t> fields; };
  const Case cases[] = {
      {"YYYY-MM-DDThh:mm:ss.sssZ",
       {F::k_year, F::k_month, F::k_day, F::k_hour, F::k_minute, F::k_second, F::k_millisecond, F::k_zone}},
      {"YYYY/M/D h:mm", {F::k_year, F::k_month, F::k_day, F::k_hour, F::k_minute}},
      {"hh-mm", {F::k_hour, F::k_zone}},  // a "-" after an hour starts the zone
      {"YYYY-MM-DD", {F::k_year, F::k_month, F::k_day}},
      {"hh:mmm", {F::k_hour, F::k_minute}},
      {"YYYY+hh:mm", {F::k_year, F::k_zone}},
      {"YYYY Zqq", {F::k_year, F::k_zone}},  // nothing after the zone is examined
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Date_format format;
    ASSERT_TRUE(Date_format::parse(c.pattern, format));
    EXPECT_EQ(format.pattern, c.pattern);
    // One entry per field in pattern order; separators and repeated letters add no entries of
    // their own.
    EXPECT_EQ(fields_of(format), c.fields);
  }
}

TEST(Date_pattern, refused_patterns_leave_the_format_unchanged) {
  Date_format format;
  ASSERT_TRUE(Date_format::parse("YYYY", format));
  for (const char* pattern : {"YY-MM-DD", "YYYY-MMM-DD", "hh:mm:s", "ss:sss", "YYYY-MM-DD x", "hhh",
                              "", "--//", "YYYY MM DD hh mm ss mm mm mm", "YYYY+hh:mm:ss", "ssss"}) {
    SCOPED_TRACE(pattern);
    // A refused pattern must not half-fill the format: the YYYY parsed earlier stays in both
    // pattern and fields.
    EXPECT_FALSE(Date_format::parse(pattern, format));
    EXPECT_EQ(format.pattern, "YYYY");
    EXPECT_EQ(fields_of(format), std::vector<int32_t>{F::k_year});
  }
}

struct Date_case {
  const char* pattern;
  int32_t hours, minutes;
  bool east;
  const char* text;
  const char* iso;  // null: the text is refused
};

// As the expected outputs show, a zone written in the text is checked for form and range, but the
// printed time and offset come from the format alone. For example, +02:00 read with offset 1 east
// prints 10:00 at +01:00. Out-of-range days and hours roll over, so 2021/2/30 becomes March 2 and
// 24:00 becomes the next day. Month 13, day 0 and minute 60 are refused.
constexpr Date_case k_dates[] = {
    {"YYYY/M/D h:mm", 1, 0, true, "2020/1/5 10:00", "2020-01-05T10:00:00.000+01:00"},
    {"YYYY/M/D h:mm", 0, 0, true, "2020/1/5 10:00", "2020-01-05T10:00:00.000Z"},
    {"YYYY/M/D h:mm", 0, 0, false, "2020/1/5 10:00", "2020-01-05T10:00:00.000Z"},
    {"YYYY/M/D h:mm", 5, 30, false, "2020/1/5 10:00", "2020-01-05T10:00:00.000-05:30"},
    {"YYYY/M/D h:mm", 0, 0, true, "2020/1/5 24:00", "2020-01-06T00:00:00.000Z"},
    {"YYYY/M/D h:mm", 0, 0, true, "2021/2/30 0:00", "2021-03-02T00:00:00.000Z"},
    {"YYYY/M/D h:mm", 0, 0, true, "2020/2/29 0:00", "2020-02-29T00:00:00.000Z"},
    {"YYYY/M/D h:mm", 0, 0, true, "2020/13/5 1:00", nullptr},
    {"YYYY/M/D h:mm", 0, 0, true, "2020/1/0 1:00", nullptr},
    {"YYYY/M/D h:mm", 0, 0, true, "2020/1/5 1:60", nullptr},
    {"YYYY/M/D h:mm", 0, 0, true, "2020/1/5", nullptr},
    {"YYYY/M/D h:mm", 0, 0, true, "2020/1/5 ", nullptr},
    {"YYYY/M/D h:mm", 0, 0, true, "2020/1/5  1:00", nullptr},
    {"YYYY/M/D h:mm", 0, 0, true, "-2020/1/5 1:00", nullptr},
    {"YYYY/M/D h:mm", 0, 0, true, "99999999999/1/5 1:00", nullptr},
    {"YYYY/M/D h:mm", 0, 0, true, "", nullptr},
    {"YYYY-MM-DDThh:mm:ss.sss", 0, 0, true, "1969-12-31T23:59:59.500", "1969-12-31T23:59:59.500Z"},
    {"YYYY-MM-DDThh:mm:ss.sss", 0, 0, true, "0001-01-01T00:00:00.000", "0001-01-01T00:00:00.000Z"},
    {"YYYY-MM-DDThh:mm:ss.sss", 0, 0, true, "9999-12-31T23:59:59.999", "9999-12-31T23:59:59.999Z"},
    {"YYYY-MM-DDThh:mm:ss.sss", 0, 0, true, "2020-01-05T10:00:00.5", "2020-01-05T10:00:00.500Z"},
    {"YYYY-MM-DDThh:mm:ss.sss", 0, 0, true, "2020-01-05T10:00:00.05", "2020-01-05T10:00:00.050Z"},
    {"YYYY-MM-DDThh:mm:ss.sss", 0, 0, true, "2020-01-05T10:00:00.123", "2020-01-05T10:00:00.123Z"},
    {"YYYY-MM-DDThh:mm:ss.sss", 0, 0, true, "2020-01-05T10:00:00.1239", "2020-01-05T10:00:00.123Z"},
    {"YYYY-MM-DDThh:mm:ss.sss", 0, 0, true, "2020-01-05T10:00:00.", nullptr},
    {"YYYY-MM-DDThh:mm:ssZ", 1, 0, true, "2020-01-05T10:00:00+02:00", "2020-01-05T10:00:00.000+01:00"},
    {"YYYY-MM-DDThh:mm:ssZ", 0, 0, true, "2020-01-05T10:00:00-02:00", "2020-01-05T10:00:00.000Z"},
    {"YYYY-MM-DDThh:mm:ssZ", 0, 0, true, "2020-01-05T10:00:00Z", "2020-01-05T10:00:00.000Z"},
    {"YYYY-MM-DDThh:mm:ssZ", 0, 0, true, "2020-01-05T10:00:00Zx", nullptr},
    {"YYYY-MM-DDThh:mm:ssZ", 0, 0, true, "2020-01-05T10:00:00", nullptr},
    {"YYYY-MM-DDThh:mm:ssZ", 0, 0, true, "2020-01-05T10:00:00+02", nullptr},
    {"YYYY-MM-DDThh:mm:ssZ", 0, 0, true, "2020-01-05T10:00:00+02:", nullptr},
    {"YYYY-MM-DDThh:mm:ssZ", 0, 0, true, "2020-01-05T10:00:00+15:00", nullptr},
    {"YYYY-MM-DDThh:mm:ssZ", 0, 0, true, "2020-01-05T10:00:00+02:60", nullptr},
    {"YYYY-MM-DDThh:mm:ssZ", 0, 0, true, "2020-01-05T10:00:00+02:00x", nullptr},
    {"YYYY", 0, 0, true, "2020-01-01", "2020-01-01T00:00:00.000Z"},  // text after the last field
    {"YYYY-MM", 0, 0, true, "2020-07", "2020-07-01T00:00:00.000Z"},  // no day: the 1st
    {"hh:mm", 0, 0, true, "10:30", "0000-01-01T10:30:00.000Z"},      // no month or day: 1
};

// Each text lives in a buffer of exactly its length, so a read past its end shows in the
// sanitizer build.
TEST(Date_text, parse_and_format) {
  for (const Date_case& c : k_dates) {
    SCOPED_TRACE(std::string(c.pattern) + " | " + c.text);
    Date_format format;
    ASSERT_TRUE(Date_format::parse(c.pattern, format));
    // The same offset feeds to_epoch_ms and format_iso8601, so with no zone in the text the
    // printed time equals the text's time.
    format.utc_offset_hours = c.hours, format.utc_offset_minutes = c.minutes, format.utc_offset_east = c.east;
    const std::string text = c.text;
    const std::vector<char> exact(text.begin(), text.end());
    Date_fields fields;
    const bool ok = format.parse_date(std::string_view(exact.data(), exact.size()), fields);
    ASSERT_EQ(ok, c.iso != nullptr);
    if (ok) {
      EXPECT_EQ(format_iso8601(format.to_epoch_ms(fields), format), c.iso);
    }
  }
}

TEST(Date_text, epoch_values) {
  Date_format format;
  ASSERT_TRUE(Date_format::parse("YYYY-MM-DDThh:mm:ss.sss", format));
  Date_fields fields;
  ASSERT_TRUE(format.parse_date("1969-12-31T23:59:59.500", fields));
  // Half a second before the epoch gives -500, so times before 1970 come out negative rather than
  // failing.
  EXPECT_EQ(format.to_epoch_ms(fields), -500);
  ASSERT_TRUE(format.parse_date("1970-01-01T00:00:00.000", fields));
  EXPECT_EQ(format.to_epoch_ms(fields), 0);
  format.utc_offset_hours = 1;  // 00:00 at +01:00 is an hour before the epoch
  // East of UTC means local time is ahead, so the hour is subtracted: 0 - 3,600,000.
  EXPECT_EQ(format.to_epoch_ms(fields), -3'600'000);
  format.utc_offset_east = false;
  EXPECT_EQ(format.to_epoch_ms(fields), 3'600'000);
  ASSERT_TRUE(format.parse_date("2000-03-01T00:00:00.000", fields));
  format.utc_offset_hours = 0;
  // 30 years from 1970 with 7 leap days give 10,957 days to 2000-01-01, and January plus a leap
  // February add 60. That makes 11,017 days × 86,400,000 ms = 951,868,800,000.
  EXPECT_EQ(format.to_epoch_ms(fields), 951'868'800'000);
}

// A shorter view of a longer text must not see the characters past its end.
TEST(Date_text, reading_stops_at_the_end_of_the_view) {
  Date_format format;
  ASSERT_TRUE(Date_format::parse("YYYY/M/D h:mm", format));
  const std::string text = "2020/1/5 10:05";
  Date_fields fields;
  // The first 13 characters are 2020/1/5 10:0, so the minute reads as 0 and the 5 beyond the view
  // is never seen.
  ASSERT_TRUE(format.parse_date(std::string_view(text).substr(0, 13), fields));
  EXPECT_EQ(fields.minute, 0);
  // The first 9 characters end with the blank after the day, leaving the hour with no digits.
  EXPECT_FALSE(format.parse_date(std::string_view(text).substr(0, 9), fields));
  EXPECT_FALSE(Date_format{}.parse_date(text, fields));  // no fields: every text refused
}

}  // namespace
}  // namespace quarn::utl
