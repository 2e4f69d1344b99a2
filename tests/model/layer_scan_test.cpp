/*
 * Tests parse_layer_scan, which takes only the layer type and version from a layer document before
 * the full parse. Building and Voxel layers keep their version at top level, and the other types
 * keep it in store.version. An object with a "layer" member is scanned through it by recursion.
 * Version text packs major into the high byte and minor into the low byte, so "1.7" gives 0x107
 * and "1." gives 0x100. Trailing letters, a third part or a part above 255 give 0. Each failure
 * logs one JSON parsing error with the path and the reason.
 */
#include "model/layer_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "utl/message_ids.h"
#include "utl/messages.h"

namespace quarn::i3s {
namespace {

// Generates a small layer document of each profile, with the version where that profile keeps it.
// The top-level "version" of store-bearing layers is deliberately different so a scan that looks
// in the wrong place is caught.
std::string make_layer_document(std::string_view type, std::string_view version) {
  // Copies to std::string so the parts can be joined with +.
  const std::string t(type);
  const std::string v(version);
  // Building and Voxel get a decoy store version "0.1"; the other types get a decoy top-level
  // "9.9".
  if (type == "Building" || type == "Voxel") {
    return R"({"id": 0, "layerType": ")" + t + R"(", "name": "b", "version": ")" + v +
           R"(", "store": {"version": "0.1"}, "sublayers": []})";
  }
  return R"({"id": 0, "version": "9.9", "layerType": ")" + t + R"(", "store": {"profile": "p", "version": ")" + v +
         R"(", "extent": [0, 0, 1, 1]}, "capabilities": ["View"]})";
}

// version_text and version are checked only when ok is true, and error only when it is false.
struct Scan_case {
  const char* why;
  std::string json;
  bool ok;
  Layer_type type;
  const char* version_text;
  uint32_t version;
  const char* error;
};

// For Building and Voxel the expected version_text stays empty even though the number is read. A
// wrapped Voxel is named, but a wrapped 3DObject yields neither type nor version. When the store
// is missing or malformed, the type read before the failure is still expected.
const Scan_case k_cases[] = {
    {"3DObject", make_layer_document("3DObject", "1.7"), true, Layer_type::object3d, "1.7", 0x107, nullptr},
    {"IntegratedMesh", make_layer_document("IntegratedMesh", "1.8"), true, Layer_type::integrated_mesh, "1.8", 0x108,
     nullptr},
    {"Point", make_layer_document("Point", "1.6"), true, Layer_type::point, "1.6", 0x106, nullptr},
    {"PointCloud", make_layer_document("PointCloud", "2.0"), true, Layer_type::point_cloud, "2.0", 0x200, nullptr},
    {"group through its store", make_layer_document("group", "1.4"), true, Layer_type::group, "1.4", 0x104, nullptr},
    {"Building, its store not looked at", make_layer_document("Building", "1.8"), true, Layer_type::building, "",
     0x108, nullptr},
    {"Voxel", make_layer_document("Voxel", "1.0"), true, Layer_type::voxel, "", 0x100, nullptr},
    {"voxel layer model", R"({"layer": )" + make_layer_document("Voxel", "1.0") + R"(, "style": {}})", true,
     Layer_type::voxel, "", 0x100, nullptr},
    {"model holding a 3DObject stays unnamed", R"({"layer": )" + make_layer_document("3DObject", "1.7") + "}", true,
     Layer_type::not_set, "", 0, nullptr},
    {"no type at all", R"({"store": {"version": "1.7"}})", true, Layer_type::not_set, "", 0, nullptr},
    {"empty version text", make_layer_document("3DObject", ""), true, Layer_type::object3d, "", 0, nullptr},
    {"major only with a point", make_layer_document("3DObject", "1."), true, Layer_type::object3d, "1.", 0x100,
     nullptr},
    {"three numbers", make_layer_document("3DObject", "1.7.1"), true, Layer_type::object3d, "1.7.1", 0, nullptr},
    {"a letter", make_layer_document("Building", "1.8a"), true, Layer_type::building, "", 0, nullptr},
    {"part above 255", make_layer_document("IntegratedMesh", "1.256"), true, Layer_type::integrated_mesh, "1.256", 0,
     nullptr},
    {"unknown type", make_layer_document("Mesh", "1.7"), false, Layer_type::not_set, "", 0,
     R"(JSON string "layerType" is not a known value for this enumeration (Mesh))"},
    {"type not a text", R"({"layerType": 0, "store": {"version": "1.7"}})", false, Layer_type::not_set, "", 0,
     "Value is not convertible to String."},
    {"no store", R"({"layerType": "3DObject", "version": "1.7"})", false, Layer_type::object3d, "", 0,
     R"(JSON node not found:"store")"},
    {"no store version", R"({"layerType": "Point", "store": {"profile": "p"}})", false, Layer_type::point, "", 0,
     R"(JSON node not found:"store.version")"},
    {"store not an object", R"({"layerType": "Point", "store": "1.7"})", false, Layer_type::point, "", 0,
     R"("Object expected: "store")"},
    {"Building without version", R"({"layerType": "Building", "store": {"version": "1.8"}})", false,
     Layer_type::building, "", 0, R"(JSON node not found:"version")"},
    {"model holding a 3DObject without store", R"({"layer": {"layerType": "3DObject"}})", false,
     Layer_type::not_set, "", 0, R"(JSON node not found:"layer.store")"},
    {"not JSON", "{\"layerType\": ", false, Layer_type::not_set, "", 0, "at position"},
};

TEST(Layer_scan, type_and_version_of_every_profile) {
  for (const Scan_case& c : k_cases) {
    SCOPED_TRACE(c.why);
    // The reader is given version 0, so every version must come from the document.
    utl::Json_reader reader(c.json, 0);
    const auto trk = utl::make_log_tracker();
    Layer_scan scan;
    EXPECT_EQ(parse_layer_scan(reader, scan, trk, "layers/0/3dSceneLayer.json"), c.ok);
    // The scan marks the reader used whether it succeeds or fails.
    EXPECT_TRUE(reader.used);
    if (!c.ok) {
      ASSERT_EQ(trk->messages().size(), 1u);
      const utl::Tracker_message& m = trk->messages()[0];
      EXPECT_EQ(m.id, msg::IDS_I3S_JSON_PARSING_ERROR);
      // The first message argument is the path passed to the scan, and the second holds the
      // reason, which must contain the expected fragment.
      EXPECT_EQ(m.arguments.at(0), "layers/0/3dSceneLayer.json");
      EXPECT_NE(m.arguments.at(1).find(c.error), std::string::npos) << m.arguments.at(1);
      EXPECT_EQ(trk->get_status(), utl::k_status_failed);
      continue;
    }
    EXPECT_TRUE(trk->messages().empty());
    EXPECT_EQ(scan.layerType, c.type);
    EXPECT_EQ(scan.version_text, c.version_text);
    EXPECT_EQ(scan.version, c.version);
  }
}

// The nested "layer" is scanned by recursion; the reader's nesting cap bounds it, so the deepest
// document that parses still scans.
TEST(Layer_scan, a_model_nested_as_deep_as_the_reader_allows) {
  // 998 "layer" wrappers around the inner document.
  constexpr int k_depth = 998;
  std::string json;
  for (int i = 0; i < k_depth; ++i) json += R"({"layer": )";
  json += make_layer_document("Voxel", "1.0");
  // One closing brace for each wrapper opened above.
  json += std::string(k_depth, '}');
  utl::Json_reader reader(json, 0);
  Layer_scan scan;
  ASSERT_TRUE(parse_layer_scan(reader, scan, nullptr, "doc"));
  EXPECT_EQ(scan.layerType, Layer_type::voxel);
  EXPECT_EQ(scan.version, 0x100u);
}

TEST(Layer_scan, the_same_reader_reads_the_document_again_after_a_rewind) {
  utl::Json_reader reader(make_layer_document("Point", "1.7"), 0);
  Layer_scan first, second;
  ASSERT_TRUE(parse_layer_scan(reader, first, nullptr, "doc"));
  // rewind resets the reader, so the second scan starts from the top of the document and must
  // produce an equal result.
  reader.rewind();
  ASSERT_TRUE(parse_layer_scan(reader, second, nullptr, "doc"));
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace quarn::i3s
