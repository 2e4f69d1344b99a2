// Paged and legacy nodes on small documents: page arithmetic, checks of document indices, bounding
// volumes, level-of-detail conversion, materials and counts, and the messages they post.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "reader/geometry_buffer_impl.h"
#include "reader/layer_impl.h"
#include "reader/node_content.h"
#include "reader/node_legacy_impl.h"
#include "reader/node_page_17_impl.h"
#include "reader/reader_test_support.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using test::make_layer;
using test::object_document;
using test::Reading;

// The one oriented box that every paged node and most legacy nodes use: centre (10, 20, 30), half
// sizes (1, 2, 3) and the identity quaternion. The checks below look for 20 as the centre's y and
// 3 as the half size in z.
const std::string k_box = R"({"center": [10, 20, 30], "halfSize": [1, 2, 3], "quaternion": [0, 0, 0, 1]})";

// Builds the layer through make_layer and casts it to Layer_impl. A null result fails the
// expectation with the text of the latest tracker message, or with an empty text when none was
// posted, and is handed back so that the caller's ASSERT stops the test.
std::shared_ptr<Layer_impl> load_layer(Reading& r, const std::string& json) {
  auto layer = std::dynamic_pointer_cast<Layer_impl>(make_layer(r, json));
  EXPECT_TRUE(layer) << (r.tracker->messages().empty() ? "" : r.tracker->messages().back().text);
  return layer;
}

// A 1.7 3DObject layer with three materials (the first textured, blend, with jpg and dds), one
// geometry definition and `nodes_per_page` nodes per page.
std::string paged_layer(int nodes_per_page = 4, const std::string& version = "1.7",
                        const std::string& type = "3DObject") {
  // The extra text is spliced after the base document's own fields. Material 0 names texture set 0
  // for base colour and normal, and materials 1 and 2 carry cutoffs 7 and -1, outside [0, 1]. With
  // three materials the highest material definition is 2, and with one geometry definition the
  // highest geometry definition is 0; these are the numbers the out-of-range messages report.
  return object_document(version, "", R"(, "nodePages": {"nodesPerPage": )" + std::to_string(nodes_per_page) +
                                          R"(, "lodSelectionMetricType": "maxScreenThresholdSQ"},
      "materialDefinitions": [
        {"alphaMode": "blend", "alphaCutoff": 0.5, "doubleSided": true, "cullFace": "back",
         "emissiveFactor": [0.5, 0, 0], "normalTexture": {"textureSetDefinitionId": 0, "factor": 0.75},
         "pbrMetallicRoughness": {"baseColorFactor": [1, 0.5, 0.25, 1], "baseColorTexture": {"textureSetDefinitionId": 0},
                                  "metallicFactor": 0.25, "roughnessFactor": 0.5}},
        {"alphaCutoff": 7}, {"alphaCutoff": -1}],
      "textureSetDefinitions": [{"formats": [{"name": "0", "format": "jpg"}, {"name": "0_0_1", "format": "dds"}]}],
      "geometryDefinitions": [{"geometryBuffers": [{"compressedAttributes": {"encoding": "draco",
          "attributes": ["position", "uv0"]}}]}])",
                         type);
}

// Builds one paged node at `index` with lodThreshold 500 and k_box. The default mesh names
// material 0 and geometry 0, both at resource 7, with a texel hint of 1000, 12 vertices and 2
// features. An empty `mesh` leaves the node bare, and `children` is a comma-separated list of node
// indices written into the children array as given.
std::string node_json(uint32_t index, const std::string& children = "", const std::string& mesh =
                                                                             R"("mesh": {"material": {"definition": 0, "resource": 7, "texelCountHint": 1000},
               "geometry": {"definition": 0, "resource": 7, "vertexCount": 12, "featureCount": 2}})") {
  std::string s = R"({"index": )" + std::to_string(index) + R"(, "lodThreshold": 500, "obb": )" + k_box;
  if (!mesh.empty()) s += ", " + mesh;
  if (!children.empty()) s += R"(, "children": [)" + children + "]";
  return s + "}";
}

// Joins the node texts with commas into the page's nodes array. `first` keeps a comma off the
// front, so one node gives {"nodes": [n]} and no nodes give an empty array.
std::string page_json(std::initializer_list<std::string> nodes) {
  std::string s = R"({"nodes": [)";
  bool first = true;
  for (const std::string& n : nodes) {
    s += (first ? "" : ",") + n;
    first = false;
  }
  return s + "]}";
}

// Makes page `number` of the layer and loads the text into it. A page whose load refuses the text
// is dropped and null is returned, which is how the checks see whether a page loads.
std::shared_ptr<Node_page_17_impl> page_of(const std::shared_ptr<Layer_impl>& layer, uint32_t number,
                                           const std::string& text) {
  auto page = Node_page_17_impl::make(number, layer);
  if (!page->load(text)) return nullptr;
  return page;
}

TEST(Paged_nodes, children_find_their_page_and_place) {
  Reading r;
  auto layer = load_layer(r, paged_layer(4));
  // With four nodes per page, page 1 holds nodes 4 to 7, so place 0 is node 4.
  auto page = page_of(layer, 1, page_json({node_json(4, "5, 9"), node_json(5), node_json(6), node_json(7)}));
  ASSERT_TRUE(page);
  auto node = page->get_node(0, nullptr);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->get_id(), "4");
  std::vector<std::string> ids;
  node->get_child_ids(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"5", "9"}));
  int32_t at = -1;
  // A child on the node's own page is that page, already loaded.
  auto own = node->get_child(0, at);
  EXPECT_EQ(own.get(), static_cast<Node_page_resource*>(page.get()));
  // Child 5 is on page 5 / 4 = 1, at place 5 % 4 = 1.
  EXPECT_EQ(at, 1);
  // Child 9 is on page 9 / 4 = 2, at place 9 % 4 = 1.
  auto other = node->get_child(1, at);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->get_path(), "nodepages/2");
  EXPECT_EQ(at, 1);
  // Child positions past the node's two children, or below zero, give null.
  EXPECT_FALSE(node->get_child(2, at));
  EXPECT_FALSE(node->get_child(-1, at));
  // A page of four holds places 0 to 3 only.
  EXPECT_FALSE(page->get_node(4, nullptr));
  EXPECT_FALSE(page->get_node(-1, nullptr));
}

TEST(Paged_nodes, point_cloud_pages_of_16_are_named_by_their_first_node) {
  const std::string pc = R"({"id": 0, "layerType": "PointCloud", "name": "pc", "capabilities": ["View"], "store": {"profile": "PointCloud",
      "version": "VERSION", "extent": [0, 0, 1, 1], "defaultGeometrySchema": {"geometryType": "points", "header": [],
      "topology": "PerAttributeArray", "ordering": ["position"],
      "vertexAttributes": {"position": {"valueType": "TYPE", "valuesPerElement": 3}}},
      "index": {"nodeVersion": 1, "nodesPerPage": 64, "nodePerIndexBlock": 64, "href": "./nodepages",
                "lodSelectionMetricType": "density-threshold"}}})";
  const std::string node = R"({"resourceId": 0, "obb": )" + k_box +
                           R"(, "firstChild": 129, "childCount": 2, "pointCount": 5, "vertexCount": 5,
                              "effectiveArea": 1, "lodThreshold": 1})";
  // Node 130 lies on page 130 / 64 = 2, 130 - 128 places in. The 1.6 document names that page by
  // its first node, 2 x 64 = 128, while 2.0 names it by its number.
  struct Case {
    const char* version;
    const char* type;
    const char* child_page;
  } const cases[] = {{"1.6", "Int32", "nodepages/128"}, {"2.0", "Float64", "nodepages/2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Reading r;
    std::string json = pc;
    // The placeholders are replaced by length, 7 characters for "VERSION" and 4 for "TYPE", so
    // each replace swaps the placeholder alone.
    json.replace(json.find("VERSION"), 7, c.version);
    json.replace(json.find("TYPE"), 4, c.type);
    auto layer = load_layer(r, json);
    ASSERT_TRUE(layer);
    auto page = page_of(layer, 0, R"({"nodes": [)" + node + R"(], "actualCount": 1})");
    ASSERT_TRUE(page);
    auto root = page->get_node(0, nullptr);
    int32_t at = -1;
    auto child = root->get_child(1, at);  // 130: page 2, place 2
    ASSERT_TRUE(child);
    EXPECT_EQ(child->get_path(), c.child_page);
    EXPECT_EQ(at, 2);
    double lod = 0;
    Lod_metric_type metric{};
    // With no wanted metric, the density threshold comes back as the layer declares it.
    EXPECT_TRUE(root->get_lod_threshold(lod, metric, Lod_metric_type::not_set));
    EXPECT_EQ(metric, Lod_metric_type::density_threshold);
  }
}

// Indices a document gives are checked before they are used: the page refuses nodes that are not
// at their own index, a node naming definitions the layer lacks is refused with 7001.
TEST(Paged_nodes, document_indices_are_checked) {
  // page_loads says whether page_of hands back a page; args holds the posted message's arguments
  // in order.
  struct Case {
    const char* why;
    std::string page;
    bool page_loads;
    int32_t id;  // of the one message; 0 for none
    std::vector<std::string> args;
  };
  // The layer has one geometry definition and three materials, so definitions 1 and 5 lie outside
  // them. no_hint names textured material 0 without a texelCountHint.
  const std::string geometry_2 = R"("mesh": {"geometry": {"definition": 1, "resource": 0, "vertexCount": 3}})";
  const std::string material_5 = R"("mesh": {"material": {"definition": 5}})";
  const std::string no_hint = R"("mesh": {"material": {"definition": 0, "resource": 4}})";
  // A node at the wrong place, or a page holding more than nodesPerPage, makes the whole page
  // refuse with a parsing error naming the page and the reason. An out-of-range definition posts
  // the field, the given index and the highest allowed index.
  const Case cases[] = {
      {"sound", page_json({node_json(4), node_json(5)}), true, 0, {}},
      {"an index other than its place", page_json({node_json(4), node_json(9)}), false,
       msg::IDS_I3S_JSON_PARSING_ERROR, {"nodepages/1", "node 1 has index 9, expected 5"}},
      {"more nodes than a page holds",
       page_json({node_json(4), node_json(5), node_json(6), node_json(7), node_json(8)}), false,
       msg::IDS_I3S_JSON_PARSING_ERROR, {"nodepages/1", "the page holds 5 nodes, more than nodesPerPage 4"}},
      {"geometry definition out of range", page_json({node_json(4, "", geometry_2)}), true,
       msg::IDS_I3S_OUT_OF_RANGE_ID, {"(nodepages/1) geometry.definition", "1", "0"}},
      {"material definition out of range", page_json({node_json(4, "", material_5)}), true,
       msg::IDS_I3S_OUT_OF_RANGE_ID, {"(nodepages/1) material.definition", "5", "2"}},
      {"textured material without texel count hint", page_json({node_json(4, "", no_hint)}), true,
       msg::IDS_I3S_MISSING_TEXEL_COUNT_ESTIMATE, {"nodepages/1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Reading r;
    auto layer = load_layer(r, paged_layer(4));
    // Messages are counted from here so that those posted while loading the layer are not compared
    // with the page's.
    const size_t before = r.tracker->messages().size();
    auto page = page_of(layer, 1, c.page);
    ASSERT_EQ(page != nullptr, c.page_loads);
    const bool node = page && page->get_node(0, nullptr) != nullptr;
    const auto& messages = r.tracker->messages();
    if (c.id == 0) {
      EXPECT_TRUE(node);
      EXPECT_EQ(messages.size(), before);
      continue;
    }
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back().id, c.id);
    EXPECT_EQ(messages.back().arguments, c.args);
    // A page with an out-of-range definition still loads but gives no node at place 0. Of the
    // message cases, only the missing texel hint leaves the node usable.
    EXPECT_EQ(node, c.id == msg::IDS_I3S_MISSING_TEXEL_COUNT_ESTIMATE);
  }
}

TEST(Paged_nodes, material_counts_and_level_of_detail) {
  Reading r(k_image_dds);
  auto layer = load_layer(r, paged_layer(4));
  const std::string cutoff_7 = R"("mesh": {"material": {"definition": 1}})";
  const std::string cutoff_minus = R"("mesh": {"material": {"definition": 2}})";
  auto page = page_of(layer, 0, page_json({node_json(0), node_json(1, "", cutoff_7), node_json(2, "", cutoff_minus)}));
  ASSERT_TRUE(page);
  auto node = page->get_node(0, nullptr);
  Material_content m;
  ASSERT_TRUE(node->get_material(m, 0));
  EXPECT_EQ(m.alpha_mode, Alpha_mode::blend);
  // The document's cutoff 0.5 is held on a 0 .. 255 scale, where it lands on 128.
  EXPECT_EQ(m.alpha_cutoff, 128);
  EXPECT_TRUE(m.double_sided);
  EXPECT_EQ(m.cull_face, Cull_face::back);
  EXPECT_EQ(m.emissive_factor[0], 0.5f);
  EXPECT_EQ(m.base_color_factor[2], 0.25f);
  EXPECT_EQ(m.metallic_factor, 0.25f);
  EXPECT_EQ(m.roughness_factor, 0.5f);
  EXPECT_EQ(m.normal_scale, 0.75f);
  // Material 0 names textures for base colour and normal only, so just those two bits are set.
  EXPECT_EQ(m.texture_bits, k_texture_bit_base_color | k_texture_bit_normal);
  // The node has one material, at position 0.
  EXPECT_FALSE(node->get_material(m, 1));
  // Cutoffs outside [0, 1] are held to the ends of 0 .. 255.
  ASSERT_TRUE(page->get_node(1, nullptr)->get_material(m, 0));
  EXPECT_EQ(m.alpha_cutoff, 255);
  ASSERT_TRUE(page->get_node(2, nullptr)->get_material(m, 0));
  EXPECT_EQ(m.alpha_cutoff, 0);

  int32_t count = 0;
  ASSERT_TRUE(node->get_count(k_count_vertices, count));
  EXPECT_EQ(count, 12);
  ASSERT_TRUE(node->get_count(k_count_features, count));
  EXPECT_EQ(count, 2);
  // A blended DDS texture takes a quarter of its texels' bytes: int(1000 x 0.25 x 1.35) x 4.
  ASSERT_TRUE(node->get_count(k_count_texture_bytes, count));
  EXPECT_EQ(count, 1348);
  // 7 is not a count kind the node knows, so it answers false.
  EXPECT_FALSE(node->get_count(7, count));

  double lod = 0;
  Lod_metric_type metric{};
  // The paged node answers with the layer's declared metric, maxScreenThresholdSQ, and its raw
  // threshold of 500, not with the metric asked for.
  EXPECT_TRUE(node->get_lod_threshold(lod, metric, Lod_metric_type::max_screen_threshold));
  EXPECT_EQ(lod, 500.0);
  EXPECT_EQ(metric, Lod_metric_type::max_screen_threshold_sq);
  // Index 1 of the bounding volume reference is the centre's y.
  EXPECT_EQ(node->get_bounding_volume_ref()[1], 20.0);
  int32_t kind = -1;
  EXPECT_EQ(node->get_bounding_volume(&kind).halfSize.z, 3.0f);
  // Kind 1 is answered for the box the document gives; the legacy cases get 0 when the box is made
  // from the sphere.
  EXPECT_EQ(kind, 1);
}

// Nodes classify their box against the layer's clip region, when it has one.
class Fixed_region final : public XY_clip_region {
 public:
  void set_geographic(bool) override {}
  void set_mode(int32_t) override {}
  // Answers clip-to-clip for a box whose centre x is positive and removed otherwise, always
  // flagged as changed; k_box's centre x of 10 takes the first branch. The other overrides do
  // nothing.
  Clip_classification classify_bounds(const Obb_abs& obb, const Clip_state&) const override {
    Clip_classification c;
    c.code = obb.center.x > 0 ? k_clip_to_clip : k_clip_removed;
    c.changed = true;
    return c;
  }
  Clip_state clip_mesh(std::shared_ptr<Mesh_abstract>&) const override { return {}; }
};

TEST(Paged_nodes, clip_state_comes_from_the_region) {
  Reading r;
  auto layer = load_layer(r, paged_layer(4));
  auto page = page_of(layer, 0, page_json({node_json(0)}));
  ASSERT_TRUE(page);
  auto node = page->get_node(0, nullptr);
  // Without a region, the node answers unchanged and not changed.
  EXPECT_EQ(node->get_clip_state(Clip_state{}).status, k_clip_unchanged);
  EXPECT_FALSE(node->get_clip_state(Clip_state{}).changed);
  layer->set_clip_region(std::make_shared<Fixed_region>());
  const Clip_answer a = node->get_clip_state(Clip_state{});
  EXPECT_EQ(a.status, k_clip_to_clip);
  EXPECT_TRUE(a.changed);
}

TEST(Paged_nodes, a_huge_texel_hint_is_held_to_the_largest_count) {
  Reading r(k_image_dds);
  auto layer = load_layer(r, paged_layer(4));
  const std::string huge = R"("mesh": {"material": {"definition": 0, "resource": 1, "texelCountHint": 2147483647}})";
  auto page = page_of(layer, 0, page_json({node_json(0, "", huge)}));
  ASSERT_TRUE(page);
  int32_t count = 0;
  ASSERT_TRUE(page->get_node(0, nullptr)->get_count(k_count_texture_bytes, count));
  // int(2147483647 x 0.25 x 1.35) x 4 would exceed INT32_MAX, so the count is held to the largest
  // multiple of 4 that fits, 2147483644.
  EXPECT_EQ(count, INT32_MAX / 4 * 4);
}

TEST(Paged_nodes, resources_take_their_paths_and_the_pages_uid) {
  Reading r(k_image_dds);
  auto layer = load_layer(r, paged_layer(4));
  auto page = page_of(layer, 0, page_json({node_json(0), node_json(1, "", "")}));
  ASSERT_TRUE(page);
  auto node = page->get_node(0, nullptr);
  auto geometry = node->get_geometry(k_decode_legacy | k_decode_draco, 0);
  ASSERT_TRUE(geometry);
  // The path is built from the mesh's resource 7 and geometry buffer 0, and the uid joins the
  // page's uid with that path.
  EXPECT_EQ(geometry->get_path(), "nodes/7/geometries/0");
  EXPECT_EQ(geometry->get_uid(), make_resource_uid(page->get_uid(), "nodes/7/geometries/0"));
  EXPECT_FALSE(node->get_geometry(k_decode_legacy | k_decode_draco, 1));
  int32_t format = 0;
  // With jpg and dds both allowed, the texture comes from the dds entry 0_0_1, and the chosen
  // format is written to `format`.
  auto texture = node->get_texture(0, k_image_jpg | k_image_dds, 0, &format, nullptr, 0);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->get_path(), "nodes/7/textures/0_0_1");
  EXPECT_EQ(format, k_image_dds);
  EXPECT_FALSE(node->get_texture(2, k_image_jpg, 0, nullptr, nullptr, 0));
  // The shared resource path also comes from resource 7.
  EXPECT_EQ(node->get_shared_resource()->get_path(), "nodes/7/shared/sharedResource");
  // A paged node gives no feature resource.
  EXPECT_FALSE(node->get_feature_resource());
  // A node without a mesh makes no resources.
  auto bare = page->get_node(1, nullptr);
  EXPECT_FALSE(bare->has_mesh());
  EXPECT_FALSE(bare->get_geometry(k_decode_draco, 0));
  Material_content m;
  EXPECT_FALSE(bare->get_material(m, 0));
}

// Legacy node documents: boxes repaired from spheres, centres compared, metrics converted.
std::string legacy_node(const std::string& obb, const std::string& mbs, const std::string& lod) {
  // Builds legacy node 5 at level 1. An empty `obb` leaves the box out, so the node must make one
  // from the sphere. The single child, the geometry and the shared resource are given by relative
  // hrefs.
  return R"({"id": "5", "level": 1, "mbs": )" + mbs + (obb.empty() ? "" : R"(, "obb": )" + obb) +
         R"(, "lodSelection": )" + lod + R"(, "children": [{"id": "7", "href": "../7", "mbs": [0, 0, 0, 1]}],
           "geometryData": [{"href": "./geometries/0"}], "sharedResource": {"href": "./shared"}})";
}

std::shared_ptr<Node_legacy_impl> legacy_of(const std::shared_ptr<Layer_impl>& layer, const std::string& text) {
  // The node takes the layer's uid and sits at nodes/5/3dNodeIndexDocument, the base its hrefs
  // resolve against and the path its messages name. Null comes back when the load refuses the
  // text.
  auto node = std::make_shared<Node_legacy_impl>(layer->get_uid(), layer, "nodes/5/3dNodeIndexDocument");
  if (!node->load(text)) return nullptr;
  return node;
}

// A missing or flat box is replaced by one made from the sphere, answered as kind 0. A given box
// is kept as kind 1 even when its centre disagrees with the sphere's, which posts a mismatch. The
// same 1e-7 offset counts as a mismatch in a geographic layer but not in a projected one.
TEST(Legacy_nodes, boxes_come_from_spheres_when_missing) {
  struct Case {
    const char* why;
    bool geographic;
    std::string obb;
    std::string mbs;
    int32_t kind;  // of the box answered
    int32_t id;    // the one message, 0 for none
    std::vector<std::string> args;
  };
  const std::string centre = R"([10, 20, 30, 4])";
  const Case cases[] = {
      {"sphere only", false, "", centre, 0, 0, {}},
      {"a flat box", false, R"({"center": [10, 20, 30], "halfSize": [0, 5, 5], "quaternion": [0, 0, 0, 1]})",
       centre, 0, 0, {}},
      {"no sphere either", false, "", "[10, 20, 30, 0]", 0, msg::IDS_I3S_INVALID_RADIUS_MBS,
       {"nodes/5/3dNodeIndexDocument", "0.000000"}},
      {"a box beside its sphere", false, k_box, R"([10, 20, 30.5, 4])", 1, msg::IDS_I3S_MBS_OBB_CENTER_MISMATCH,
       {"nodes/5/3dNodeIndexDocument"}},
      {"degrees apart in a geographic layer", true, k_box, R"([10.0000001, 20, 30, 4])", 1,
       msg::IDS_I3S_MBS_OBB_CENTER_MISMATCH, {"nodes/5/3dNodeIndexDocument"}},
      {"the same numbers in a projected layer", false, k_box, R"([10.0000001, 20, 30, 4])", 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Reading r;
    // wkid 4326 makes the layer geographic.
    const std::string wkid = c.geographic ? R"(, "spatialReference": {"wkid": 4326})" : "";
    auto layer = load_layer(r, object_document("1.6", "", wkid));
    ASSERT_TRUE(layer);
    const size_t before = r.tracker->messages().size();
    auto node = legacy_of(layer, legacy_node(c.obb, c.mbs, R"([{"metricType": "maxScreenThreshold", "maxError": 1}])"));
    ASSERT_TRUE(node);
    int32_t kind = -1;
    const Obb_abs box = node->get_bounding_volume(&kind);
    EXPECT_EQ(kind, c.kind);
    if (c.kind == 0) {
      EXPECT_EQ(box.center, (utl::Vec3d{10, 20, 30}));
      // The made box takes the radius as each half size: 4 here, or 0 in the zero-radius case,
      // which also posts its message.
      const float r = c.id ? 0.0f : 4.0f;
      EXPECT_EQ(box.halfSize, (utl::Vec3f{r, r, r}));
      EXPECT_EQ(box.quaternion, (std::array<double, 4>{0, 0, 0, 1}));
    }
    const auto& messages = r.tracker->messages();
    // Each case posts exactly one message or none.
    ASSERT_EQ(messages.size(), before + (c.id ? 1 : 0));
    if (c.id) {
      EXPECT_EQ(messages.back().id, c.id);
      EXPECT_EQ(messages.back().arguments, c.args);
    }
  }
}

TEST(Legacy_nodes, thresholds_are_converted_to_screen_areas) {
  struct Case {
    const char* why;
    std::string lod;
    double radius;
    Lod_metric_type wanted;
    bool ok;
    double value;
    Lod_metric_type metric;
  };
  // A converted value is the area of a circle whose diameter is the threshold: 100 gives 100 x 100
  // x pi / 4, about 7854.
  const double quarter_pi = std::numbers::pi / 4;
  // d is the diameter expected for a camera distance given with radius 0; d x d x pi / 4 is about
  // 6.545e6.
  const double d = 5000 / std::sqrt(3.0);
  // A maxScreenThresholdSQ entry is used as it is, ahead of converting another entry. The wanted
  // metric, when present, comes back unconverted. screenSpaceRelative has no conversion, so the
  // call answers false yet still writes its value and metric.
  const Case cases[] = {
      {"screen size", R"([{"metricType": "maxScreenThreshold", "maxError": 100}])", 4, Lod_metric_type::not_set, true,
       100 * 100 * quarter_pi, Lod_metric_type::max_screen_threshold_sq},
      {"camera distance with no radius", R"([{"metricType": "distanceRangeFromDefaultCamera", "maxError": 0}])", 0,
       Lod_metric_type::not_set, true, d * d * quarter_pi, Lod_metric_type::max_screen_threshold_sq},
      {"screen area first", R"([{"metricType": "maxScreenThreshold", "maxError": 100},
          {"metricType": "maxScreenThresholdSQ", "maxError": 9}])",
       4, Lod_metric_type::not_set, true, 9, Lod_metric_type::max_screen_threshold_sq},
      {"the wanted metric unconverted", R"([{"metricType": "maxScreenThreshold", "maxError": 100}])", 4,
       Lod_metric_type::max_screen_threshold, true, 100, Lod_metric_type::max_screen_threshold},
      {"density as it is", R"([{"metricType": "density-threshold", "maxError": 3}])", 4, Lod_metric_type::not_set, true,
       3, Lod_metric_type::density_threshold},
      {"screen-space relative does not convert", R"([{"metricType": "screenSpaceRelative", "maxError": 2}])", 4,
       Lod_metric_type::not_set, false, 2, Lod_metric_type::screen_space_relative},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Reading r;
    auto layer = load_layer(r, object_document("1.6"));
    ASSERT_TRUE(layer);
    // std::to_string writes the radius with six decimals, such as 4.000000, which is still a JSON
    // number.
    const std::string mbs = "[10, 20, 30, " + std::to_string(c.radius) + "]";
    auto node = legacy_of(layer, legacy_node(k_box, mbs, c.lod));
    ASSERT_TRUE(node);
    double value = -1;
    Lod_metric_type metric = Lod_metric_type::not_set;
    EXPECT_EQ(node->get_lod_threshold(value, metric, c.wanted), c.ok);
    EXPECT_DOUBLE_EQ(value, c.value);
    EXPECT_EQ(metric, c.metric);
  }
  // The layer reports the metric its nodes hand out.
  Reading r;
  auto layer = load_layer(r, object_document("1.6"));
  EXPECT_EQ(layer->get_lod_selection_metric_type(), Lod_metric_type::max_screen_threshold_sq);
  EXPECT_EQ(layer->get_properties().lod_metric_type, Lod_metric_type::max_screen_threshold_sq);
}

TEST(Legacy_nodes, children_and_resources_follow_their_hrefs) {
  Reading r;
  auto layer = load_layer(r, object_document("1.6"));
  auto node = legacy_of(layer, legacy_node(k_box, "[10, 20, 30, 4]", "[]"));
  ASSERT_TRUE(node);
  // A legacy node answers get_node with itself, whatever the index.
  EXPECT_EQ(node->get_node(3, nullptr).get(), static_cast<Node*>(node.get()));
  int32_t at = -1;
  auto child = node->get_child(0, at);
  ASSERT_TRUE(child);
  // The child's href ../7 resolves against nodes/5 to nodes/7, and its uid joins this node's uid
  // with that path.
  EXPECT_EQ(child->get_path(), "nodes/7/3dNodeIndexDocument");
  EXPECT_EQ(child->get_uid(), make_resource_uid(node->get_uid(), "nodes/7/3dNodeIndexDocument"));
  EXPECT_EQ(at, 0);
  // The document lists one child.
  EXPECT_FALSE(node->get_child(1, at));
  // ./shared and ./geometries/0 both resolve against nodes/5.
  EXPECT_EQ(node->get_shared_resource()->get_path(), "nodes/5/shared/sharedResource");
  auto geometry = node->get_geometry(k_decode_draco, 0);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->get_path(), "nodes/5/geometries/0");
  // Nothing to read without the shared description, or for an attribute the document lacks.
  EXPECT_FALSE(node->get_texture(0, k_image_jpg, 0, nullptr, nullptr, 0));
  Material_content m;
  EXPECT_FALSE(node->get_material(m, 0));
  EXPECT_FALSE(node->get_attribute(0, 0, false));
  EXPECT_FALSE(node->get_feature_resource());
  int32_t count = 7;
  // A refused count still writes 0 into the output.
  EXPECT_FALSE(node->get_count(k_count_vertices, count));
  EXPECT_EQ(count, 0);
  // Index 3 of the bounding volume reference is the sphere's radius, 4.
  EXPECT_EQ(node->get_bounding_volume_ref()[3], 4.0);
}

}  // namespace
}  // namespace quarn::i3s
