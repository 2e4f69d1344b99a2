// The end of a layer: the layer document and its version, the metadata, the property overrides,
// and the geometry made from plain arrays.
#include <gtest/gtest.h>

#include "convert/convert_test_support.h"
#include "reader/geometry_buffer.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

// What save_one_node leaves for checks: save_layer's status, all package entries and the inflated
// layer document.
struct Saved {
  status_t status = 0;
  std::map<std::string, std::string> entries;
  std::string layer;
};

// One square node, saved as a whole layer; `setup` runs on the fixture first.
Saved save_one_node(test::Writer_fixture& f, const std::function<void(test::Writer_fixture&)>& setup = nullptr) {
  // Setup runs before the node is saved, so its flags and attributes apply to it.
  if (setup) setup(f);
  Node_content root = test::mesh_content(test::square_spec(0, 0), 0);
  EXPECT_EQ(f.save(root, 0), k_status_success);
  Saved s;
  s.status = f.writer->save_layer(nullptr);
  s.entries = f.entries();
  // Empty when the layer document was not written.
  s.layer = test::entry_text(s.entries, "3dSceneLayer.json.gz");
  return s;
}

// The exact metadata.json text the writer is expected to produce.
std::string metadata_text(const std::string& version, int nodes) {
  return "{\n  \"I3SVersion\": \"" + version + "\",\n  \"nodeCount\": " + std::to_string(nodes) + "\n}";
}

// The version the store and the metadata give follows the content, but never one the tool's own
// version rule refuses for the layer type.
TEST(Layer_document, the_version_follows_the_content_within_the_version_rule) {
  struct Case {
    const char* why;
    Layer_type type;
    int32_t legacy_documents;
    bool key_value_attribute;
    const char* version;
  };
  // Each case: layer type, legacy document count, whether attribute 0 is key-value encoded, and
  // the version expected in metadata and layer document.
  const Case cases[] = {
      {"with node documents", Layer_type::object3d, 1, false, "1.9"},
      {"without node documents", Layer_type::object3d, 0, false, "2.0"},
      {"an IntegratedMesh stays 1.x", Layer_type::integrated_mesh, 0, false, "1.9"},
      {"key-value attributes cannot raise 3DObject to 3.0", Layer_type::object3d, 1, true, "2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::Writer_fixture f(-1, c.type);
    const Saved s = save_one_node(f, [&](test::Writer_fixture& fx) {
      // Legacy node documents follow this count, as the last check of the loop shows.
      fx.w.builder->v19_output = c.legacy_documents;
      Attribute_definition d;
      d.name = "a";
      // Only the key-value case changes the attribute's encoding.
      if (c.key_value_attribute) d.key_value_encoding = Key_value_encoding_type::separated_key_values;
      fx.writer->define_attribute(0, d, 0);
    });
    ASSERT_EQ(s.status, k_status_success);
    EXPECT_EQ(s.entries.at("metadata.json"), metadata_text(c.version, 1));
    EXPECT_NE(s.layer.find("\"version\" : \"" + std::string(c.version) + "\""), std::string::npos);
    // The root's legacy document appears exactly when legacy documents are asked for.
    EXPECT_EQ(s.entries.count("nodes/root/3dNodeIndexDocument.json.gz"), c.legacy_documents ? 1u : 0u);
  }
}

TEST(Layer_document, crs_texture_encodings_and_the_point_store) {
  {
    test::Writer_fixture f;
    Layer_properties p;
    p.layer_type = Layer_type::object3d;
    // With wkid 4326, both CRS strings name EPSG 4326.
    p.spatial_reference.wkid = 4326;
    f.writer->set_layer_properties(p, nullptr, {});
    const Saved s = save_one_node(f);
    ASSERT_EQ(s.status, k_status_success);
    EXPECT_NE(s.layer.find("\"indexCRS\" : \"http://www.opengis.net/def/crs/EPSG/0/4326\""), std::string::npos);
    EXPECT_NE(s.layer.find("\"vertexCRS\" : \"http://www.opengis.net/def/crs/EPSG/0/4326\""), std::string::npos);
  }
  {
    test::Writer_fixture f;
    Layer_properties p;
    p.layer_type = Layer_type::object3d;
    // No wkid is set here.
    f.writer->set_layer_properties(p, nullptr, {});
    const Saved s = save_one_node(f);
    EXPECT_EQ(s.layer.find("indexCRS"), std::string::npos);  // no id: no CRS text
  }
  {
    test::Writer_fixture f(-1, Layer_type::point);
    test::Mesh_spec spec;
    spec.kind = k_geometry_points;
    // Two points with ids 1 and 2.
    spec.positions = {{0, 0, 0}, {1, 1, 1}};
    spec.feature_ids = {1, 2};
    Node_content root = test::mesh_content(spec, 0);
    ASSERT_EQ(f.save(root, 0), k_status_success);
    ASSERT_EQ(f.writer->save_layer(nullptr), k_status_success);
    const auto entries = f.entries();
    const std::string layer = test::entry_text(entries, "3dSceneLayer.json.gz");
    EXPECT_NE(layer.find("\"profile\" : \"points\""), std::string::npos) << layer;
    EXPECT_NE(layer.find("\"pointNodePages\""), std::string::npos);
    EXPECT_EQ(layer.find("\"offset\" : 8"), std::string::npos);  // no plain buffer in the definition
    EXPECT_NE(layer.find("\"encoding\" : \"draco\""), std::string::npos);
  }
}

TEST(Layer_document, property_overrides_and_what_is_kept_from_the_source) {
  Layer_properties source;
  source.layer_type = Layer_type::object3d;
  source.name = "source";
  source.spatial_reference.wkid = 3857;
  source.height_model = Height_model::gravity_related_height;
  source.vert_crs = "EGM96_Geoid";
  source.height_unit = Linear_unit::meter;
  source.drawing_info = R"({"renderer":{"type":"simple"}})";
  // Kept whether or not overrides are given, like the name and drawing info.
  source.last_update = 1234000;
  for (bool overridden : {false, true}) {
    SCOPED_TRACE(overridden ? "overridden" : "kept");
    test::Writer_fixture f;
    Layer_property_overrides o;
    if (overridden) {
      o.height_model = Height_model::ellipsoidal;
      o.vertical_crs = "WGS84";
      o.height_unit = Linear_unit::foot;
      o.normal_reference_frame = Normal_reference_frame::earth_centered;
    }
    f.writer->set_layer_properties(source, nullptr, o);
    const Saved s = save_one_node(f);
    ASSERT_EQ(s.status, k_status_success);
    EXPECT_NE(s.layer.find(overridden ? "\"heightModel\" : \"ellipsoidal\"" : "\"heightModel\" : \"gravity_related_height\""),
              std::string::npos)
        << s.layer;
    EXPECT_NE(s.layer.find(overridden ? "\"vertCRS\" : \"WGS84\"" : "\"vertCRS\" : \"EGM96_Geoid\""), std::string::npos);
    // The normal reference frame appears only when overridden.
    EXPECT_EQ(s.layer.find("\"normalReferenceFrame\" : \"earth-centered\"") != std::string::npos, overridden);
    EXPECT_NE(s.layer.find("\"alias\" : \"source\""), std::string::npos);
    EXPECT_NE(s.layer.find("\"lastUpdate\" : 1234000"), std::string::npos);
    EXPECT_NE(s.layer.find("\"drawingInfo\" : {\"renderer\""), std::string::npos) << s.layer;
    // The metric type is expected in both cases.
    EXPECT_NE(s.layer.find("\"lodSelectionMetricType\" : \"maxScreenThresholdSQ\""), std::string::npos);
  }
}

TEST(Layer_document, a_nested_sublayer_leaves_the_package_open_and_hands_back_its_extent) {
  // Sublayer 2 inside a nested package.
  test::Writer_fixture f(2);
  f.w.builder->nested = 1;
  Node_content root = test::mesh_content(test::square_spec(5, 7), 0);
  ASSERT_EQ(f.save(root, 0), k_status_success);
  Extent_box extent;
  ASSERT_EQ(f.writer->save_layer(&extent), k_status_success);
  // The square at (5, 7) spans to (7, 9), so xmin is 5 and ymax 9.
  EXPECT_EQ(extent.xmin, 5.0);
  EXPECT_EQ(extent.ymax, 9.0);
  // Still open: more entries go in, and the caller saves.
  EXPECT_TRUE(f.package->append_file("extra", "x", 1, utl::k_type_none, utl::k_encoding_none));
  // entries() saves the package, which the nested writer left open.
  const auto entries = f.entries();
  EXPECT_EQ(entries.at("sublayers/2/metadata.json"), metadata_text("1.9", 1));
  EXPECT_EQ(entries.count("sublayers/2/3dSceneLayer.json.gz"), 1u);
  EXPECT_NE(test::entry_text(entries, "sublayers/2/3dSceneLayer.json.gz").find("\"id\" : 2"), std::string::npos);
  EXPECT_EQ(entries.count("extra"), 1u);
}

TEST(Layer_document, a_layer_without_one_root_or_without_extent_is_not_written) {
  test::Writer_fixture f;
  // With no node saved there is no root; the message's argument is the largest uint64_t value.
  EXPECT_EQ(f.writer->save_layer(nullptr), msg::IDS_I3S_INVALID_TREE_TOPOLOGY);
  const auto* m = f.w.find(msg::IDS_I3S_INVALID_TREE_TOPOLOGY);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->arguments, std::vector<std::string>{"18446744073709551615"});
  // A root that is a label without geometry has a box but no extent.
  test::Writer_fixture g;
  // With layer_semantic set to 1, a node carrying only an oriented box is accepted.
  g.w.builder->layer_semantic = 1;
  Node_content label;
  label.level = 0;
  label.obb.halfSize = {1, 1, 1};
  ASSERT_EQ(g.save(label, 0), k_status_success);
  // The box alone gives no extent, so the layer is refused and neither the document nor metadata
  // is written.
  EXPECT_EQ(g.writer->save_layer(nullptr), msg::IDS_UNNAMED_7054);
  const auto entries = g.entries();
  EXPECT_EQ(entries.count("3dSceneLayer.json.gz"), 0u);
  EXPECT_EQ(entries.count("metadata.json"), 0u);
}

TEST(Layer_document, raw_meshes_and_points_become_geometry) {
  test::Writer_fixture f;
  // Six vertices of two triangles on a 4 x 4 square; four holds the same square's four corners.
  const double square[] = {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 0, 0, 4, 4, 0, 0, 4, 0};
  const double four[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
  const uint64_t ids[] = {7};
  const uint32_t id_index[] = {0, 0, 0, 0, 0, 0};
  struct Case {
    const char* why;
    Raw_mesh mesh;
    status_t status;
  };
  std::vector<Case> cases;
  Raw_mesh plain;
  plain.vertex_count = 6;
  plain.positions = square;
  cases.push_back({"six vertices", plain, k_status_success});
  Raw_mesh no_index = plain;
  no_index.vertex_count = 4;
  no_index.positions = four;
  // Four unindexed vertices are expected to be refused.
  cases.push_back({"four vertices and no index", no_index, msg::IDS_I3S_DEGENERATED_MESH});
  Raw_mesh indexed = no_index;
  indexed.index_count = 6;
  indexed.indices = indices;
  indexed.feature_id_count = 1;
  indexed.feature_ids = ids;
  indexed.feature_id_indices = id_index;
  // Six indices over four vertices, all corners of the single feature 7.
  cases.push_back({"four vertices and six indices, one feature", indexed, k_status_success});
  Raw_mesh bad_index = indexed;
  // Index 4 points past vertices 0..3.
  const uint32_t out_of_range[] = {0, 1, 2, 0, 2, 4};
  bad_index.indices = out_of_range;
  cases.push_back({"an index past the vertices", bad_index, msg::IDS_I3S_DEGENERATED_MESH});
  Raw_mesh no_ids = plain;
  no_ids.feature_id_count = 2;
  // Two features claimed but no id arrays given.
  cases.push_back({"a feature count without ids", no_ids, msg::IDS_I3S_DEGENERATED_MESH});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Node_content content;
    EXPECT_EQ(f.writer->create_geometry_buffer(c.mesh, content), c.status);
    // A geometry is added only when creation succeeds.
    EXPECT_EQ(content.mesh.geometries.size(), c.status == k_status_success ? 1u : 0u);
  }
  Node_content node;
  node.level = 0;
  ASSERT_EQ(f.writer->create_geometry_buffer(indexed, node), k_status_success);
  auto mesh = node.mesh.geometries[0]->get_mesh();
  // Six vertices, as many as indices, with one feature.
  EXPECT_EQ(mesh->get_vertex_count(), 6);
  EXPECT_EQ(mesh->get_feature_id_count(), 1);
  ASSERT_EQ(f.save(node, 0), k_status_success);
  ASSERT_EQ(f.writer->save_layer(nullptr), k_status_success);

  const double points[] = {10, 10, 0, 11, 10, 0, 10, 11, 2};
  const uint64_t point_ids[] = {1, 2, 3};
  test::Writer_fixture p(-1, Layer_type::point);
  Node_content point_node;
  point_node.level = 0;
  // Three points with ids 1, 2 and 3.
  ASSERT_EQ(p.writer->create_point_geometry_buffer({3, points, point_ids}, point_node), k_status_success);
  EXPECT_EQ(point_node.mesh.geometries[0]->get_mesh()->get_geometry_kind(), k_geometry_points);
  ASSERT_EQ(p.save(point_node, 0), k_status_success);
  ASSERT_EQ(p.writer->save_layer(nullptr), k_status_success);
  // The point node's features document is written for the root.
  EXPECT_EQ(p.entries().count("nodes/root/features/0.json.gz"), 1u);
}

}  // namespace
}  // namespace quarn::i3s
