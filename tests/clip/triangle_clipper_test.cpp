#include "clip/triangle_clipper.h"

#include <gtest/gtest.h>

#include <memory>

using namespace quarn;
using namespace quarn::msh;
using namespace quarn::msh::XY_topo::details;
using i3s::Clip_edge;
using i3s::Edge_label_pair;
using utl::Vec2d;

namespace {

constexpr int32_t k_first_new = 300;  // id of the first new vertex in these tests
const std::array<int32_t, 3> k_ids{0, 1, 2};

struct Cut {
  int32_t code = 0;
  std::vector<New_vertex> vertices;
  std::vector<int32_t> corners;
  std::vector<int32_t> labels;
};

// Cuts the triangle with input corners `c` by `edges` (all candidates), in feature mode or in z
// mode (corner z 0, label heights `heights`).
Cut cut(const std::array<Vec2d, 3>& c, const std::vector<Clip_edge>& edges, const std::vector<Edge_label_pair>& labels,
        int32_t default_label, bool z_mode = false, const std::vector<double>& heights = {}) {
  auto clipper = std::make_unique<XY_triangle_clipper_impl>();
  clipper->set_region(edges, labels, heights, 0);
  XY_triangle t;
  make_xy_triangle(t, c);
  std::vector<int32_t> candidates;
  for (size_t e = 0; e < edges.size(); ++e) candidates.push_back(int32_t(e));
  Cut r;
  if (z_mode)
    r.code = clipper->clip_triangle_z(t, k_ids, {0, 0, 0}, candidates, k_first_new, default_label, r.vertices, r.corners);
  else
    r.code = clipper->clip_triangle(t, k_ids, candidates, k_first_new, default_label, r.vertices, r.corners, r.labels);
  return r;
}

const std::array<Vec2d, 3> k_triangle{{{0, 0}, {2, 0}, {0, 2}}};  // counterclockwise: stored as given

}  // namespace

// An edge from the middle of side 0 to the middle of side 1 cuts off corner 1 on its right.
TEST(Triangle_clipper, one_edge_between_two_sides_gives_three_triangles) {
  const Cut r = cut(k_triangle, {{{1, 0}, {1, 1}}}, {{7, 4}}, 9);
  EXPECT_EQ(r.code, -5);
  ASSERT_EQ(r.vertices.size(), 2u);
  EXPECT_EQ(r.vertices[0].w0, 0.5);
  EXPECT_EQ(r.vertices[0].w1, 0.5);
  EXPECT_EQ(r.vertices[1].w0, 0.0);
  EXPECT_EQ(r.vertices[1].w1, 0.5);
  const int32_t h = k_first_new, l = k_first_new + 1;
  EXPECT_EQ(r.corners, (std::vector<int32_t>{h, 1, l, l, 2, 0, 0, h, l}));
  EXPECT_EQ(r.labels, (std::vector<int32_t>{7, 4, 4}));
}

TEST(Triangle_clipper, one_edge_from_a_corner_gives_two_triangles) {
  const Cut r = cut(k_triangle, {{{0, 0}, {1, 1}}}, {{7, 4}}, 9);
  EXPECT_EQ(r.code, -4);
  EXPECT_EQ(r.vertices.size(), 1u);
  EXPECT_EQ(r.labels, (std::vector<int32_t>{7, 4}));
}

// Edges along a side, or ending exactly at the corner where they would cut, leave the triangle
// whole: the default label (feature mode) or "not cut" (z mode).
TEST(Triangle_clipper, edges_that_do_not_cut_leave_the_triangle_whole) {
  struct Case {
    const char* why;
    Clip_edge edge;
  };
  const Case cases[] = {
      {"along side 0", {{0, 0}, {2, 0}}},
      {"along part of side 2", {{0, 0.5}, {0, 1.5}}},
      {"touching corner 1 from outside", {{2, 0}, {3, 1}}},
      {"outside", {{3, 3}, {4, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(cut(k_triangle, {c.edge}, {{-1, -2}}, 9).code, 9);
    EXPECT_EQ(cut(k_triangle, {c.edge}, {{-2, -1}}, 9, true).code, XY_triangle_clipper_impl::k_not_cut);
  }
}

// Z mode with one edge whose labels are both negative: the side labelled "keep" remains.
TEST(Triangle_clipper, z_mode_single_edge_keeps_the_kept_side) {
  const Clip_edge e{{1, 0}, {1, 1}};
  EXPECT_EQ(cut(k_triangle, {e}, {{-2, -1}}, -1, true).code, 2);  // left of the edge: the quad part
  EXPECT_EQ(cut(k_triangle, {e}, {{-1, -2}}, -1, true).code, 1);  // right: the corner cut off
  EXPECT_EQ(cut(k_triangle, {e}, {{-1, -1}}, -1, true).code, XY_triangle_clipper_impl::k_not_cut);
  EXPECT_EQ(cut(k_triangle, {e}, {{-2, -2}}, -1, true).code, i3s::k_label_remove);
}

// A reversed source triangle keeps its facing on both paths: every piece has its last two corners
// exchanged against the stored (counterclockwise) order.
TEST(Triangle_clipper, pieces_of_a_reversed_triangle_keep_its_facing) {
  const std::array<Vec2d, 3> reversed{{{0, 0}, {0, 2}, {2, 0}}};
  const Cut single = cut(reversed, {{{1, 0}, {1, 1}}}, {{7, 4}}, 9);
  const Cut forward = cut(k_triangle, {{{1, 0}, {1, 1}}}, {{7, 4}}, 9);
  ASSERT_EQ(single.code, -5);
  // Input corners 1 and 2 are exchanged, so are the ids in the pieces and their winding.
  const auto swap12 = [](int32_t id) { return id == 1 ? 2 : id == 2 ? 1 : id; };
  for (size_t i = 0; i < forward.corners.size(); i += 3) {
    EXPECT_EQ(single.corners[i], swap12(forward.corners[i]));
    EXPECT_EQ(single.corners[i + 1], swap12(forward.corners[i + 2]));
    EXPECT_EQ(single.corners[i + 2], swap12(forward.corners[i + 1]));
  }
  // Two crossing edges take the topology path.
  const Cut topo = cut(reversed, {{{0, 1}, {2, 1}}, {{1, 0}, {1, 2}}}, {{7, 4}, {5, 6}}, 9);
  ASSERT_LE(topo.code, -3);
  for (size_t i = 0; i < topo.corners.size(); i += 3) {
    Vec2d p[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t id = topo.corners[i + k];
      double w[3];
      if (id < 3) {
        w[0] = w[1] = w[2] = 0;
        w[id] = 1;
      } else {
        const New_vertex& v = topo.vertices[size_t(id - k_first_new)];
        w[0] = v.w0;
        w[1] = v.w1;
        w[2] = 1 - v.w0 - v.w1;
      }
      p[k] = reversed[0] * w[0] + reversed[1] * w[1] + reversed[2] * w[2];
    }
    EXPECT_LT(orient2d(p[0], p[1], p[2]), 0) << "piece " << i / 3;  // clockwise, as the source
  }
}

// Pieces under "remove" are dropped on the single-edge path too, as on the topology path (a new
// triangle labelled -2 has no feature id to take).
TEST(Triangle_clipper, single_edge_drops_removed_pieces) {
  const Cut r = cut(k_triangle, {{{1, 0}, {1, 1}}}, {{i3s::k_label_remove, 4}}, 9);
  EXPECT_EQ(r.code, -4);
  EXPECT_EQ(r.labels, (std::vector<int32_t>{4, 4}));
  EXPECT_EQ(cut(k_triangle, {{{1, 0}, {1, 1}}}, {{i3s::k_label_remove, i3s::k_label_remove}}, 9).code,
            i3s::k_label_remove);
}

TEST(Intersect_triangle_segment, crossings) {
  const std::array<Vec2d, 3> t{{{0, 0}, {2, 0}, {0, 2}}};
  const double o = orient2d(t[0], t[1], t[2]);
  Crossing_pair c;
  // Through the middle of side 0 and of side 1.
  ASSERT_TRUE(intersect_triangle_segment(t, {1, -1}, {1, 3}, o, c));
  EXPECT_EQ(c.entry.side, 0);
  EXPECT_EQ(c.entry.w, (std::array<double, 3>{0.5, 0.5, 0}));
  EXPECT_EQ(c.exit.side, 1);
  EXPECT_EQ(c.exit.w, (std::array<double, 3>{0, 0.5, 0.5}));
  // Ending inside: side 3 with the point's weights.
  ASSERT_TRUE(intersect_triangle_segment(t, {1, -1}, {0.5, 0.5}, o, c));
  EXPECT_EQ(c.exit.side, 3);
  EXPECT_EQ(c.exit.w, (std::array<double, 3>{0.5, 0.25, 0.25}));
  // Through corner 1 into the triangle.
  ASSERT_TRUE(intersect_triangle_segment(t, {3, -1}, {0.5, 1.5}, o, c));
  EXPECT_EQ(c.entry.point, 1);
  // Past corner 1 on the outside: no side has both ends outside, and the ends "inside" have
  // weights below 0.
  EXPECT_FALSE(intersect_triangle_segment(t, {1.5, -1}, {3, 0.5}, o, c));
  // Touching corner 1 only, and running along side 0 beyond the triangle.
  EXPECT_FALSE(intersect_triangle_segment(t, {2, 0}, {3, 1}, o, c));
  EXPECT_FALSE(intersect_triangle_segment(t, {3, 0}, {4, 0}, o, c));
}

// A triangle whose area is tiny beside its size is cut as flat.
TEST(Triangle_clipper, a_nearly_flat_triangle_takes_the_flat_split) {
  const std::array<Vec2d, 3> thin{{{0, 0}, {4, 0}, {1, 1e-7}}};
  const std::vector<Clip_edge> edges{{{2, -1}, {2, 1}}};
  const std::vector<Edge_label_pair> labels{{-1, 5}};
  const Cut r = cut(thin, edges, labels, 5);
  XY_triangle t;
  make_xy_triangle(t, thin);
  Flat_split_region region{edges, labels, {}};
  std::vector<New_vertex> v;
  std::vector<int32_t> c, l;
  const int32_t flat = split_flat_triangle_labelled(region, t, k_ids, std::vector<int32_t>{0}, k_first_new, 5, v, c, l);
  EXPECT_EQ(r.code, flat);
  EXPECT_EQ(r.corners, c);
  EXPECT_EQ(r.labels, l);
}
