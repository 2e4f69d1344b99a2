#include "clip/flat_split.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

using namespace quarn;
using namespace quarn::msh;
using i3s::Clip_edge;
using i3s::Edge_label_pair;
using utl::Vec2d;
using utl::Vec3d;

namespace {

constexpr int32_t k_first_new = 100;  // the id of the first new vertex in these tests

struct Result {
  int32_t code;
  std::vector<New_vertex> vertices;
  std::vector<int32_t> corners;
  std::vector<int32_t> labels;
};

Result split(const std::array<Vec2d, 3>& corners, const std::vector<Clip_edge>& edges,
             const std::vector<Edge_label_pair>& labels, int32_t start_label, bool labelled) {
  XY_triangle t;
  make_xy_triangle(t, corners);
  Flat_split_region region{edges, labels, {}};
  std::vector<int32_t> candidates;
  for (size_t e = 0; e < edges.size(); ++e) candidates.push_back(int32_t(e));
  Result r;
  const std::array<int32_t, 3> ids{0, 1, 2};
  r.code = labelled ? split_flat_triangle_labelled(region, t, ids, candidates, k_first_new, start_label, r.vertices,
                                                   r.corners, r.labels)
                    : split_flat_triangle(region, t, ids, candidates, k_first_new, start_label, r.vertices, r.corners);
  return r;
}

// A vertical edge at x, with `west` on its left (it runs upwards) and `east` on its right.
Clip_edge vertical(double x) { return {{x, -10}, {x, 10}}; }

}  // namespace

TEST(Split_flat_triangle_labelled, the_two_stretch_example) {
  const Result r = split({{{0, 0}, {1, 0}, {4, 0}}}, {vertical(2)}, {{-1, 5}}, 5, true);
  EXPECT_EQ(r.code, -5);
  ASSERT_EQ(r.vertices.size(), 2u);
  const int32_t L = k_first_new, S = k_first_new + 1;
  EXPECT_EQ(r.vertices[0].w0, 0.5);  // on the long side, halfway
  EXPECT_EQ(r.vertices[0].w1, 0.0);
  EXPECT_DOUBLE_EQ(r.vertices[1].w0, 0.0);  // on the middle-end side
  EXPECT_DOUBLE_EQ(r.vertices[1].w1, 2.0 / 3);
  EXPECT_EQ(r.vertices[0].height_label, k_no_height_label);
  EXPECT_EQ(r.corners, (std::vector<int32_t>{0, 1, L, 1, S, L, L, S, 2}));
  EXPECT_EQ(r.labels, (std::vector<int32_t>{5, 5, -1}));
}

// The same wall given with its corners in the other order keeps its facing: each triangle has
// its last two corners exchanged.
TEST(Split_flat_triangle_labelled, a_reversed_span_keeps_the_facing) {
  const Result r = split({{{0, 0}, {4, 0}, {1, 0}}}, {vertical(2)}, {{-1, 5}}, 5, true);
  EXPECT_EQ(r.code, -5);
  const int32_t L = k_first_new, S = k_first_new + 1;
  EXPECT_EQ(r.corners, (std::vector<int32_t>{0, L, 2, 2, L, S, L, 1, S}));
  ASSERT_EQ(r.vertices.size(), 2u);
  EXPECT_EQ(r.vertices[0].w0, 0.5);  // corner 1 is now the end
  EXPECT_EQ(r.vertices[0].w1, 0.5);
  EXPECT_DOUBLE_EQ(r.vertices[1].w0, 0.0);
  EXPECT_DOUBLE_EQ(r.vertices[1].w1, 1.0 / 3);
}

TEST(Split_flat_triangle, results_without_pieces) {
  struct Case {
    const char* why;
    std::vector<Clip_edge> edges;
    std::vector<Edge_label_pair> labels;
    int32_t start, unlabelled, labelled;
  };
  const Case cases[] = {
      {"no edge, keep", {}, {}, -1, -1, -1},
      {"no edge, remove", {}, {}, -2, -2, -2},
      {"no edge, a label", {}, {}, 3, -2, 3},
      {"edge at the span's start", {vertical(0)}, {{-1, 3}}, 3, -2, 3},
      {"edge at the span's end", {vertical(4)}, {{3, -1}}, -1, -1, -1},
      {"edge beside the span", {vertical(6)}, {{3, -1}}, 3, -2, 3},
      {"everything removed", {vertical(2)}, {{-2, -2}}, -2, -2, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(split({{{0, 0}, {1, 0}, {4, 0}}}, c.edges, c.labels, c.start, false).code, c.unlabelled);
    EXPECT_EQ(split({{{0, 0}, {1, 0}, {4, 0}}}, c.edges, c.labels, c.start, true).code, c.labelled);
  }
  // A triangle whose corners coincide has no span to cross.
  EXPECT_EQ(split({{{1, 1}, {1, 1}, {1, 1}}}, {vertical(1)}, {{-1, 3}}, 3, true).code, 3);
}

// Two edges at one place: the stretch between them is empty and the later edge's label holds.
TEST(Split_flat_triangle_labelled, crossings_at_one_place) {
  const Result r = split({{{0, 0}, {1, 0}, {4, 0}}}, {vertical(2), vertical(2)}, {{7, 5}, {-1, 7}}, 5, true);
  EXPECT_EQ(r.labels, (std::vector<int32_t>{5, 5, -1}));
  EXPECT_EQ(r.code, -5);
}

namespace {

// A band structure for the property test: parallel lines, each an edge, with a label per band.
struct Bands {
  std::vector<Clip_edge> edges;
  std::vector<Edge_label_pair> labels;
  std::vector<int32_t> band_label;

  // The number of lines that p lies left of (above): its band.
  int band(const Vec2d& p) const {
    int n = 0;
    for (const Clip_edge& e : edges) n += orient2d(e.start, e.end, p) > 0;
    return n;
  }
  bool on_a_line(const Vec2d& p) const {
    for (const Clip_edge& e : edges)
      if (orient2d(e.start, e.end, p) == 0) return true;
    return false;
  }
};

Bands make_bands(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> count(1, 4), offset(-6, 6), label(-2, 2), dir(0, 3);
  const Vec2d d[] = {{1, 0}, {0, 1}, {1, 1}, {2, -1}};
  const Vec2d v = d[dir(rng)];
  const Vec2d normal{-v.y, v.x};
  Bands b;
  std::set<int> used;
  const int n = count(rng);
  while (int(used.size()) < n) used.insert(offset(rng));
  for (int o : used) {
    const Vec2d p = normal * double(o);
    Clip_edge e{p - v * 40.0, p + v * 40.0};
    if (point_before(e.end, e.start)) std::swap(e.start, e.end);
    b.edges.push_back(e);
  }
  for (int i = 0; i <= n; ++i) b.band_label.push_back(label(rng));
  for (const Clip_edge& e : b.edges) {
    const int others = b.band(e.start);  // the lines this one lies above
    b.labels.push_back({b.band_label[others], b.band_label[others + 1]});
  }
  return b;
}

Vec3d at(const std::array<Vec3d, 3>& c, const New_vertex& w) {
  const double w2 = 1 - w.w0 - w.w1;
  return c[0] * w.w0 + c[1] * w.w1 + c[2] * w2;
}

double area(const Vec3d& a, const Vec3d& b, const Vec3d& c) { return 0.5 * (b - a).cross(c - a).length(); }

// The area of the wall triangle over the positions [a, b] of its span: its vertical extent is
// linear between the breaks at the middle corner, so Simpson's rule on each part is exact.
double wall_area(const std::array<Vec3d, 3>& c, double a, double b) {
  const auto xy = [](const Vec3d& p) { return Vec2d{p.x, p.y}; };
  std::array<int, 3> o{0, 1, 2};
  std::sort(o.begin(), o.end(), [&](int i, int j) { return point_before(xy(c[i]), xy(c[j])); });
  const Vec3d &s = c[o[0]], &m = c[o[1]], &e = c[o[2]];
  const double span = std::hypot(e.x - s.x, e.y - s.y);
  const double tm = std::hypot(m.x - s.x, m.y - s.y) / span;
  const auto z_long = [&](double t) { return s.z + (e.z - s.z) * t; };
  const auto z_chain = [&](double t) {
    if (t <= tm) return tm == 0 ? m.z : s.z + (m.z - s.z) * (t / tm);
    return tm == 1 ? m.z : m.z + (e.z - m.z) * ((t - tm) / (1 - tm));
  };
  const auto extent = [&](double t) { return std::abs(z_long(t) - z_chain(t)); };
  const auto simpson = [&](double lo, double hi) {
    if (hi <= lo) return 0.0;
    return (hi - lo) * span * (extent(lo) + 4 * extent((lo + hi) / 2) + extent(hi)) / 6;
  };
  // |linear| is linear only where it keeps its sign: split at the crossings of the two sides too.
  std::vector<double> cuts{a, b};
  for (double lo : {0.0, tm}) {
    const double hi = lo == 0 ? tm : 1.0;
    const double f0 = z_long(lo) - z_chain(lo), f1 = z_long(hi) - z_chain(hi);
    if (f0 * f1 < 0) cuts.push_back(lo + (hi - lo) * f0 / (f0 - f1));
  }
  cuts.push_back(tm);
  std::sort(cuts.begin(), cuts.end());
  double sum = 0;
  for (size_t i = 0; i + 1 < cuts.size(); ++i)
    sum += simpson(std::max(a, cuts[i]), std::min(b, cuts[i + 1]));
  return sum;
}

}  // namespace

// Random vertical walls cut by bands of parallel edges: every piece lies in the band whose label
// it carries, keeps the source's facing and has weights in [0, 1]; the pieces of each label
// cover exactly the wall's area over that label's bands (labelled mode), and the unlabelled mode
// keeps exactly the area over bands labelled "keep".
TEST(Split_flat_triangle, pieces_tile_the_wall_by_band) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> g(-8, 8), step(0, 4), z(0, 9), dir(0, 5);
  const Vec2d dirs[] = {{1, 0}, {0, 1}, {1, 1}, {1, -2}, {3, 1}, {2, 5}};
  int checked = 0;
  for (int n = 0; n < 3000; ++n) {
    const Bands bands = make_bands(rng);
    const Vec2d base{double(g(rng)), double(g(rng))}, d = dirs[dir(rng)];
    std::array<Vec3d, 3> c;
    for (Vec3d& p : c) {
      const Vec2d q = base + d * double(step(rng));
      p = {q.x, q.y, double(z(rng))};
    }
    if (area(c[0], c[1], c[2]) == 0) continue;
    const std::array<Vec2d, 3> xy{Vec2d{c[0].x, c[0].y}, Vec2d{c[1].x, c[1].y}, Vec2d{c[2].x, c[2].y}};
    XY_triangle t;
    make_xy_triangle(t, xy);
    if (t.first_corner < 0) continue;  // no span
    if (bands.on_a_line(t.p0)) continue;  // the caller's start label would be ambiguous
    const int32_t start = bands.band_label[bands.band(t.p0)];
    const Vec3d normal = (c[1] - c[0]).cross(c[2] - c[0]);

    // Brute force: the span's stretches between the lines' crossings, by band label.
    const Vec2d s = t.p0, e = point_before(t.p1, t.p2) ? t.p2 : t.p1;
    std::vector<double> cuts{0, 1};
    for (const Clip_edge& l : bands.edges) {
      const double fs = orient2d(l.start, l.end, s), fe = orient2d(l.start, l.end, e);
      if (fs * fe < 0) cuts.push_back(fs / (fs - fe));
    }
    std::sort(cuts.begin(), cuts.end());
    std::map<int32_t, double> expected;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      const double mid = (cuts[i] + cuts[i + 1]) / 2;
      expected[bands.band_label[bands.band(s + (e - s) * mid)]] += wall_area(c, cuts[i], cuts[i + 1]);
    }

    for (const bool labelled : {true, false}) {
      SCOPED_TRACE(testing::Message() << "case " << n << (labelled ? " labelled" : " unlabelled"));
      const Result r = split(xy, bands.edges, bands.labels, start, labelled);
      std::map<int32_t, double> got;
      const size_t pieces = r.corners.size() / 3;
      if (pieces == 0 && r.code >= i3s::k_label_keep) {  // left whole, under one label
        ASSERT_TRUE(labelled || r.code == i3s::k_label_keep);
        got[r.code] = area(c[0], c[1], c[2]);
      }
      for (size_t i = 0; i < pieces; ++i) {
        Vec3d p[3];
        for (int k = 0; k < 3; ++k) {
          const int32_t id = r.corners[3 * i + k];
          if (id < 3) {
            p[k] = c[id];
            continue;
          }
          const New_vertex& v = r.vertices.at(id - k_first_new);
          ASSERT_GE(v.w0, 0.0);
          ASSERT_GE(v.w1, 0.0);
          ASSERT_LE(v.w0 + v.w1, 1.0 + 1e-12);
          p[k] = at(c, v);
        }
        ASSERT_GE((p[1] - p[0]).cross(p[2] - p[0]).dot(normal), -1e-9) << "piece " << i << " faces away";
        const Vec3d centroid = (p[0] + p[1] + p[2]) * (1.0 / 3);
        const int32_t label = labelled ? r.labels.at(i) : i3s::k_label_keep;
        ASSERT_NE(label, i3s::k_label_remove);
        const double a = area(p[0], p[1], p[2]);
        // A sliver left where a crossing rounds next to a corner may lie on the line itself.
        if (a > 1e-9) {
          ASSERT_EQ(label, bands.band_label[bands.band({centroid.x, centroid.y})]) << "piece " << i;
        }
        got[label] += a;
      }
      if (labelled) {
        ASSERT_EQ(r.labels.size(), pieces);
        if (pieces) {
          ASSERT_EQ(r.code, -2 - int32_t(pieces));
        }
      }
      for (const auto& [label, a] : expected) {
        if (label == i3s::k_label_remove || (!labelled && label != i3s::k_label_keep)) continue;
        ASSERT_NEAR(got[label], a, 1e-9 * (1 + a)) << "label " << label;
      }
      double all = 0;
      for (const auto& [label, a] : got) all += a;
      double kept = 0;
      for (const auto& [label, a] : expected)
        if (label != i3s::k_label_remove && (labelled || label == i3s::k_label_keep)) kept += a;
      ASSERT_NEAR(all, kept, 1e-9 * (1 + kept));
    }
    ++checked;
  }
  EXPECT_GT(checked, 1500);
}
