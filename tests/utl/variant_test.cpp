/*
 * Tests Variant, a value tagged with its kind: integers of each width, float, double, bool, narrow
 * and wide strings, or null. A Variant may also refer to an outside variable. to_string writes
 * floating values in their shortest form with printf-style exponents. to_double parses text and
 * gives 0 when it cannot. Equality compares kind and bit pattern. A copy or assignment made from a
 * reference owns its value, and store writes through a reference only when the kind matches.
 */
#include "utl/variant.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace quarn::utl {
namespace {

struct Text_case {
  Variant value;
  const char* text;
};

TEST(Variant, to_string) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Floating values use the shortest text that reads back the same value, with an exponent of at
  // least two digits outside a fixed range: 0.001 stays fixed but 0.0001 becomes 1e-04, and 1e21
  // becomes 1e+21. Zero and NaN keep their sign, wide text comes out as UTF-8, and null prints
  // <Null>.
  const Text_case cases[] = {
      {Variant(int8_t{-1}), "-1"},
      {Variant(uint8_t{255}), "255"},
      {Variant(int16_t{-32768}), "-32768"},
      {Variant(int64_t{INT64_MIN}), "-9223372036854775808"},
      {Variant(uint64_t{UINT64_MAX}), "18446744073709551615"},
      {Variant(0.1), "0.1"},
      {Variant(1e21), "1e+21"},
      {Variant(0.0001), "1e-04"},
      {Variant(0.001), "0.001"},
      {Variant(100.0), "100"},
      {Variant(1.5e-7), "1.5e-07"},
      {Variant(16777216.0f), "16777216"},
      {Variant(FLT_MAX), "3.4028235e+38"},
      {Variant(0.1f), "0.1"},
      {Variant(0.0), "0"},
      {Variant(-0.0), "-0"},
      {Variant(std::numeric_limits<double>::infinity()), "inf"},
      {Variant(-std::numeric_limits<float>::infinity()), "-inf"},
      {Variant(nan), "nan"},
      {Variant(-nan), "-nan"},
      {Variant(true), "true"},
      {Variant(false), "false"},
      {Variant("a\"b"), "a\"b"},
      {Variant(std::wstring(L"\u00e9t\u00e9")), "\xc3\xa9t\xc3\xa9"},
      {Variant(), "<Null>"},
  };
  for (const Text_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value.to_string(), c.text);
  }
}

TEST(Variant, to_double) {
  struct Case {
    Variant value;
    double expected;
  };
  // Leading and trailing whitespace is skipped, and parsing stops at the first unusable character,
  // so 12abc gives 12. A leading plus sign, no digits at all, or an out-of-range value such as
  // 1e999 give 0. UINT64_MAX rounds up to 2^64 as a double.
  const Case cases[] = {
      {Variant(" 12.5\t"), 12.5},
      {Variant("12abc"), 12.0},
      {Variant("+3"), 0.0},
      {Variant("abc"), 0.0},
      {Variant("-1e3"), -1000.0},
      {Variant("1e999"), 0.0},
      {Variant(std::wstring(L" 7.25 ")), 7.25},
      {Variant(uint64_t{UINT64_MAX}), 18446744073709551616.0},
      {Variant(int8_t{-5}), -5.0},
      {Variant(uint8_t{200}), 200.0},
      {Variant(true), 1.0},
      {Variant(0.5f), 0.5},
      {Variant(), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.to_string());
    EXPECT_EQ(c.value.to_double(), c.expected);
  }
  // Spelled-out infinity and NaN are accepted, unlike a number too large for a double.
  EXPECT_TRUE(std::isinf(Variant("-Infinity").to_double()));
  EXPECT_TRUE(std::isnan(Variant("NaN").to_double()));
}

// Failure is reported as an empty optional rather than 0: empty, blank, non-numeric and
// overflowing text have no value, while text after a number is ignored.
TEST(Variant, parse_double_text) {
  EXPECT_FALSE(parse_double_text(std::wstring_view(L"")).has_value());
  EXPECT_FALSE(parse_double_text(std::wstring_view(L" \t ")).has_value());
  EXPECT_FALSE(parse_double_text(std::wstring_view(L"x1")).has_value());
  EXPECT_FALSE(parse_double_text(std::wstring_view(L"1e400")).has_value());
  EXPECT_EQ(parse_double_text(std::wstring_view(L" -2.5e1 m")), -25.0);
  // Each unit is narrowed to its low byte: U+0131 becomes '1'.
  EXPECT_EQ(parse_double_text(std::wstring_view(L"\u0131")), 1.0);
}

// Kind is part of equality, so int32 5 differs from int64 5 and narrow text differs from wide.
// Comparing bits makes NaN equal to itself and 0.0 unequal to -0.0.
TEST(Variant, equality_compares_kind_and_bits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(Variant(int32_t{5}), Variant(int64_t{5}));
  EXPECT_EQ(Variant(nan), Variant(nan));
  EXPECT_NE(Variant(0.0), Variant(-0.0));
  EXPECT_EQ(Variant(), Variant());
  EXPECT_EQ(Variant("abc"), Variant(std::string("abc")));
  // A literal and a std::string with the same characters match, but one extra zero byte makes a
  // different value.
  EXPECT_NE(Variant("abc"), Variant(std::string("abc\0", 4)));
  EXPECT_NE(Variant("abc"), Variant(std::wstring(L"abc")));
  int32_t field = 7;
  // A reference compares by the value it refers to, so it equals an owned value of the same kind
  // and content.
  EXPECT_EQ(Variant::ref(field), Variant(int32_t{7}));
}

TEST(Variant, copies_are_owned) {
  int32_t field = 42;
  Variant ref = Variant::ref(field);
  // Copying a reference yields an owned int32, so the later change to field does not reach copy.
  Variant copy = ref;
  EXPECT_FALSE(copy.is_ref());
  EXPECT_EQ(copy.kind(), Variant_kind::int32);
  field = 1;
  EXPECT_EQ(*copy.get_if<int32_t>(), 42);

  std::wstring wide = L"\u4e2d\u6587";
  Variant wref = Variant::ref(wide);
  Variant wcopy;
  // Copy-assignment from a reference owns its value as well, shown here with a wide string that is
  // cleared afterwards.
  wcopy = wref;
  EXPECT_EQ(wcopy.kind(), Variant_kind::wstring);
  EXPECT_FALSE(wcopy.is_ref());
  wide.clear();
  EXPECT_EQ(*wcopy.get_if<std::wstring>(), L"\u4e2d\u6587");

  Variant self("text");
  const Variant& alias = self;
  // Self-assignment through an alias must leave the text intact.
  self = alias;
  EXPECT_EQ(self.to_string(), "text");

  Variant moved = std::move(self);
  EXPECT_EQ(moved.to_string(), "text");
  EXPECT_TRUE(self.is_null());  // NOLINT(bugprone-use-after-move): the source becomes null
}

// Through a reference, store assigns and returns true when the kind matches. A value of another
// kind is refused with false, leaving both the target and the kind unchanged.
TEST(Variant, store_writes_through_reference_and_keeps_kind) {
  std::string text;
  Variant v = Variant::ref(text);
  EXPECT_TRUE(v.store(std::string("abc")));
  EXPECT_EQ(text, "abc");
  EXPECT_FALSE(v.store(int32_t{1}));
  EXPECT_EQ(v.kind(), Variant_kind::string);
}

}  // namespace
}  // namespace quarn::utl
