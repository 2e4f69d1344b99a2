/*
 * Tests the store-level documents: spatial reference, full extent, height model, Store_desc and
 * the point-cloud paged index. Most cases go through the round-trip helper, which parses, writes
 * compact JSON and compares it or the failure message. Writers leave out members equal to their
 * defaults, while some members are added or rewritten on output. The paged index reads and writes
 * different keys depending on the version passed in.
 */
#include "model/store_desc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "model/desc_round_trip.h"
#include "utl/archive_out_json.h"

namespace quarn::i3s {
namespace {

using test::check_round_trip;
using test::parse_text;
using test::Round_trip_case;

TEST(Spatial_reference_desc, round_trip) {
  // A wkid given as text is not converted to an integer.
  const Round_trip_case cases[] = {
      {"wkid alone", R"({"wkid": 3857})", R"({"wkid":3857})"},
      {"empty object", R"({})", R"({})"},
      {"every member", R"({"wkid": 2056, "latestWkid": 2056, "vcsWkid": 5729, "latestVcsWkid": 5729, "wkt": "X"})",
       R"({"wkid":2056,"latestWkid":2056,"vcsWkid":5729,"latestVcsWkid":5729,"wkt":"X"})"},
      {"wkid as text", R"({"wkid": "4326"})", nullptr, 0, "Value is not convertible to Int."},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Spatial_reference_desc>(c);
}

TEST(Full_extent_desc, round_trip) {
  // An unset spatialReference is left out of the output; all six bounds are required doubles.
  const Round_trip_case cases[] = {
      {"unset reference is not written, bounds always are",
       R"({"xmin": 0, "xmax": 1, "ymin": 0, "ymax": 2, "zmin": -1, "zmax": 0})",
       R"({"xmin":0,"xmax":1,"ymin":0,"ymax":2,"zmin":-1,"zmax":0})"},
      {"with a reference", R"({"spatialReference": {"wkid": 4326}, "xmin": 0, "xmax": 0, "ymin": 0, "ymax": 0,
        "zmin": 0, "zmax": 0})",
       R"({"spatialReference":{"wkid":4326},"xmin":0,"xmax":0,"ymin":0,"ymax":0,"zmin":0,"zmax":0})"},
      {"a bound missing", R"({"xmin": 0, "xmax": 1, "ymin": 0, "ymax": 2, "zmin": -1})", nullptr, 0,
       R"(JSON node not found:"zmax")"},
      {"a bound as text", R"({"xmin": "0", "xmax": 1, "ymin": 0, "ymax": 2, "zmin": -1, "zmax": 0})", nullptr, 0,
       "Value is not convertible to Double."},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Full_extent_desc>(c);
}

// Equality includes the wkt string and compares bounds as doubles, so a NaN bound makes a value
// unequal to itself.
TEST(Full_extent_desc, equality_compares_wkt_and_bounds_as_numbers) {
  Full_extent_desc a, b;
  b.spatialReference.wkt = "GEOGCS";
  EXPECT_NE(a, b);
  Full_extent_desc nan;
  nan.zmax = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(nan, nan);
  EXPECT_EQ(a, Full_extent_desc{});
}

TEST(Height_model_info_desc, round_trip_with_the_older_keys) {
  // The vertical reference is taken from vertCRS, then geoid, then ellipsoid, and is always
  // written as vertCRS. A null heightUnit reads as absent, and "Meters" is written as "meter".
  // Unknown enumeration text fails and is quoted in parentheses.
  const Round_trip_case cases[] = {
      {"geoid fills vertCRS", R"({"heightModel": "gravity_related_height", "geoid": "EGM96", "heightUnit": null})",
       R"({"heightModel":"gravity_related_height","vertCRS":"EGM96"})"},
      {"vertCRS wins over geoid", R"({"vertCRS": "NAVD88", "geoid": "EGM96", "ellipsoid": "WGS84"})",
       R"({"vertCRS":"NAVD88"})"},
      {"geoid wins over ellipsoid", R"({"geoid": "EGM96", "ellipsoid": "WGS84"})", R"({"vertCRS":"EGM96"})"},
      {"ellipsoid alone", R"({"ellipsoid": "WGS84", "heightUnit": "Meters"})",
       R"({"vertCRS":"WGS84","heightUnit":"meter"})"},
      {"unknown height model", R"({"heightModel": "geoidal"})", nullptr, 0,
       R"(JSON string "heightModel" is not a known value for this enumeration (geoidal))"},
      {"unknown height unit", R"({"heightUnit": "furlong"})", nullptr, 0, "(furlong)"},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Height_model_info_desc>(c);
}

// Minimal geometry schema; header is required, as the last round-trip case shows.
constexpr const char* k_schema =
    R"("defaultGeometrySchema": {"header": [], "topology": "PerAttributeArray", "ordering": ["position"],
       "vertexAttributes": {"position": {"valueType": "Float32", "valuesPerElement": 3}}})";

TEST(Store_desc, round_trip) {
  const std::string full = std::string(R"({"id": "s1", "profile": "meshpyramids", "version": "1.8",
      "resourcePattern": ["3dNodeIndexDocument", "Attributes"], "rootNode": "./nodes/root",
      "extent": [1, 2, 3, 4], "indexCRS": "a", "vertexCRS": "b", "zFactor": 2, "nidEncoding": "c",
      "normalReferenceFrame": "earth-centered", "featureEncoding": "d", "attributeEncoding": "e",
      "textureEncoding": ["image/jpeg"], "lodType": "MeshPyramid", "lodModel": "node-switching", )") +
                           k_schema + R"(, "nodesPerIndexPage": 64, "index": {"nodeVersion": 2, "nodesPerPage": 16}})";
  // In the full case the writer adds featureAttributeOrder and featureAttributes to the schema,
  // plus boundingVolumeType and lodSelectionMetricType to the index, none of which were in the
  // input. Omitted resourcePattern, rootNode and lod members read empty rather than taking
  // constructor values. An unknown normalReferenceFrame gives one warning and stays unset. An
  // extent shorter than four is zero-filled, and a zFactor of 1 is not written.
  const Round_trip_case cases[] = {
      {"minimal: omitted patterns read empty, not as the constructor's", R"({"profile": "meshpyramids", "version": "1.8"})",
       R"({"profile":"meshpyramids","version":"1.8"})"},
      {"every member", full.c_str(),
       R"({"id":"s1","profile":"meshpyramids","version":"1.8","resourcePattern":["3dNodeIndexDocument","Attributes"],)"
       R"("rootNode":"./nodes/root","extent":[1,2,3,4],"indexCRS":"a","vertexCRS":"b","zFactor":2,"nidEncoding":"c",)"
       R"("normalReferenceFrame":"earth-centered","featureEncoding":"d","attributeEncoding":"e",)"
       R"("textureEncoding":["image/jpeg"],"lodType":"MeshPyramid","lodModel":"node-switching",)"
       R"("defaultGeometrySchema":{"header":[],"topology":"PerAttributeArray","ordering":["position"],)"
       R"("vertexAttributes":{"position":{"valueType":"Float32","valuesPerElement":3}},)"
       R"("featureAttributeOrder":["id","faceRange"],)"
       R"("featureAttributes":{"id":{"valueType":"UInt64","valuesPerElement":1},)"
       R"("faceRange":{"valueType":"UInt32","valuesPerElement":2}}},)"
       R"("nodesPerIndexPage":64,"index":{"nodeVersion":2,"boundingVolumeType":"obb","nodesPerPage":16,)"
       R"("lodSelectionMetricType":"density-threshold"}})"},
      {"unknown normal frame is a warning and reads unset", R"({"profile": "p", "version": "1.7",
        "normalReferenceFrame": "local"})",
       R"({"profile":"p","version":"1.7"})", 1,
       R"(JSON string "normalReferenceFrame" is not a known value for this enumeration (local))"},
      {"short extent keeps the rest zero", R"({"profile": "p", "version": "1", "extent": [1, 2]})",
       R"({"profile":"p","version":"1","extent":[1,2,0,0]})"},
      {"zFactor 1 is not written", R"({"profile": "p", "version": "1", "zFactor": 1})",
       R"({"profile":"p","version":"1"})"},
      {"long extent", R"({"profile": "p", "version": "1", "extent": [1, 2, 3, 4, 5]})", nullptr, 0,
       R"("JSON array "extent" must be of size "4")"},
      {"no profile", R"({"version": "1.8"})", nullptr, 0, R"(JSON node not found:"profile")"},
      {"no version", R"({"profile": "p"})", nullptr, 0, R"(JSON node not found:"version")"},
      {"zFactor as text", R"({"profile": "p", "version": "1", "zFactor": "2"})", nullptr, 0,
       "Value is not convertible to Double."},
      {"schema without header", R"({"profile": "p", "version": "1", "defaultGeometrySchema": {}})", nullptr, 0,
       R"(JSON node not found:"defaultGeometrySchema.header")"},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Store_desc>(c);
}

// A constructed store writes the constructor's profile, resourcePattern, rootNode and lod values.
// A NaN zFactor is written as null.
TEST(Store_desc, constructed_store_writes_its_constructor_values) {
  Store_desc s;
  s.version = "1.9";
  EXPECT_EQ(test::compact(desc_to_json(s)),
            R"({"profile":"points","version":"1.9","resourcePattern":["3dNodeIndexDocument","Attributes","featureData"],)"
            R"("rootNode":"./nodes/root","lodType":"AutoThinning","lodModel":"node-switching"})");
  s.zFactor = std::nan("");
  EXPECT_NE(test::compact(desc_to_json(s)).find(R"("zFactor":null)"), std::string::npos);
}

// At 0x106 nodePerIndexBlock fills nodesPerPage and boundingVolumeType reads obb. The preset
// metric is left as it was. Writing at 0x106 uses the 1.x keys and writes href as "./nodepages",
// not the href that was read.
TEST(Pcsl_paged_index_desc, keys_follow_the_version) {
  constexpr const char* k_v1 = R"({"nodeVersion": 1, "nodePerIndexBlock": 64, "href": "./elsewhere"})";
  Pcsl_paged_index_desc d;
  d.lodSelectionMetricType = Lod_metric_type::max_screen_threshold;
  ASSERT_TRUE(parse_text(k_v1, d, 0x106).ok);
  EXPECT_EQ(d.nodesPerPage, 64u);
  EXPECT_EQ(d.boundingVolumeType, Bounding_volume_type::obb);
  EXPECT_EQ(d.lodSelectionMetricType, Lod_metric_type::max_screen_threshold) << "1.x has no metric";
  EXPECT_EQ(test::compact(desc_to_json(d, 0x106)),
            R"({"nodeVersion":1,"boundingVolumeType":"obb","nodePerIndexBlock":64,"href":"./nodepages"})");

  Pcsl_paged_index_desc d2;
  // At 0x200 the same text fails because nodesPerPage is required under that version's key.
  const test::Parsed p = parse_text(k_v1, d2, 0x200);
  EXPECT_FALSE(p.ok);
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_NE(p.messages[0].text.find(R"(JSON node not found:"nodesPerPage")"), std::string::npos);

  const Round_trip_case v2 = {"version 2", R"({"nodeVersion": 1, "boundingVolumeType": "mbs", "nodesPerPage": 8,
      "lodSelectionMetricType": "maxScreenThreshold"})",
                              R"({"nodeVersion":1,"boundingVolumeType":"mbs","nodesPerPage":8,)"
                              R"("lodSelectionMetricType":"maxScreenThreshold"})"};
  check_round_trip<Pcsl_paged_index_desc>(v2, 0x200);
}

// The parsed index equals the constructed one, so the store writer leaves the "index" member out
// entirely.
TEST(Pcsl_paged_index_desc, store_writes_the_index_only_when_set) {
  Store_desc s;
  ASSERT_TRUE(parse_text(R"({"profile": "PointCloud", "version": "2.0", "index": {"nodeVersion": 1,
      "boundingVolumeType": "obb", "nodesPerPage": 0}})", s, 0x200).ok);
  EXPECT_EQ(s.index, Pcsl_paged_index_desc{});
  EXPECT_EQ(desc_to_json(s).find("index"), std::string::npos);
}

}  // namespace
}  // namespace quarn::i3s
