/*
 * Checks the conversions between UTF-8 std::string and wide std::wstring, and the escaping done by
 * printable. Valid text must round-trip unchanged, and every malformed sequence or stray surrogate
 * must become U+FFFD instead of failing. Wide input stops at an embedded zero, while narrow input
 * keeps it. Each table row carries a reason string, which SCOPED_TRACE prints when an expectation
 * in that row fails.
 */
#include "utl/text.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::utl {
namespace {

using namespace std::string_literals;

struct Round_trip_case { std::string utf8; std::wstring wide; const char* why; };

TEST(Text, valid_text_converts_both_ways) {
  // Code points above U+FFFF are expected as a single wchar_t, so these rows assume a 32-bit
  // wchar_t; a 16-bit one could not hold 0x1F600 or 0x10FFFF.
  const Round_trip_case cases[] = {
      {"", L"", "empty"},
      {"nodes/12", L"nodes/12", "ascii"},
      {"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9", "two-byte sequences"},
      {"\xE2\x82\xAC", L"\u20AC", "three-byte sequence"},
      {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600)), "above U+FFFF: one unit per code point"},
      {"\xF4\x8F\xBF\xBF", std::wstring(1, wchar_t(0x10FFFF)), "last code point"},
  };
  // Each row is checked in both directions, so each side must be the exact encoding of the other.
  for (const Round_trip_case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.wide);
    EXPECT_EQ(utf16_to_utf8(c.wide), c.utf8);
  }
}

// A well-formed high and low pair joins into one four-byte sequence. An unpaired unit, a high unit
// at the very end, or a value past 0x10FFFF each yield one replacement sequence, and the
// characters around it survive.
TEST(Text, wide_input_with_surrogates) {
  const std::wstring pair = {wchar_t(0xD83D), wchar_t(0xDE00)};
  EXPECT_EQ(utf16_to_utf8(pair), "\xF0\x9F\x98\x80");
  const std::wstring lone_high = {L'a', wchar_t(0xD83D), L'b'};
  // The literal is split so that b is not read as a further hex digit of the escape before it.
  EXPECT_EQ(utf16_to_utf8(lone_high), "a\xEF\xBF\xBD" "b");
  const std::wstring lone_low = {wchar_t(0xDE00)};
  EXPECT_EQ(utf16_to_utf8(lone_low), "\xEF\xBF\xBD");
  const std::wstring high_at_end = {L'x', wchar_t(0xD800)};
  EXPECT_EQ(utf16_to_utf8(high_at_end), "x\xEF\xBF\xBD");
  const std::wstring beyond_unicode = {wchar_t(0x110000)};
  EXPECT_EQ(utf16_to_utf8(beyond_unicode), "\xEF\xBF\xBD");
}

TEST(Text, embedded_zero) {
  // The s suffix keeps the zero inside both literals, so the difference between the two directions
  // is really tested.
  EXPECT_EQ(utf16_to_utf8(L"ab\0cd"s), "ab");
  EXPECT_EQ(utf8_to_utf16("ab\0cd"s), L"ab\0cd"s);
}

// Overlong, encoded-surrogate and out-of-range sequences give one replacement per byte. A
// truncated sequence gives a single one, and a valid byte after a truncation is decoded normally.
TEST(Text, invalid_utf8_becomes_replacement) {
  struct Case { std::string utf8; std::wstring wide; const char* why; };
  const Case cases[] = {
      {"a\x80" "b", L"a\uFFFDb", "stray continuation"},
      {"\xC0\xAF", L"\uFFFD\uFFFD", "overlong two-byte"},
      {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD", "overlong three-byte"},
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD", "encoded surrogate"},
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD", "above U+10FFFF"},
      {"\xE2\x82", L"\uFFFD", "truncated at the end"},
      {"\xE2\x82" "a", L"\uFFFDa", "truncated before ascii keeps the ascii"},
      {"\xFF", L"\uFFFD", "never a lead byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.wide);
  }
}

// Names from packages reach the terminal and the log: control characters are shown, not obeyed.
TEST(Text, printable_escapes_control_characters) {
  EXPECT_EQ(printable("nodes/0/geometries/0.bin.gz"), "nodes/0/geometries/0.bin.gz");
  // Control bytes, including carriage return, line feed and 0x7f, become \x followed by two
  // lowercase hex digits. The printable [2J after the first control byte is kept as it is.
  EXPECT_EQ(printable("a\x1b[2Jb\rc\n\x7f"), "a\\x1b[2Jb\\x0dc\\x0a\\x7f");
  // The literal is split because 2 would otherwise continue the hex escape.
  EXPECT_EQ(printable("csi\xc2\x9b" "2J"), "csi\\xc2\\x9b2J");  // U+009B, the one-byte CSI
  EXPECT_EQ(printable("caf\xc3\xa9 \xc2\xa0"), "caf\xc3\xa9 \xc2\xa0");  // letters and U+00A0 stay
  // Building the string with an explicit length lets the zero byte reach printable, which escapes
  // it like any other control byte.
  EXPECT_EQ(printable(std::string("a\0b", 3)), "a\\x00b");
}

}  // namespace

}  // namespace quarn::utl
