#pragma once
// A layer's clip region: labelled polygons in the layer's XY plane, published as an immutable
// geometry that can be replaced at any time, and the cheap first step of clipping, which tells
// from a node's bounds whether its mesh is removed, unchanged or must be clipped.
//
// Labels, everywhere in the clipping code: k_label_remove (-2) removes what lies under it,
// k_label_keep (-1) keeps it unchanged, a label i >= 0 keeps it with value i (the height of
// label i in z mode, the feature id of label i in feature mode).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "model/node_page_desc.h"
#include "reader/clip_region.h"
#include "resources/extent.h"
#include "utl/vec.h"

namespace quarn::i3s {

inline constexpr int32_t k_label_remove = -2;
inline constexpr int32_t k_label_keep = -1;

// Bits of Clip_edge::flags: a triangle touching the edge along one of its sides counts as
// crossed by it when it lies on the edge's right (below) or left (above) side.
inline constexpr uint32_t k_edge_touch_right = 1;
inline constexpr uint32_t k_edge_touch_left = 2;

// A polygon edge, directed from its lexicographically smaller end to its larger one, so that
// its left side is above it. Edges meet only at their endpoints.
struct Clip_edge {
  utl::Vec2d start, end;
  uint32_t flags = 0;
};

// The labels of the areas on an edge's right (below) and left (above) side.
struct Edge_label_pair {
  int32_t right_label = k_label_keep;
  int32_t left_label = k_label_keep;
};

// One edge end for the point location sweep: the end's point, the edge's index and, for an
// entry of `ends`, how many leading `starts` entries the sweep looks at when it begins there.
struct Point_index_entry {
  utl::Vec2d point;
  int32_t edge = 0;
  int32_t count = 0;
};

// The geometry's edge ends, each list sorted by point.
struct Point_index {
  std::vector<Point_index_entry> starts;
  std::vector<Point_index_entry> ends;
};

// Geometry methods.
inline constexpr int32_t k_clip_split = 0;           // cut triangles along the polygon edges
inline constexpr int32_t k_clip_whole_features = 3;  // remove whole features, never cut

// One version of a region's polygons and settings. Immutable once published; shared by every
// thread that clips.
struct XY_clip_geometry {
  int32_t outside_label = k_label_keep;  // the label of the area outside every polygon
  // Non-zero: node bounds are tested by their distance from an infinite cylinder in earth-centred
  // coordinates (node centres read as longitude, latitude, height) instead of by boxes.
  int32_t axis_test = 0;
  utl::Vec3d axis_point{};
  double axis_radius = 0;
  utl::Vec3d axis_direction{0, 0, 1};  // unit length
  Obb_abs region_obb;                  // around the polygons, layer coordinates
  Extent_box region_box;               // around the polygons; xmin = DBL_MAX: no box, nothing overlaps
  utl::Md5_digest region_id{};         // set when published
  std::vector<Clip_edge> edges;        // empty: no polygons
  Point_index point_index;
  std::vector<Edge_label_pair> edge_labels;  // one per edge
  int32_t method = k_clip_split;
  std::vector<double> label_heights;         // z mode: the absolute z of label i
  std::vector<uint64_t> label_feature_ids;   // not empty: feature mode; entry i for label i (low 32 bits read)
  uint64_t outside_feature_id = 0;           // feature mode, kept triangles in no polygon (low 32 bits read)
  std::vector<uint64_t> kept_feature_ids;    // ascending; not empty: only these features are kept
};

class XY_clip_region_impl final : public XY_clip_region {
 public:
  // Publishes `geometry` as the current one under a new region id that no other geometry of this
  // process has had, so that results stored for an earlier geometry are never trusted for it.
  // Readers that hold the previous geometry keep it until they are done. An empty point index is
  // made from the edges. False, and nothing published, when the geometry cannot be clipped with:
  // a label pair missing for an edge, an edge that is not finite or not directed from its smaller
  // end to its larger one, a label below k_label_remove or a label i >= 0 beyond the table it
  // indexes (label_feature_ids in feature mode, else label_heights), an outside label other than
  // k_label_remove and k_label_keep, a method other than k_clip_split and k_clip_whole_features,
  // kept feature ids out of order.
  bool set_geometry(XY_clip_geometry geometry);
  // Leaves the region without geometry.
  void clear_geometry();
  // The current geometry, one complete version (null when none): hold it for a whole
  // classification or clip.
  std::shared_ptr<const XY_clip_geometry> get_geometry() const;

  void set_enabled(bool enabled) { enabled_.store(enabled); }
  bool is_enabled() const { return enabled_.load(); }
  void set_geographic(bool geographic) override { geographic_.store(geographic ? 1 : 0); }
  int32_t get_geographic() const { return geographic_.load(); }
  void set_mode(int32_t mode) override { mode_.store(mode); }
  int32_t get_mode() const { return mode_.load(); }

  Clip_classification classify_bounds(const Obb_abs& node_obb, const Clip_state& previous) const override;
  // Clips with a context of its own (mesh_clip.h).
  Clip_state clip_mesh(std::shared_ptr<Mesh_abstract>& mesh) const override;

 private:
  void publish(std::shared_ptr<const XY_clip_geometry> geometry);

  // The pointer is swapped and copied under a short lock, so a reader gets the old or the new
  // geometry, never a torn pointer. (A mutex rather than std::atomic<std::shared_ptr>: the
  // latter's internal lock is invisible to ThreadSanitizer in our standard library.)
  mutable std::mutex geometry_mutex_;
  std::shared_ptr<const XY_clip_geometry> geometry_;
  std::atomic<bool> enabled_{true};
  std::atomic<int32_t> mode_{0};
  std::atomic<int32_t> geographic_{0};
};

// Whether a node with box `node_obb` is removed (k_clip_removed), unchanged (k_clip_unchanged) or
// must be clipped (k_clip_to_clip) by the region's current geometry, or whether the region has
// none (k_clip_no_region). A `previous` state made with the current geometry is reused without
// looking at the bounds. Tests only boxes (or the axis distance), never triangles.
Clip_classification classify_bounds_against_clip(const XY_clip_region_impl& region, const Obb_abs& node_obb,
                                                 const Clip_state& previous);

// Scales each axis of `box` about its centre by `factor`; a box without extent (xmin = DBL_MAX)
// is left alone.
void scale_box_about_centre(Extent_box& box, double factor);

}  // namespace quarn::i3s
