/*
 * Tests the sweep point locator. Each point gets one of three answers: the edge directly below it,
 * an on_edge code for an edge through it, or k_no_edge when no edge lies both above and below it.
 * Fixed cases are checked one at a time and then together in one sweep. Random grid maps are
 * checked against a brute force that accepts any of several equally valid answers.
 */
#include "clip/point_locator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "clip/predicates.h"
#include "clip_test_support.h"

using namespace quarn;
using namespace quarn::msh;
using i3s::Clip_edge;
using utl::Vec2d;

namespace {

// The locator sweeps points in point_before order, so they are sorted first and the results come
// back in that sorted order. A live node count of 0 afterwards shows every node the sweep made was
// freed.
std::vector<int32_t> locate(const std::vector<Clip_edge>& edges, std::vector<Vec2d> at) {
  std::sort(at.begin(), at.end(), point_before);
  std::vector<Located_point> points;
  for (const Vec2d& p : at) points.push_back({p, 0, 0});
  Point_locator locator;
  std::vector<int32_t> result;
  locate_points(locator, edges, make_point_index(edges), points, result);
  EXPECT_EQ(locator.live_nodes(), 0u);
  return result;
}

}  // namespace

TEST(Point_locator, edge_cases) {
  const std::vector<Clip_edge> edges{{{0, 0}, {4, 0}}, {{0, 2}, {4, 2}}, {{4, 0}, {6, 1}}};
  struct Case {
    const char* why;
    Vec2d p;
    int32_t answer;
  };
  const Case cases[] = {
      {"left of every edge", {-1, 1}, k_no_edge},
      {"between two edges", {2, 1}, 0},
      {"above the topmost", {2, 3}, k_no_edge},
      {"below the lowest", {2, -1}, k_no_edge},
      {"on edge 0: told from above edge 0", {2, 0}, on_edge(0)},
      {"on edge 1", {3, 2}, on_edge(1)},
      {"at the end of edge 1, where nothing starts", {4, 2}, on_edge(1)},
      {"where edge 0 ends and edge 2 starts", {4, 0}, on_edge(2)},
      {"right of every edge", {7, 0}, k_no_edge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(locate(edges, {c.p}).front(), c.answer);
  }
  // All at once (one sweep), in point order.
  std::vector<Vec2d> all;
  for (const Case& c : cases) all.push_back(c.p);
  const std::vector<int32_t> together = locate(edges, all);
  // Sorting again reproduces the order of the results, and same_place ties each result back to its
  // case.
  std::sort(all.begin(), all.end(), point_before);
  for (size_t i = 0; i < all.size(); ++i)
    for (const Case& c : cases)
      if (same_place(c.p, all[i])) {
        EXPECT_EQ(together[i], c.answer) << c.why;
      }
}

namespace {

// Brute force: the edges holding p, or the edge directly below it among the edges whose span
// holds p (k_no_edge when none is below or none above).
bool brute_force_accepts(const std::vector<Clip_edge>& edges, const Vec2d& p, int32_t answer) {
  std::vector<int32_t> holding;
  for (size_t e = 0; e < edges.size(); ++e) {
    const Clip_edge& g = edges[e];
    // An edge holds p when p is collinear with it and lies between its ends in point_before order.
    if (orient2d(g.start, g.end, p) == 0 && !point_before(p, g.start) && !point_before(g.end, p))
      holding.push_back(int32_t(e));
  }
  // On an edge, the answer must be a negative on_edge code naming one of the holding edges; where
  // several meet, any of them passes.
  if (!holding.empty()) return answer < 0 && std::count(holding.begin(), holding.end(), edge_of_on_edge(answer)) > 0;
  long double best_below = -1e300;
  std::vector<int32_t> below;
  bool any_above = false;
  for (size_t e = 0; e < edges.size(); ++e) {
    const Clip_edge& g = edges[e];
    // Only edges whose span holds p strictly count, and vertical ones are skipped so the
    // interpolation below never divides by zero.
    if (!point_before(g.start, p) || !point_before(p, g.end) || g.start.x == g.end.x) continue;
    const long double y = g.start.y + (g.end.y - g.start.y) * ((long double)(p.x) - g.start.x) / (g.end.x - g.start.x);
    // A negative orientation puts p right of the left-to-right edge, so this edge lies above p.
    if (orient2d(g.start, g.end, p) < 0) {
      any_above = true;
      continue;
    }
    if (y > best_below) {
      best_below = y;
      below.assign(1, int32_t(e));
    } else if (y == best_below) {
      below.push_back(int32_t(e));
    }
  }
  // Without an edge both below and above, the point is outside and only k_no_edge passes.
  if (below.empty() || !any_above) return answer == k_no_edge;
  return std::count(below.begin(), below.end(), answer) > 0;
}

}  // namespace

// Random points (many on edges and at their ends) over random grid regions, located in one sweep.
TEST(Point_locator, answers_match_brute_force) {
  std::mt19937_64 rng(17);
  std::uniform_int_distribution<int> g(-1, 13);
  int on_edges = 0, between = 0;
  for (int n = 0; n < 2000; ++n) {
    const test::Grid_map map = test::Grid_map::random(rng, {-2, -1, 0, 1}, -1);
    i3s::XY_clip_geometry geometry;
    map.add_edges(geometry, rng);
    std::vector<Vec2d> at(30);
    // Half steps from -0.5 to 6.5 put many points on grid edges and their ends.
    for (Vec2d& p : at) p = {g(rng) * 0.5, g(rng) * 0.5};
    std::sort(at.begin(), at.end(), point_before);
    const std::vector<int32_t> result = locate(geometry.edges, at);
    for (size_t i = 0; i < at.size(); ++i) {
      ASSERT_TRUE(brute_force_accepts(geometry.edges, at[i], result[i]))
          << "case " << n << ": (" << at[i].x << ", " << at[i].y << ") answered " << result[i];
      on_edges += result[i] < 0;
      between += result[i] >= 0 && result[i] != k_no_edge;
    }
  }
  // Both kinds of answer must be exercised often for the comparison to mean much.
  EXPECT_GT(on_edges, 5000);
  EXPECT_GT(between, 5000);
}
