/*
 * Tests Legacy_node_desc, the per-node document of legacy layers, read by parse_text and written
 * by legacy_node_desc_to_json. id, level and lodSelection are required; unknown keys are dropped,
 * and members equal to their empty or default value are left out on writing. Fixed-size arrays
 * such as mbs and featureRange accept fewer values, padded with zeros, but fail with a size
 * message on more. A NaN makes a box or sphere unequal to its default, so it is written.
 */
#include "model/legacy_node_desc.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "model/desc_round_trip.h"

namespace quarn::i3s {
namespace {

using test::check_round_trip;
using test::compact;
using test::parse_text;
using test::Round_trip_case;

TEST(Legacy_node_desc, golden_document) {
  const char* in = R"({"id": "3", "level": 2, "version": "a1b2", "mbs": [10, 20, 30, 5],
    "obb": {"center": [10, 20, 30], "halfSize": [1, 2, 3], "quaternion": [0, 0, 0, 1]},
    "created": "2020-01-01", "expires": "2030-01-01", "transform": [1, 0, 0, 1],
    "lodSelection": [{"metricType": "maxScreenThreshold", "maxError": 196.5},
                     {"metricType": "maxScreenThresholdSQ", "maxError": 30000}],
    "featureData": [{"href": "./features/0", "featureRange": [0, 12]}],
    "geometryData": [{"href": "./geometries/0"}], "textureData": [{"href": "./textures/0_0"}],
    "sharedResource": {"href": "./shared"},
    "parentNode": {"id": "1", "href": "../1", "mbs": [10, 20, 30, 50]},
    "children": [{"id": "7", "href": "../7", "mbs": [1, 2, 3, 4]}],
    "attributeData": [{"href": "./attributes/f_0/0"}], "unknownKey": 1})";
  Legacy_node_desc d;
  ASSERT_TRUE(parse_text(in, d).ok);
  // The node id is kept as a string, not converted to a number.
  EXPECT_EQ(d.id, "3");
  EXPECT_EQ(d.level, 2);
  EXPECT_EQ(d.mbs, (std::array<double, 4>{10, 20, 30, 5}));
  ASSERT_EQ(d.lodSelection.size(), 2u);
  EXPECT_EQ(d.lodSelection[1].metricType, Lod_metric_type::max_screen_threshold_sq);
  EXPECT_EQ(d.lodSelection[0].maxError, 196.5);
  EXPECT_EQ(d.featureData[0].featureRange, (std::array<int32_t, 2>{0, 12}));
  EXPECT_EQ(d.parentNode.href, "../1");
  // The parent reference has no obb in the input, so it keeps the default box.
  EXPECT_EQ(d.parentNode.obb, Obb_abs{});
  EXPECT_EQ(d.children[0].id, "7");
  EXPECT_EQ(d.sharedResource.href, "./shared");
  // unknownKey is gone from the output, and the parent's missing obb is not written.
  EXPECT_EQ(compact(legacy_node_desc_to_json(d)),
            R"({"id":"3","level":2,"version":"a1b2","mbs":[10,20,30,5],)"
            R"("obb":{"center":[10,20,30],"halfSize":[1,2,3],"quaternion":[0,0,0,1]},)"
            R"("created":"2020-01-01","expires":"2030-01-01","transform":[1,0,0,1],)"
            R"("lodSelection":[{"metricType":"maxScreenThreshold","maxError":196.5},)"
            R"({"metricType":"maxScreenThresholdSQ","maxError":30000}],)"
            R"("featureData":[{"href":"./features/0","featureRange":[0,12]}],)"
            R"("geometryData":[{"href":"./geometries/0"}],"textureData":[{"href":"./textures/0_0"}],)"
            R"("sharedResource":{"href":"./shared"},"parentNode":{"id":"1","href":"../1","mbs":[10,20,30,50]},)"
            R"("children":[{"id":"7","href":"../7","mbs":[1,2,3,4]}],"attributeData":[{"href":"./attributes/f_0/0"}]})");
}

// A parentNode with id "-1" and an empty href counts as unset and is dropped, but an href keeps
// it. mbs [1, 2, 3] is padded with a radius of 0. featureRange [5] becomes [5, 0], while [0, 0]
// equals the default and is left out. A null lodSelection fails like a missing one, and level must
// be a number, not text.
TEST(Legacy_node_desc, round_trip) {
  const Round_trip_case cases[] = {
      {"smallest document", R"({"id": "root", "level": 0, "lodSelection": []})",
       R"({"id":"root","level":0,"lodSelection":[]})"},
      {"empty lists and references are left out", R"({"id": "0", "level": 1, "lodSelection": [], "featureData": [],
        "geometryData": [], "textureData": [], "attributeData": [], "children": [], "sharedResource": {"href": ""},
        "parentNode": {"id": "-1", "href": ""}, "mbs": [0, 0, 0, 0]})",
       R"({"id":"0","level":1,"lodSelection":[]})"},
      {"an unset parent with an href is kept", R"({"id": "0", "level": 1, "lodSelection": [],
        "parentNode": {"id": "-1", "href": "../x"}})",
       R"({"id":"0","level":1,"lodSelection":[],"parentNode":{"id":"-1","href":"../x"}})"},
      {"short mbs keeps the radius", R"({"id": "0", "level": 0, "mbs": [1, 2, 3], "lodSelection": []})",
       R"({"id":"0","level":0,"mbs":[1,2,3,0],"lodSelection":[]})"},
      {"short feature range", R"({"id": "0", "level": 0, "lodSelection": [], "featureData": [{"href": "f",
        "featureRange": [5]}, {"href": "g", "featureRange": [0, 0]}]})",
       R"({"id":"0","level":0,"lodSelection":[],"featureData":[{"href":"f","featureRange":[5,0]},{"href":"g"}]})"},
      {"lodSelection missing", R"({"id": "0", "level": 0})", nullptr, 0, R"(JSON node not found:"lodSelection")"},
      {"lodSelection null", R"({"id": "0", "level": 0, "lodSelection": null})", nullptr, 0,
       R"(JSON node not found:"lodSelection")"},
      {"id missing", R"({"level": 0, "lodSelection": []})", nullptr, 0, R"(JSON node not found:"id")"},
      {"level missing", R"({"id": "0", "lodSelection": []})", nullptr, 0, R"(JSON node not found:"level")"},
      {"maxError missing", R"({"id": "0", "level": 0, "lodSelection": [{"metricType": "maxScreenThreshold"}]})",
       nullptr, 0, R"(JSON node not found:"lodSelection.maxError")"},
      {"unknown metric", R"({"id": "0", "level": 0, "lodSelection": [{"metricType": "screen", "maxError": 1}]})",
       nullptr, 0, "(screen)"},
      {"shared resource without href", R"({"id": "0", "level": 0, "lodSelection": [], "sharedResource": {}})", nullptr,
       0, R"(JSON node not found:"sharedResource.href")"},
      {"child without href", R"({"id": "0", "level": 0, "lodSelection": [], "children": [{"id": "1"}]})", nullptr, 0,
       R"(JSON node not found:"children.href")"},
      {"feature range too long", R"({"id": "0", "level": 0, "lodSelection": [], "featureData": [{"href": "f",
        "featureRange": [1, 2, 3]}]})",
       nullptr, 0, R"(must be of size "2")"},
      {"mbs too long", R"({"id": "0", "level": 0, "mbs": [1, 2, 3, 4, 5], "lodSelection": []})", nullptr, 0,
       R"(must be of size "4")"},
      {"level as text", R"({"id": "0", "level": "1", "lodSelection": []})", nullptr, 0, "Value is not convertible to Int."},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Legacy_node_desc>(c);
}

TEST(Legacy_node_desc, a_nan_in_a_box_is_always_written) {
  Legacy_node_desc d;
  // A NaN half size makes the box unequal to any default, so "obb" is written.
  d.obb.halfSize.y = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(legacy_node_desc_to_json(d).find("\"obb\""), std::string::npos);
  Node_ref_desc ref;
  ref.mbs[3] = std::numeric_limits<double>::quiet_NaN();
  // A NaN radius makes the reference unequal even to itself.
  EXPECT_NE(ref, ref);
  d = Legacy_node_desc{};
  d.parentNode = ref;
  // So a parent reference holding a NaN radius is written as well.
  EXPECT_NE(legacy_node_desc_to_json(d).find("\"parentNode\""), std::string::npos);
}

}  // namespace
}  // namespace quarn::i3s
