// Cutting whole random meshes by random grid regions, the way node mesh clipping uses the parts:
// the topology context says which edges cross each triangle and which edge lies below it, and the
// triangle clipper cuts the crossed ones. Properties checked against brute-force answers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "clip/topology_context.h"
#include "clip/triangle_clipper.h"
#include "clip_test_support.h"

using namespace quarn;
using namespace quarn::msh;
using namespace quarn::msh::XY_topo::details;
using i3s::k_label_keep;
using i3s::k_label_remove;
using utl::Vec2d;
using utl::Vec3d;

namespace {

struct Mesh {
  std::vector<Vec3d> corners;  // three per triangle
  size_t triangle_count() const { return corners.size() / 3; }
};

// Triangles on a half-unit grid over the region and a little beyond it: corners on cell sides,
// on diagonals and at grid nodes are common, and so are flat and repeated-corner triangles.
Mesh random_mesh(std::mt19937_64& rng, double extent, int count) {
  std::uniform_int_distribution<int> g(-1, int(2 * extent) + 1), z(0, 10);
  Mesh m;
  for (int t = 0; t < count; ++t) {
    for (int k = 0; k < 3; ++k) m.corners.push_back({g(rng) * 0.5, g(rng) * 0.5, double(z(rng))});
    if (rng() % 8 == 0) m.corners[m.corners.size() - 1] = m.corners[m.corners.size() - 2];  // repeated
  }
  return m;
}

// One output triangle: its corners (XY and z) and, in feature mode, its label; `height_labels`
// are the corners' height labels in z mode (DBL_MAX for none).
struct Piece {
  std::array<Vec3d, 3> p;
  std::array<double, 3> height_labels{DBL_MAX, DBL_MAX, DBL_MAX};
  int32_t label = k_label_keep;
  size_t source = 0;
  bool whole = false;  // the source triangle kept whole
};

struct Mesh_output {
  std::vector<Piece> pieces;
  std::vector<std::pair<New_vertex, size_t>> new_vertices;  // with their source triangle
};

double xy_area(const std::array<Vec3d, 3>& p) {
  return orient2d({p[0].x, p[0].y}, {p[1].x, p[1].y}, {p[2].x, p[2].y}) / 2;
}

// The mesh clipping of one mesh by `g`, as node mesh clipping does it (without its box tests):
// the triangle's default label is the left label of the edge below it, or the outside label.
Mesh_output cut_mesh(const Mesh& mesh, const i3s::XY_clip_geometry& g, bool z_mode) {
  const size_t n = mesh.triangle_count();
  std::vector<XY_triangle> tris(n);
  double x_min = DBL_MAX, x_max = -DBL_MAX;
  for (size_t t = 0; t < n; ++t) {
    std::array<Vec2d, 3> c;
    for (int k = 0; k < 3; ++k) {
      c[k] = {mesh.corners[3 * t + k].x, mesh.corners[3 * t + k].y};
      x_min = std::min(x_min, c[k].x);
      x_max = std::max(x_max, c[k].x);
    }
    make_xy_triangle(tris[t], c);
  }
  Topology_context context;
  make_topology_context(context, g.edges, tris, x_min, x_max);
  std::vector<int32_t> below;
  std::vector<std::vector<int32_t>> crossing;
  assemble_clip_output(context, below, crossing);
  EXPECT_EQ(context.live_nodes(), 0u);
  destroy_topology_context(context);

  auto clipper = std::make_unique<XY_triangle_clipper_impl>();
  clipper->set_region(g.edges, g.edge_labels, g.label_heights, 0);
  Mesh_output run;
  std::vector<New_vertex> new_vertices;
  std::vector<int32_t> new_corners, new_labels;
  const int32_t base = int32_t(3 * n);
  const auto position = [&](int32_t id, size_t t, double& height_label) -> Vec3d {
    height_label = DBL_MAX;
    if (id < base) return mesh.corners[size_t(id)];
    const New_vertex& v = new_vertices[size_t(id - base)];
    height_label = v.height_label;
    const Vec3d &a = mesh.corners[3 * t], &b = mesh.corners[3 * t + 1], &c = mesh.corners[3 * t + 2];
    Vec3d q = a * v.w0 + b * v.w1 + c * (1 - v.w0 - v.w1);
    if (v.height_label != DBL_MAX) q.z = g.label_heights[size_t(v.height_label)];
    return q;
  };
  const bool dump = std::getenv("QUARN_CLIP_DUMP") != nullptr;
  if (dump) {
    for (size_t e = 0; e < g.edges.size(); ++e)
      std::printf("edge %zu: (%g, %g) - (%g, %g) right %d left %d flags %u\n", e, g.edges[e].start.x, g.edges[e].start.y,
                  g.edges[e].end.x, g.edges[e].end.y, g.edge_labels[e].right_label, g.edge_labels[e].left_label,
                  g.edges[e].flags);
  }
  for (size_t t = 0; t < n; ++t) {
    const int32_t d = below[t] < 0 ? g.outside_label : g.edge_labels[size_t(below[t])].left_label;
    if (dump) {
      std::printf("triangle %zu: (%g, %g) (%g, %g) (%g, %g) below %d d %d crossing", t, mesh.corners[3 * t].x,
                  mesh.corners[3 * t].y, mesh.corners[3 * t + 1].x, mesh.corners[3 * t + 1].y, mesh.corners[3 * t + 2].x,
                  mesh.corners[3 * t + 2].y, below[t], d);
      for (int32_t e : crossing[t]) std::printf(" %d", e);
      std::printf("\n");
    }
    const size_t first_vertex = new_vertices.size(), first_corner = new_corners.size(), first_label = new_labels.size();
    const std::array<int32_t, 3> ids{int32_t(3 * t), int32_t(3 * t + 1), int32_t(3 * t + 2)};
    int32_t whole_label = d;
    bool cut = false;
    if (!crossing[t].empty()) {
      const int32_t next = base + int32_t(new_vertices.size());
      if (z_mode) {
        const std::array<float, 3> z{float(mesh.corners[3 * t].z), float(mesh.corners[3 * t + 1].z),
                                     float(mesh.corners[3 * t + 2].z)};
        const int32_t v = clipper->clip_triangle_z(tris[t], ids, z, crossing[t], next, d, new_vertices, new_corners);
        if (v >= 0)
          cut = true;
        else if (v == k_label_remove)
          whole_label = k_label_remove;
      } else {
        const int32_t l =
            clipper->clip_triangle(tris[t], ids, crossing[t], next, d, new_vertices, new_corners, new_labels);
        if (l <= -3)
          cut = true;
        else
          whole_label = l;
      }
    }
    for (size_t i = first_vertex; i < new_vertices.size(); ++i) run.new_vertices.push_back({new_vertices[i], t});
    if (!cut) {
      EXPECT_EQ(new_corners.size(), first_corner);
      if (whole_label == k_label_remove) continue;
      Piece p;
      for (int k = 0; k < 3; ++k) p.p[size_t(k)] = mesh.corners[3 * t + size_t(k)];
      if (z_mode && whole_label >= 0)
        for (int k = 0; k < 3; ++k) {
          p.p[size_t(k)].z = g.label_heights[size_t(whole_label)];
          p.height_labels[size_t(k)] = whole_label;
        }
      p.label = whole_label;
      p.source = t;
      p.whole = true;
      run.pieces.push_back(p);
      continue;
    }
    for (size_t i = first_corner; i < new_corners.size(); i += 3) {
      Piece p;
      for (int k = 0; k < 3; ++k) p.p[size_t(k)] = position(new_corners[i + size_t(k)], t, p.height_labels[size_t(k)]);
      p.label = z_mode ? k_label_keep : new_labels[first_label + (i - first_corner) / 3];
      p.source = t;
      run.pieces.push_back(p);
    }
  }
  return run;
}

i3s::XY_clip_geometry geometry_of(const test::Grid_map& m, std::mt19937_64& rng, bool z_mode) {
  i3s::XY_clip_geometry g;
  g.outside_label = m.outside;
  m.add_edges(g, rng);
  if (z_mode)
    g.label_heights = {20, 30, 40};
  else
    g.label_feature_ids = {100, 101, 102};
  return g;
}

// Near an edge of the region, the brute-force label of a point is not sure.
bool near_an_edge(const Vec2d& p, const i3s::XY_clip_geometry& g) {
  for (const i3s::Clip_edge& e : g.edges)
    if (test::distance_to_segment(p, e.start, e.end) < 1e-7) return true;
  return false;
}

Vec2d xy(const Vec3d& p) { return {p.x, p.y}; }

double source_area(const Mesh& m, size_t t) {
  return xy_area({m.corners[3 * t], m.corners[3 * t + 1], m.corners[3 * t + 2]});
}

// The seed of each case: from a fixed sequence, so that a failing case can be run alone. Longer
// runs outside the suite: QUARN_CLIP_CASES (count), QUARN_CLIP_SEED (first seed of the sequence),
// QUARN_CLIP_CASE (one case by its seed).
struct Case_seeds {
  std::mt19937_64 sequence;
  int count;
  uint64_t seed = 0;
  const char* one = std::getenv("QUARN_CLIP_CASE");
  Case_seeds(uint64_t first, int default_count) : sequence(first), count(default_count) {
    if (const char* s = std::getenv("QUARN_CLIP_SEED")) sequence.seed(std::strtoull(s, nullptr, 10));
    if (const char* n = std::getenv("QUARN_CLIP_CASES")) count = std::atoi(n);
  }
  bool next(int n) {
    if (one) {
      seed = std::strtoull(one, nullptr, 10);
      return n == 0;
    }
    seed = sequence();
    return n < count;
  }
};

// Labels from this set in feature mode (no k_label_remove).
const std::vector<int32_t> k_kept_labels{k_label_keep, 0, 1, 2};

}  // namespace

// Feature mode, no area removed: the pieces add up to the mesh's area, each piece lies where its
// label holds, keeps its source's orientation, and every new vertex lies on a polygon edge inside
// its source triangle.
TEST(Mesh_cut, feature_mode_pieces_are_labelled_where_they_lie) {
  Case_seeds seeds(42, 1500);
  int cut_triangles = 0;
  for (int n = 0; seeds.next(n); ++n) {
    std::mt19937_64 rng(seeds.seed);
    const test::Grid_map map = test::Grid_map::random(rng, k_kept_labels, k_label_keep);
    const i3s::XY_clip_geometry g = geometry_of(map, rng, false);
    const Mesh mesh = random_mesh(rng, map.cells * map.size, 6);
    const Mesh_output run = cut_mesh(mesh, g, false);
    SCOPED_TRACE(testing::Message() << "case " << n << " (seed " << seeds.seed << ")");
    double total = 0, pieces = 0;
    for (size_t t = 0; t < mesh.triangle_count(); ++t) total += std::abs(source_area(mesh, t));
    for (const Piece& p : run.pieces) {
      const double a = xy_area(p.p), s = source_area(mesh, p.source);
      pieces += std::abs(a);
      cut_triangles += !p.whole;
      ASSERT_GE(a * s, -1e-12) << "a piece turned over";
      if (std::abs(a) < 1e-9) continue;
      const Vec2d c = (xy(p.p[0]) + xy(p.p[1]) + xy(p.p[2])) * (1.0 / 3);
      if (!near_an_edge(c, g)) {
        ASSERT_EQ(p.label, map.label_at(c)) << "piece of triangle " << p.source << " at " << c.x << ", " << c.y;
      }
    }
    ASSERT_NEAR(pieces, total, 1e-9 * (1 + total));
    for (const auto& [v, t] : run.new_vertices) {
      const double w2 = 1 - v.w0 - v.w1;
      ASSERT_GE(v.w0, -1e-12);
      ASSERT_GE(v.w1, -1e-12);
      ASSERT_GE(w2, -1e-12);
      const Vec3d q = mesh.corners[3 * t] * v.w0 + mesh.corners[3 * t + 1] * v.w1 + mesh.corners[3 * t + 2] * w2;
      bool on_edge = false;
      for (const i3s::Clip_edge& e : g.edges) on_edge |= test::distance_to_segment(xy(q), e.start, e.end) < 1e-9;
      ASSERT_TRUE(on_edge) << "new vertex at " << q.x << ", " << q.y;
    }
  }
  if (!seeds.one) {
    EXPECT_GT(cut_triangles, 1000);
  }
}

// Labels "remove" and 0 swapped: what the first cut keeps and what the second keeps add up to the
// whole mesh.
TEST(Mesh_cut, kept_areas_with_remove_and_0_swapped_add_up) {
  Case_seeds seeds(7, 1000);
  for (int n = 0; seeds.next(n); ++n) {
    std::mt19937_64 rng(seeds.seed);
    test::Grid_map map = test::Grid_map::random(rng, {k_label_remove, 0}, k_label_remove);
    Mesh mesh;
    {
      Mesh wide = random_mesh(rng, map.cells * map.size, 6);
      for (Vec3d& c : wide.corners) {  // within the grid, where no outside area is kept by both
        c.x = std::clamp(c.x, 0.0, map.cells * map.size);
        c.y = std::clamp(c.y, 0.0, map.cells * map.size);
      }
      mesh = wide;
    }
    const uint64_t flags_seed = rng();
    std::mt19937_64 r1(flags_seed);
    const Mesh_output first = cut_mesh(mesh, geometry_of(map, r1, false), false);
    for (int32_t& l : map.labels) l = l == 0 ? k_label_remove : 0;
    std::mt19937_64 r2(flags_seed);
    const Mesh_output second = cut_mesh(mesh, geometry_of(map, r2, false), false);
    double total = 0, kept = 0;
    for (size_t t = 0; t < mesh.triangle_count(); ++t) total += std::abs(source_area(mesh, t));
    for (const Mesh_output* run : {&first, &second})
      for (const Piece& p : run->pieces) {
        ASSERT_NE(p.label, k_label_remove);
        kept += std::abs(xy_area(p.p));
      }
    ASSERT_NEAR(kept, total, 1e-9 * (1 + total)) << "case " << n << " (seed " << seeds.seed << ")";
  }
}

// Z mode: a piece under label L lies at L's height and where L holds; walls stand upright (no
// area in XY); the pieces over kept areas add up to the mesh's area there.
TEST(Mesh_cut, z_mode_pieces_take_their_heights_and_walls_stand_upright) {
  Case_seeds seeds(99, 1500);
  int walls = 0, raised = 0;
  for (int n = 0; seeds.next(n); ++n) {
    std::mt19937_64 rng(seeds.seed);
    const test::Grid_map map = test::Grid_map::random(rng, {k_label_keep, 0, 1, 2}, k_label_keep);
    const i3s::XY_clip_geometry g = geometry_of(map, rng, true);
    const Mesh mesh = random_mesh(rng, map.cells * map.size, 6);
    const Mesh_output run = cut_mesh(mesh, g, true);
    SCOPED_TRACE(testing::Message() << "case " << n << " (seed " << seeds.seed << ")");
    double total = 0, pieces = 0;
    for (size_t t = 0; t < mesh.triangle_count(); ++t) total += std::abs(source_area(mesh, t));
    for (const Piece& p : run.pieces) {
      const double a = xy_area(p.p);
      const bool labelled = p.height_labels[0] != DBL_MAX && p.height_labels[0] == p.height_labels[1] &&
                            p.height_labels[1] == p.height_labels[2];
      if (std::abs(a) < 1e-9) {
        walls += !p.whole;
        continue;
      }
      pieces += std::abs(a);
      ASSERT_GE(a * source_area(mesh, p.source), -1e-12) << "a piece turned over";
      const Vec2d c = (xy(p.p[0]) + xy(p.p[1]) + xy(p.p[2])) * (1.0 / 3);
      if (near_an_edge(c, g)) continue;
      const int32_t label = map.label_at(c);
      if (labelled) {
        ++raised;
        ASSERT_EQ(label, int32_t(p.height_labels[0])) << "piece of triangle " << p.source << " at " << c.x << ", " << c.y;
        for (const Vec3d& q : p.p) ASSERT_EQ(q.z, g.label_heights[size_t(label)]);
      } else {
        for (double h : p.height_labels) ASSERT_EQ(h, DBL_MAX) << "a piece on the surface mixes heights";
        ASSERT_EQ(label, k_label_keep);
      }
    }
    ASSERT_NEAR(pieces, total, 1e-9 * (1 + total));
  }
  if (!seeds.one) {
    EXPECT_GT(walls, 100);
    EXPECT_GT(raised, 1000);
  }
}
