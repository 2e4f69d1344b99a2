/*
 * Checks that four attribute descriptors (field, typed array, attribute storage info and
 * compressed attributes) read JSON and write it back in canonical compact form. Each case goes
 * through the shared round-trip helper: it gives the input, the expected output or null when the
 * read must fail, the expected number of warnings, and a fragment that the first message must
 * hold. Separate checks show that coded-value equality depends on the stored type of the code, and
 * when Compressed_attrb_desc::is_set is true.
 */
#include "model/attribute_desc.h"

#include <gtest/gtest.h>

#include "model/desc_round_trip.h"

namespace quarn::i3s {
namespace {

using test::check_round_trip;
using test::parse_text;
using test::Round_trip_case;

TEST(Field_desc, round_trip) {
  // A field type is read with any producer's prefix or none, and is always written with the tavo
  // prefix. A one-number range is padded with 0 ([5] becomes [5,0]), while three numbers are an
  // error. Each coded value keeps the JSON type of its code (integer, string or double). An object
  // code, an unknown type name or a missing name is a hard failure.
  const Round_trip_case cases[] = {
      {"name and type only", R"({"name": "OID", "type": "tavoFieldTypeOID"})",
       R"({"name":"OID","type":"tavoFieldTypeOID"})"},
      {"another producer's prefix is written with ours", R"({"name": "H", "type": "esriFieldTypeDouble",
        "alias": "Height"})", R"({"name":"H","type":"tavoFieldTypeDouble","alias":"Height"})"},
      {"the alias of the table", R"({"name": "N", "type": "FieldTypeInteger"})",
       R"({"name":"N","type":"tavoFieldTypeInteger"})"},
      {"domain with only type and name is kept", R"({"name": "N", "type": "tavoFieldTypeSmallInteger",
        "domain": {"type": "codedValue", "name": "D"}})",
       R"({"name":"N","type":"tavoFieldTypeSmallInteger","domain":{"type":"codedValue","name":"D"}})"},
      {"range of one number; coded values keep their JSON type", R"({"name": "N", "type": "tavoFieldTypeString",
        "domain": {"type": "range", "name": "R", "description": "d", "fieldType": "tavoFieldTypeDouble",
        "range": [5], "codedValues": [{"name": "A", "code": 1}, {"name": "B", "code": "x"},
        {"name": "C", "code": -2.5}]}})",
       R"({"name":"N","type":"tavoFieldTypeString","domain":{"type":"range","name":"R","description":"d",)"
       R"("fieldType":"tavoFieldTypeDouble","range":[5,0],"codedValues":[{"name":"A","code":1},)"
       R"({"name":"B","code":"x"},{"name":"C","code":-2.5}]}})"},
      {"no type", R"({"name": "N"})", nullptr, 0, R"(JSON node not found:"type")"},
      {"unknown field type", R"({"name": "N", "type": "tavoFieldTypeBlob"})", nullptr, 0, "(tavoFieldTypeBlob)"},
      {"range too long", R"({"name": "N", "type": "tavoFieldTypeDouble", "domain": {"type": "range", "name": "R",
        "range": [1, 2, 3]}})", nullptr, 0, R"("JSON array "domain.range" must be of size "2")"},
      {"domain without name", R"({"name": "N", "type": "tavoFieldTypeDouble", "domain": {"type": "range"}})",
       nullptr, 0, R"(JSON node not found:"domain.name")"},
      {"code as object", R"({"name": "N", "type": "tavoFieldTypeDouble", "domain": {"type": "codedValue",
        "name": "D", "codedValues": [{"name": "A", "code": {}}]}})", nullptr, 0, "Unexpected JSON object"},
  };
  // SCOPED_TRACE inside the helper tags any failure with the case's why text, so one loop covers
  // the whole table.
  for (const Round_trip_case& c : cases) check_round_trip<Field_desc>(c);
}

TEST(Domain_coded_value, codes_of_different_types_are_unequal) {
  // Both codes are numerically 1, but one is stored as uint64_t and the other as double.
  // Inequality shows that equality also compares the variant's held type, not just the number.
  Domain_coded_value a{"A", utl::Variant(uint64_t{1})};
  Domain_coded_value b{"A", utl::Variant(1.0)};
  EXPECT_NE(a, b);
  Field_desc f;
  // The JSON integer 1 must come out equal to `a` and not `b`, so a non-negative integer code is
  // stored as uint64_t.
  ASSERT_TRUE(parse_text(R"({"name": "N", "type": "tavoFieldTypeInteger", "domain": {"type": "codedValue",
      "name": "D", "codedValues": [{"name": "A", "code": 1}]}})", f).ok);
  ASSERT_EQ(f.domain.codedValues.size(), 1u);
  EXPECT_EQ(f.domain.codedValues[0], a);
}

TEST(Typed_array_desc, round_trip_and_tolerated_encodings) {
  // Unknown values are handled in two ways. An unknown timeEncoding or keyValueEncoding type is
  // only a warning: the member is dropped and the read goes on, which is why those cases expect
  // output plus one warning. An unknown text encoding or value type fails the whole read. Error
  // paths join member names with dots and carry no array index.
  const Round_trip_case cases[] = {
      {"values only", R"({"valueType": "UInt32", "valuesPerElement": 1})",
       R"({"valueType":"UInt32","valuesPerElement":1})"},
      {"every member", R"({"valueType": "String", "valuesPerElement": 1, "encoding": "UTF-8",
        "keyValueEncoding": {"type": "SeparatedKeyValues", "compressedKeys": [{"key": "k", "compressedKey": "a"}]},
        "timeEncoding": "ECMA_ISO8601"})",
       R"({"valueType":"String","valuesPerElement":1,"encoding":"UTF-8","keyValueEncoding":)"
       R"({"type":"SeparatedKeyValues","compressedKeys":[{"key":"k","compressedKey":"a"}]},)"
       R"("timeEncoding":"ECMA_ISO8601"})"},
      {"unknown time encoding", R"({"valueType": "Date", "valuesPerElement": 1, "timeEncoding": "EPOCH"})",
       R"({"valueType":"Date","valuesPerElement":1})", 1,
       R"(JSON string "timeEncoding" is not a known value for this enumeration (EPOCH))"},
      {"unknown key-value type drops its keys too", R"({"valueType": "String", "valuesPerElement": 1,
        "keyValueEncoding": {"type": "Pairs", "compressedKeys": [{"key": "k", "compressedKey": "a"}]}})",
       R"({"valueType":"String","valuesPerElement":1})", 1, "(Pairs)"},
      {"unknown text encoding", R"({"valueType": "String", "valuesPerElement": 1, "encoding": "UTF-16"})", nullptr,
       0, "(UTF-16)"},
      {"compressed key without its key", R"({"valueType": "String", "valuesPerElement": 1,
        "keyValueEncoding": {"compressedKeys": [{"compressedKey": "a"}]}})", nullptr, 0,
       R"(JSON node not found:"keyValueEncoding.compressedKeys.key")"},
      {"no valuesPerElement", R"({"valueType": "UInt8"})", nullptr, 0, R"(JSON node not found:"valuesPerElement")"},
      {"unknown value type", R"({"valueType": "UInt128", "valuesPerElement": 1})", nullptr, 0, "(UInt128)"},
  };
  // Same loop as for fields, now over the typed-array table.
  for (const Round_trip_case& c : cases) check_round_trip<Typed_array_desc>(c);
}

TEST(Attribute_storage_info_desc, round_trip) {
  // A null valueType is reported the same way as an absent one. An ordering of "objectIds" is
  // written back as "ObjectIds", the canonical text in the enum table. Typed arrays missing from
  // the input, such as objectIds in the full case, are not written.
  const Round_trip_case cases[] = {
      {"key and name only", R"({"key": "f_0", "name": "OID"})", R"({"key":"f_0","name":"OID"})"},
      {"a typed array with a null valueType", R"({"key": "f_1", "name": "NAME",
        "header": [{"property": "count", "valueType": "UInt32"}, {"property": "attributeValuesByteCount",
        "valueType": "UInt32"}], "ordering": ["attributeByteCounts", "objectIds"],
        "objectIds": {"valueType": null, "valuesPerElement": 0},
        "attributeByteCounts": {"valueType": "UInt32", "valuesPerElement": 1}})",
       nullptr, 0, R"(JSON node not found:"objectIds.valueType")"},
      {"full", R"({"key": "f_1", "name": "NAME", "header": [{"property": "count", "valueType": "UInt32"},
        {"property": "attributeValuesByteCount", "valueType": "UInt32"}], "ordering": ["attributeValues", "objectIds"],
        "attributeByteCounts": {"valueType": "UInt32", "valuesPerElement": 1},
        "attributeValues": {"valueType": "String", "valuesPerElement": 1, "encoding": "UTF-8"},
        "encoding": "lepcc-rgb"})",
       R"({"key":"f_1","name":"NAME","header":[{"property":"count","valueType":"UInt32"},)"
       R"({"property":"attributeValuesByteCount","valueType":"UInt32"}],"ordering":["attributeValues","ObjectIds"],)"
       R"("attributeByteCounts":{"valueType":"UInt32","valuesPerElement":1},)"
       R"("attributeValues":{"valueType":"String","valuesPerElement":1,"encoding":"UTF-8"},"encoding":"lepcc-rgb"})"},
      {"no name", R"({"key": "f_0"})", nullptr, 0, R"(JSON node not found:"name")"},
      {"unknown ordering", R"({"key": "k", "name": "n", "ordering": ["values"]})", nullptr, 0, "(values)"},
      {"unknown header property", R"({"key": "k", "name": "n", "header": [{"property": "size",
        "valueType": "UInt32"}]})", nullptr, 0, "(size)"},
      {"unknown encoding", R"({"key": "k", "name": "n", "encoding": "lepcc-alpha"})", nullptr, 0, "(lepcc-alpha)"},
  };
  // Any unknown ordering, header property or encoding string makes the storage info read fail.
  for (const Round_trip_case& c : cases) check_round_trip<Attribute_storage_info_desc>(c);
}

TEST(Compressed_attrb_desc, round_trip_and_is_set) {
  // The encoding and the attribute list are written even when not_set and empty. The attributes
  // member is required, and any unknown name in it fails the read.
  const Round_trip_case cases[] = {
      {"draco", R"({"encoding": "draco", "attributes": ["position", "normal", "uv-region", "feature-index"]})",
       R"({"encoding":"draco","attributes":["position","normal","uv-region","feature-index"]})"},
      {"not set and empty are written always", R"({"encoding": "Not_set", "attributes": []})",
       R"({"encoding":"Not_set","attributes":[]})"},
      {"no attributes", R"({"encoding": "draco"})", nullptr, 0, R"(JSON node not found:"attributes")"},
      {"unknown attribute", R"({"encoding": "draco", "attributes": ["tangent"]})", nullptr, 0, "(tangent)"},
      {"unknown encoding", R"({"encoding": "meshopt", "attributes": []})", nullptr, 0, "(meshopt)"},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Compressed_attrb_desc>(c);

  using A = Compressed_attribute;
  using G = Compressed_geometry_encoding;
  // is_set is false with draco but no attributes, false with an attribute but a not_set encoding,
  // and true only in the case that has both.
  EXPECT_FALSE((Compressed_attrb_desc{G::draco, {}}.is_set()));
  EXPECT_FALSE((Compressed_attrb_desc{G::not_set, {A::position}}.is_set()));
  EXPECT_TRUE((Compressed_attrb_desc{G::draco, {A::position, A::normal}}.is_set()));
}

}  // namespace
}  // namespace quarn::i3s
