/*
 * Checks the exact bytes an Attribute_buffer_builder lays out for each value type from a sequence
 * of null and string appends. Each case gives a type, a declared element count, the appends and
 * the expected buffer. The loop replays the appends on a fresh builder and compares bytes() with
 * the expectation.
 */
#include "resources/attribute_buffer_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::i3s {
namespace {

// One append: a null, or a string given with its bytes (zero byte included where wanted).
struct Append {
  // When set, the append is a null and text is ignored.
  bool null;
  std::string text;
};
const Append N{true, {}};
Append S(std::string t) { return {false, std::move(t)}; }

struct Layout_case {
  const char* why;
  Value_type type;
  int64_t count;
  std::vector<Append> appends;
  // The whole expected buffer; an empty one means the builder produced nothing.
  std::vector<uint8_t> bytes;
};

// Keeps the terminating zero byte: z("ab") is three bytes, 'a', 'b' and 0, as the string cases
// expect.
std::string z(const char* s) { return std::string(s, std::char_traits<char>::length(s) + 1); }

TEST(Attribute_buffer_builder, layouts_are_byte_exact) {
  const std::string date = z("2020-01-01T00:00:00.000Z");
  std::vector<uint8_t> date_bytes = {2, 0, 0, 0, 25, 0, 0, 0, 25, 0, 0, 0, 0, 0, 0, 0};
  // The date text follows the fixed prefix with its terminating zero included.
  date_bytes.insert(date_bytes.end(), date.begin(), date.end());
  // The last rows cover edge cases: appends past the declared count are ignored, a string on a
  // numeric builder that already holds a value changes nothing, and no appends or no type give an
  // empty buffer.
  const Layout_case k_cases[] = {
      {"int8", Value_type::int8, 2, {N}, {1, 0, 0, 0, 0x80, 0}},
      {"uint8", Value_type::uint8, 1, {N}, {1, 0, 0, 0, 0xFF}},
      {"int16 nulls", Value_type::int16, 3, {N, N, N}, {3, 0, 0, 0, 0, 0x80, 0, 0x80, 0, 0x80}},
      {"uint16", Value_type::uint16, 1, {N}, {1, 0, 0, 0, 0xFF, 0xFF}},
      {"int32", Value_type::int32, 1, {N}, {1, 0, 0, 0, 0, 0, 0, 0x80}},
      {"uint32", Value_type::uint32, 1, {N}, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"oid32 as uint32", Value_type::oid32, 2, {N}, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"int64", Value_type::int64, 1, {N}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"uint64", Value_type::uint64, 1, {N}, {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"oid64 as uint64", Value_type::oid64, 1, {N}, {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float32 NaN", Value_type::float32, 1, {N}, {1, 0, 0, 0, 0, 0, 0xC0, 0x7F}},
      {"float64 NaN", Value_type::float64, 1, {N}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F}},
      {"date text then null", Value_type::date, 2, {S(date), N}, date_bytes},
      {"strings", Value_type::string, 3, {S(z("ab")), N}, {2, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 0}},
      {"guid null", Value_type::guid, 1, {N}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"global id string", Value_type::global_id, 1, {S("x")}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'x'}},
      {"full buffer takes nothing more", Value_type::uint8, 1, {N, N, S("a")}, {1, 0, 0, 0, 0xFF}},
      {"string on a numeric layout", Value_type::int16, 2, {N, S("a")}, {1, 0, 0, 0, 0, 0x80, 0, 0}},
      {"string lays out an empty numeric builder", Value_type::float64, 1, {S("a"), N},
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'a'}},
      {"no appends", Value_type::int32, 4, {}, {}},
      {"no type", Value_type::not_set, 1, {N}, {}},
  };
  for (const Layout_case& c : k_cases) {
    SCOPED_TRACE(c.why);
    Attribute_buffer_builder b(c.type, c.count);
    for (const Append& a : c.appends) {
      if (a.null) {
        b.append_null();
      } else {
        // The size passed includes any zero byte the case built in, so the builder sees exactly
        // the bytes listed.
        b.append_string(a.text.data(), static_cast<int64_t>(a.text.size()));
      }
    }
    EXPECT_EQ(std::vector<uint8_t>(b.bytes().begin(), b.bytes().end()), c.bytes);
  }
}

}  // namespace
}  // namespace quarn::i3s
