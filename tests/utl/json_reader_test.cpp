/*
 * Tests the JSON input side. A Json_reader parses its whole text at construction and exposes an
 * Archive_in, whose has_failed, get_error_text and failure_kind are checked after each step.
 * Archive_in_json_dom is driven directly with begin_object, begin_field, read_value, open_sequence
 * and next_element, and an object must be opened before fields can be asked for. Conversion tables
 * fix how JSON numbers, strings and booleans land in each Variant kind. The last group builds
 * read_body and write_body over one visit_members list per descriptor, so the same member list
 * both reads through Archive_in and writes through Archive_out_json.
 */
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <sstream>

#include "utl/archive_in_json.h"
#include "utl/archive_out_json.h"

namespace quarn::utl {
namespace {

// Each malformed text must fail during construction, and the message gives the zero-based byte
// offset where parsing stopped. For example, "{} x" reports 3, the first byte of the trailing
// value. The signature case also reports 3, because the skipped signature bytes still count toward
// the offset.
TEST(Json_reader, parse_errors) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Escape errors report the offset of the backslash (1), not of the bad character. Truncated
  // input reports the offset one past the last byte: "\"abc" reports 4 and "1." reports 2.
  const Case cases[] = {
      {"", "The document is empty at position 0."},
      {"{} x", "The document root must not be followed by other values at position 3."},
      {"x", "Invalid value at position 0."},
      {"\xEF\xBB\xBFx", "Invalid value at position 3."},
      {"{1:2}", "Missing a name for object member at position 1."},
      {"{\"a\" 1}", "Missing a colon after a name of object member at position 5."},
      {"{\"a\":1 2}", "Missing a comma or '}' after an object member at position 7."},
      {"[1 2]", "Missing a comma or ']' after an array element at position 3."},
      {"\"\\uZZZZ\"", "Incorrect hex digit after \\u escape in string at position 1."},
      {"\"\\q\"", "Invalid escape character in string at position 1."},
      {"\"abc", "Missing a closing quotation mark in string at position 4."},
      {"1e400", "Number too big to be stored in double at position 0."},
      {"1.", "Miss fraction part in number at position 2."},
      {"1e", "Miss exponent in number at position 2."},
      {"[1,]", "Invalid value at position 3."},
      {"[NaN]", "Invalid value at position 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Json_reader reader(c.text, 0);
    EXPECT_TRUE(reader.archive.has_failed());
    EXPECT_EQ(reader.archive.get_error_text(), c.error);
  }
}

// The signature bytes are dropped before parsing. read_json re-serialises the parsed tree
// compactly, so the space after the colon is gone.
TEST(Json_reader, signature_is_skipped) {
  Json_reader reader("\xEF\xBB\xBF{\"a\": 1}", 0);
  ASSERT_FALSE(reader.archive.has_failed());
  std::string json;
  reader.archive.read_json(json);
  EXPECT_EQ(json, R"({"a":1})");
}

// A text one byte over k_json_max_size is refused before any parsing, and the message gives the
// cap as both the limit and the position.
TEST(Json_reader, a_document_past_the_size_cap_is_not_parsed) {
  std::string text(k_json_max_size + 1, ' ');
  text.front() = '[';
  Json_reader reader(text, 0);
  EXPECT_TRUE(reader.archive.has_failed());
  EXPECT_EQ(reader.archive.get_error_text(), "Document larger than 134217728 bytes at position 134217728.");
  // Dropping the extra byte and closing the array leaves exactly k_json_max_size bytes, which must
  // parse.
  text.pop_back();
  text.back() = ']';
  EXPECT_FALSE(Json_reader(text, 0).archive.has_failed());
}

// One million opening brackets fail at offset 1000. Offsets 0 to 999 hold the 1000 allowed levels,
// so the next '[' is the first one over the limit.
TEST(Json_reader, deep_nesting_is_a_parse_error) {
  const size_t levels = 1'000'000;
  const std::string deep = std::string(levels, '[') + std::string(levels, ']');
  Json_reader reader(deep, 0);
  EXPECT_TRUE(reader.archive.has_failed());
  EXPECT_EQ(reader.archive.get_error_text(), "Nesting deeper than 1000 levels at position 1000.");

  // This text is also unterminated, so only the failure itself is checked, not which message wins.
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "{\"a\":";
    return s;
  }();
  Json_reader objects_reader(objects, 0);
  EXPECT_TRUE(objects_reader.archive.has_failed());

  // Exactly k_json_max_depth levels parse. Empty arrays re-serialise with no whitespace, so
  // read_json gives back the input unchanged.
  const std::string at_cap = std::string(k_json_max_depth, '[') + std::string(k_json_max_depth, ']');
  Json_reader ok(at_cap, 0);
  EXPECT_FALSE(ok.archive.has_failed());
  std::string json;
  ok.archive.read_json(json);
  EXPECT_EQ(json, at_cap);
}

// Reads {"v": <value>} into an owned Variant of the kind of `proto`; answers the stored value's
// text or the failure text.
std::string read_as(const Variant& proto, const std::string& value) {
  Archive_in_json_dom ar("{\"v\": " + value + "}", 0);
  ar.begin_object("T");
  // A member whose value is null makes begin_field fail the same way a missing one does, which is
  // why the "null" case below yields the not-found text rather than a conversion error.
  if (!ar.begin_field("v")) return ar.get_error_text();
  // Copying proto fixes the target kind, so read_value converts into that kind instead of choosing
  // one from the JSON as it does for an empty Variant.
  Variant v = proto;
  ar.read_value(v);
  if (ar.has_failed()) return ar.get_error_text();
  return v.to_string();
}

TEST(Json_reader, conversions) {
  // Integer kinds narrower than 32 bits wrap: 300 into uint8 gives 300 - 256 = 44, and 70000 into
  // int16 gives 70000 - 65536 = 4464. A negative value into an unsigned kind fails, and so does a
  // value past the 32-bit range into uint8.
  const char* not_int = "Value is not convertible to Int.";
  struct Case {
    Variant proto;
    const char* json;
    const char* result;
  };
  // int32 truncates fractions toward zero (3.9 → 3, -3.9 → -3), while uint8 rejects 3.5 and uint32
  // rejects -0.5. A float refuses the integer 16777217 (2^24 + 1), which it cannot hold exactly,
  // but rounds the decimal 16777217.0 to 16777216 and clamps 1e39 to the largest float. A double
  // likewise refuses 2^53 + 1. Strings accept numbers and booleans as their JSON text but not
  // objects or arrays, and bool accepts only true and false.
  const Case cases[] = {
      {Variant(uint8_t{}), "300", "44"},
      {Variant(uint8_t{}), "-1", not_int},
      {Variant(uint8_t{}), "3.5", not_int},
      {Variant(uint8_t{}), "4294967296", not_int},
      {Variant(int8_t{}), "-129", "127"},
      {Variant(int16_t{}), "70000", "4464"},
      {Variant(uint16_t{}), "65537", "1"},
      {Variant(int32_t{}), "3.9", "3"},
      {Variant(int32_t{}), "-3.9", "-3"},
      {Variant(int32_t{}), "2147483648", not_int},
      {Variant(int32_t{}), "-2147483648", "-2147483648"},
      {Variant(int32_t{}), "\"5\"", not_int},
      {Variant(uint32_t{}), "4294967295", "4294967295"},
      {Variant(uint32_t{}), "-0.5", not_int},
      {Variant(int64_t{}), "9223372036854775808", not_int},
      {Variant(int64_t{}), "-9223372036854775808", "-9223372036854775808"},
      {Variant(int64_t{}), "1e19", not_int},
      {Variant(uint64_t{}), "9223372036854775808", "9223372036854775808"},
      {Variant(uint64_t{}), "18446744073709551615", "18446744073709551615"},
      {Variant(uint64_t{}), "1.5e19", "15000000000000000000"},
      {Variant(float{}), "16777217", "Value is not convertible to Float."},
      {Variant(float{}), "16777217.0", "16777216"},
      {Variant(float{}), "1e39", "3.4028235e+38"},
      {Variant(float{}), "-1e39", "-3.4028235e+38"},
      {Variant(float{}), "16777216", "16777216"},
      {Variant(float{}), "true", "Value is not convertible to Float."},
      {Variant(double{}), "9007199254740993", "Value is not convertible to Double."},
      {Variant(double{}), "9007199254740992", "9007199254740992"},
      {Variant(double{}), "0.1", "0.1"},
      {Variant(double{}), "\"2\"", "Value is not convertible to Double."},
      {Variant(bool{}), "true", "true"},
      {Variant(bool{}), "1", "Value is not convertible to Bool."},
      {Variant(std::string{}), "12", "12"},
      {Variant(std::string{}), "1.5", "1.5"},
      {Variant(std::string{}), "false", "false"},
      {Variant(std::string{}), "{}", "Value is not convertible to String."},
      {Variant(std::string{}), "[1]", "Value is not convertible to String."},
      {Variant(std::wstring{}), "\"\xc3\xa9\"", "\xc3\xa9"},
      {Variant(std::wstring{}), "7", "7"},
      {Variant(int32_t{}), "null", "JSON node not found:\"v\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json) + " as kind " + std::to_string(static_cast<int>(c.proto.kind())));
    EXPECT_EQ(read_as(c.proto, c.json), c.result);
  }
  // A typed string keeps the escaped zero character, giving three bytes.
  EXPECT_EQ(read_as(Variant(std::string{}), "\"a\\u0000b\""), std::string("a\0b", 3));
}

// An empty Variant takes a kind chosen from the JSON. Non-negative integers become uint64, and
// negative ones become int32 when they fit, else float64 (-3000000000 prints as -3e+09). A string
// is cut at an embedded zero.
TEST(Json_reader, untyped_conversion) {
  struct Case {
    const char* json;
    Variant_kind kind;
    const char* text;
  };
  const Case cases[] = {
      {"5", Variant_kind::uint64, "5"},
      {"18446744073709551615", Variant_kind::uint64, "18446744073709551615"},
      {"-5", Variant_kind::int32, "-5"},
      {"-3000000000", Variant_kind::float64, "-3e+09"},
      {"2.5", Variant_kind::float64, "2.5"},
      {"true", Variant_kind::boolean, "true"},
      {"\"a\\u0000b\"", Variant_kind::string, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Archive_in_json_dom ar(std::string("{\"v\": ") + c.json + "}", 0);
    ar.begin_object("T");
    ASSERT_TRUE(ar.begin_field("v"));
    Variant v;
    ar.read_value(v);
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(v.to_string(), c.text);
  }
  // An array cannot be stored in a Variant: v stays null and the failure kind is
  // k_archive_unexpected_array.
  Archive_in_json_dom ar(R"({"v": [1]})", 0);
  ar.begin_object("T");
  ASSERT_TRUE(ar.begin_field("v"));
  Variant v;
  ar.read_value(v);
  EXPECT_TRUE(v.is_null());
  EXPECT_EQ(ar.failure_kind(), k_archive_unexpected_array);
}

TEST(Json_reader, walk) {
  Json_reader reader(R"({"a": 1, "a": 2, "list": [1, null, 3], "obj": {"_rtti_code_": 9, "x": "AQID"}, "n": null})", 0);
  Archive_in& ar = reader.archive;
  // With no "_rtti_code_" member at the root, get_rtti_code answers -1. Once "obj" is entered it
  // answers 9, read from that object's own member.
  EXPECT_EQ(ar.get_rtti_code(), -1);
  ar.begin_object("T");
  // A missing member and a null member both make begin_optional_field return false without marking
  // the archive failed.
  EXPECT_FALSE(ar.begin_optional_field("missing"));
  EXPECT_FALSE(ar.begin_optional_field("n"));
  EXPECT_FALSE(ar.has_failed());

  int32_t a = 0;
  ASSERT_TRUE(ar.begin_field("a"));
  ar.read(a);
  ar.end_field("a");
  EXPECT_EQ(a, 1);  // the first of a repeated key

  ASSERT_TRUE(ar.begin_field("obj"));
  EXPECT_EQ(ar.get_rtti_code(), 9);
  ar.begin_object("O");
  ASSERT_TRUE(ar.begin_field("x"));
  // read_binary base64-decodes the string: "AQID" becomes the bytes 1, 2, 3.
  std::vector<std::byte> bytes;
  ar.read_binary(bytes);
  EXPECT_EQ(bytes, (std::vector<std::byte>{std::byte{1}, std::byte{2}, std::byte{3}}));
  // get_path joins the names of the open fields with dots.
  EXPECT_EQ(ar.get_path(), "obj.x");
  ar.end_field("x");
  ar.end_object("O");
  std::string json;
  // After end_object the archive still sits on the "obj" field, so read_json answers that object
  // compactly.
  ar.read_json(json);
  EXPECT_EQ(json, R"({"_rtti_code_":9,"x":"AQID"})");
  ar.end_field("obj");

  // A null name selects the first member, which here is the first "a" (value 1).
  ASSERT_TRUE(ar.begin_field(nullptr));  // anonymous: the first member
  ar.read(a);
  ar.end_field(nullptr);
  EXPECT_EQ(a, 1);

  ASSERT_TRUE(ar.begin_field("list"));
  std::vector<int32_t> list;
  uint64_t n = ar.open_sequence();
  EXPECT_EQ(n, 3u);
  list.resize(n);
  // next_element returns 0 once the last element is passed. Element 1 is null, so reading it into
  // int32_t fails, the loop stops on has_failed, and list is only partly filled.
  for (size_t i = 0; !ar.has_failed(); ++i) {
    ar.read(list[i]);
    if (ar.next_element() == 0) break;
  }
  EXPECT_EQ(ar.get_error_text(), "Value is not convertible to Variant");

  // rewind clears the used flag that the test set by hand.
  reader.used = true;
  reader.rewind();
  EXPECT_FALSE(reader.used);
}

TEST(Json_reader, wrong_shapes) {
  {
    Archive_in_json_dom ar("[]", 0);
    // Asking for a field before any begin_object fails with k_archive_no_object.
    EXPECT_FALSE(ar.begin_field("k"));
    EXPECT_EQ(ar.failure_kind(), k_archive_no_object);
  }
  {
    Archive_in_json_dom ar("[]", 0);
    ar.begin_object("Layer_desc");
    // The path in the message is empty because no field is open yet.
    EXPECT_EQ(ar.get_error_text(), "\"Object expected: \"\"");
  }
  {
    Archive_in_json_dom ar("{}", 0);
    ar.begin_object("T");
    EXPECT_FALSE(ar.begin_optional_field(nullptr));
    EXPECT_EQ(ar.failure_kind(), k_archive_anonymous_field);
  }
  {
    Archive_in_json_dom ar(R"({"a": 1})", 0);
    ar.begin_object("T");
    ASSERT_TRUE(ar.begin_field("a"));
    EXPECT_EQ(ar.open_sequence(), 0u);
    // open_sequence on a scalar answers 0 and records an error naming the field.
    EXPECT_EQ(ar.get_error_text(), "\"JSON array expected: \"a\"");
  }
  {
    Archive_in_json_dom ar(R"({"a": []})", 0);
    ar.begin_object("T");
    ASSERT_TRUE(ar.begin_field("a"));
    // An empty array also answers 0 from open_sequence but leaves the archive unfailed, so a count
    // of 0 alone does not show which case happened; has_failed must be checked too.
    EXPECT_EQ(ar.open_sequence(), 0u);
    EXPECT_EQ(ar.next_element(), 0u);
    EXPECT_FALSE(ar.has_failed());
  }
}

// A small descriptor and member helpers of the shape the document model uses, to show that one
// visit reads and writes the same text.
enum class Shape : int32_t { box, sphere, not_set };
// Names are indexed by the enum value. not_set has no entry, which is why read_body only compares
// against the first two names.
constexpr const char* k_shape_names[] = {"box", "sphere"};

struct Mesh_desc {
  int32_t material = 0;
  bool operator==(const Mesh_desc&) const = default;
};
// Each default here must equal the default passed to optional in visit_members, because the writer
// omits a member whose value equals that default.
struct Node_desc {
  int32_t id = 0;
  Mesh_desc mesh;
  std::vector<int32_t> children;
  std::array<double, 3> center{};
  Shape shape = Shape::not_set;
  double lodThreshold = 100.0;
  bool operator==(const Node_desc&) const = default;
};

template <class A>
void visit_members(A& ar, Mesh_desc& d);
template <class A>
void visit_members(A& ar, Node_desc& d);

// The branch is chosen at compile time. Variant_value types are read directly, and a Shape is read
// as a name and mapped to its index. Anything with size() and operator[] is read as a JSON array,
// and everything else as a nested object through visit_members.
template <class T>
void read_body(Archive_in& ar, T& v) {
  if constexpr (Variant_value<T>) {
    ar.read(v);
  } else if constexpr (std::is_same_v<T, Shape>) {
    std::string text;
    ar.read(text);
    for (int32_t i = 0; i < 2; ++i)
      if (text == k_shape_names[i]) return void(v = Shape(i));
    // An unknown name leaves v unchanged and records k_archive_unknown_enum with the text, e.g.
    // "cone".
    ar.add_error(k_archive_unknown_enum, text);
  } else if constexpr (requires { v.size(); v[0]; }) {
    uint64_t n = ar.open_sequence();
    // Resizable containers are refilled with n default values, dropping old content. Fixed-size
    // ones such as std::array keep their length and their current values.
    if constexpr (requires { v.resize(n); }) v.assign(n, {});
    // If the JSON array is longer than a fixed container, every element is stepped over before the
    // failure is recorded with the container's size: 4 elements into std::array<double, 3> reports
    // "3".
    if (n > v.size()) {
      while (ar.next_element() != 0) {
      }
      return ar.add_error(k_archive_array_too_long, std::to_string(v.size()));
    }
    // With a shorter JSON array only the first n places are written, and the loop also stops at
    // the first failure.
    for (size_t i = 0; i < n && !ar.has_failed(); ++i) {
      read_body(ar, v[i]);
      if (ar.next_element() == 0) break;
    }
  } else {
    ar.begin_object("desc");
    visit_members(ar, v);
    // end_object is skipped after a failure so that the first error recorded stays the one
    // reported.
    if (!ar.has_failed()) ar.end_object("desc");
  }
}

// Mirrors read_body so that one visit_members list gives the written layout. begin_array and
// end_array both take the element count.
template <class T>
void write_body(Archive_out& ar, T& v) {
  if constexpr (Variant_value<T>) {
    ar.write(v);
  } else if constexpr (std::is_same_v<T, Shape>) {
    ar.write_string(k_shape_names[static_cast<int32_t>(v)]);
  } else if constexpr (requires { v.size(); v[0]; }) {
    ar.begin_array(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      // A separator goes before every element except the first.
      if (i) ar.write_separator();
      write_body(ar, v[i]);
    }
    ar.end_array(v.size());
  } else {
    ar.begin_object("desc");
    visit_members(ar, v);
    ar.end_object("desc");
  }
}

template <class T>
void required(Archive_in& ar, const char* key, T& v) {
  // After a failure, every later member is skipped. A missing required member makes begin_field
  // record "JSON node not found" with the dotted path.
  if (ar.has_failed() || !ar.begin_field(key)) return;
  read_body(ar, v);
  ar.end_field(key);
}
template <class T>
void optional(Archive_in& ar, const char* key, T& v, const T& def) {
  if (ar.has_failed()) return;
  // A missing or null member takes def. This is why the round-trip test's 5.0 for lodThreshold
  // becomes 100.0.
  if (!ar.begin_optional_field(key)) return void(v = def);
  read_body(ar, v);
  ar.end_field(key);
}
template <class T>
void required(Archive_out& ar, const char* key, T& v) {
  // begin_field answers false when no object is open, and then nothing is written.
  if (!ar.begin_field(key)) return;
  write_body(ar, v);
  ar.end_field(key);
}
template <class T>
void optional(Archive_out& ar, const char* key, T& v, const T& def) {
  // A member equal to its default is omitted unless the archive writes defaults, so lodThreshold
  // 100.0 is left out but shape sphere is written.
  if (v == def && !ar.writes_defaults()) return;
  required(ar, key, v);
}

template <class A>
void visit_members(A& ar, Mesh_desc& d) {
  required(ar, "material", d.material);
}
template <class A>
void visit_members(A& ar, Node_desc& d) {
  // The key order here fixes the written order, so round-trip text must list members in this
  // order.
  required(ar, "id", d.id);
  required(ar, "mesh", d.mesh);
  optional(ar, "children", d.children, {});
  required(ar, "center", d.center);
  optional(ar, "shape", d.shape, Shape::not_set);
  optional(ar, "lodThreshold", d.lodThreshold, 100.0);
}

// d is taken by value because write_body needs a non-const reference.
std::string to_json(Node_desc d) {
  std::ostringstream text;
  Archive_out_json ar(text);
  write_body(ar, d);
  return text.str();
}

TEST(Json_archive, descriptor_round_trip) {
  // The text already has the writer's exact layout: -2 with no fraction, 1e21 as 1e+21, and no
  // lodThreshold member, since its value equals the default. That is what lets to_json reproduce
  // it byte for byte.
  const std::string text =
      "{\n\"id\" : 7,\n\"mesh\" : {\n\"material\" : 3\n}\n,\n\"children\" : [1, 2, 3],\n"
      "\"center\" : [1.5, -2, 1e+21],\n\"shape\" : \"sphere\"\n}\n";
  Json_reader reader(text, 0);
  Node_desc d;
  d.lodThreshold = 5.0;  // an absent optional member takes its default
  read_body(reader.archive, d);
  ASSERT_FALSE(reader.archive.has_failed()) << reader.archive.get_error_text();
  EXPECT_EQ(d.id, 7);
  EXPECT_EQ(d.mesh.material, 3);
  EXPECT_EQ(d.children, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(d.center, (std::array<double, 3>{1.5, -2.0, 1e21}));
  EXPECT_EQ(d.shape, Shape::sphere);
  EXPECT_EQ(d.lodThreshold, 100.0);
  EXPECT_EQ(to_json(d), text);

  // Null optional members read as absent; a short fixed array keeps its last places.
  Json_reader nulls(R"({"id": 1, "mesh": {"material": 0}, "center": [4], "lodThreshold": null})", 0);
  Node_desc e;
  // Prefilling places 1 and 2 shows that the one-element array overwrites only place 0.
  e.center = {0, 8, 9};
  read_body(nulls.archive, e);
  ASSERT_FALSE(nulls.archive.has_failed());
  EXPECT_EQ(e.center, (std::array<double, 3>{4, 8, 9}));
  EXPECT_EQ(e.lodThreshold, 100.0);
}

TEST(Json_archive, descriptor_errors) {
  struct Case {
    const char* json;
    const char* error;
  };
  // "center": [] is accepted as shorter than three, so each case reaches the member meant to fail.
  // Nested missing members are named by their dotted path, e.g. "mesh.material".
  const Case cases[] = {
      {R"({"mesh": {"material": 0}, "center": []})", "JSON node not found:\"id\""},
      {R"({"id": 1, "mesh": {}, "center": []})", "JSON node not found:\"mesh.material\""},
      {R"({"id": 1, "mesh": 2, "center": []})", "\"Object expected: \"mesh\""},
      {R"({"id": 1, "mesh": {"material": 0}, "center": [1, 2, 3, 4]})",
       "\"JSON array \"center\" must be of size \"3\""},
      {R"({"id": 1, "mesh": {"material": 0}, "center": [], "shape": "cone"})",
       "JSON string \"shape\" is not a known value for this enumeration (cone)"},
      {R"({"id": 1, "mesh": {"material": 0}, "center": [], "lodThreshold": "2"})",
       "Value is not convertible to Double."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Json_reader reader(c.json, 0);
    Node_desc d;
    read_body(reader.archive, d);
    EXPECT_TRUE(reader.archive.has_failed());
    EXPECT_EQ(reader.archive.get_error_text(), c.error);
  }
}

}  // namespace
}  // namespace quarn::utl
