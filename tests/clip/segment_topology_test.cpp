#include "clip/segment_topology.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "clip_test_support.h"

using namespace quarn;
using namespace quarn::msh;
using utl::Vec2d;
using utl::XY_topo::XY_segment_topology;
using Triangle = XY_segment_topology::Triangle;

namespace {

// A topology whose faces carry their winding number around the triangle given by its first three
// input segments (counterclockwise): crossing a side piece upwards adds 1 when the piece runs in
// its side's direction from left to right, and takes 1 away when it runs the other way. Rounded
// crossings bend the sides, which can make them cross near a corner; winding numbers (not just
// inside or outside) keep the area accounting exact then. The winding below a segment is kept
// in `owner`, so that pieces made by splits carry it.
class Triangle_topology final : public XY_segment_topology {
 public:
  int split_calls = 0;
  std::vector<int32_t> split_left_pieces;

  // Input segments 1..3 are the triangle's sides.
  static bool is_side(int32_t source) { return source / 2 >= 1 && source / 2 <= 3; }

  void add(const Vec2d& a, const Vec2d& b) {
    points.push_back(a);
    points.push_back(b);
    segments.push_back(int32_t(points.size()) - 2);
    segments.push_back(int32_t(points.size()) - 1);
  }

  int winding_below(int32_t s) const { return records[s].data.owner; }
  int winding_above(int32_t s) const {
    int w = records[s].data.owner;
    int32_t m = s;
    do {
      if (is_side(records[m].source)) w += records[m].source & 1 ? 1 : -1;
      m = records[m].next_coincident;
    } while (m != s);
    return w;
  }

  // Triangles of every face with a non-zero winding number, with that number.
  std::vector<std::pair<Triangle, int>> winding_triangles() const {
    std::vector<std::pair<Triangle, int>> out;
    std::vector<Triangle> tris;
    std::vector<int32_t> polygon;
    for (int32_t s = 1; s < segment_count(); ++s)
      for (int side = 0; side < 2; ++side) {
        const int w = side == 0 ? winding_below(s) : winding_above(s);
        if (w == 0) continue;
        tris.clear();
        triangulate_side(s, side, polygon, tris);
        for (const Triangle& t : tris) out.push_back({t, w});
      }
    return out;
  }

 protected:
  void on_face_relabel(int32_t a, int32_t below, int32_t) override {
    const int w = below != 0 ? winding_above(below) : 0;
    int32_t m = a;
    do {
      records[m].data.owner = w;
      m = records[m].next_coincident;
    } while (m != a);
  }
  void on_segment_split(int32_t left_piece, int32_t) override {
    ++split_calls;
    split_left_pieces.push_back(left_piece);
  }
};

// Twice the signed area enclosed by the triangle's side pieces as they are after the sweep (bent
// through rounded crossings), each piece taken in its side's direction.
test::Exact_sum enclosed_area2(const Triangle_topology& t) {
  test::Exact_sum sum;
  for (int32_t s = 1; s < t.segment_count(); ++s) {
    if (!Triangle_topology::is_side(t.records[s].source)) continue;
    const Vec2d& l = t.points[t.left_id(s)];
    const Vec2d& r = t.points[t.right_id(s)];
    if (t.records[s].source & 1)
      sum.add_cross(l, r);
    else
      sum.add_cross(r, l);
  }
  return sum;
}

// Twice the area of the triangles, each counted `winding` times.
test::Exact_sum triangles_area2(const Triangle_topology& t, const std::vector<std::pair<Triangle, int>>& tris) {
  test::Exact_sum sum;
  for (const auto& [tri, w] : tris) {
    const Vec2d &a = t.points[tri[0]], &b = t.points[tri[1]], &c = t.points[tri[2]];
    for (int i = 0; i < std::abs(w); ++i) {
      const Vec2d sa = w > 0 ? a : Vec2d{-a.x, -a.y};  // a negative count flips the sign
      const Vec2d sb = w > 0 ? b : Vec2d{-b.x, -b.y};
      const Vec2d sc = w > 0 ? c : Vec2d{-c.x, -c.y};
      sum.add_cross(sa, b);
      sum.add_cross(sb, c);
      sum.add_cross(sc, a);
    }
  }
  return sum;
}

struct Case {
  std::array<Vec2d, 3> corners;  // counterclockwise
  std::vector<std::pair<Vec2d, Vec2d>> chords;
};

// Sweeps the case and checks the tiling properties; answers an empty text or what failed.
std::string check_tiling(const Case& c, std::mt19937_64& rng) {
  Triangle_topology t;
  t.segments = {-1, -1};
  for (int k = 0; k < 3; ++k) t.add(c.corners[k], c.corners[(k + 1) % 3]);
  for (const auto& [a, b] : c.chords) t.add(a, b);
  if (!t.sweep()) return "the sweep hit its bound";
  for (int32_t s = 1; s < t.segment_count(); ++s) {
    const int32_t state = t.records[s].state;
    if (state != XY_segment_topology::k_finished && state != XY_segment_topology::k_absorbed)
      return "segment " + std::to_string(s) + " left in state " + std::to_string(state);
  }
  const auto tris = t.winding_triangles();
  for (const auto& [tri, w] : tris)
    if (orient2d(t.points[tri[0]], t.points[tri[1]], t.points[tri[2]]) < 0) return "a clockwise triangle";
  test::Exact_sum diff = triangles_area2(t, tris);
  diff.subtract(enclosed_area2(t));
  if (!diff.is_zero()) return "faces miss the enclosed area by " + std::to_string(diff.estimate() / 2);

  // Points well inside the triangle lie in exactly one inside triangle.
  std::uniform_real_distribution<double> u(0, 1);
  for (int n = 0; n < 24; ++n) {
    const double a = u(rng), b = u(rng) * (1 - a);
    const Vec2d& p0 = c.corners[0];
    const Vec2d q = p0 + (c.corners[1] - p0) * a + (c.corners[2] - p0) * b;
    bool near_side = false;
    for (int k = 0; k < 3; ++k) {
      const Vec2d e = c.corners[(k + 1) % 3] - c.corners[k];
      const double len2 = e.x * e.x + e.y * e.y;
      near_side |= orient2d(c.corners[k], c.corners[(k + 1) % 3], q) < 1e-6 * len2;
    }
    if (near_side) continue;
    int cover = 0;
    bool on_edge = false;
    for (const auto& [tri, w] : tris) {
      const Vec2d &x = t.points[tri[0]], &y = t.points[tri[1]], &z = t.points[tri[2]];
      const double o1 = orient2d(x, y, q), o2 = orient2d(y, z, q), o3 = orient2d(z, x, q);
      if (o1 >= 0 && o2 >= 0 && o3 >= 0) {
        if (o1 == 0 || o2 == 0 || o3 == 0) on_edge = true;
        cover += w;
      }
    }
    if (!on_edge && cover != 1) return "a point inside is covered " + std::to_string(cover) + " times";
  }
  return {};
}

Vec2d grid_point(std::mt19937_64& rng, int size) {
  std::uniform_int_distribution<int> g(0, size);
  return {double(g(rng)), double(g(rng))};
}

// A triangle's sides plus chords on a small grid, where duplicates, shared endpoints, vertical
// and collinear segments are common. `wide`: more chords on a larger grid.
Case random_case(std::mt19937_64& rng, bool wide) {
  Case c;
  std::uniform_int_distribution<int> kind(0, 9), chords(0, wide ? 14 : 6), size(2, wide ? 24 : 8);
  const int grid = size(rng);
  do {
    for (Vec2d& p : c.corners) p = grid_point(rng, grid);
  } while (orient2d(c.corners[0], c.corners[1], c.corners[2]) == 0);
  if (orient2d(c.corners[0], c.corners[1], c.corners[2]) < 0) std::swap(c.corners[1], c.corners[2]);
  const int n = chords(rng);
  for (int i = 0; i < n; ++i) {
    std::pair<Vec2d, Vec2d> s{grid_point(rng, grid), grid_point(rng, grid)};
    switch (kind(rng)) {
      case 0:  // a duplicate of a side, either way round
        s = {c.corners[i % 3], c.corners[(i + 1) % 3]};
        if (rng() % 2) std::swap(s.first, s.second);
        break;
      case 1:  // a duplicate of an earlier chord
        if (!c.chords.empty()) s = c.chords[rng() % c.chords.size()];
        if (rng() % 2) std::swap(s.first, s.second);
        break;
      case 2:  // from a corner
        s.first = c.corners[rng() % 3];
        break;
      case 3:  // vertical
        s.second.x = s.first.x;
        break;
      default:
        break;
    }
    if (same_place(s.first, s.second)) s.second.y += 1;
    c.chords.push_back(s);
  }
  return c;
}

std::string describe(const Case& c) {
  std::string s = "triangle";
  const auto put = [&s](const Vec2d& p) { s += " (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; };
  for (const Vec2d& p : c.corners) put(p);
  for (const auto& [a, b] : c.chords) {
    s += "; chord";
    put(a);
    put(b);
  }
  return s;
}

int case_count() {
  const char* n = std::getenv("QUARN_CLIP_CASES");
  return n ? std::atoi(n) : 10000;
}

}  // namespace

// Random grid cases: every non-absorbed segment is finished, every triangle is counterclockwise,
// the faces add up exactly to the area the side pieces enclose, and each point inside is covered
// once. Longer runs outside the suite: QUARN_CLIP_CASES (count), QUARN_CLIP_SEED, QUARN_CLIP_WIDE
// (more chords on a larger grid).
TEST(Segment_topology, inside_faces_tile_the_triangle_on_random_grid_cases) {
  const char* seed_text = std::getenv("QUARN_CLIP_SEED");
  const bool wide = std::getenv("QUARN_CLIP_WIDE") != nullptr;
  std::mt19937_64 rng(seed_text ? std::strtoull(seed_text, nullptr, 10) : 1);
  using clock = std::chrono::steady_clock;
  const int n = case_count();
  for (int i = 0; i < n; ++i) {
    const uint64_t seed = rng();
    std::mt19937_64 case_rng(seed);
    const Case c = random_case(case_rng, wide);
    const auto start = clock::now();
    const std::string failure = check_tiling(c, case_rng);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
    ASSERT_EQ(failure, "") << "case " << i << " (seed " << seed << "): " << describe(c);
    ASSERT_LT(took, 2000) << "case " << i << " (seed " << seed << ") took too long: " << describe(c);
  }
}

namespace {

// Cases that once failed the tiling properties, kept as they were found (triangle, then chords).
struct Literal_case {
  const char* why;
  std::vector<double> v;  // x, y of the three corners, then x0, y0, x1, y1 per chord
};

const Literal_case k_regressions[] = {
    {"a segment withdrawn at a split kept the finished piece's corner",
     {0, 2, 2, 0, 2, 2, 0, 1, 2, 2, 1, 1, 1, 2, 2, 0, 1, 2, 1, 1, 2, 0}},
    {"a merged group kept two windings",
     {2, 0, 1, 1, 0, 0, 2, 0, 2, 1, 0, 1, 2, 0, 2, 1, 0, 0, 2, 0, 0, 1, 2, 0, 0, 2, 1, 2, 1, 1}},
    {"rounded crossings bend two sides across each other near a corner",
     {3, 3, 2, 2, 4, 3, 2, 1, 0, 3, 2, 2, 2, 4, 2, 3, 3, 0, 3, 4, 1, 0, 2, 3, 3, 0}},
    {"a group relabelled after a merge while its neighbour below had just ended",
     {1, 5, 3, 4, 3, 5, 5, 7, 4, 1, 2, 6, 4, 4, 1, 1, 1, 5, 1, 5, 6, 6, 2, 0, 0, 4, 7, 4, 0, 0}},
    {"a clone past the old right end was queued after that end",
     {1, 4, 4, 0, 4, 1, 3, 4, 3, 2, 2, 0, 2, 1, 1, 4, 4, 3, 0, 2, 4, 2, 4, 0, 2, 4, 2, 3, 1, 4}},
    {"crossings one unit in the last place above the sweep point, again and again",
     {4, 3, 5, 5, 4, 4, 1, 1, 5, 4, 0, 3, 0, 0, 0, 0, 0, 3, 5, 5, 3, 1, 5, 5, 4, 4}},
    {"the same, started by a duplicated chord",
     {5, 5, 3, 1, 5, 0, 5, 0, 0, 2, 5, 5, 4, 3, 5, 5, 4, 3, 5, 4, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1}},
    {"a neighbour that ends before the crossing was bent past its end",
     {1, 5, 4, 4, 4, 5, 3, 4, 7, 5, 3, 4, 7, 5, 8, 3, 0, 0, 5, 6, 2, 0, 6, 6, 8, 7}},
    {"the point of a split at a corner was missing from the face below",
     {3, 1, 6, 6, 0, 3, 4, 4, 2, 6, 6, 0, 3, 3, 4, 1, 0, 4, 3, 3, 5, 4, 6, 6, 2, 4}},
    {"a neighbour crossed for real before the crossing was bent through it",
     {0, 9, 8, 3, 4, 9, 11, 9, 1, 1, 8, 0, 4, 4, 5, 8, 6, 5, 5, 11, 10, 8, 4, 7, 3, 6, 5, 10, 10, 11,
      9, 1, 4, 3, 11, 9, 1, 1, 10, 10, 0, 8, 1, 1, 11, 9, 6, 5, 3, 6, 3, 3, 10, 9, 4, 6, 0, 6}},
    {"crossings one unit in the last place beside a right end, again and again",
     {5, 10, 4, 10, 2, 7, 17, 17, 17, 14, 14, 15, 15, 11, 7, 0, 8, 3, 5, 13, 17, 8, 17, 17, 17, 14,
      0, 1, 15, 13, 8, 1, 4, 2, 2, 7, 4, 10, 2, 7, 6, 11, 4, 10, 1, 2, 15, 4, 12, 2, 5, 10, 4, 11,
      15, 11, 14, 15}},
    {"segments sharing a right end were taken for crossing ones",
     {1, 1, 4, 1, 0, 3, 2, 2, 2, 0, 0, 0, 1, 2, 4, 3, 3, 2, 2, 4, 2, 3, 4, 2, 4, 0, 0, 0, 4, 4,
      2, 4, 3, 3, 2, 3, 2, 4, 4, 3, 0, 1, 0, 3, 2, 1, 0, 3, 0, 2, 1, 3, 4, 4}},
};

Case literal(const std::vector<double>& v) {
  Case c;
  for (int k = 0; k < 3; ++k) c.corners[k] = {v[2 * k], v[2 * k + 1]};
  for (size_t i = 6; i + 3 < v.size(); i += 4) c.chords.push_back({{v[i], v[i + 1]}, {v[i + 2], v[i + 3]}});
  return c;
}

Triangle_topology sweep_of(const std::vector<std::pair<Vec2d, Vec2d>>& segs) {
  Triangle_topology t;
  t.segments = {-1, -1};
  for (const auto& [a, b] : segs) t.add(a, b);
  EXPECT_TRUE(t.sweep());
  return t;
}

// Every triangle of every face (both sides of every segment).
std::vector<Triangle> all_face_triangles(const Triangle_topology& t) {
  std::vector<Triangle> out;
  std::vector<int32_t> polygon;
  for (int32_t s = 1; s < t.segment_count(); ++s)
    for (int side = 0; side < 2; ++side) t.triangulate_side(s, side, polygon, out);
  return out;
}

}  // namespace

TEST(Segment_topology, regression_cases) {
  std::mt19937_64 rng(5);
  for (const Literal_case& c : k_regressions) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(check_tiling(literal(c.v), rng), "");
  }
}

// The region between two segments, one above the other, is the upper face of the lower one plus
// the lower face of the upper one, split along a diagonal.
TEST(Segment_topology, stacked_segments_give_two_triangles) {
  const Triangle_topology t = sweep_of({{{0, 0}, {1, 0}}, {{0, 1}, {1, 1}}});
  std::vector<Triangle> upper_of_lower, lower_of_upper;
  std::vector<int32_t> polygon;
  EXPECT_EQ(t.triangulate_side(1, 1, polygon, upper_of_lower), 1);
  EXPECT_EQ(t.triangulate_side(2, 0, polygon, lower_of_upper), 1);
  EXPECT_EQ(t.triangulate_side(1, 0, polygon, upper_of_lower), 0);  // nothing below: an empty chain
  EXPECT_EQ(t.triangulate_side(2, 1, polygon, lower_of_upper), 0);
  ASSERT_EQ(upper_of_lower.size() + lower_of_upper.size(), 2u);
  double area = 0;
  for (const auto& tri : {upper_of_lower[0], lower_of_upper[0]})
    area += orient2d(t.points[tri[0]], t.points[tri[1]], t.points[tri[2]]) / 2;
  EXPECT_EQ(area, 1.0);
}

// A segment given right to left is turned round and its direction bit says so; endpoints at one
// place share one point id afterwards.
TEST(Segment_topology, preparation_orders_segments_and_unifies_endpoints) {
  const Triangle_topology t = sweep_of({{{2, 0}, {0, 0}}, {{0, 0}, {1, 3}}});
  EXPECT_EQ(t.points[t.left_id(1)], (Vec2d{0, 0}));
  EXPECT_EQ(t.records[1].source, 2);  // input 1, first point on the right
  EXPECT_EQ(t.records[2].source, 5);  // input 2, first point on the left
  EXPECT_EQ(t.left_id(1), t.left_id(2));
}

// Starts at one place go in from bottom to top by direction, after the segments that end there
// have left.
TEST(Segment_topology, events_at_one_place_run_from_bottom_to_top) {
  class Order final : public XY_segment_topology {
   public:
    std::vector<int32_t> inserted;
    void add(const Vec2d& a, const Vec2d& b) {
      points.push_back(a);
      points.push_back(b);
      segments.push_back(int32_t(points.size()) - 2);
      segments.push_back(int32_t(points.size()) - 1);
    }

   protected:
    void on_face_relabel(int32_t s, int32_t below, int32_t) override {
      inserted.push_back(s);
      if (s == 3) {
        EXPECT_EQ(below, 0);  // the segment that ended at (1, 0) is gone
      }
    }
  } t;
  t.segments = {-1, -1};
  t.add({1, 0}, {1, 5});   // 1: straight up
  t.add({1, 0}, {3, 1});   // 2: up and right
  t.add({1, 0}, {2, -4});  // 3: down
  t.add({1, 0}, {4, 0});   // 4: horizontal
  t.add({0, 0}, {1, 0});   // 5: ends there
  ASSERT_TRUE(t.sweep());
  EXPECT_EQ(t.inserted, (std::vector<int32_t>{5, 3, 4, 2, 1}));
}

// Duplicates in either direction make one group: the later one is absorbed while the first is
// active, all members end finished, and the faces between them give no triangles.
TEST(Segment_topology, duplicates_make_one_group_without_zero_area_triangles) {
  const Vec2d a{0, 0}, b{4, 0}, c{1, 3};
  const Triangle_topology t = sweep_of({{a, b}, {b, c}, {c, a}, {b, a}, {a, b}, {c, b}});
  for (const int32_t dup : {4, 5}) {
    int32_t m = 1, hops = 0;
    while (m != dup && hops++ < 10) m = t.records[m].next_coincident;
    EXPECT_EQ(m, dup) << "segment " << dup << " is not in segment 1's group";
  }
  for (int32_t s = 1; s < t.segment_count(); ++s) EXPECT_EQ(t.records[s].state, XY_segment_topology::k_finished);
  for (const Triangle& tri : all_face_triangles(t))
    EXPECT_NE(orient2d(t.points[tri[0]], t.points[tri[1]], t.points[tri[2]]), 0.0);
  std::mt19937_64 rng(1);
  EXPECT_EQ(check_tiling({{a, b, c}, {{b, a}, {a, b}, {c, b}}}, rng), "");
}

// A start point on an active segment cuts it there: the left piece is finished at the point and
// the hook is told.
TEST(Segment_topology, a_start_on_a_segment_splits_it) {
  const Triangle_topology t = sweep_of({{{0, 0}, {4, 0}}, {{2, 0}, {3, 2}}});
  ASSERT_EQ(t.split_calls, 1);
  const int32_t piece = t.split_left_pieces[0];
  EXPECT_EQ(t.points[t.left_id(piece)], (Vec2d{0, 0}));
  EXPECT_EQ(t.points[t.right_id(piece)], (Vec2d{2, 0}));
  EXPECT_EQ(t.points[t.left_id(1)], (Vec2d{2, 0}));
  EXPECT_EQ(t.records[piece].state, XY_segment_topology::k_finished);
}

TEST(Segment_topology, crossings_and_overlaps_cut_at_one_point) {
  // Crossing in the middle: all four pieces meet at one point id.
  const Triangle_topology x = sweep_of({{{0, 0}, {2, 2}}, {{0, 2}, {2, 0}}});
  EXPECT_EQ(x.segment_count(), 5);
  EXPECT_EQ(x.right_id(1), x.right_id(2));
  EXPECT_EQ(x.points[x.right_id(1)], (Vec2d{1, 1}));
  // A crossing that does not round to a double: the pieces still share one point, after both
  // left ends.
  const Triangle_topology r = sweep_of({{{0, 0}, {3, 1}}, {{0, 1}, {7, 0}}});
  EXPECT_EQ(r.right_id(1), r.right_id(2));
  EXPECT_TRUE(point_before({0, 1}, r.points[r.right_id(1)]));
  // Collinear overlap from a common start: cut at the earlier right end into a group.
  const Triangle_topology o = sweep_of({{{0, 0}, {4, 0}}, {{0, 0}, {2, 0}}});
  EXPECT_EQ(o.points[o.right_id(1)], (Vec2d{2, 0}));
  EXPECT_EQ(o.records[1].next_coincident, 2);
  // y ranges apart: no crossing, whatever the x ranges.
  const Triangle_topology apart = sweep_of({{{0, 0}, {4, 1}}, {{1, 2}, {3, 3}}});
  EXPECT_EQ(apart.segment_count(), 3);
}
