/*
 * Tests how XY clip regions classify node boxes, how XY_clip_region_impl publishes and refuses
 * geometries, and the box scaling helper. A table drives classify_bounds_against_clip with a
 * region that is disabled, lacks geometry or holds a square polygon, and with a previous
 * Clip_state whose id may match the held geometry. Each row checks the code, the changed flag and
 * the returned id, and that the reader interface gives the same code. Other tests pin the strict
 * margin of the axis test, a fresh nonzero id for each publication, and that a refused geometry
 * leaves the held one in place.
 */
#include "clip/clip_region.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <set>

#include "resources/spatial_reference_transform.h"

using namespace quarn;
using namespace quarn::i3s;

namespace {

// An axis-aligned node box.
Obb_abs box(double cx, double cy, float hx, float hy, float hz = 1, double cz = 0) {
  // The identity quaternion keeps the box aligned with the axes, so its xy footprint is [cx - hx,
  // cx + hx] x [cy - hy, cy + hy].
  Obb_abs b;
  b.center = {cx, cy, cz};
  b.halfSize = {hx, hy, hz};
  b.quaternion = {0, 0, 0, 1};
  return b;
}

// A square polygon [0, 10] x [0, 10] labelled 0 inside.
XY_clip_geometry square(int32_t outside_label, std::vector<uint64_t> kept = {}) {
  XY_clip_geometry g;
  g.outside_label = outside_label;
  g.edges = {{{0, 0}, {10, 0}}, {{0, 0}, {0, 10}}, {{0, 10}, {10, 10}}, {{10, 0}, {10, 10}}};
  // Each pair gives the right label, then the left label, of an edge running from start to end.
  // The bottom edge runs rightwards, so the outside lies on its right and label 0 on its left.
  g.edge_labels = {{outside_label, 0}, {0, outside_label}, {outside_label, 0}, {0, outside_label}};
  // Extent_box lists min and max per axis: x, then y, then z.
  g.region_box = {0, 10, 0, 10, -5, 5};
  // Label 0 is the only value label, so it indexes this one-entry table. A label of 1 is refused
  // below.
  g.label_heights = {12};
  g.kept_feature_ids = std::move(kept);
  return g;
}

// Which id a row expects back: the zero digest, the held geometry's id, or the id copied into the
// previous state.
enum class Id { zero, geometry, previous };

struct Case {
  const char* why;
  bool enabled;
  bool has_geometry;
  XY_clip_geometry geometry;
  Obb_abs node;
  int32_t previous_status;
  bool previous_has_geometry_id;
  int32_t code;
  bool changed;
  Id id;
};

// A value-initialised box. The rows expect it to get the outside label's answer even where kept
// features force a clip.
Obb_abs unset_box() { return Obb_abs{}; }

// A box of zero size. Placed inside the square with the outside kept, the table expects code 1
// with no change, not a clip.
Obb_abs zero_box(double x, double y) { return box(x, y, 0, 0, 0); }

}  // namespace

TEST(Classify_bounds_against_clip, table) {
  XY_clip_geometry no_edges;
  XY_clip_geometry no_edges_kept;
  no_edges_kept.kept_feature_ids = {7};
  no_edges.outside_label = no_edges_kept.outside_label = k_label_remove;  // ignored without edges
  XY_clip_geometry no_box = square(k_label_remove);
  // With an empty region box, the last row expects a node inside the square to be removed.
  no_box.region_box = Extent_box{};

  // Codes as the rows show them: 0 removed, 1 kept whole, 2 to be clipped, 3 no region. For
  // example, "touching at x = 10" spans [10, 12] and still meets the square, so it gets 2. One ulp
  // further right it gets 0. When the previous id matches the held geometry, the previous status
  // is returned unchanged, except that 3 becomes 2.
  const Case cases[] = {
      {"disabled, previous unchanged", false, true, square(k_label_remove), box(50, 50, 1, 1), 1, false, 1, false, Id::zero},
      {"disabled, previous removed", false, true, square(k_label_remove), box(50, 50, 1, 1), 0, false, 1, true, Id::zero},
      {"no geometry", true, false, {}, box(5, 5, 1, 1), 1, false, 3, true, Id::zero},
      {"id reuse, removed", true, true, square(k_label_keep), box(5, 5, 1, 1), 0, true, 0, false, Id::previous},
      {"id reuse, unchanged", true, true, square(k_label_remove), box(5, 5, 1, 1), 1, true, 1, false, Id::previous},
      {"id reuse, new mesh", true, true, square(k_label_remove), box(50, 50, 1, 1), 2, true, 2, false, Id::previous},
      {"id reuse, no region before", true, true, square(k_label_remove), box(50, 50, 1, 1), 3, true, 2, false, Id::previous},
      {"no edges", true, true, no_edges, box(5, 5, 1, 1), 0, false, 1, true, Id::geometry},
      {"no edges, same status", true, true, no_edges, box(5, 5, 1, 1), 1, false, 1, false, Id::geometry},
      {"no edges, kept features", true, true, no_edges_kept, box(500, 5, 1, 1), 1, false, 2, true, Id::geometry},
      {"inside", true, true, square(k_label_remove), box(5, 5, 1, 1), 1, false, 2, true, Id::geometry},
      {"outside removed", true, true, square(k_label_remove), box(15, 5, 1, 1), 1, false, 0, true, Id::geometry},
      {"outside removed, same status", true, true, square(k_label_remove), box(15, 5, 1, 1), 0, false, 0, false, Id::geometry},
      {"outside kept", true, true, square(k_label_keep), box(15, 5, 1, 1), 1, false, 1, false, Id::geometry},
      {"outside kept, was removed", true, true, square(k_label_keep), box(15, 5, 1, 1), 0, false, 1, true, Id::geometry},
      {"outside, kept features", true, true, square(k_label_keep, {1, 2}), box(15, 5, 1, 1), 1, false, 2, true, Id::geometry},
      {"touching at x = 10", true, true, square(k_label_remove), box(11, 5, 1, 1), 1, false, 2, true, Id::geometry},
      {"touching at x = 0", true, true, square(k_label_remove), box(-1, 5, 1, 1), 1, false, 2, true, Id::geometry},
      {"touching at y = 10", true, true, square(k_label_remove), box(5, 11, 1, 1), 1, false, 2, true, Id::geometry},
      {"apart by a hair", true, true, square(k_label_remove), box(std::nextafter(11.0, 12.0), 5, 1, 1), 1, false, 0, true, Id::geometry},
      {"z is not tested", true, true, square(k_label_remove), box(5, 5, 1, 1, 1, 1000), 1, false, 2, true, Id::geometry},
      {"unset box, outside removed", true, true, square(k_label_remove), unset_box(), 1, false, 0, true, Id::geometry},
      {"zero box, outside kept", true, true, square(k_label_keep), zero_box(5, 5), 1, false, 1, false, Id::geometry},
      {"unset box, kept features", true, true, square(k_label_keep, {3}), unset_box(), 1, false, 2, true, Id::geometry},
      {"region without box", true, true, no_box, box(5, 5, 1, 1), 1, false, 0, true, Id::geometry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    XY_clip_region_impl region;
    region.set_enabled(c.enabled);
    if (c.has_geometry) {
      ASSERT_TRUE(region.set_geometry(c.geometry));
    }
    // This is null when no geometry was set. It is read only in rows that set one, since only
    // those copy the id.
    const auto g = region.get_geometry();
    Clip_state previous;
    previous.status = c.previous_status;
    // A matching id lets the classifier reuse the previous status instead of testing the box.
    if (c.previous_has_geometry_id) previous.region_id = g->region_id;
    const Clip_classification r = classify_bounds_against_clip(region, c.node, previous);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.changed, c.changed);
    const utl::Md5_digest expected = c.id == Id::zero ? utl::Md5_digest{} : c.id == Id::previous ? previous.region_id : g->region_id;
    EXPECT_EQ(r.region_id, expected);
    // The reader reaches the same answer through its interface.
    const XY_clip_region& as_reader_sees_it = region;
    // Going through the base class reference checks that the virtual classify_bounds agrees with
    // the free function.
    EXPECT_EQ(as_reader_sees_it.classify_bounds(c.node, previous).code, c.code);
  }
}

// The axis test compares with a margin of 1.005 on the sum of the radii, strictly.
TEST(Classify_bounds_against_clip, axis_margin_is_strict) {
  utl::Vec3d centre;
  // Geodetic (0, 0, 0) maps onto the ECEF x axis. The asserts confirm y and z are exactly zero, so
  // an axis parallel to z through (centre.x, -distance) passes exactly `distance` from that point.
  geodetic_to_ecef({0, 0, 0}, centre);
  ASSERT_EQ(centre.y, 0.0);
  ASSERT_EQ(centre.z, 0.0);
  // With half sizes 3, 4 and 0, the node's radius is 5.
  const Obb_abs node = box(0, 0, 3, 4, 0);  // |half sizes| = 5
  const double radius = 10;
  // The margin is (5 + 10) * 1.005 = 15.075. At exactly this distance the node is removed, and one
  // ulp nearer it must be clipped.
  const double at_margin = (5 + radius) * 1.005;
  for (const auto& [distance, code] : {std::pair{at_margin, k_clip_removed},
                                       std::pair{std::nextafter(at_margin, 0.0), k_clip_to_clip}}) {
    XY_clip_geometry g = square(k_label_remove);
    g.axis_test = 1;
    g.axis_radius = radius;
    g.axis_direction = {0, 0, 1};
    g.axis_point = {centre.x, -distance, 0};  // the node centre lies `distance` from the axis
    g.region_box = Extent_box{};              // the box test would fail: only the axis decides
    XY_clip_region_impl region;
    ASSERT_TRUE(region.set_geometry(std::move(g)));
    EXPECT_EQ(classify_bounds_against_clip(region, node, Clip_state{}).code, code) << distance;
  }
}

// Every published geometry gets its own id, never the all-zero id of a fresh state, so a state
// stored for an earlier geometry (even one with the same content) is not trusted.
TEST(XY_clip_region_impl, every_publication_has_a_new_id) {
  XY_clip_region_impl region;
  std::set<utl::Md5_digest> ids;
  Clip_state stored;
  for (int i = 0; i < 5; ++i) {
    // Every pass publishes the same content, so a distinct id can only come from the publication
    // itself.
    ASSERT_TRUE(region.set_geometry(square(k_label_remove)));
    const utl::Md5_digest id = region.get_geometry()->region_id;
    EXPECT_NE(id, utl::Md5_digest{});
    EXPECT_TRUE(ids.insert(id).second);
    // A node outside the square: the state stored under the previous geometry said "unchanged";
    // the new geometry is evaluated again and removes it.
    const Clip_classification r = classify_bounds_against_clip(region, box(50, 50, 1, 1), {stored.region_id, 1});
    EXPECT_EQ(r.code, k_clip_removed);
    EXPECT_TRUE(r.changed);
    stored.region_id = id;
  }
  // Even a state stored under the last published id gets code 3 once the geometry is cleared.
  region.clear_geometry();
  EXPECT_EQ(region.get_geometry(), nullptr);
  EXPECT_EQ(classify_bounds_against_clip(region, box(5, 5, 1, 1), stored).code, k_clip_no_region);
}

TEST(Scale_box_about_centre, scales_each_axis_and_leaves_an_empty_box) {
  Extent_box b{0, 2, -1, 1, 10, 14};
  // Each axis keeps its centre and doubles its half-width. For x, centre 1 with half-width 1
  // becomes [-1, 3]. For z, centre 12 with half-width 2 becomes [8, 16].
  scale_box_about_centre(b, 2);
  EXPECT_EQ(b, (Extent_box{-1, 3, -2, 2, 8, 16}));
  Extent_box empty;
  // A default, empty box stays equal to a default box after scaling.
  scale_box_about_centre(empty, 2);
  EXPECT_EQ(empty, Extent_box{});
}

// Labels index their tables wherever meshes are rebuilt: a geometry whose labels or edges cannot be
// clipped with is refused when it is published, and the region keeps what it had.
TEST(XY_clip_region_impl, refuses_geometries_that_cannot_be_clipped_with) {
  struct Case {
    const char* why;
    // The captureless lambdas below convert to this plain function pointer.
    void (*spoil)(XY_clip_geometry&);
  };
  const Case cases[] = {
      {"a label pair missing", [](XY_clip_geometry& g) { g.edge_labels.pop_back(); }},
      {"a height label beyond the heights", [](XY_clip_geometry& g) { g.edge_labels[0].left_label = 1; }},
      {"a label below remove", [](XY_clip_geometry& g) { g.edge_labels[1].right_label = -3; }},
      {"an outside label beyond the table", [](XY_clip_geometry& g) { g.outside_label = 4; }},
      {"an outside label with a value", [](XY_clip_geometry& g) { g.outside_label = 0; }},
      {"feature mode, a label beyond the feature ids",
       [](XY_clip_geometry& g) {
         // A non-empty feature id table switches labels to index it. With one entry, label 1 is
         // out of range.
         g.label_feature_ids = {5};
         g.edge_labels[2].left_label = 1;
       }},
      {"an edge from its larger end", [](XY_clip_geometry& g) { std::swap(g.edges[0].start, g.edges[0].end); }},
      {"an edge of no length", [](XY_clip_geometry& g) { g.edges[0].end = g.edges[0].start; }},
      {"an edge not finite", [](XY_clip_geometry& g) { g.edges[3].end.y = NAN; }},
      {"a method the rebuild cannot size", [](XY_clip_geometry& g) { g.method = 1; }},
      {"kept features out of order", [](XY_clip_geometry& g) { g.kept_feature_ids = {4, 2}; }},
  };
  XY_clip_region_impl region;
  ASSERT_TRUE(region.set_geometry(square(k_label_remove)));
  const auto held = region.get_geometry();
  // The point index holds one start per edge.
  EXPECT_EQ(held->point_index.starts.size(), held->edges.size());  // made from the edges
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    XY_clip_geometry g = square(k_label_remove);
    c.spoil(g);
    EXPECT_FALSE(region.set_geometry(std::move(g)));
    // Comparing pointers shows that the very same held geometry survives each refusal.
    EXPECT_EQ(region.get_geometry(), held);
  }
  XY_clip_geometry feature = square(k_label_keep);
  // In feature mode label 0 indexes label_feature_ids, so an empty heights table is accepted.
  feature.label_heights.clear();
  feature.label_feature_ids = {9};
  EXPECT_TRUE(region.set_geometry(std::move(feature)));
}
