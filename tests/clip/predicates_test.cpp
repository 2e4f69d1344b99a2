#include "clip/predicates.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <random>

using namespace quarn;
using namespace quarn::msh;
using utl::Vec2d;

namespace {

// A double as m * 2^e with m odd (or 0).
struct Dyadic {
  int64_t m = 0;
  int e = INT_MAX;
};

Dyadic to_dyadic(double x) {
  if (x == 0) return {};
  int e;
  const double f = std::frexp(x, &e);
  Dyadic d{int64_t(std::ldexp(f, 53)), e - 53};
  const int z = std::countr_zero(uint64_t(d.m < 0 ? -d.m : d.m));
  d.m >>= z;
  d.e += z;
  return d;
}

// The sign of the orientation determinant computed exactly in 128-bit integers, or 2 when the
// coordinates span too many binary orders for that.
int exact_orientation(const Vec2d& a, const Vec2d& b, const Vec2d& c) {
  const double v[6] = {a.x, a.y, b.x, b.y, c.x, c.y};
  Dyadic d[6];
  int low = INT_MAX;
  for (int i = 0; i < 6; ++i) {
    d[i] = to_dyadic(v[i]);
    low = std::min(low, d[i].e);
  }
  __int128 w[6];
  for (int i = 0; i < 6; ++i) {
    if (d[i].m == 0) {
      w[i] = 0;
      continue;
    }
    const int shift = d[i].e - low;
    if (shift + std::bit_width(uint64_t(d[i].m < 0 ? -d[i].m : d[i].m)) > 60) return 2;
    w[i] = __int128(d[i].m) << shift;
  }
  const __int128 det = (w[0] - w[4]) * (w[3] - w[5]) - (w[1] - w[5]) * (w[2] - w[4]);
  return (det > 0) - (det < 0);
}

int sign(double v) { return (v > 0) - (v < 0); }

Vec2d random_point(std::mt19937_64& rng, int mode, int k, double shift) {
  std::uniform_int_distribution<int> grid(0, 8);
  const double s = std::ldexp(1.0, k);
  const Vec2d p{grid(rng) * s, grid(rng) * s};
  return mode == 0 ? p : Vec2d{p.x + shift, p.y + shift};
}

double nudge(std::mt19937_64& rng, double x) {
  switch (rng() % 4) {
    case 0: return std::nextafter(x, INFINITY);
    case 1: return std::nextafter(x, -INFINITY);
    default: return x;
  }
}

}  // namespace

// A million triples on a small grid, scaled by powers of two, shifted near 10^6 (where the
// differences round) and moved by single ulps: every sign matches the exact determinant, and
// swapping two arguments negates it.
TEST(Orient2d, matches_the_exact_determinant_on_random_triples) {
  std::mt19937_64 rng(20240611);
  std::uniform_int_distribution<int> scale(-40, 40), small_scale(-33, 2);
  int collinear = 0, skipped = 0;
  for (int n = 0; n < 1000000; ++n) {
    const int mode = n % 2;
    const int k = mode == 0 ? scale(rng) : small_scale(rng);
    const double shift = 1e6 + double(rng() % 1000);
    Vec2d p[3];
    for (Vec2d& q : p) q = random_point(rng, mode, k, shift);
    if (n % 3 == 0)
      for (Vec2d& q : p) {
        if (q.x != 0) q.x = nudge(rng, q.x);
        if (q.y != 0) q.y = nudge(rng, q.y);
      }
    const int exact = exact_orientation(p[0], p[1], p[2]);
    if (exact == 2) {
      ++skipped;
      continue;
    }
    const double o = orient2d(p[0], p[1], p[2]);
    ASSERT_EQ(sign(o), exact) << n;
    if (exact == 0) {
      ASSERT_EQ(o, 0.0);
      ++collinear;
    }
    ASSERT_EQ(sign(orient2d(p[1], p[0], p[2])), -exact) << n;
    ASSERT_EQ(sign(orient2d(p[0], p[2], p[1])), -exact) << n;
    ASSERT_EQ(sign(orient2d(p[2], p[1], p[0])), -exact) << n;
  }
  EXPECT_EQ(skipped, 0);
  EXPECT_GT(collinear, 30000);  // the grid makes collinear triples common
}

TEST(Orient2d, collinear_points_near_1e15_and_one_ulp_off) {
  const double b = 1e15, u = 0.125;  // the ulp of 1e15
  const Vec2d p{b, b}, q{b + u, b + u}, r{b + 8, b + 8};
  EXPECT_EQ(orient2d(p, q, r), 0.0);
  EXPECT_GT(orient2d(p, q, {r.x, std::nextafter(r.y, INFINITY)}), 0.0);
  EXPECT_LT(orient2d(p, q, {r.x, std::nextafter(r.y, -INFINITY)}), 0.0);
  EXPECT_LT(orient2d(p, q, {std::nextafter(r.x, INFINITY), r.y}), 0.0);
  // Differences that round: 0.1 steps are not representable, yet the three points are exactly
  // collinear doubles only by accident; the sign must match the exact one either way.
  const Vec2d s{0.1, 0.1}, t{0.2, 0.2}, v{0.3, 0.3};
  EXPECT_EQ(sign(orient2d(s, t, v)), exact_orientation(s, t, v));
}

TEST(Intersect_segments_xy, examples) {
  Segment_intersection s;
  ASSERT_TRUE(intersect_segments_xy({0, 0}, {2, 2}, {0, 2}, {2, 0}, s));
  EXPECT_EQ(s.x, 1.0);
  EXPECT_EQ(s.y, 1.0);
  EXPECT_EQ(s.t_first, 0.5);
  EXPECT_EQ(s.t_second, 0.5);
  EXPECT_EQ(s.right_to_left, 0);

  ASSERT_TRUE(intersect_segments_xy({0, 0}, {2, 0}, {1, 0}, {1, 1}, s));  // starts on the first
  EXPECT_EQ(s.x, 1.0);
  EXPECT_EQ(s.y, 0.0);
  EXPECT_EQ(s.t_first, 0.5);
  EXPECT_EQ(s.t_second, 0.0);
  EXPECT_EQ(s.right_to_left, 1);

  struct Miss {
    Vec2d p0, p1, q0, q1;
    const char* why;
  };
  const Miss misses[] = {
      {{0, 0}, {2, 0}, {2, 0}, {3, 1}, "meet only where the first ends and the second starts"},
      {{0, 0}, {2, 2}, {2, 2}, {3, 0}, "touch at the shared x"},
      {{0, 0}, {4, 0}, {1, 0}, {3, 0}, "collinear overlap"},
      {{0, 0}, {4, 4}, {1, 5}, {3, 6}, "y ranges apart"},
      {{0, 0}, {4, 0}, {1, 1}, {3, 2}, "second wholly on one side"},
  };
  for (const Miss& m : misses) {
    SCOPED_TRACE(m.why);
    EXPECT_FALSE(intersect_segments_xy(m.p0, m.p1, m.q0, m.q1, s));
  }
}

// Random grid segments: a crossing lies in the common extent, its parameters are in [0, 1] and
// agree with the exact crossing, and the direction flag matches the exact orientation.
TEST(Intersect_segments_xy, crossings_agree_with_exact_arithmetic) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> g(0, 12);
  int found = 0;
  for (int n = 0; n < 100000; ++n) {
    Vec2d a{double(g(rng)), double(g(rng))}, b{double(g(rng)), double(g(rng))};
    Vec2d c{double(g(rng)), double(g(rng))}, d{double(g(rng)), double(g(rng))};
    if (point_before(b, a)) std::swap(a, b);
    if (point_before(d, c)) std::swap(c, d);
    if (point_before(c, a)) {
      std::swap(a, c);
      std::swap(b, d);
    }
    if (same_place(a, b) || same_place(c, d)) continue;
    Segment_intersection s;
    if (!intersect_segments_xy(a, b, c, d, s)) continue;
    ++found;
    const double o1 = orient2d(a, b, c), o2 = orient2d(a, b, d), o3 = orient2d(c, d, a), o4 = orient2d(c, d, b);
    ASSERT_LE(sign(o1) * sign(o2), 0);
    ASSERT_LE(sign(o3) * sign(o4), 0);
    ASSERT_GE(s.t_first, 0.0);
    ASSERT_LE(s.t_first, 1.0);
    ASSERT_GE(s.t_second, 0.0);
    ASSERT_LE(s.t_second, 1.0);
    ASSERT_GE(s.x, c.x);
    ASSERT_LE(s.x, std::min(b.x, d.x));
    ASSERT_GE(s.y, std::max(std::min(a.y, b.y), std::min(c.y, d.y)));
    ASSERT_LE(s.y, std::min(std::max(a.y, b.y), std::max(c.y, d.y)));
    const double t = o3 / (o3 - o4), u = o1 / (o1 - o2);
    ASSERT_NEAR(s.t_first, t, 1e-12);
    ASSERT_NEAR(s.t_second, u, 1e-12);
    ASSERT_NEAR(s.x, a.x + (b.x - a.x) * t, 1e-12);
    ASSERT_NEAR(s.y, a.y + (b.y - a.y) * t, 1e-12);
    ASSERT_EQ(s.right_to_left, o1 < 0 || (o1 == 0 && o2 > 0) ? 1 : 0);
  }
  EXPECT_GT(found, 10000);
}

TEST(Make_xy_triangle, examples) {
  struct Case {
    std::array<Vec2d, 3> c;
    Vec2d p0, p1, p2;
    int reversed, first_corner, flat;
  };
  const Case cases[] = {
      {{{{1, 0}, {0, 0}, {0, 1}}}, {0, 0}, {1, 0}, {0, 1}, 1, 1, 0},
      {{{{0, 0}, {1, 0}, {0, 1}}}, {0, 0}, {1, 0}, {0, 1}, 0, 0, 0},
      {{{{0, 1}, {0, 0}, {1, 0}}}, {0, 0}, {1, 0}, {0, 1}, 0, 1, 0},
      {{{{2, 2}, {2, 2}, {2, 2}}}, {2, 2}, {2, 2}, {2, 2}, 0, -1, 1},
      {{{{0, 0}, {1, 1}, {0, 0}}}, {0, 0}, {0, 0}, {1, 1}, 1, 0, 1},
      {{{{1, 1}, {0, 0}, {0, 0}}}, {0, 0}, {0, 0}, {1, 1}, 1, 2, 1},
      {{{{3, 0}, {1, 0}, {2, 0}}}, {1, 0}, {2, 0}, {3, 0}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    XY_triangle t;
    make_xy_triangle(t, c.c);
    SCOPED_TRACE(testing::Message() << c.c[0].x << "," << c.c[0].y << " " << c.c[1].x << "," << c.c[1].y);
    EXPECT_EQ(t.p0, c.p0);
    EXPECT_EQ(t.p1, c.p1);
    EXPECT_EQ(t.p2, c.p2);
    EXPECT_EQ(t.reversed, c.reversed);
    EXPECT_EQ(t.first_corner, c.first_corner);
    EXPECT_EQ(t.flat, c.flat);
  }
}

// On random grid triangles (repeated corners common): p0 is the smallest corner, a triangle with
// area is stored counterclockwise, and the stored slots name the input corners stored.
TEST(Make_xy_triangle, invariants_on_random_triangles) {
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> g(0, 3);
  for (int n = 0; n < 20000; ++n) {
    std::array<Vec2d, 3> c;
    for (Vec2d& p : c) p = {double(g(rng)), double(g(rng))};
    XY_triangle t;
    make_xy_triangle(t, c);
    const Vec2d s[3] = {t.p0, t.p1, t.p2};
    ASSERT_FALSE(point_before(t.p1, t.p0));
    ASSERT_FALSE(point_before(t.p2, t.p0));
    ASSERT_EQ(t.flat, orient2d(c[0], c[1], c[2]) == 0 ? 1 : 0);
    if (!t.flat) {
      ASSERT_GT(orient2d(t.p0, t.p1, t.p2), 0);
    }
    if (t.flat && !same_place(t.p1, t.p2) && (same_place(t.p0, t.p1) || same_place(t.p0, t.p2))) {
      ASSERT_TRUE(same_place(t.p0, t.p1));
    }
    const std::array<int, 3> slots = stored_corner_slots(t);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(same_place(c[slots[k]], s[k])) << n;
    // The slots run with the input's cyclic order exactly when the triangle is not reversed.
    ASSERT_EQ(next_corner(slots[0]) == slots[1], t.reversed == 0);
  }
}
