/*
 * Tests Archive_out_json's text layout. An object opens with "{\n", and each member is written as
 * "\"key\" : value". Members are separated by ",\n", a nested object closes with "}\n" so a
 * following comma sits on its own line, and arrays stay on one line joined by ", " from
 * write_separator. Scalars go through write_value with JSON string escaping, and non-finite
 * numbers come out as null.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "utl/archive_out_json.h"

namespace quarn::utl {
namespace {

// end_array and begin_array take the same count as the reader's sequence calls, and the two
// elements are joined only by the explicit write_separator.
TEST(Json_writer, eight_line_example) {
  std::ostringstream text;
  Archive_out_json ar(text);
  ar.begin_object("Node");
  ar.begin_field("id");
  ar.write_int32(1);
  ar.end_field("id");
  ar.begin_field("mesh");
  ar.begin_object("Mesh");
  ar.begin_field("material");
  ar.write_int32(0);
  ar.end_field("material");
  ar.end_object("Mesh");
  ar.end_field("mesh");
  ar.begin_field("children");
  ar.begin_array(2);
  ar.write_int32(1);
  ar.write_separator();
  ar.write_int32(2);
  ar.end_array(2);
  ar.end_field("children");
  ar.end_object("Node");
  EXPECT_EQ(text.str(), "{\n\"id\" : 1,\n\"mesh\" : {\n\"material\" : 0\n}\n,\n\"children\" : [1, 2]\n}\n");
}

TEST(Json_writer, values) {
  struct Case {
    Variant value;
    const char* json;
  };
  const Case cases[] = {
      {Variant("a\tb\"c\\d\b\f\n\r"), R"("a\tb\"c\\d\b\u000c\n\r")"},
      {Variant(std::string("\x01 \x1f", 3)), R"("\u0001 \u001f")"},
      {Variant("\xc3\xa9\x7f"), "\"\xc3\xa9\x7f\""},
      {Variant(std::wstring(L"w\"")), R"("w\"")"},
      {Variant(true), "true"},
      {Variant(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Variant(int8_t{-7}), "-7"},
      {Variant(0.1f), "0.1"},
      {Variant(1e21), "1e+21"},
      {Variant(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Variant(-std::numeric_limits<double>::infinity()), "null"},
      {Variant(std::numeric_limits<float>::infinity()), "null"},
      {Variant(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::ostringstream text;
    Archive_out_json ar(text);
    ar.write_value(c.value);
    EXPECT_EQ(text.str(), c.json);
  }
}

TEST(Json_writer, layout_details) {
  std::ostringstream text;
  Archive_out_json ar(text);
  // With no object open begin_field answers false. The expected text shows that the later
  // end_field calls still pair up correctly.
  EXPECT_FALSE(ar.begin_field("outside"));  // no object open: nothing written
  // A code set before begin_object becomes the object's first member, "_rtti_code_".
  ar.set_rtti_code(5);
  ar.begin_object("X");
  ar.begin_field("raw");
  // An empty raw JSON text is written as null.
  ar.write_json("");
  ar.end_field("raw");
  ar.begin_field("bytes");
  const std::byte bytes[] = {std::byte{'a'}, std::byte{'b'}};
  // The bytes are base64-encoded: "ab" becomes "YWI=".
  ar.write_binary(bytes);
  ar.end_field("bytes");
  ar.begin_field("k\"ey");  // a key made from outside text stays a JSON string
  ar.begin_array(0);
  ar.end_array(0);
  ar.begin_field("empty");
  ar.begin_object("Y");
  ar.end_object("Y");
  ar.end_object("X");
  // The empty inner object is written as "{\n\n}\n", and the outer close adds its own blank line
  // after it.
  EXPECT_EQ(text.str(),
            "{\n\"_rtti_code_\" : 5,\n\"raw\" : null,\n\"bytes\" : \"YWI=\",\n\"k\\\"ey\" : [],\n"
            "\"empty\" : {\n\n}\n\n}\n");
}

TEST(Json_writer, one_member_document) {
  std::ostringstream text;
  // The flag and version given here are answered back by writes_defaults and get_version. A single
  // member gets no trailing comma.
  Archive_out_json ar(text, k_archive_write_defaults, 263);
  EXPECT_TRUE(ar.writes_defaults());
  EXPECT_EQ(ar.get_version(), 263u);
  ar.begin_object("X");
  ar.begin_field("name");
  ar.write_string("n");
  ar.end_field("name");
  ar.end_object("X");
  EXPECT_EQ(text.str(), "{\n\"name\" : \"n\"\n}\n");
}

}  // namespace
}  // namespace quarn::utl
