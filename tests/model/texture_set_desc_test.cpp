/*
 * Checks how the texture, geometry and attribute-buffer descriptions read from and write to JSON,
 * mostly through table rows handed to check_round_trip. Each row names the case and gives the
 * input text, followed by the compact JSON the description writes back, or by nullptr and the
 * error the read must report. Between them, the rows pin down which members are required, which
 * defaults are left out of the output, and how unknown enumeration text and missing members show
 * up in error text.
 */
#include "model/texture_set_desc.h"

#include <gtest/gtest.h>

#include "model/desc_round_trip.h"

namespace quarn::i3s {
namespace {

using test::check_round_trip;
using test::parse_text;
using test::Round_trip_case;

// When the name is empty and an index other than -1 is given, the reader fills the name, and an
// explicit name is kept as is. Reading "ktx" and writing it back yields "ktx-etc2", so both names
// map to one value. A missing or unknown "format" fails the read.
TEST(Texture_format_desc, round_trip_and_the_name_rule) {
  const Round_trip_case cases[] = {
      {"index fills an empty name", R"({"index": 0, "format": "dds"})", R"({"name":"0_0_1","format":"dds"})"},
      {"no index keeps the name empty", R"({"format": "dds"})", R"({"format":"dds"})"},
      {"index -1 is no index", R"({"index": -1, "format": "png"})", R"({"format":"png"})"},
      {"a given name wins", R"({"index": 3, "name": "tex", "format": "dds"})", R"({"name":"tex","format":"dds"})"},
      {"ktx is written as ktx-etc2", R"({"name": "0", "format": "ktx"})", R"({"name":"0","format":"ktx-etc2"})"},
      {"unknown format name", R"({"format": "webp"})", nullptr, 0,
       R"(JSON string "format" is not a known value for this enumeration (webp))"},
      {"format missing", R"({"name": "0"})", nullptr, 0, R"(JSON node not found:"format")"},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Texture_format_desc>(c);
}

// Each format name reads to a bit value. The name that the index rule fills depends on the format
// alone: index 1 with "dds" gives "0_0_1", the same name that index 0 gives in the test above.
TEST(Texture_format_desc, names_and_bits) {
  struct Case {
    const char* name;
    int32_t format;
    const char* resource;
  };
  const Case cases[] = {{"jpg", 1, "0"},       {"png", 2, "0"},     {"dds", 4, "0_0_1"}, {"ktx", 8, "0_0_2"},
                        {"ktx-etc2", 8, "0_0_2"}, {"basis", 16, "2"}, {"ktx2", 128, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Texture_format_desc d;
    // Builds, for example, {"index": 1, "format": "png"}. The index is there only so that the
    // reader fills the name.
    ASSERT_TRUE(parse_text(std::string(R"({"index": 1, "format": ")") + c.name + "\"}", d).ok);
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.name, c.resource);
  }
}

// An atlas value of false is the default and is not written. "formats" is required and is written
// even when empty.
TEST(Texture_definition_desc, round_trip) {
  const Round_trip_case cases[] = {
      {"no formats is an empty array", R"({"formats": [], "atlas": false})", R"({"formats":[]})"},
      {"atlas", R"({"formats": [{"name": "0", "format": "jpg"}, {"name": "0_0_1", "format": "dds"}], "atlas": true})",
       R"({"formats":[{"name":"0","format":"jpg"},{"name":"0_0_1","format":"dds"}],"atlas":true})"},
      {"formats missing", R"({"atlas": true})", nullptr, 0, R"(JSON node not found:"formats")"},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Texture_definition_desc>(c);
}

// "per-vertex" is dropped from the output while "per-feature" stays, and the topology "triangle"
// is not written back while "lines" is. Error paths are dotted from the top, as in
// "geometryBuffers.uv0.component". The enumeration rows give only the rejected text in
// parentheses.
TEST(Geometry_definition_desc, round_trip) {
  const Round_trip_case cases[] = {
      {"uncompressed buffer",
       R"({"geometryBuffers": [{"offset": 8, "position": {"type": "Float32", "component": 3, "binding": "per-vertex"},
          "featureId": {"type": "UInt64", "component": 1, "binding": "per-feature"}}]})",
       R"({"geometryBuffers":[{"offset":8,"position":{"type":"Float32","component":3},)"
       R"("featureId":{"type":"UInt64","component":1,"binding":"per-feature"}}]})"},
      {"compressed buffer",
       R"({"topology": "triangle", "geometryBuffers": [{"compressedAttributes": {"encoding": "draco",
          "attributes": ["position", "normal", "uv0", "feature-index"]}}]})",
       R"({"geometryBuffers":[{"compressedAttributes":{"encoding":"draco",)"
       R"("attributes":["position","normal","uv0","feature-index"]}}]})"},
      {"lines", R"({"topology": "lines", "geometryBuffers": []})", R"({"topology":"lines","geometryBuffers":[]})"},
      {"buffers missing", R"({"topology": "triangles"})", nullptr, 0, R"(JSON node not found:"geometryBuffers")"},
      {"attribute without component", R"({"geometryBuffers": [{"uv0": {"type": "Float32"}}]})", nullptr, 0,
       R"(JSON node not found:"geometryBuffers.uv0.component")"},
      {"unknown value type", R"({"geometryBuffers": [{"color": {"type": "Byte", "component": 4}}]})", nullptr, 0,
       "(Byte)"},
      {"unknown topology", R"({"topology": "Triangles", "geometryBuffers": []})", nullptr, 0, "(Triangles)"},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Geometry_definition_desc>(c);
}

// A member absent from the JSON equals k_no_vb_attribute, and an absent compressedAttributes
// equals a default-constructed one. An attribute given without "binding" reads as per_vertex.
TEST(Geometry_buffer_desc, absent_attributes_are_no_attribute) {
  Geometry_buffer_desc d;
  ASSERT_TRUE(parse_text(R"({"offset": 8, "position": {"type": "Float32", "component": 3}})", d).ok);
  EXPECT_EQ(d.position, (VB_attribute_desc{Value_type::float32, 3, Attribute_binding::per_vertex}));
  EXPECT_EQ(d.normal, k_no_vb_attribute);
  EXPECT_EQ(d.faceRange, k_no_vb_attribute);
  EXPECT_EQ(d.compressedAttributes, Compressed_attrb_desc{});
}

// On read an absent alias takes the name, and on write an alias equal to the name is omitted. That
// is why the first two rows both come back without "alias".
TEST(Attribute_buffer_desc, round_trip) {
  const Round_trip_case cases[] = {
      {"alias defaults to the name", R"({"id": 0, "name": "NAME", "type": "String", "binding": "per-feature"})",
       R"({"id":0,"name":"NAME","type":"String","binding":"per-feature"})"},
      {"alias equal to the name is left out", R"({"id": 0, "name": "A", "alias": "A", "type": "Int32",
        "binding": "per-feature"})",
       R"({"id":0,"name":"A","type":"Int32","binding":"per-feature"})"},
      {"every member", R"({"id": 3, "name": "NAME", "alias": "Name", "type": "String", "encoding": "string-utf8",
        "binding": "per-feature", "offset": 4, "hasNullMask": true})",
       R"({"id":3,"name":"NAME","alias":"Name","type":"String","encoding":"string-utf8","binding":"per-feature",)"
       R"("offset":4,"hasNullMask":true})"},
      {"binding missing", R"({"id": 0, "name": "A", "type": "Int32"})", nullptr, 0, R"(JSON node not found:"binding")"},
      {"name missing", R"({"id": 0, "type": "Int32", "binding": "per-feature"})", nullptr, 0,
       R"(JSON node not found:"name")"},
      {"unknown encoding", R"({"id": 0, "name": "A", "type": "String", "encoding": "utf8", "binding": "per-feature"})",
       nullptr, 0, "(utf8)"},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Attribute_buffer_desc>(c);

  // Reads the first row again to show that the alias really holds the name after reading. The
  // round trip alone cannot show this, because the writer omits the alias.
  Attribute_buffer_desc d;
  ASSERT_TRUE(parse_text(R"({"id": 0, "name": "NAME", "type": "String", "binding": "per-feature"})", d).ok);
  EXPECT_EQ(d.alias, "NAME");
}

}  // namespace
}  // namespace quarn::i3s
