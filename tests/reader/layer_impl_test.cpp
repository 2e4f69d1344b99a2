/*
 * Tests how a layer document is read into a Layer_impl, and what the loaded layer then answers. A
 * test builds a document with the object_document and paged_document helpers and loads it through
 * make_layer with a fresh Reading. It then checks either the message the tracker recorded or the
 * layer's answers: node page paths and indices, statistics paths, attribute types, geometry buffer
 * choice, texture choice and distance. Each Reading is used for one load, except in the distance
 * test, because a tracker that has recorded an error makes every later load fail.
 */
#include "reader/layer_impl.h"

#include <gtest/gtest.h>

#include "model/image_format.h"
#include "reader/node_legacy_impl.h"
#include "reader/node_page_17_impl.h"
#include "reader/reader_test_support.h"
#include "reader/stats_resource_impl.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using test::make_layer;
using test::object_document;
using test::Reading;

// A single Draco-compressed geometry buffer, appended to paged documents so that they carry a
// geometry definition.
const std::string k_draco_definitions =
    R"(, "geometryDefinitions": [{"geometryBuffers": [{"compressedAttributes": {"encoding": "draco",
         "attributes": ["position", "normal", "uv0", "color", "feature-index"]}}]}])";

// Builds a 1.7 document whose nodePages block has the given nodesPerPage text, spliced in unquoted
// so that numbers such as "0" reach the reader as JSON numbers; extra is appended after the Draco
// definitions.
std::string paged_document(const std::string& nodes_per_page, const std::string& extra = "") {
  return object_document("1.7", "",
                         R"(, "nodePages": {"nodesPerPage": )" + nodes_per_page +
                             R"(, "lodSelectionMetricType": "maxScreenThresholdSQ"})" + k_draco_definitions + extra);
}

// Downcasts to reach the implementation's getters; the result is null when make_layer returned
// null or another type, so callers assert on it before use.
std::shared_ptr<Layer_impl> as_impl(const std::shared_ptr<Layer_resource>& r) {
  return std::dynamic_pointer_cast<Layer_impl>(r);
}

// One loading case: the JSON text, whether a layer is expected, and the message id with its exact
// argument list that the tracker must hold.
struct Message_case {
  const char* why;
  std::string json;
  bool loads;
  int32_t id;
  std::vector<std::string> args;
};

// Every document-loading message of the factory and the simple reader, on one small document.
TEST(Layer_loading, posts_each_document_message) {
  using namespace msg;
  // Cases with loads true post only warnings, so the tracker stays ok; cases with loads false must
  // also leave the tracker in error, checked at the end of the loop.
  const std::vector<Message_case> cases = {
      {"truncated JSON names the root path", R"({"id": 1, "layerType": )", false, IDS_I3S_JSON_PARSING_ERROR, {}},
      {"no version", object_document(""), false, IDS_I3S_MISSING_VERSION, {}},
      {"no type and no version: the version is checked first", R"({"id": 1})", false, IDS_I3S_MISSING_VERSION, {}},
      {"type above Voxel", object_document("1.6", "", "", "group"), false, IDS_SLL_FAILED, {}},
      {"version below range", object_document("1.3"), false, IDS_I3S_UNSUPPORTED_VERSION, {"1.3", "1.4", "3.0"}},
      {"mesh version above range", object_document("2.0", "", "", "IntegratedMesh"), false,
       IDS_I3S_UNSUPPORTED_VERSION, {"2.0", "1.4", "2.0"}},
      {"root node elsewhere", object_document("1.6", R"(, "rootNode": "./nodes/0")"), true,
       IDS_I3S_PATH_COMPATIBILITY_WARNING, {"layer.store.rootNode", "./nodes/0", "./nodes/root"}},
      {"extent upside down", object_document("1.6", R"(, "extent": [2.5, 0, 1, 1])"), true, IDS_I3S_INVALID_EXTENT,
       {"[2.5, 0, 1, 1]"}},
      {"extent numbers keep six significant digits",
       object_document("1.6", R"(, "extent": [1234567.5, 0.125, 1, 1])"), true, IDS_I3S_INVALID_EXTENT,
       {"[1.23457e+06, 0.125, 1, 1]"}},
      {"empty name", object_document("1.6", "", R"(, "name": "")"), true,
       IDS_I3S_MISSING_PROPERTY_COMPATIBILITY_WARNING, {"layer.name"}},
      {"vertex frame on a geographic layer",
       object_document("1.6", R"(, "normalReferenceFrame": "vertex-reference-frame")",
                       R"(, "spatialReference": {"wkid": 4326})"),
       true, IDS_I3S_COORDINATE_SYSTEM_COMPATIBILITY_WARNING, {"vertex-reference-frame", "geographic", "east-north-up"}},
  };
  // Each case gets its own Reading, so a message found by find can only come from that case's
  // document.
  for (const Message_case& c : cases) {
    SCOPED_TRACE(c.why);
    Reading r;
    auto layer = make_layer(r, c.json);
    EXPECT_EQ(layer != nullptr, c.loads);
    const utl::Tracker_message* m = r.find(c.id);
    ASSERT_NE(m, nullptr);
    // For a parse error only the first argument is compared: an empty path names the document
    // root, and any further arguments are left unchecked.
    if (c.id == msg::IDS_I3S_JSON_PARSING_ERROR) {
      EXPECT_EQ(m->arguments.at(0), "");
    } else {
      EXPECT_EQ(m->arguments, c.args);
    }
    // Whether the layer loaded and whether the tracker is still ok must agree: warnings keep it
    // ok, refusals do not.
    EXPECT_EQ(r.tracker->is_ok(), c.loads);
  }
}

// Version 1.6 is below the paged format, so its nodePages block is not honoured: one node per
// page, no root index (-1), and rootIndex 5 is ignored.
TEST(Layer_loading, completes_a_legacy_document) {
  Reading r;
  // A 1.6 document with node pages is still read one node document at a time.
  auto layer = as_impl(make_layer(r, object_document("1.6", "", R"(, "name": "", "nodePages": {"nodesPerPage": 64,
      "lodSelectionMetricType": "maxScreenThresholdSQ", "rootIndex": 5})")));
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->get_nodes_per_page(), 1u);
  EXPECT_EQ(layer->get_root_index(), -1);
  EXPECT_EQ(layer->get_lod_selection_metric_type(), Lod_metric_type::max_screen_threshold_sq);
  // The empty name is replaced by a generated one rather than kept empty.
  EXPECT_EQ(layer->get_properties().name, "layer_3");
  EXPECT_EQ(layer->get_properties().normal_reference_frame, Normal_reference_frame::vertex_reference_frame);
  // The version is packed as major in the high byte and minor in the low byte: 1.6 gives 0x106.
  EXPECT_EQ(layer->get_version(), 0x106u);
}

// With nodesPerPage 1 the layer is still paged: node "5" lives alone on page 5 at index 0, and the
// root is index 0 rather than the legacy -1.
TEST(Layer_loading, one_node_per_page_is_still_paged) {
  Reading r;
  auto layer = as_impl(make_layer(r, paged_document("1")));
  // The message count is printed on failure to tell an empty tracker from one that refused the
  // document.
  ASSERT_TRUE(layer) << r.tracker->messages().size();
  EXPECT_FALSE(layer->has_legacy_nodes());
  EXPECT_EQ(layer->get_root_index(), 0);
  int32_t index = -1;
  auto page = layer->get_node_page("5", index);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_path(), "nodepages/5");
  EXPECT_EQ(index, 0);
}

// Zero nodes per page would make every page-number division meaningless, so the document is
// refused and the message names the JSON path.
TEST(Layer_loading, refuses_pages_without_nodes) {
  Reading r;
  EXPECT_FALSE(make_layer(r, paged_document("0")));
  const utl::Tracker_message* m = r.find(msg::IDS_I3S_EXPECTS);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->arguments.at(0), "layer.nodePages.nodesPerPage");
}

// An error already logged on the tracker is enough: a valid 1.6 document then fails too.
TEST(Layer_loading, a_failed_run_fails_every_later_load) {
  Reading r;
  r.tracker->log(utl::k_level_error, msg::IDS_SLL_DEBUG_MSG, 0, nullptr);
  EXPECT_FALSE(make_layer(r, object_document("1.6")));
}

// One lookup case: the source kind (files or an HTTP service), the node id asked for, and the page
// path and in-page index expected.
struct Page_case {
  const char* why;
  std::string json;
  int32_t source;
  std::string id;
  std::string path;
  int32_t index;
};

// A 1.6 point cloud whose index block pages nodes 64 at a time, the case where pages are named
// differently from object layers.
const std::string k_point_cloud_16 = R"({"id": 0, "layerType": "PointCloud", "name": "pc", "capabilities": ["View"],
    "store": {"profile": "PointCloud", "version": "1.6", "extent": [0, 0, 1, 1],
      "defaultGeometrySchema": {"geometryType": "points", "header": [], "topology": "PerAttributeArray",
        "ordering": ["position"], "vertexAttributes": {"position": {"valueType": "Int32", "valuesPerElement": 3}}},
      "index": {"nodeVersion": 1, "nodePerIndexBlock": 64, "href": "./nodepages"}}})";

TEST(Layer_paths, node_pages_and_documents) {
  const std::string& pc16 = k_point_cloud_16;
  // Worked numbers: node 130 with 64 nodes per page is on page 130 / 64 = 2 at index 130 % 64 = 2;
  // the 1.6 point cloud names that page by its first node, 2 * 64 = 128. Legacy ids keep index 0
  // and map to a node document path, which over a service is prefixed with layers/0 and has no
  // 3dNodeIndexDocument suffix.
  const Page_case cases[] = {
      {"legacy root", object_document("1.6"), k_source_files, "root", "nodes/root/3dNodeIndexDocument", 0},
      {"legacy relative id", object_document("1.6"), k_source_files, "./nodes/12", "nodes/12/3dNodeIndexDocument", 0},
      {"legacy over a service", object_document("1.6"), k_source_http, "root", "layers/0/nodes/root", 0},
      {"legacy relative id over a service", object_document("1.6"), k_source_http, "./nodes/12", "layers/0/nodes/12", 0},
      {"paged", paged_document("64"), k_source_files, "130", "nodepages/2", 2},
      {"point cloud 1.6 pages are named by their first node", pc16, k_source_files, "130", "nodepages/128", 2},
  };
  for (const Page_case& c : cases) {
    SCOPED_TRACE(c.why);
    Reading r;
    auto layer = as_impl(make_layer(r, c.json, c.source));
    // On failure the last tracker message, if any, is printed to show why the layer was refused.
    ASSERT_TRUE(layer) << (r.tracker->messages().empty() ? "" : r.tracker->messages().back().text);
    int32_t index = -1;
    auto page = layer->get_node_page(c.id, index);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->get_path(), c.path);
    EXPECT_EQ(index, c.index);
    // The page's uid must be derived from the layer's uid and the same path, so equal paths in one
    // layer give equal uids.
    EXPECT_EQ(page->get_uid(), make_resource_uid(layer->get_uid(), c.path));
  }
}

// A page whose node claims childCount children must be refused before any list of that size is
// built: 2^24 = 16777216 still loads, one more fails, and 4000000000 does not fit in an int32 at
// all.
TEST(Point_cloud_pages, child_runs_are_bounded_before_they_are_expanded) {
  const auto page_text = [](const char* child_count) {
    return std::string(R"({"nodes": [{"resourceId": 0, "obb": {"center": [0, 0, 0], "halfSize": [1, 1, 1],
        "quaternion": [0, 0, 0, 1]}, "firstChild": 1, "childCount": )") +
           child_count + R"(, "pointCount": 10, "effectiveArea": 1}], "actualCount": 1})";
  };
  struct Case {
    const char* child_count;
    bool loads;
  } const cases[] = {{"4", true}, {"16777216", true}, {"16777217", false}, {"4000000000", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child_count);
    Reading r;
    auto layer = as_impl(make_layer(r, k_point_cloud_16));
    ASSERT_TRUE(layer);
    int32_t index = -1;
    auto page = layer->get_node_page("0", index);
    ASSERT_TRUE(page);
    // The page is loaded from text directly, so only the child count differs between cases.
    auto loaded = page->load(page_text(c.child_count));
    EXPECT_EQ(loaded != nullptr, c.loads);
    // A refused page reports a JSON parsing error rather than failing silently.
    if (!c.loads) {
      EXPECT_TRUE(r.find(msg::IDS_I3S_JSON_PARSING_ERROR));
    }
  }
}

// Statistics paths are normalised: "./statistics/f_0" loses its "./" and gains "/0", while
// "statistics/f_1/0" is kept as written.
TEST(Layer_paths, statistics_documents) {
  Reading r;
  const std::string attributes = R"(, "attributeStorageInfo": [
      {"key": "f_0", "name": "height", "header": [{"property": "count", "valueType": "UInt32"}],
       "ordering": ["attributeValues"], "attributeValues": {"valueType": "Float64", "valuesPerElement": 1}},
      {"key": "f_1", "name": "kind", "header": [{"property": "count", "valueType": "UInt32"}],
       "ordering": ["attributeValues"], "attributeValues": {"valueType": "Int32", "valuesPerElement": 1}}],
    "statisticsInfo": [{"key": "f_0", "name": "height", "href": "./statistics/f_0"},
                       {"key": "f_1", "name": "kind", "href": "statistics/f_1/0"}])";
  auto layer = as_impl(make_layer(r, object_document("1.6", "", attributes)));
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->get_statistics(0)->get_path(), "statistics/f_0/0");
  EXPECT_EQ(layer->get_statistics(1)->get_path(), "statistics/f_1/0");
  // Two entries exist, so index 2 and negative index -1 both give null rather than throwing.
  EXPECT_FALSE(layer->get_statistics(2));
  EXPECT_FALSE(layer->get_statistics(-1));
}

// OBJECTID's type comes from the field type together with UInt64 object ids (oid64), and the alias
// comes from fields. The embedded-elevation entry is read as one float32 per element even though
// its storage says Int8 with three values.
TEST(Layer_attributes, definitions_take_their_type_from_storage_and_fields) {
  Reading r;
  const std::string attributes = R"(, "fields": [{"name": "OBJECTID", "type": "esriFieldTypeOID", "alias": "Id"},
                   {"name": "label", "type": "esriFieldTypeString", "alias": "Label"}],
    "attributeStorageInfo": [
      {"key": "f_0", "name": "OBJECTID", "header": [{"property": "count", "valueType": "UInt32"}],
       "ordering": ["ObjectIds"], "objectIds": {"valueType": "UInt64", "valuesPerElement": 1}},
      {"key": "f_1", "name": "label", "header": [{"property": "count", "valueType": "UInt32"},
         {"property": "attributeValuesByteCount", "valueType": "UInt32"}],
       "ordering": ["attributeByteCounts", "attributeValues"],
       "attributeByteCounts": {"valueType": "UInt32", "valuesPerElement": 1},
       "attributeValues": {"valueType": "String", "valuesPerElement": 1, "encoding": "UTF-8"}},
      {"key": "f_2", "name": "z", "encoding": "embedded-elevation",
       "attributeValues": {"valueType": "Int8", "valuesPerElement": 3}}],
    "statisticsInfo": [{"key": "f_1", "name": "label", "href": "statistics/f_1/0"},
                       {"key": "f_2", "name": "z", "href": "statistics/f_2/0"}])";
  auto layer = as_impl(make_layer(r, object_document("1.6", "", attributes)));
  ASSERT_TRUE(layer);
  const auto& defs = layer->get_attribute_definitions();
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[0].value_type, Value_type::oid64);
  EXPECT_EQ(defs[0].alias, "Id");
  EXPECT_EQ(defs[1].value_type, Value_type::string);
  EXPECT_EQ(defs[2].value_type, Value_type::float32);
  EXPECT_EQ(defs[2].values_per_element, 1);
  // Three definitions, so index 3 is out of range and gives null.
  EXPECT_FALSE(layer->get_attribute_definition(3));
  EXPECT_EQ(layer->get_attribute_definition(1)->key, "f_1");
}

TEST(Layer_geometry, chooses_the_buffer_the_context_can_decode) {
  // Buffer 0 is the plain one with offset 8 and per-feature ids and face ranges; buffer 1 is Draco
  // with only position and uv0.
  const std::string definitions = R"(, "geometryDefinitions": [{"geometryBuffers": [
      {"offset": 8, "position": {"type": "Float32", "component": 3}, "normal": {"type": "Float32", "component": 3},
       "uv0": {"type": "Float32", "component": 2}, "color": {"type": "UInt8", "component": 4},
       "featureId": {"type": "UInt64", "component": 1, "binding": "per-feature"},
       "faceRange": {"type": "UInt32", "component": 2, "binding": "per-feature"}},
      {"compressedAttributes": {"encoding": "draco", "attributes": ["position", "uv0"]}}]}])";
  const std::string json = object_document("1.7", "", R"(, "nodePages": {"nodesPerPage": 64,
      "lodSelectionMetricType": "maxScreenThresholdSQ"})" + definitions);
  Reading with_draco;
  auto layer = as_impl(make_layer(with_draco, json));
  ASSERT_TRUE(layer);
  Geometry_buffer_choice c;
  // The first argument is the geometry definition index, the second the decoders allowed: with 5
  // the Draco buffer 1 is picked and only its two attributes are reported; with 1 the plain buffer
  // 0 is picked.
  ASSERT_TRUE(layer->select_geometry_buffer(0, 5, c));
  EXPECT_EQ(c, (Geometry_buffer_choice{k_decode_draco, 1, k_attr_position | k_attr_uv0}));
  ASSERT_TRUE(layer->select_geometry_buffer(0, 1, c));
  // The plain buffer's mask lists its attributes as bits; 1, 2, 4 and 128 are position, normal,
  // uv0 and feature-index by the bits_to_text test below.
  EXPECT_EQ(c, (Geometry_buffer_choice{k_decode_legacy, 0, 1 | 2 | 4 | 32 | 128}));
  // There is one definition, so index 1 and -1 are both refused.
  EXPECT_FALSE(layer->select_geometry_buffer(1, 5, c));
  EXPECT_FALSE(layer->select_geometry_buffer(-1, 5, c));

  // Even with 5 allowed, this context leads the choice back to the plain buffer.
  Reading without_draco(4, 2);
  auto plain = as_impl(make_layer(without_draco, json));
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->select_geometry_buffer(0, 5, c));
  EXPECT_EQ(c.kind, k_decode_legacy);
}

TEST(Layer_textures, picks_the_best_readable_format) {
  // One texture set with a JPEG and a DDS form, and three materials of which only the first has a
  // base colour texture.
  const std::string textures = R"(, "nodePages": {"nodesPerPage": 64, "lodSelectionMetricType": "maxScreenThresholdSQ"},
      "textureSetDefinitions": [{"formats": [{"name": "0", "format": "jpg"}, {"name": "0_0_1", "format": "dds"}]}],
      "materialDefinitions": [{"pbrMetallicRoughness": {"baseColorTexture": {"textureSetDefinitionId": 0}}},
                              {}, {}])" + k_draco_definitions;
  const std::string json = object_document("1.7", "", textures);
  // A reader able to read DDS picks the DDS form when both are allowed.
  Reading dds_reader(k_image_dds);
  auto layer = as_impl(make_layer(dds_reader, json));
  ASSERT_TRUE(layer);
  Texture_info info;
  ASSERT_TRUE(layer->get_texture_info(Texture_role::base_color, 0, k_image_jpg | k_image_dds, nullptr, info));
  EXPECT_EQ(info.name, "0_0_1");
  EXPECT_EQ(info.texture.format, k_image_dds);
  // No texture for the unused role, and material 3 does not exist (three materials, 0 to 2).
  EXPECT_FALSE(layer->get_texture_info(Texture_role::unused, 0, k_image_jpg | k_image_dds, nullptr, info));
  EXPECT_FALSE(layer->get_texture_info(Texture_role::base_color, 3, k_image_jpg, nullptr, info));
  // An opaque material: DXT1 blocks take a sixth of the raw pixels.
  EXPECT_FLOAT_EQ(layer->get_texture_scale(), 1.0f / 6.0f);

  // This reader cannot read DDS, so the JPEG form named "0" is chosen instead.
  Reading jpg_reader(0);
  auto jpg_layer = as_impl(make_layer(jpg_reader, json));
  ASSERT_TRUE(jpg_layer);
  ASSERT_TRUE(jpg_layer->get_texture_info(Texture_role::base_color, 0, k_image_jpg | k_image_dds, nullptr, info));
  EXPECT_EQ(info.name, "0");

  // Material 5 is out of range; the message names the page path and the property, then the bad id
  // and the highest valid id, 2.
  EXPECT_FALSE(layer->check_material_definitions(5, 0, "nodepages/0"));
  const utl::Tracker_message* m = dds_reader.find(msg::IDS_I3S_OUT_OF_RANGE_ID);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->arguments, (std::vector<std::string>{"(nodepages/0) material.definition", "5", "2"}));
  // Material 0 passes, but because its definitions give no texel count estimate a warning is still
  // posted.
  EXPECT_TRUE(layer->check_material_definitions(0, 0, "nodepages/0"));
  EXPECT_NE(dds_reader.find(msg::IDS_I3S_MISSING_TEXEL_COUNT_ESTIMATE), nullptr);
}

// In a legacy shared resource the href list of one image pairs with the encoding list by position,
// so the DDS encoding maps to the second href.
TEST(Layer_textures, legacy_images_must_match_their_encodings) {
  Reading r(k_image_dds);
  auto layer = as_impl(make_layer(r, object_document("1.6")));
  ASSERT_TRUE(layer);
  Legacy_shared_desc shared;
  shared.texture.encoding = {Image_mime_type::jpeg, Image_mime_type::dds};
  shared.texture.images.resize(1);
  shared.texture.images[0].href = {"../textures/0_0", "../textures/0_0_1"};
  shared.texture.channels = Texture_channels::rgba;
  Texture_info info;
  ASSERT_TRUE(layer->get_texture_info(Texture_role::base_color, -1, k_image_jpg | k_image_dds, &shared, info));
  EXPECT_EQ(info.legacy_href, "../textures/0_0_1");
  // With RGBA channels the alpha mode comes out as blend.
  EXPECT_EQ(info.alpha_mode, static_cast<int32_t>(Alpha_mode::blend));
  // One href for two encodings, or two images: which href goes with which format is unknown.
  shared.texture.images[0].href.pop_back();
  EXPECT_FALSE(layer->get_texture_info(Texture_role::base_color, -1, k_image_jpg | k_image_dds, &shared, info));
  shared.texture.images[0].href.push_back("x");
  shared.texture.images.push_back(shared.texture.images[0]);
  // Pushing a copy of the image makes two images, which again leaves the href-to-format pairing
  // undecided.
  EXPECT_FALSE(layer->get_texture_info(Texture_role::base_color, -1, k_image_jpg | k_image_dds, &shared, info));
}

// Only WGS84 (wkid 4326) turns degrees into metres: one degree of longitude at the equator is
// 111319.49... m. The other geographic system (wkid 4490) returns the raw coordinate difference,
// 1.0, yet still counts as geographic.
TEST(Layer_geometry, distance_counts_degrees_only_in_wgs84) {
  Reading r;
  auto wgs84 = as_impl(make_layer(r, object_document("1.6", "", R"(, "spatialReference": {"wkid": 4326})")));
  auto cgcs = as_impl(make_layer(r, object_document("1.6", "", R"(, "spatialReference": {"wkid": 4490})")));
  ASSERT_TRUE(wgs84 && cgcs);
  EXPECT_DOUBLE_EQ(wgs84->distance({0, 0, 0}, {1, 0, 0}), 111319.49079327357);
  EXPECT_DOUBLE_EQ(cgcs->distance({0, 0, 0}, {1, 0, 0}), 1.0);
  EXPECT_TRUE(cgcs->is_geographic());
}

// Names are joined with ", " in bit order; bit 8 contributes an empty name, which leaves the
// trailing ", " after "normal".
TEST(Layer_attributes, bits_to_text) {
  EXPECT_EQ(attribute_bits_to_text(0), "");
  EXPECT_EQ(attribute_bits_to_text(1 | 4 | 128), "position, uv0, feature-index");
  EXPECT_EQ(attribute_bits_to_text(1 | 8 | 2), "position, normal, ");
}

}  // namespace
}  // namespace quarn::i3s
