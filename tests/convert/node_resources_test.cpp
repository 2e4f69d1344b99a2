// A node's resources as the writer makes them: the geometry of every generated profile decoded
// back both ways, its bounds, the attributes it drops and keeps, and the messages of a node.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "convert/convert_test_support.h"
#include "reader/attribute_buffer.h"
#include "reader/generated_layers.h"
#include "reader/geometry_buffer.h"
#include "reader/resource_loader_helper.h"
#include "resources/obb.h"
#include "support/test_layers.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using testgen::Test_layer;

// One triangle as its three corners (absolute position, uv, feature id), starting at the
// smallest corner so that a rotation of the same triangle compares equal.
struct Corner {
  // Absolute position of the corner; triangles are compared after rounding it to hundredths.
  std::array<double, 3> p;
  // Left at zero when the mesh has no uv per corner.
  std::array<float, 2> uv;
  // The per-corner feature id, else the mesh's single id, else 0.
  uint64_t fid;
};
using Triangle = std::array<Corner, 3>;

// Point geometry takes one vertex per step and repeats it as all three corners; other geometry
// takes consecutive triples. Each triple is rotated to start at its smallest corner, and the list
// is sorted, so neither the order of triangles nor their starting corner matters.
std::vector<Triangle> triangles_of(const Mesh_abstract& m) {
  const auto& abs = m.get_positions_absolute();
  const auto& uv = m.get_uvs();
  const auto& fid = m.get_feature_ids();
  const bool points = m.get_geometry_kind() == k_geometry_points;
  std::vector<Triangle> out;
  const int64_t step = points ? 1 : 3;
  for (int64_t t = 0; t + step <= abs.size; t += step) {
    Triangle tri{};
    for (int64_t k = 0; k < 3; ++k) {
      const int64_t c = t + (points ? 0 : k);
      tri[k].p = {abs[c].x, abs[c].y, abs[c].z};
      // Uvs are copied only when there is one per position; otherwise they stay zero on both sides
      // of the comparison.
      if (uv.count() == abs.size) tri[k].uv = {uv.corner(c).x, uv.corner(c).y};
      tri[k].fid = fid.count() == abs.size ? fid.corner(c) : (fid.values.size == 1 ? fid.values[0] : 0);
    }
    // Corners are compared by position rounded to hundredths, so the tiny shifts that quantisation
    // causes do not change which corner comes first.
    const auto key = [](const Corner& c) { return std::tuple(std::round(c.p[0] * 100), std::round(c.p[1] * 100), std::round(c.p[2] * 100)); };
    int first = 0;
    for (int k = 1; k < 3; ++k)
      if (key(tri[k]) < key(tri[first])) first = k;
    // Rotating keeps the winding: (2,0,0), (0,0,0), (2,2,0) becomes (0,0,0), (2,2,0), (2,0,0).
    std::rotate(tri.begin(), tri.begin() + first, tri.end());
    out.push_back(tri);
  }
  // Sorts on rounded positions only, corner by corner and axis by axis.
  std::sort(out.begin(), out.end(), [](const Triangle& a, const Triangle& b) {
    for (int k = 0; k < 3; ++k)
      for (int d = 0; d < 3; ++d) {
        const double x = std::round(a[k].p[d] * 100), y = std::round(b[k].p[d] * 100);
        if (x != y) return x < y;
      }
    return false;
  });
  return out;
}

// Within the 20-bit quantisation of the node's extent, exact uvs (to 1e-4) and feature ids.
void expect_same_triangles(const std::vector<Triangle>& a, const std::vector<Triangle>& b) {
  // An ASSERT failure here leaves only this helper, so the calling test carries on with its later
  // checks.
  ASSERT_EQ(a.size(), b.size());
  for (size_t t = 0; t < a.size(); ++t)
    for (int k = 0; k < 3; ++k) {
      for (int d = 0; d < 3; ++d) ASSERT_NEAR(a[t][k].p[d], b[t][k].p[d], 1e-3) << "triangle " << t;
      for (int d = 0; d < 2; ++d) ASSERT_NEAR(a[t][k].uv[d], b[t][k].uv[d], 1e-4) << "triangle " << t;
      ASSERT_EQ(a[t][k].fid, b[t][k].fid) << "triangle " << t;
    }
}

// True when `p` lies in `box` (projected coordinates, up to `slack` metres).
bool inside(const Obb_abs& box, const utl::Vec3d& p, double slack) {
  const auto axes = quaternion_to_matrix(box.quaternion);
  const utl::Vec3d d = p - box.center;
  const double half[3] = {box.halfSize.x, box.halfSize.y, box.halfSize.z};
  for (int k = 0; k < 3; ++k)
    if (std::fabs(d.dot(axes[k])) > half[k] + slack) return false;
  return true;
}

// The source node a written node was made from: its resources sit under the source's number.
int64_t resource_number(const std::string& path) {
  const size_t a = path.find("nodes/") + 6;
  return std::stoll(path.substr(a, path.find('/', a) - a));
}

// Each source node's first geometry becomes the expected triangles, indexed by the node's position
// in the source; the layer is then written, reopened and walked from its root.
TEST(Node_resources, geometry_of_every_profile_decodes_back_both_ways_inside_nested_boxes) {
  for (Test_layer layer : {Test_layer::object_17, Test_layer::object_14, Test_layer::mesh_16, Test_layer::point_18}) {
    SCOPED_TRACE(testgen::test_layer_info(layer).name);
    test::Source_layer source;
    ASSERT_TRUE(test::load_source_layer(test::generated_layer_uri(layer), source));
    std::vector<std::vector<Triangle>> expected;
    for (auto& n : source.nodes) expected.push_back(triangles_of(*n.content.mesh.geometries[0]->get_mesh()));
    test::Scratch_folder dir;
    test::Writing w;
    auto writer = make_layer_writer(w.builder, test::package_at(dir.path() / "g.slpk"), -1);
    // Writes every source node through the writer, with 4 passed as feed_writer's last argument.
    ASSERT_EQ(test::feed_writer(*writer, source, 4), k_status_success);

    Context_options options;
    options.geometry_read_formats = 3;
    options.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
    auto context = make_context(options);
    // A tracker of its own, so that the check at the end sees only messages from reading the layer
    // back.
    context->tracker = std::make_shared<utl::Log_tracker>();
    Resource_loader_helper loader;
    ASSERT_TRUE(loader.open("file://" + (dir.path() / "g.slpk").generic_string(), context));
    auto out = loader.layer()->as_simple_layer();
    const bool point = out->get_layer_type() == Layer_type::point;
    struct Item {
      std::shared_ptr<Node_page_resource> page;
      int32_t at;
      std::optional<Obb_abs> parent;
    };
    int32_t at = -1;
    // Fills at with the root's index inside the page that is returned.
    auto root = out->get_root_node(at);
    // Depth-first walk with an explicit stack; each item carries its parent's box so that the
    // child's box can be checked against it.
    std::vector<Item> stack{{root, at, std::nullopt}};
    size_t visited = 0;
    while (!stack.empty()) {
      Item item = stack.back();
      stack.pop_back();
      auto node = loader.load_resource(*item.page)->get_node(item.at, nullptr);
      ASSERT_TRUE(node);
      ++visited;
      const Obb_abs box = node->get_bounding_volume();
      if (item.parent) {
        // Every corner of a child's box must lie within its parent's box, to a slack of 1e-3.
        for (const utl::Vec3d& corner : obb_corners(box)) EXPECT_TRUE(inside(*item.parent, corner, 1e-3));
      }
      for (size_t i = 0; i < node->get_child_count(); ++i) {
        int32_t c = -1;
        auto page = node->get_child(static_cast<int32_t>(i), c);
        stack.push_back({page, c, box});
      }
      // Each node is decoded twice: from its Draco geometry, and from the legacy geometry or, for
      // point layers, the point features.
      for (int32_t kind : {k_decode_draco, point ? k_decode_point_features : k_decode_legacy}) {
        auto resource = node->get_geometry(kind, 0);
        ASSERT_TRUE(resource);
        auto g = loader.load_resource(*resource);
        ASSERT_TRUE(g) << resource->get_path();
        const auto& mesh = *g->get_mesh();
        // The number in the resource path picks the source node, so the comparison holds even if
        // the written tree is ordered differently.
        const int64_t n = resource_number(resource->get_path());
        expect_same_triangles(triangles_of(mesh), expected.at(static_cast<size_t>(n)));
        const auto& abs = mesh.get_positions_absolute();
        for (int64_t k = 0; k < abs.size; ++k) EXPECT_TRUE(inside(box, abs[k], 1e-3));
      }
    }
    // Each source node must be reached exactly once in the walk.
    EXPECT_EQ(visited, source.nodes.size());
    // Reading back the layer must post no messages at all.
    EXPECT_TRUE(static_cast<utl::Log_tracker&>(*context->tracker).messages().empty());
  }
}

TEST(Node_resources, lod_entries_ids_and_message_paths) {
  test::Writer_fixture f;
  Node_content child = test::mesh_content(test::square_spec(0, 0), 3);
  // The threshold set here must show up as a maxError of 100 in the child's document.
  child.lod_threshold = 100.0;
  ASSERT_EQ(f.save(child, 17), k_status_success);
  Node_content root = test::mesh_content(test::square_spec(0, 0), 0);
  root.children = {17};
  ASSERT_EQ(f.save(root, 18), k_status_success);
  ASSERT_EQ(f.writer->save_layer(nullptr), k_status_success);
  const auto entries = test::package_entries(f.dir.path() / "n.slpk");
  const std::string doc = test::entry_text(entries, "nodes/17/3dNodeIndexDocument.json.gz");
  EXPECT_NE(doc.find("\"id\" : \"17\""), std::string::npos);
  // The child's document holds two maxError values: the threshold set above and the second one
  // checked on the next line.
  EXPECT_NE(doc.find("\"maxError\" : 100"), std::string::npos);
  EXPECT_NE(doc.find("\"maxError\" : 11.283791670955125"), std::string::npos) << doc;
  // The root is written under "root" and also carries that word as its id.
  EXPECT_NE(test::entry_text(entries, "nodes/root/3dNodeIndexDocument.json.gz").find("\"id\" : \"root\""),
            std::string::npos);
}

// Which optional attributes a node keeps, and what its geometry definitions then declare.
TEST(Node_resources, plain_colours_and_flat_normals_are_dropped_from_the_draco_geometry_only) {
  // Each case gives the colours and normals of the square and which of them the Draco attribute
  // list must still declare.
  struct Case {
    const char* why;
    std::vector<uint32_t> colors;
    utl::Vec3f normal;
    bool drop_option;
    bool colors_kept;
    bool normals_kept;
  };
  const uint32_t white = 0xFFFFFFFFu, grey = 0xFF808080u;
  // Sine of 5 degrees, so that tilted is a unit normal 5 degrees away from up.
  const float s5 = std::sin(5.0f * 3.14159265f / 180.0f);
  const utl::Vec3f up{0, 0, 1}, tilted{s5, 0, std::sqrt(1.0f - s5 * s5)};
  const Case cases[] = {
      {"all white, flat normals", std::vector<uint32_t>(6, white), up, false, false, false},
      {"one grey vertex", {white, white, grey, white, white, white}, up, false, true, false},
      {"normals 5 degrees off their faces", std::vector<uint32_t>(6, white), tilted, false, false, true},
      {"normals against their faces", std::vector<uint32_t>(6, white), {0, 0, -1}, false, false, true},
      {"zero-length normals", std::vector<uint32_t>(6, white), {0, 0, 0}, false, false, true},
      {"the drop option", std::vector<uint32_t>(6, white), tilted, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::Writer_fixture f;
    f.w.builder->context->options.drop_normals = c.drop_option;
    test::Mesh_spec spec = test::square_spec(0, 0);
    spec.colors = c.colors;
    spec.normals.assign(6, c.normal);
    Node_content root = test::mesh_content(spec, 0);
    ASSERT_EQ(f.save(root, 0), k_status_success);
    ASSERT_EQ(f.writer->save_layer(nullptr), k_status_success);
    const auto entries = test::package_entries(f.dir.path() / "n.slpk");
    const std::string layer = test::entry_text(entries, "3dSceneLayer.json.gz");
    const size_t draco = layer.find("\"compressedAttributes\"");
    ASSERT_NE(draco, std::string::npos);
    // Only the text from "compressedAttributes" up to the next ']' is searched, so matches in the
    // plain layout do not count.
    const std::string attributes = layer.substr(draco, layer.find(']', draco) - draco);
    EXPECT_EQ(attributes.find("\"color\"") != std::string::npos, c.colors_kept) << attributes;
    EXPECT_EQ(attributes.find("\"normal\"") != std::string::npos, c.normals_kept) << attributes;
    // The plain buffer keeps the source's layout: normals and colours, declared and present.
    const std::string plain = layer.substr(0, draco);
    EXPECT_NE(plain.find("\"normal\" : {"), std::string::npos);
    EXPECT_NE(plain.find("\"color\" : {"), std::string::npos);
    const std::string buffer = test::entry_text(entries, "nodes/0/geometries/0.bin.gz");
    // The plain buffer's size is the same in every case: 8 + 6 × 36 + 2 × 16 = 256 bytes.
    EXPECT_EQ(buffer.size(), 8u + 6 * (12 + 12 + 8 + 4) + 2 * 16);
  }
}

TEST(Node_resources, messages_of_a_node) {
  // Swaps in an encoder that always fails, to reach the failure paths.
  const auto refuse_draco = [](Builder_context_impl& b) {
    b.encode_draco_mesh = [](const Mesh_abstract&, utl::Buffer_view<const char>*, Has_fids&, double, double) {
      return false;
    };
  };
  const auto collapse = [](test::Mesh_spec& s) {
    // Moves every corner to one point, so each triangle has zero area.
    for (auto& p : s.positions) p = {1, 1, 0};
  };
  struct Case {
    const char* why;
    std::function<void(test::Mesh_spec&)> mesh;
    std::function<void(Builder_context_impl&)> builder;
    size_t attribute_buffers;
    status_t status;
    int32_t message;
    std::vector<std::string> arguments;
  };
  const float nan = std::nanf("");
  // Each case names the status it expects from save_node_resources, the message that must be
  // posted, and that message's arguments; the node is saved under index 4, so the paths name
  // /nodes/4.
  const Case cases[] = {
      {"uv of 20000 and NaN are replaced", [nan](test::Mesh_spec& s) { s.uv0[1] = {20000.0f, nan}; }, nullptr, 0,
       k_status_success, msg::IDS_I3S_BAD_UV, {"/nodes/4/geometry", "2"}},
      {"the encoder refuses a mesh of zero-area triangles", collapse, refuse_draco, 0, msg::IDS_I3S_EMPTY_LEAF_NODE,
       msg::IDS_I3S_DEGENERATED_MESH, {"/nodes/4/geometry"}},
      {"the encoder refuses a proper mesh", nullptr, refuse_draco, 0, msg::IDS_I3S_COMPRESSION_ERROR,
       msg::IDS_I3S_COMPRESSION_ERROR, {"/nodes/4/geometry", "DRACO"}},
      {"more attribute buffers than definitions", nullptr, nullptr, 5, msg::IDS_I3S_OUT_OF_RANGE_ID,
       msg::IDS_I3S_OUT_OF_RANGE_ID, {"attribute", "4", "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::Writer_fixture f;
    if (c.builder) c.builder(*f.w.builder);
    Attribute_definition d;
    d.name = "a";
    // Four definitions, 0 to 3, so a fifth buffer slot has index 4, out of range.
    for (int32_t i = 0; i < 4; ++i) f.writer->define_attribute(i, d, 0);
    test::Mesh_spec spec = test::square_spec(0, 0);
    if (c.mesh) c.mesh(spec);
    Node_content content = test::mesh_content(spec, 1);
    // Only the number of buffer slots matters here; every slot is null.
    content.mesh.attributes.assign(c.attribute_buffers, nullptr);
    EXPECT_EQ(f.writer->save_node_resources(content, 4), c.status);
    const auto* m = f.w.find(c.message);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->arguments, c.arguments);
  }
}

// The point node without ids must still save and still get its Draco geometry.
TEST(Node_resources, a_point_node_keeps_its_draco_geometry_when_it_has_no_feature_ids) {
  test::Writer_fixture f(-1, Layer_type::point);
  test::Mesh_spec spec;
  spec.kind = k_geometry_points;
  spec.origin = {10, 10, 0};
  spec.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
  // Ids for only one of the nodes, so the other node's message and entries can be compared with
  // it.
  spec.feature_ids = {5, 6, 7, 8};
  Node_content whole = test::mesh_content(spec, 1);
  ASSERT_EQ(f.save(whole, 0), k_status_success);
  // Without feature ids the feature document cannot be made; the geometry still can.
  test::Mesh_spec no_ids = spec;
  no_ids.feature_ids.clear();
  Node_content bare = test::mesh_content(no_ids, 1);
  ASSERT_EQ(f.save(bare, 1), k_status_success);
  Node_content root;
  root.level = 0;
  root.children = {0, 1};
  ASSERT_EQ(f.save(root, 2), k_status_success);
  ASSERT_EQ(f.writer->save_layer(nullptr), k_status_success);
  const auto* m = f.w.find(msg::IDS_I3S_EXPECTS);
  ASSERT_TRUE(m);
  // The message names the node's feature ids along with the counts "4" and "0".
  EXPECT_EQ(m->arguments, (std::vector<std::string>{"/nodes/1/geometry feature ids", "4", "0"}));
  const auto entries = test::package_entries(f.dir.path() / "n.slpk");
  EXPECT_EQ(entries.count("nodes/0/features/0.json.gz"), 1u);
  EXPECT_EQ(entries.count("nodes/0/geometries/0.bin.gz"), 1u);
  EXPECT_EQ(entries.count("nodes/1/features/0.json.gz"), 0u);
  EXPECT_EQ(entries.count("nodes/1/geometries/0.bin.gz"), 1u);
  const std::string doc = test::entry_text(entries, "nodes/1/3dNodeIndexDocument.json.gz");
  // The document of the node without ids must not point at a features file.
  EXPECT_EQ(doc.find("features/0"), std::string::npos) << doc;
}

}  // namespace
}  // namespace quarn::i3s
