/*
 * Tests Geometry_schema_desc, the legacy geometry layout with header entries, topology, vertex
 * attribute ordering and layouts, and the feature attribute layout. Reading accepts alias names
 * and writes them back in another form. When the document gives no feature layout, the default
 * layout of id and faceRange is written anyway. Store_desc leaves out its defaultGeometrySchema
 * while it is unchanged, and writes it once a header entry is added.
 */
#include "model/legacy_geometry_schema_desc.h"

#include <gtest/gtest.h>

#include "model/desc_round_trip.h"
#include "model/store_desc.h"

namespace quarn::i3s {
namespace {

using test::check_round_trip;
using test::Round_trip_case;

// In the first case, geometryType "triangle" is not written back and the "faceCount" header
// property comes out as "featureCount". In the second, "lines" is kept and the document's own
// feature layout replaces the default. A header, a position attribute, a type on each header entry
// and a faceRange in a given feature layout are required. Ordering entries must name known
// attributes, and ordering must be an array.
TEST(Geometry_schema_desc, round_trip) {
  const Round_trip_case cases[] = {
      {"minimal; triangle alias; faceCount alias; defaults of the feature layout written anyway",
       R"({"geometryType": "triangle", "header": [{"property": "vertexCount", "type": "UInt32"},
         {"property": "faceCount", "type": "UInt32"}], "topology": "PerAttributeArray",
         "ordering": ["position", "uv0"], "vertexAttributes": {"position": {"valueType": "Float32",
         "valuesPerElement": 3}, "uv0": {"valueType": "Float32", "valuesPerElement": 2}}})",
       R"({"header":[{"property":"vertexCount","type":"UInt32"},{"property":"featureCount","type":"UInt32"}],)"
       R"("topology":"PerAttributeArray","ordering":["position","uv0"],"vertexAttributes":{"position":)"
       R"({"valueType":"Float32","valuesPerElement":3},"uv0":{"valueType":"Float32","valuesPerElement":2}},)"
       R"("featureAttributeOrder":["id","faceRange"],"featureAttributes":{"id":{"valueType":"UInt64",)"
       R"("valuesPerElement":1},"faceRange":{"valueType":"UInt32","valuesPerElement":2}}})"},
      {"lines, an empty header, own feature layout",
       R"({"geometryType": "lines", "header": [], "topology": "PerAttributeArray", "ordering": [],
         "vertexAttributes": {"position": {"valueType": "Float64", "valuesPerElement": 3}},
         "featureAttributeOrder": ["faceRange"], "featureAttributes": {"id": {"valueType": "UInt32",
         "valuesPerElement": 1}, "faceRange": {"valueType": "UInt32", "valuesPerElement": 2}}})",
       R"({"geometryType":"lines","header":[],"topology":"PerAttributeArray","ordering":[],"vertexAttributes":)"
       R"({"position":{"valueType":"Float64","valuesPerElement":3}},"featureAttributeOrder":["faceRange"],)"
       R"("featureAttributes":{"id":{"valueType":"UInt32","valuesPerElement":1},"faceRange":)"
       R"({"valueType":"UInt32","valuesPerElement":2}}})"},
      {"no header", R"({"topology": "PerAttributeArray", "ordering": [], "vertexAttributes": {}})", nullptr, 0,
       R"(JSON node not found:"header")"},
      {"no position", R"({"header": [], "topology": "PerAttributeArray", "ordering": [], "vertexAttributes": {}})",
       nullptr, 0, R"(JSON node not found:"vertexAttributes.position")"},
      {"unknown ordering entry", R"({"header": [], "topology": "PerAttributeArray", "ordering": ["position", "tangent"],
         "vertexAttributes": {"position": {"valueType": "Float32", "valuesPerElement": 3}}})",
       nullptr, 0, "(tangent)"},
      {"header entry without type", R"({"header": [{"property": "vertexCount"}]})", nullptr, 0,
       R"(JSON node not found:"header.type")"},
      {"feature layout without faceRange", R"({"header": [], "topology": "PerAttributeArray", "ordering": [],
         "vertexAttributes": {"position": {"valueType": "Float32", "valuesPerElement": 3}},
         "featureAttributes": {"id": {"valueType": "UInt64", "valuesPerElement": 1}}})",
       nullptr, 0, R"(JSON node not found:"featureAttributes.faceRange")"},
      {"ordering not an array", R"({"header": [], "topology": "PerAttributeArray", "ordering": "position"})", nullptr,
       0, R"("JSON array expected: "ordering")"},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Geometry_schema_desc>(c);
}

TEST(Geometry_schema_desc, the_store_writes_only_a_schema_unlike_the_constructed_one) {
  // A document cannot hold the constructed schema (its position layout is unset), so build it.
  Store_desc s;
  // A 1.6 store whose schema is left as constructed.
  s.version = "1.6";
  // An untouched store writes no schema member.
  EXPECT_EQ(desc_to_json(s).find("defaultGeometrySchema"), std::string::npos);
  // One default header entry is enough to make the schema differ, and it is then written as an
  // object.
  s.defaultGeometrySchema.header.push_back({});
  EXPECT_NE(desc_to_json(s).find(R"("defaultGeometrySchema" : {)"), std::string::npos);
}

}  // namespace
}  // namespace quarn::i3s
