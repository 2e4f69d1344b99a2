/*
 * Tests Legacy_feature_desc, which keeps featureData and geometryData as compact raw JSON text of
 * any JSON type. Both keys are required, and null counts as missing. legacy_feature_desc_to_json
 * writes each text verbatim after its key, in a fixed layout of newlines and " : ".
 */
#include "model/legacy_feature_desc.h"

#include <gtest/gtest.h>

#include "model/desc_round_trip.h"

namespace quarn::i3s {
namespace {

using test::check_round_trip;
using test::parse_text;
using test::Round_trip_case;

TEST(Legacy_feature_desc, golden_document) {
  const char* in = R"({"featureData": [ {"id" : 1, "position": [1.5, 2, 3]} ],
    "geometryData": [{"type": "ArrayBufferView", "params": {"material": "/materialDefinitions/0"}}]})";
  Legacy_feature_desc d;
  ASSERT_TRUE(parse_text(in, d).ok);
  // Reading drops the whitespace of the input, so the stored text is compact.
  EXPECT_EQ(d.featureData, R"([{"id":1,"position":[1.5,2,3]}])");
  EXPECT_EQ(d.geometryData, R"([{"type":"ArrayBufferView","params":{"material":"/materialDefinitions/0"}}])");
  // The stored texts follow the keys verbatim.
  EXPECT_EQ(legacy_feature_desc_to_json(d),
            "{\n\"featureData\" : [{\"id\":1,\"position\":[1.5,2,3]}],\n"
            "\"geometryData\" : [{\"type\":\"ArrayBufferView\",\"params\":{\"material\":\"/materialDefinitions/0\"}}]\n}\n");
}

TEST(Legacy_feature_desc, round_trip) {
  const Round_trip_case cases[] = {
      {"empty arrays", R"({"featureData": [], "geometryData": []})", R"({"featureData":[],"geometryData":[]})"},
      {"any JSON value", R"({"featureData": {}, "geometryData": "x"})", R"({"featureData":{},"geometryData":"x"})"},
      {"featureData missing", R"({"geometryData": []})", nullptr, 0, R"(JSON node not found:"featureData")"},
      {"geometryData null", R"({"featureData": [], "geometryData": null})", nullptr, 0,
       R"(JSON node not found:"geometryData")"},
      {"not JSON", R"({"featureData": [)", nullptr, 0, "at position"},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Legacy_feature_desc>(c);
}

// featureData is left as the default empty text while geometryData is set.
TEST(Legacy_feature_desc, an_empty_text_is_written_as_null_and_refused_on_reading) {
  Legacy_feature_desc d;
  d.geometryData = "[]";
  const std::string text = legacy_feature_desc_to_json(d);
  EXPECT_EQ(text, "{\n\"featureData\" : null,\n\"geometryData\" : []\n}\n");
  Legacy_feature_desc back;
  // Reading the written text back fails, because a null featureData counts as not found.
  EXPECT_FALSE(parse_text(text, back).ok);
}

}  // namespace
}  // namespace quarn::i3s
