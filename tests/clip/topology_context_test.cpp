#include "clip/topology_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <random>
#include <set>

#include "clip_test_support.h"

using namespace quarn;
using namespace quarn::msh;
using i3s::Clip_edge;
using utl::Vec2d;

namespace {

struct Output {
  std::vector<int32_t> below;
  std::vector<std::vector<int32_t>> crossing;
  uint64_t live = 0;
};

Output sweep(const std::vector<Clip_edge>& edges, const std::vector<std::array<Vec2d, 3>>& corners) {
  std::vector<XY_triangle> tris(corners.size());
  double x_min = DBL_MAX, x_max = -DBL_MAX;
  for (size_t t = 0; t < corners.size(); ++t) {
    make_xy_triangle(tris[t], corners[t]);
    for (const Vec2d& c : corners[t]) {
      x_min = std::min(x_min, c.x);
      x_max = std::max(x_max, c.x);
    }
  }
  Topology_context context;
  make_topology_context(context, edges, tris, x_min, x_max);
  Output out;
  assemble_clip_output(context, out.below, out.crossing);
  out.live = context.live_nodes();
  return out;
}

std::set<int32_t> as_set(const std::vector<int32_t>& v) { return {v.begin(), v.end()}; }

}  // namespace

TEST(Topology_context, edge_cases) {
  const std::array<Vec2d, 3> tri{{{2, 2}, {4, 2}, {3, 3}}};
  struct Case {
    const char* why;
    std::vector<Clip_edge> edges;
    std::array<Vec2d, 3> triangle;
    int32_t below;
    std::set<int32_t> crossing;
  };
  const uint32_t right = i3s::k_edge_touch_right, left = i3s::k_edge_touch_left;
  const Case cases[] = {
      {"no edge in the x range", {{{5, 0}, {6, 9}}, {{-2, 0}, {1, 9}}}, tri, -1, {}},
      {"inside one band", {{{0, 0}, {9, 0}}, {{0, 9}, {9, 9}}}, tri, 0, {}},
      {"an edge through the middle", {{{0, 0}, {9, 0}}, {{2.5, 1}, {3.5, 4}}}, tri, 0, {1}},
      {"edges starting inside", {{{0, 0}, {9, 0}}, {{3, 2.5}, {9, 9}}, {{3, 2.5}, {9, 1}}}, tri, 0, {1, 2}},
      {"first corner on an edge, the triangle above it", {{{0, 0}, {9, 9}}}, {{{2, 2}, {4, 6}, {2, 4}}}, 0, {}},
      {"side on an edge from above, flag for above set", {{{0, 2}, {9, 2}, left}}, tri, 0, {0}},
      {"side on an edge from above, flag for below set", {{{0, 2}, {9, 2}, right}}, tri, 0, {}},
      {"side on an edge from below, flag for below set", {{{0, 3}, {9, 3}, right}}, {{{2, 2}, {4, 3}, {2, 3}}},
       -1, {0}},
      {"side on an edge from below, flag for above set", {{{0, 3}, {9, 3}, left}}, {{{2, 2}, {4, 3}, {2, 3}}}, -1, {}},
      {"all corners at one point", {{{0, 0}, {9, 0}}, {{0, 9}, {9, 9}}}, {{{3, 3}, {3, 3}, {3, 3}}}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Output out = sweep(c.edges, {c.triangle});
    EXPECT_EQ(out.below[0], c.below);
    EXPECT_EQ(as_set(out.crossing[0]), c.crossing);
    EXPECT_EQ(out.live, 0u);
  }
}

namespace {

enum class Meets { misses, touches, crosses };

// Brute force: edge e crosses triangle t when some part of it of positive length runs inside t;
// a part along a side counts when the flag for the side of e the triangle lies on is set. An edge
// that only reaches the triangle's boundary touches it.
Meets meets(const Clip_edge& e, const std::array<Vec2d, 3>& t) {
  std::array<Vec2d, 3> c = t;
  if (orient2d(c[0], c[1], c[2]) < 0) std::swap(c[1], c[2]);
  long double t0 = 0, t1 = 1;
  std::array<long double, 3> a{}, b{};
  for (int k = 0; k < 3; ++k) {
    a[k] = orient2d(c[k], c[(k + 1) % 3], e.start);
    b[k] = orient2d(c[k], c[(k + 1) % 3], e.end);
    // f(s) = a + s (b - a) >= 0 on the inside.
    if (a[k] < 0 && b[k] < 0) return Meets::misses;
    if (a[k] < 0) t0 = std::max(t0, a[k] / (a[k] - b[k]));
    if (b[k] < 0) t1 = std::min(t1, a[k] / (a[k] - b[k]));
  }
  if (t0 > t1) return Meets::misses;
  if (t0 == t1) return Meets::touches;
  const long double tm = (t0 + t1) / 2;
  for (int k = 0; k < 3; ++k) {
    if (a[k] + tm * (b[k] - a[k]) > 0) continue;
    const Vec2d& far = c[(k + 2) % 3];  // along side k: which side of the edge the triangle lies on
    const bool on_left = orient2d(e.start, e.end, far) > 0;
    return (e.flags & (on_left ? i3s::k_edge_touch_left : i3s::k_edge_touch_right)) ? Meets::crosses
                                                                                     : Meets::touches;
  }
  return Meets::crosses;
}

}  // namespace

// Random meshes over random grid regions: every edge that runs inside a triangle is found
// crossing it, and every edge found at least reaches the triangle (an edge that only touches its
// boundary may be listed: the clipper then finds nothing to cut). Flat and repeated-corner
// triangles aside. Every node goes back to its pool.
TEST(Topology_context, crossings_match_brute_force_on_random_meshes) {
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> g(-1, 13);
  int compared = 0, crossed = 0, touching_listed = 0;
  for (int n = 0; n < 2000; ++n) {
    const test::Grid_map map = test::Grid_map::random(rng, {-2, -1, 0, 1}, -1);
    i3s::XY_clip_geometry geometry;
    map.add_edges(geometry, rng);
    std::vector<std::array<Vec2d, 3>> corners(8);
    for (auto& c : corners)
      for (Vec2d& p : c) p = {g(rng) * 0.5, g(rng) * 0.5};
    const Output out = sweep(geometry.edges, corners);
    ASSERT_EQ(out.live, 0u);
    for (size_t t = 0; t < corners.size(); ++t) {
      const auto& c = corners[t];
      if (orient2d(c[0], c[1], c[2]) == 0) continue;
      const std::set<int32_t> found = as_set(out.crossing[t]);
      for (size_t e = 0; e < geometry.edges.size(); ++e) {
        const Meets m = meets(geometry.edges[e], c);
        const bool listed = found.count(int32_t(e)) > 0;
        if ((m == Meets::crosses && !listed) || (m == Meets::misses && listed)) {
          std::string d;
          for (const auto& ed : geometry.edges)
            d += " [(" + std::to_string(ed.start.x) + "," + std::to_string(ed.start.y) + ")-(" + std::to_string(ed.end.x) +
                 "," + std::to_string(ed.end.y) + ") f" + std::to_string(ed.flags) + "]";
          std::string tr;
          for (const auto& cc : corners)
            tr += " {(" + std::to_string(cc[0].x) + "," + std::to_string(cc[0].y) + ") (" + std::to_string(cc[1].x) + "," +
                  std::to_string(cc[1].y) + ") (" + std::to_string(cc[2].x) + "," + std::to_string(cc[2].y) + ")}";
          FAIL() << "case " << n << ", triangle " << t << ": edge " << e << (listed ? " far" : " missed") << "\nedges" << d
                 << "\ntriangles" << tr;
        }
        crossed += m == Meets::crosses;
        touching_listed += m == Meets::touches && listed;
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 10000);
  EXPECT_GT(crossed, 3000);
  RecordProperty("touching_listed", touching_listed);
}
