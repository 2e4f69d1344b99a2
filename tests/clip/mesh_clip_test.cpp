// Node mesh clipping: what a clip answers for each kind of mesh and region, the methods' outcomes
// on small meshes, and random meshes cut by random grid regions, measured against a convex
// clipper.
#include "clip/mesh_clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "clip_test_support.h"
#include "mesh_test_support.h"

namespace quarn::msh {
namespace {

using i3s::Clip_state;
using i3s::k_label_keep;
using i3s::k_label_remove;
using i3s::Mesh_abstract;
using i3s::XY_clip_geometry;
using test::Mesh_spec;
using utl::Vec2d;
using utl::Vec2f;
using utl::Vec3d;
using utl::Vec3f;

const Vec3d k_origin{1000, 2000, 10};

// The quad [x0, x1] x [y0, y1] (absolute) as two triangles at z = 12, relative to k_origin.
Mesh_spec quad(double x0, double y0, double x1, double y1) {
  Mesh_spec s;
  s.origin = k_origin;
  for (const Vec2d& p : {Vec2d{x0, y0}, Vec2d{x1, y0}, Vec2d{x1, y1}, Vec2d{x0, y1}})
    s.positions.push_back({float(p.x - k_origin.x), float(p.y - k_origin.y), 2});
  s.triangles = {0, 1, 2, 0, 2, 3};
  return s;
}

Clip_state clip(const i3s::XY_clip_region_impl& region, std::shared_ptr<Mesh_abstract>& mesh) {
  return make_mesh_clip_context()->clip_mesh(region, mesh);
}

double total_xy_area(const Mesh_abstract& m) {
  double a = 0;
  for (const test::Triangle3& t : test::triangles_of(m)) a += std::abs(t.xy_area());
  return a;
}

XY_clip_geometry with(XY_clip_geometry g, const std::function<void(XY_clip_geometry&)>& change) {
  change(g);
  return g;
}

// Each kind of outcome, with the region id it carries and the area that remains.
TEST(Mesh_clip, answers_what_happened_to_the_mesh) {
  const auto rect = [](double x0, double x1, int32_t in, int32_t out) {
    return test::rectangle(1000 + x0, 2000, 1000 + x1, 2010, in, out);
  };
  struct Case {
    const char* why;
    std::shared_ptr<i3s::XY_clip_region_impl> region;
    int32_t status;
    bool zero_id;
    double area;  // remaining, when the status is 2
  };
  auto disabled = test::region_of(rect(0, 10, k_label_keep, k_label_remove));
  disabled->set_enabled(false);
  const std::vector<Case> cases = {
      {"no geometry", std::make_shared<i3s::XY_clip_region_impl>(), i3s::k_clip_no_region, true, 0},
      {"disabled", disabled, i3s::k_clip_unchanged, true, 0},
      {"no edges, whatever the kept features",
       test::region_of(with(XY_clip_geometry{}, [](XY_clip_geometry& g) { g.kept_feature_ids = {1}; })),
       i3s::k_clip_unchanged, false, 0},
      {"outside the region's box, outside removed", test::region_of(rect(10, 20, k_label_keep, k_label_remove)),
       i3s::k_clip_removed, false, 0},
      {"outside the region's box, outside kept", test::region_of(rect(10, 20, k_label_remove, k_label_keep)),
       i3s::k_clip_unchanged, false, 0},
      {"in a kept area, uncrossed", test::region_of(rect(0, 10, k_label_keep, k_label_remove)), i3s::k_clip_unchanged,
       false, 0},
      {"in a removed area, uncrossed", test::region_of(rect(0, 10, k_label_remove, k_label_keep)),
       i3s::k_clip_removed, false, 0},
      {"crossed: the part in the kept area remains", test::region_of(rect(0, 4, k_label_keep, k_label_remove)),
       i3s::k_clip_new_mesh, false, 8},
      {"z mode, in an area with a height: every vertex lifted",
       test::region_of(with(rect(0, 10, 0, k_label_keep), [](XY_clip_geometry& g) { g.label_heights = {55}; })),
       i3s::k_clip_new_mesh, false, 16},
      // Every triangle is uncrossed and whole, yet each takes the area's feature id.
      {"feature mode, in an area with a feature id",
       test::region_of(with(rect(0, 10, 0, k_label_keep),
                            [](XY_clip_geometry& g) { g.label_feature_ids = {0x100000007}; })),
       i3s::k_clip_new_mesh, false, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::shared_ptr<Mesh_abstract> source = test::make_mesh(quad(1002, 2002, 1006, 2006));
    std::shared_ptr<Mesh_abstract> mesh = source;
    const Clip_state state = clip(*c.region, mesh);
    test::expect_consistent(state, source, mesh);
    EXPECT_EQ(state.status, c.status);
    const auto geometry = c.region->get_geometry();
    EXPECT_EQ(state.region_id, c.zero_id || !geometry ? utl::Md5_digest{} : geometry->region_id);
    if (state.status == i3s::k_clip_new_mesh) {
      EXPECT_NEAR(total_xy_area(*mesh), c.area, 1e-4);
    }
  }
}

TEST(Mesh_clip, z_mode_and_feature_mode_give_the_area_its_value) {
  const XY_clip_geometry rect = test::rectangle(1000, 2000, 1010, 2010, 0, k_label_keep);
  std::shared_ptr<Mesh_abstract> mesh = test::make_mesh(quad(1002, 2002, 1006, 2006));
  ASSERT_EQ(clip(*test::region_of(with(rect, [](XY_clip_geometry& g) { g.label_heights = {55}; })), mesh).status,
            i3s::k_clip_new_mesh);
  for (const test::Triangle3& t : test::triangles_of(*mesh))
    for (const Vec3d& p : t.p) EXPECT_EQ(p.z, 55);

  mesh = test::make_mesh(quad(1002, 2002, 1006, 2006));
  ASSERT_EQ(clip(*test::region_of(with(rect, [](XY_clip_geometry& g) { g.label_feature_ids = {0x100000007}; })), mesh)
                .status,
            i3s::k_clip_new_mesh);
  const auto& ids = mesh->get_feature_ids();
  ASSERT_EQ(ids.values.size, 1);
  EXPECT_EQ(ids.values.data[0], 7u) << "the low 32 bits of the label's id";
  EXPECT_EQ(ids.count(), 6);
}

// Corners after the last whole triangle take no part, whether the positions have an index or not.
TEST(Mesh_clip, trailing_corners_do_not_reach_the_new_mesh) {
  for (const bool unindexed : {false, true}) {
    SCOPED_TRACE(unindexed ? "no index" : "index");
    Mesh_spec s = quad(1002, 2002, 1006, 2006);
    s.positions.push_back({3, 3, 99});
    s.positions.push_back({4, 3, 99});
    s.triangles.insert(s.triangles.end(), {4, 5});
    if (unindexed) {
      std::vector<Vec3f> corners;
      for (uint32_t v : s.triangles) corners.push_back(s.positions[v]);
      s.positions = corners;
      s.unindexed = true;
    }
    const std::shared_ptr<Mesh_abstract> source = test::make_mesh(s);
    ASSERT_EQ(source->get_vertex_count(), 8);
    std::shared_ptr<Mesh_abstract> mesh = source;
    const auto region = test::region_of(test::rectangle(1000, 2000, 1004, 2010, k_label_keep, k_label_remove));
    const Clip_state state = clip(*region, mesh);
    test::expect_consistent(state, source, mesh);
    ASSERT_EQ(state.status, i3s::k_clip_new_mesh);
    EXPECT_NEAR(total_xy_area(*mesh), 8, 1e-4);
    for (const test::Triangle3& t : test::triangles_of(*mesh))
      for (const Vec3d& p : t.p) EXPECT_EQ(p.z, 12);
  }
}

// New vertices take barycentric uvs and colours (an affine uv and colour stay affine); a
// constant colour stays one shared value; feature ids whose corners agree are reused, never
// copied.
TEST(Mesh_clip, attributes_are_carried_through_the_cut) {
  const auto uv_at = [](double x, double y) { return Vec2f{float(0.1 * x + 0.03 * y), float(-0.2 * y + 0.05 * x)}; };
  Mesh_spec s = quad(1002, 2002, 1006, 2006);
  for (const Vec3f& p : s.positions) {
    s.uvs.push_back(uv_at(p.x, p.y));
    s.colors.push_back(uint32_t(40 + 20 * p.x) | uint32_t(10 * p.y) << 8 | 0xFF000000u);
  }
  s.normals = {{0, 0, 1}};  // one value for every corner
  s.feature_ids = {5, 6};
  s.feature_index = {0, 0, 0, 1, 1, 1};
  const std::shared_ptr<Mesh_abstract> source = test::make_mesh(s);
  std::shared_ptr<Mesh_abstract> mesh = source;
  // A diagonal edge crossing both triangles, kept above it.
  XY_clip_geometry g;
  g.outside_label = k_label_remove;
  g.edges = {{{1001, 2003}, {1007, 2004.5}}};
  g.edge_labels = {{k_label_remove, k_label_keep}};
  test::fit_bounds(g);
  g.region_box.ymax = g.region_obb.center.y + 100;  // the kept side reaches past the edge
  g.region_obb.halfSize.y = 200;
  const Clip_state state = clip(*test::region_of(g), mesh);
  test::expect_consistent(state, source, mesh);
  ASSERT_EQ(state.status, i3s::k_clip_new_mesh);

  const auto& p = mesh->get_positions();
  const auto& uv = mesh->get_uvs();
  const auto& colors = mesh->get_colors();
  for (int64_t i = 0; i < p.count(); ++i) {
    const Vec3f& q = p.corner(i);
    const Vec2f want = uv_at(q.x, q.y);
    EXPECT_NEAR(uv.corner(i).x, want.x, 1e-5);
    EXPECT_NEAR(uv.corner(i).y, want.y, 1e-5);
    const uint32_t c = colors.corner(i);
    EXPECT_NEAR(double(c & 0xFF), 40 + 20 * q.x, 0.5 + 1e-4);
    EXPECT_NEAR(double((c >> 8) & 0xFF), 10 * q.y, 0.5 + 1e-4);
    EXPECT_EQ(c >> 24, 0xFFu);
  }
  const auto& normals = mesh->get_normals();
  EXPECT_EQ(normals.values.data, source->get_normals().values.data) << "a constant stays shared";
  for (int64_t i = 0; i < normals.count(); ++i) EXPECT_EQ(normals.index.data[i], 0u);
  const auto& ids = mesh->get_feature_ids();
  EXPECT_EQ(ids.values.size, 2) << "each new vertex lies in one feature's triangle: no copies";
  EXPECT_TRUE(std::is_sorted(ids.index.begin(), ids.index.end()));
  EXPECT_TRUE(mesh->get_anchor_fid_indices().values.empty());
}

// Z mode: a source vertex under triangles of labels 0 and 1 and of an unlabelled one is written
// three times, at each label's height and at its own.
TEST(Mesh_clip, z_mode_writes_a_shared_vertex_once_per_height) {
  // Label 0 below y = 4, label 1 above it left of x = 4, the rest kept as it is.
  XY_clip_geometry g;
  g.outside_label = k_label_keep;
  g.label_heights = {20, 30};
  const auto edge = [&g](Vec2d a, Vec2d b, int32_t right, int32_t left) {
    g.edges.push_back({a, b});
    g.edge_labels.push_back({right, left});
  };
  edge({0, 0}, {8, 0}, k_label_keep, 0);
  edge({0, 0}, {0, 4}, 0, k_label_keep);
  edge({8, 0}, {8, 4}, k_label_keep, 0);
  edge({0, 4}, {4, 4}, 0, 1);
  edge({4, 4}, {8, 4}, 0, k_label_keep);
  edge({0, 4}, {0, 8}, 1, k_label_keep);
  edge({0, 8}, {4, 8}, 1, k_label_keep);
  edge({4, 4}, {4, 8}, k_label_keep, 1);
  test::fit_bounds(g);
  Mesh_spec s;
  s.positions = {{4, 4, 7}, {2, 1, 7}, {6, 1, 7}, {1, 7, 7}, {3, 7, 7}, {7, 5, 7}, {6, 7, 7}};
  s.triangles = {1, 2, 0, 3, 0, 4, 0, 5, 6};
  const std::shared_ptr<Mesh_abstract> source = test::make_mesh(s);
  std::shared_ptr<Mesh_abstract> mesh = source;
  const Clip_state state = clip(*test::region_of(g), mesh);
  test::expect_consistent(state, source, mesh);
  ASSERT_EQ(state.status, i3s::k_clip_new_mesh);
  std::multiset<float> heights_at_v;
  const auto& p = mesh->get_positions();
  for (int64_t v = 0; v < p.values.size; ++v)
    if (p.values.data[v].x == 4 && p.values.data[v].y == 4) heights_at_v.insert(p.values.data[v].z);
  EXPECT_EQ(heights_at_v, (std::multiset<float>{7, 20, 30}));
  const std::vector<test::Triangle3> t = test::triangles_of(*mesh);
  ASSERT_EQ(t.size(), 3u);
  for (const Vec3d& q : t[0].p) EXPECT_EQ(q.z, 20);
  for (const Vec3d& q : t[1].p) EXPECT_EQ(q.z, 30);
  for (const Vec3d& q : t[2].p) EXPECT_EQ(q.z, 7);
}

// Whole features: a feature goes with all its triangles when an edge crosses one of them, when
// one lies in a removed area, or when its id is not listed; anchors go with their features.
TEST(Mesh_clip, whole_features_are_removed_or_kept_whole) {
  // Features 0, 1, 2: quads at x 1002..1004 (crossed by x = 1003), 1005..1007 (inside),
  // 1012..1014 (outside the rectangle [1003, 1010]).
  Mesh_spec s;
  s.origin = k_origin;
  for (const double x0 : {1002.0, 1005.0, 1012.0}) {
    const Mesh_spec q = quad(x0, 2002, x0 + 2, 2004);
    const auto first = uint32_t(s.positions.size());
    s.positions.insert(s.positions.end(), q.positions.begin(), q.positions.end());
    for (uint32_t v : q.triangles) s.triangles.push_back(first + v);
  }
  s.feature_ids = {100, 101, 102};
  for (uint32_t f = 0; f < 3; ++f) s.feature_index.insert(s.feature_index.end(), 6, f);
  const auto mesh_with_anchors = [&s] {
    i3s::Mesh_data d;
    const auto source = test::make_mesh(s);
    d.origin = source->get_origin();
    d.positions = source->get_positions();
    d.feature_ids = source->get_feature_ids();
    d.anchor_fid_indices.values = test::view_of(std::vector<uint32_t>{0, 1, 2});
    d.anchor_positions.values = test::view_of(std::vector<Vec3f>{{3, 3, 0}, {6, 3, 0}, {9, 3, 0}});
    return std::shared_ptr<Mesh_abstract>(i3s::make_mesh_from_data(d));
  };
  const auto whole = [](int32_t outside, std::vector<uint64_t> kept) {
    XY_clip_geometry g = test::rectangle(1003, 2000, 1010, 2010, k_label_keep, outside);
    g.method = i3s::k_clip_whole_features;
    g.kept_feature_ids = std::move(kept);
    return g;
  };
  struct Case {
    const char* why;
    XY_clip_geometry g;
    int32_t status;
    std::vector<uint32_t> kept_features;
  };
  const Case cases[] = {
      {"the crossed feature goes", whole(k_label_keep, {}), i3s::k_clip_new_mesh, {1, 2}},
      {"and the one outside, when the outside goes", whole(k_label_remove, {}), i3s::k_clip_new_mesh, {1}},
      {"an unlisted feature goes", whole(k_label_keep, {100, 102}), i3s::k_clip_new_mesh, {2}},
      {"nothing listed remains", whole(k_label_keep, {7}), i3s::k_clip_removed, {}},
      {"in kept areas only", test::rectangle(1000, 2000, 1020, 2010, k_label_keep, k_label_remove),
       i3s::k_clip_unchanged, {0, 1, 2}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.why);
    if (c.g.method != i3s::k_clip_whole_features) c.g.method = i3s::k_clip_whole_features;
    const std::shared_ptr<Mesh_abstract> source = mesh_with_anchors();
    std::shared_ptr<Mesh_abstract> mesh = source;
    const Clip_state state = clip(*test::region_of(c.g), mesh);
    test::expect_consistent(state, source, mesh);
    EXPECT_EQ(state.status, c.status);
    if (state.status != i3s::k_clip_new_mesh) continue;
    const auto& ids = mesh->get_feature_ids();
    EXPECT_EQ(ids.values.data, source->get_feature_ids().values.data) << "feature values are shared";
    std::vector<uint32_t> features;
    for (int64_t i = 0; i < ids.index.size; i += 3) features.push_back(ids.index.data[i]);
    features.erase(std::unique(features.begin(), features.end()), features.end());
    EXPECT_EQ(features, c.kept_features);
    EXPECT_EQ(ids.index.size, int64_t(6 * c.kept_features.size()));
    const auto& anchors = mesh->get_anchor_fid_indices();
    EXPECT_EQ(std::vector<uint32_t>(anchors.values.begin(), anchors.values.end()), c.kept_features);
    ASSERT_EQ(mesh->get_anchor_positions().values.size, anchors.values.size);
    EXPECT_EQ(mesh->get_anchor_positions().values.data[0].x, 3.0f * float(c.kept_features[0]) + 3);
  }
}

// Points go one by one, on any edge (edge 0 included) or in a removed area; the kept-feature list
// is not consulted; under either method.
TEST(Mesh_clip, points_on_edges_or_in_removed_areas_go) {
  const Vec3d origin{500, 500, 0};
  const std::vector<Vec2d> points = {{5, 0}, {5, 5}, {10, 5}, {0, 0}, {20, 5}, {7, 9}, {5, 10}};
  const std::vector<bool> kept = {false, true, false, false, false, true, false};
  utl::Buffer_view<Vec3d> absolute = utl::make_vec3d_view(int64_t(points.size()));
  utl::Buffer_view<uint64_t> ids = utl::make_view<uint64_t>(int64_t(points.size()));
  for (size_t i = 0; i < points.size(); ++i) {
    absolute.data[i] = {500 + points[i].x, 500 + points[i].y, 3};
    ids.data[i] = 40 + i;
  }
  for (const int32_t method : {i3s::k_clip_whole_features, i3s::k_clip_split}) {
    SCOPED_TRACE(method);
    XY_clip_geometry g = test::rectangle(500, 500, 510, 510, k_label_keep, k_label_remove);
    g.method = method;
    if (method == i3s::k_clip_whole_features) g.kept_feature_ids = {999};
    auto point_mesh = std::make_shared<i3s::Mesh_buffer_impl>();
    point_mesh->set_point_features(absolute, ids, origin);
    const std::shared_ptr<Mesh_abstract> source = point_mesh;
    std::shared_ptr<Mesh_abstract> mesh = source;
    const Clip_state state = clip(*test::region_of(g), mesh);
    test::expect_consistent(state, source, mesh);
    ASSERT_EQ(state.status, i3s::k_clip_new_mesh);
    EXPECT_EQ(mesh->get_geometry_kind(), i3s::k_geometry_points);
    std::vector<uint64_t> want, got;
    for (size_t i = 0; i < points.size(); ++i)
      if (kept[i]) want.push_back(40 + i);
    for (int64_t i = 0; i < mesh->get_feature_ids().count(); ++i) got.push_back(mesh->get_feature_ids().corner(i));
    EXPECT_EQ(got, want);
    const auto& p = mesh->get_positions();
    ASSERT_EQ(p.count(), 2);
    EXPECT_EQ(p.corner(0).x, 5.0f);
    EXPECT_EQ(p.corner(1).y, 9.0f);
  }
  // All points in a kept area: unchanged; all in a removed one: removed.
  for (const auto& [inside, status] : {std::pair{k_label_keep, i3s::k_clip_unchanged}, {k_label_remove, i3s::k_clip_removed}}) {
    auto point_mesh = std::make_shared<i3s::Mesh_buffer_impl>();
    point_mesh->set_point_features(absolute, ids, origin);
    std::shared_ptr<Mesh_abstract> mesh = point_mesh;
    XY_clip_geometry g = test::rectangle(400, 400, 600, 600, inside, k_label_keep);
    EXPECT_EQ(clip(*test::region_of(g), mesh).status, status);
  }
}

// Meshes whose triangles have no area, repeat a vertex, lie along a polygon edge or have a corner
// that is not a number: the result is finite, its status says what happened, and nothing remains
// in the removed part. Beside each such triangle lies a quad wholly in the kept part.
TEST(Mesh_clip, degenerate_meshes_end_finite_with_a_matching_status) {
  struct Case {
    const char* why;
    std::vector<Vec3f> positions;  // absolute x, y less k_origin
    int kept;                      // 1 the triangle (or a piece) remains, 0 it goes, -1 either
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"collinear corners across the edge", {{2, 3, 0}, {4, 3, 0}, {6, 3, 0}}, -1},
      {"one point three times, on the edge", {{4, 3, 0}, {4, 3, 0}, {4, 3, 0}}, -1},
      {"one point three times, kept", {{5, 3, 0}, {5, 3, 0}, {5, 3, 0}}, 1},
      {"a repeated corner across the edge", {{2, 3, 0}, {6, 3, 0}, {6, 3, 0}}, -1},
      {"a side along the edge, in the kept part", {{4, 2, 0}, {4, 6, 0}, {6, 4, 0}}, 1},
      {"a side along the edge, in the removed part", {{4, 2, 0}, {4, 6, 0}, {2, 4, 0}}, 0},
      {"a corner not a number", {{2, 3, 0}, {nan, 3, 0}, {6, 5, 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Mesh_spec s;
    s.origin = k_origin;
    s.positions = c.positions;
    s.triangles = {0, 1, 2};
    s.uvs = {{0, 0}, {1, 0}, {0, 1}};
    const Mesh_spec keep = quad(1006, 2002, 1008, 2004);
    for (const Vec3f& p : keep.positions) {
      s.positions.push_back(p);
      s.uvs.push_back({0.5f, 0.5f});
    }
    for (uint32_t v : keep.triangles) s.triangles.push_back(3 + v);
    const std::shared_ptr<Mesh_abstract> source = test::make_mesh(s);
    std::shared_ptr<Mesh_abstract> mesh = source;
    // Kept right of x = 1004.
    const auto region = test::region_of(test::rectangle(1004, 2000, 1010, 2010, k_label_keep, k_label_remove));
    const Clip_state state = clip(*region, mesh);
    test::expect_consistent(state, source, mesh);
    if (state.status == i3s::k_clip_unchanged && c.kept != 0) continue;  // the triangle was found in the kept part
    ASSERT_EQ(state.status, i3s::k_clip_new_mesh);
    const std::vector<test::Triangle3> t = test::triangles_of(*mesh);
    ASSERT_GE(t.size(), 2u);
    if (c.kept >= 0) {
      EXPECT_EQ(t.size() > 2, c.kept == 1);
    }
    for (const test::Triangle3& tri : t)
      for (const Vec3d& p : tri.p) EXPECT_GE(p.x, 1004) << "nothing left of the edge";
  }
}

// ---- Random meshes against the convex clipper ---------------------------------------------

struct Case_count {
  int count;
  explicit Case_count(int default_count) : count(default_count) {
    if (const char* n = std::getenv("QUARN_CLIP_CASES")) count = std::atoi(n);
  }
};

// An indexed mesh on a half-unit grid over the region and a little beyond it, with uvs and
// colours that are affine in x and y, one normal for all, and one feature per triangle pair.
Mesh_spec random_mesh(std::mt19937_64& rng, double extent, int triangles, const Vec3d& origin) {
  std::uniform_int_distribution<int> g(-2, int(2 * extent) + 2), z(0, 10);
  Mesh_spec s;
  s.origin = origin;
  const int vertices = 2 * triangles;
  for (int v = 0; v < vertices; ++v) {
    const double x = g(rng) * 0.5, y = g(rng) * 0.5;
    s.positions.push_back({float(x - origin.x), float(y - origin.y), float(z(rng) - origin.z)});
    s.uvs.push_back({float(0.25 * x - 0.125 * y), float(0.5 * y + 1)});
    s.colors.push_back(uint32_t(10 + 20 * (x + 1)) | uint32_t(10 + 20 * (y + 1)) << 8 | 0x80FF0000u);
  }
  s.normals = {{0, 0, 1}};
  std::uniform_int_distribution<int> pick(0, vertices - 1);
  for (int t = 0; t < triangles; ++t) {
    for (int k = 0; k < 3; ++k) s.triangles.push_back(uint32_t(pick(rng)));
    if (rng() % 10 == 0) s.triangles.back() = s.triangles[s.triangles.size() - 2];  // a repeated vertex
    s.feature_index.insert(s.feature_index.end(), 3, uint32_t(t / 2));
  }
  for (int f = 0; f < (triangles + 1) / 2; ++f) s.feature_ids.push_back(uint64_t(900 + f));
  return s;
}

// The area of triangle t (absolute XY) whose label is not "remove", by clipping it to each piece.
double kept_area(const test::Triangle3& t, const test::Grid_map& map) {
  const Vec2d a{t.p[0].x, t.p[0].y}, b{t.p[1].x, t.p[1].y}, c{t.p[2].x, t.p[2].y};
  const double e = map.cells * map.size;
  const double whole = std::abs(t.xy_area());
  double kept = 0;
  for (const auto& [piece, label] : map.pieces())
    if (label != k_label_remove) kept += test::area_inside(a, b, c, piece);
  if (map.outside != k_label_remove) kept += whole - test::area_inside(a, b, c, {{0, 0}, {e, 0}, {e, e}, {0, e}});
  return kept;
}

bool near_an_edge(const Vec2d& p, const XY_clip_geometry& g) {
  for (const i3s::Clip_edge& e : g.edges)
    if (test::distance_to_segment(p, e.start, e.end) < 1e-5) return true;
  return false;
}

// Random meshes cut by random grid regions in feature mode and in z mode: the kept area matches
// the convex clipper's, every piece carries its area's feature id or height, uvs and colours stay
// affine in x and y, and the output is compact and sorted by feature.
TEST(Mesh_clip, random_meshes_keep_the_area_the_convex_clipper_keeps) {
  const Case_count cases(600);
  std::mt19937_64 seeds(2024);
  int rebuilt = 0;
  for (int n = 0; n < cases.count; ++n) {
    const uint64_t seed = seeds();
    std::mt19937_64 rng(seed);
    SCOPED_TRACE(testing::Message() << "case " << n << " (seed " << seed << ")");
    const bool z_mode = n % 2 == 1;
    const int32_t outside = rng() % 2 ? k_label_keep : k_label_remove;
    const test::Grid_map map = test::Grid_map::random(rng, {k_label_remove, k_label_keep, 0, 1, 2}, outside);
    XY_clip_geometry g;
    g.outside_label = outside;
    map.add_edges(g, rng);
    if (g.edges.empty()) continue;
    test::fit_bounds(g);
    if (z_mode)
      g.label_heights = {20, 30, 40};
    else
      g.label_feature_ids = {100, 101, 102};
    g.outside_feature_id = 77;
    const Vec3d origin{0.5 * double(rng() % 8), 0.5 * double(rng() % 8), 1};
    const Mesh_spec spec = random_mesh(rng, map.cells * map.size, 8, origin);
    const std::shared_ptr<Mesh_abstract> source = test::make_mesh(spec);
    std::shared_ptr<Mesh_abstract> mesh = source;
    const auto region = test::region_of(g);
    const Clip_state state = clip(*region, mesh);
    test::expect_consistent(state, source, mesh);
    if (testing::Test::HasFatalFailure()) return;

    double want = 0;
    for (const test::Triangle3& t : test::triangles_of(*source)) want += kept_area(t, map);
    const double total = total_xy_area(*source);
    if (state.status == i3s::k_clip_removed) {
      ASSERT_NEAR(want, 0, 1e-6);
      continue;
    }
    if (state.status == i3s::k_clip_unchanged) {
      ASSERT_NEAR(want, total, 1e-6);
      continue;
    }
    ++rebuilt;
    ASSERT_NEAR(total_xy_area(*mesh), want, 1e-5 * (1 + want));
    const auto& p = mesh->get_positions();
    const auto& uv = mesh->get_uvs();
    const auto& colors = mesh->get_colors();
    const auto& ids = mesh->get_feature_ids();
    EXPECT_EQ(mesh->get_normals().values.size, 1);
    for (int64_t i = 0; i < p.count(); ++i) {
      const double x = origin.x + p.corner(i).x, y = origin.y + p.corner(i).y;
      ASSERT_NEAR(uv.corner(i).x, 0.25 * x - 0.125 * y, 1e-5);
      ASSERT_NEAR(uv.corner(i).y, 0.5 * y + 1, 1e-5);
      ASSERT_NEAR(double(colors.corner(i) & 0xFF), 10 + 20 * (x + 1), 0.5 + 1e-3);
      ASSERT_NEAR(double((colors.corner(i) >> 8) & 0xFF), 10 + 20 * (y + 1), 0.5 + 1e-3);
      ASSERT_EQ(colors.corner(i) >> 16, 0x80FFu);
    }
    std::vector<uint32_t> triangle_features;
    for (const test::Triangle3& t : test::triangles_of(*mesh)) {
      const size_t k = triangle_features.size();
      triangle_features.push_back(ids.index.data[3 * k]);
      if (std::abs(t.xy_area()) < 1e-6) continue;  // a wall (z mode) or a sliver
      const Vec2d c{(t.p[0].x + t.p[1].x + t.p[2].x) / 3, (t.p[0].y + t.p[1].y + t.p[2].y) / 3};
      if (near_an_edge(c, g)) continue;
      const int32_t label = map.label_at(c);
      ASSERT_NE(label, k_label_remove) << "a piece at " << c.x << ", " << c.y;
      if (!z_mode) {
        ASSERT_EQ(ids.corner(3 * int64_t(k)), label < 0 ? 77u : 100u + uint64_t(label));
      } else if (label >= 0) {
        for (const Vec3d& q : t.p) ASSERT_EQ(q.z, g.label_heights[size_t(label)]);
      }
    }
    EXPECT_TRUE(std::is_sorted(triangle_features.begin(), triangle_features.end()));
    if (z_mode) {
      std::set<uint64_t> distinct(ids.values.begin(), ids.values.end());
      EXPECT_EQ(distinct.size(), size_t(ids.values.size)) << "feature ids were copied, not reused";
    }
  }
  if (cases.count >= 600) {
    EXPECT_GT(rebuilt, 300);
  }
}

}  // namespace
}  // namespace quarn::msh
