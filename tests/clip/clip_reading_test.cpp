// Reading a generated 3DObject package with a square clip region set on the layer, walked with the
// sequential walk: the meshes are clipped as they are read, nodes wholly outside are never
// decoded, and the area that remains is the area a convex clipper finds inside the square.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "clip/clip_region.h"
#include "clip_test_support.h"
#include "mesh_test_support.h"
#include "reader/geometry_buffer.h"
#include "reader/node_walk.h"
#include "reader/resource_loader_helper.h"
#include "reader/resource_tracker.h"
#include "resources/context.h"
#include "support/bench_layer.h"
#include "utl/file.h"

namespace quarn::i3s {
namespace {

namespace fs = std::filesystem;

// What the walk kept from one node: the node, the mesh of its first geometry and the clip state
// that geometry reported. mesh stays null when the node has no geometry.
struct Walked_node {
  std::shared_ptr<Node> node;
  std::shared_ptr<Mesh_abstract> mesh;
  Clip_state state;
};

// Accepts every step and records the visited nodes in order, so two walks of the same layer can be
// compared index by index.
class Collecting_walker final : public Node_visitor {
 public:
  bool begin(std::shared_ptr<Base_layer>) override { return true; }
  bool visit_statistics(int32_t, int32_t, std::shared_ptr<Stats_attribute>) override { return true; }
  bool visit_node(std::shared_ptr<Loaded_node> n, const std::vector<std::shared_ptr<Loaded_node>>&) override {
    Walked_node w{n->node, nullptr, {}};
    if (!n->mesh.geometries.empty() && n->mesh.geometries[0]) {
      w.mesh = n->mesh.geometries[0]->get_mesh();
      w.state = n->mesh.geometries[0]->get_clip_state();
    }
    nodes.push_back(w);
    return true;
  }
  bool end() override { return true; }
  std::vector<Walked_node> nodes;
};

struct Walk {
  bool ok = false;
  std::vector<Walked_node> nodes;
  int decoded = 0;
};

// Walks the layer at `uri` depth-first, geometry only, counting Draco decodes.
Walk walk(const std::string& uri, std::shared_ptr<XY_clip_region> region) {
  Context_options o;
  // Only Draco and legacy geometry and JPEG images are readable, and the walk below also excludes
  // textures, attributes and statistics.
  o.geometry_read_formats = k_geometry_draco | k_geometry_legacy_buffer;
  o.texture_read_formats = k_image_jpg;
  o.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
  std::shared_ptr<Context> context = make_context(o);
  context->tracker = std::make_shared<utl::Log_tracker>();
  auto decoded = std::make_shared<std::atomic<int>>(0);
  // Wraps the context's own Draco decoder in a counting lambda. The counter is an atomic held by
  // shared_ptr, so the lambda keeps it alive and concurrent decodes cannot lose increments.
  context->decode_draco_geometry = [decode = context->decode_draco_geometry, decoded](
                                       const utl::Vec3d& origin, const utl::Buffer_view<const char>& bytes) {
    ++*decoded;
    return decode(origin, bytes);
  };
  Walk w;
  Resource_loader_helper loader;
  if (!loader.open(uri, context)) return w;
  // The region is set after the layer is opened and before traversal, so meshes are clipped as
  // they are read.
  if (region) loader.layer()->as_simple_layer()->set_clip_region(region);
  Resource_tracker_impl tracker;
  Walk_options options;
  options.excluded = k_exclude_textures | k_exclude_attributes | k_exclude_statistics | k_exclude_shared_after_16;
  options.tracker = &tracker;
  Collecting_walker walker;
  w.ok = loader.traverse(&options, walker);
  w.nodes = std::move(walker.nodes);
  w.decoded = decoded->load();
  return w;
}

// Summing absolute values makes the area independent of triangle winding.
double xy_area(const Mesh_abstract& m) {
  double a = 0;
  for (const test::Triangle3& t : test::triangles_of(m)) a += std::abs(t.xy_area());
  return a;
}

// The layer's nodes form a quadtree over [x0, x0 + 4096] x [y0, y0 + 4096]; the square reaches
// into 6 of the 16 leaves and lies wholly in none.
constexpr double k_x0 = 1'250'000, k_y0 = 6'050'000;
// The square spans x0+1300 to x0+2500 in x and y0+900 to y0+2100 in y. With leaves 1024 wide, that
// covers leaf columns 1 and 2 and rows 0 to 2, which is 6 leaves.
constexpr double k_sx0 = k_x0 + 1300, k_sy0 = k_y0 + 900, k_side = 1200;

TEST(Clip_while_reading, square_region_on_a_generated_package) {
  const fs::path dir = utl::make_temp_folder("clip_reading");
  ASSERT_FALSE(dir.empty());
  testgen::Bench_layer_options options;
  options.node_count = 21;  // a root, 4 children, 16 leaves
  options.triangles_per_node = 800;
  options.texture_size = 8;
  options.threads = 2;
  ASSERT_TRUE(testgen::write_bench_layer(options, dir / "layer.slpk", testgen::Test_layer_form::package));
  const std::string uri = "file://" + (dir / "layer.slpk").generic_string();

  // The unclipped walk is the reference: all 21 nodes are visited and each is decoded once.
  const Walk plain = walk(uri, nullptr);
  ASSERT_TRUE(plain.ok);
  ASSERT_EQ(plain.nodes.size(), 21u);
  EXPECT_EQ(plain.decoded, 21);

  // The region is built from the same square that area_inside measures against below, so both
  // measures use one shape.
  auto region = std::make_shared<XY_clip_region_impl>();
  ASSERT_TRUE(region->set_geometry(
      test::rectangle(k_sx0, k_sy0, k_sx0 + k_side, k_sy0 + k_side, k_label_keep, k_label_remove)));
  const std::vector<utl::Vec2d> square = {
      {k_sx0, k_sy0}, {k_sx0 + k_side, k_sy0}, {k_sx0 + k_side, k_sy0 + k_side}, {k_sx0, k_sy0 + k_side}};
  const Walk clipped = walk(uri, region);
  ASSERT_TRUE(clipped.ok);
  ASSERT_EQ(clipped.nodes.size(), plain.nodes.size());

  int outside = 0;
  double want = 0, got = 0;
  for (size_t i = 0; i < plain.nodes.size(); ++i) {
    const Walked_node &before = plain.nodes[i], &after = clipped.nodes[i];
    SCOPED_TRACE("node " + after.node->get_id());
    ASSERT_EQ(before.node->get_id(), after.node->get_id());
    ASSERT_TRUE(before.mesh && after.mesh);
    const Obb_abs box = after.node->get_bounding_volume();
    // A node is apart when its box lies wholly on one side of the square in x or y. Such a node
    // must come back removed, with an empty mesh and no decode.
    const bool apart = box.center.x + box.halfSize.x < k_sx0 || box.center.x - box.halfSize.x > k_sx0 + k_side ||
                       box.center.y + box.halfSize.y < k_sy0 || box.center.y - box.halfSize.y > k_sy0 + k_side;
    // The answer for a caller holding no stored state, taken from the node's box alone.
    const Clip_answer answer = after.node->get_clip_state(Clip_state{});
    if (apart) {
      ++outside;
      EXPECT_EQ(after.state, (Clip_state{region->get_geometry()->region_id, k_clip_removed}));
      EXPECT_EQ(answer.status, k_clip_removed);
      EXPECT_EQ(after.mesh->get_vertex_count(), 0);
      continue;
    }
    // An overlapping node reports a new mesh for its geometry, while the node-level answer with no
    // stored state stays k_clip_to_clip.
    EXPECT_EQ(after.state.status, k_clip_new_mesh);
    EXPECT_EQ(answer.status, k_clip_to_clip);
    EXPECT_FALSE(after.node->get_clip_state(after.state).changed) << "a stored state of this geometry holds";
    // want adds up, for each unclipped triangle, the part of its XY area inside the square,
    // computed by the convex clipper in the test support.
    for (const test::Triangle3& t : test::triangles_of(*before.mesh))
      want += test::area_inside({t.p[0].x, t.p[0].y}, {t.p[1].x, t.p[1].y}, {t.p[2].x, t.p[2].y}, square);
    for (const test::Triangle3& t : test::triangles_of(*after.mesh))
      for (const utl::Vec3d& p : t.p) {
        // Clipped vertices can land on the square's edges, so a 1e-3 tolerance absorbs rounding.
        ASSERT_GE(p.x, k_sx0 - 1e-3);
        ASSERT_LE(p.x, k_sx0 + k_side + 1e-3);
        ASSERT_GE(p.y, k_sy0 - 1e-3);
        ASSERT_LE(p.y, k_sy0 + k_side + 1e-3);
      }
    got += xy_area(*after.mesh);
    // What the layer carries goes with the clipped mesh.
    EXPECT_EQ(after.mesh->get_uvs().count(), after.mesh->get_vertex_count());
    EXPECT_EQ(after.mesh->get_normals().count(), after.mesh->get_vertex_count());
    EXPECT_EQ(after.mesh->get_feature_ids().count(), after.mesh->get_vertex_count());
  }
  // At the 2048-wide level, the square's x range 1300–2500 and y range 900–2100 reach all 4
  // children. Adding the 6 leaves and the root gives 11 overlapping nodes out of 21, so 10 are
  // apart.
  EXPECT_EQ(outside, 10);
  EXPECT_EQ(clipped.decoded, 21 - outside) << "nodes wholly outside are never decoded";
  EXPECT_NEAR(want, 3 * k_side * k_side, 1.0);  // the square, once per level of the tree
  EXPECT_NEAR(got, want, 1e-6 * want);

  // Clipping a clipped mesh again keeps its area.
  double again = 0;
  // Empty meshes are skipped. Either status is accepted, because clip_mesh may rebuild a mesh
  // while keeping its area.
  for (const Walked_node& n : clipped.nodes) {
    std::shared_ptr<Mesh_abstract> mesh = n.mesh;
    if (mesh->get_vertex_count() == 0) continue;
    const Clip_state state = region->clip_mesh(mesh);
    EXPECT_TRUE(state.status == k_clip_unchanged || state.status == k_clip_new_mesh);
    again += xy_area(*mesh);
  }
  EXPECT_NEAR(again, got, 1e-6 * got);
  // The error_code overload means a failed removal does not throw at the end of the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace quarn::i3s
