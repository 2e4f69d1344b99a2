#include "clip/clip_region.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "clip/point_locator.h"
#include "clip/predicates.h"
#include "resources/obb.h"
#include "resources/spatial_reference_transform.h"

namespace quarn::i3s {

namespace {

// Relative margin on the sum of the node's and the axis' radii.
constexpr double k_axis_margin = 1.005;

// A region id no geometry of this process has had: a counter that starts at 1 (the all-zero id
// stands for "no region" in a fresh Clip_state) beside a per-process random half, so that ids
// of different runs differ too.
utl::Md5_digest next_region_id() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t nonce = [] {
    std::random_device rd;
    return (uint64_t{rd()} << 32) ^ rd();
  }();
  const uint64_t n = counter.fetch_add(1) + 1;
  utl::Md5_digest id{};
  std::memcpy(id.data(), &n, sizeof n);
  std::memcpy(id.data() + sizeof n, &nonce, sizeof nonce);
  return id;
}

Clip_classification unchanged_unless(int32_t previous_status, const utl::Md5_digest& id) {
  return {k_clip_unchanged, id, previous_status != k_clip_unchanged};
}

// What a node that does not overlap the polygons becomes (also every node of a geometry without
// polygons, where outside_label is ignored).
Clip_classification outside(const XY_clip_geometry& g, const Clip_state& previous, bool use_outside_label) {
  if (use_outside_label && g.outside_label == k_label_remove)
    return {k_clip_removed, g.region_id, previous.status != k_clip_removed};
  if (g.kept_feature_ids.empty()) return unchanged_unless(previous.status, g.region_id);
  return {k_clip_to_clip, g.region_id, true};
}

// Labels index their table without a further check wherever meshes are rebuilt, so a geometry is
// checked once, before it is published.
bool clippable(const XY_clip_geometry& g) {
  if (g.edge_labels.size() != g.edges.size()) return false;
  for (const Clip_edge& e : g.edges) {
    if (!std::isfinite(e.start.x) || !std::isfinite(e.start.y) || !std::isfinite(e.end.x) || !std::isfinite(e.end.y))
      return false;
    if (!msh::point_before(e.start, e.end)) return false;
  }
  const size_t table = g.label_feature_ids.empty() ? g.label_heights.size() : g.label_feature_ids.size();
  const auto valid = [table](int32_t label) { return label >= k_label_remove && (label < 0 || size_t(label) < table); };
  // The outside is removed or kept: a node wholly outside the polygons is settled from its
  // bounds alone, which could not give the outside a value.
  if (g.outside_label != k_label_remove && g.outside_label != k_label_keep) return false;
  for (const Edge_label_pair& l : g.edge_labels)
    if (!valid(l.right_label) || !valid(l.left_label)) return false;
  if (g.method != k_clip_split && g.method != k_clip_whole_features) return false;
  return std::is_sorted(g.kept_feature_ids.begin(), g.kept_feature_ids.end());
}

bool overlaps_axis(const XY_clip_geometry& g, const Obb_abs& box) {
  utl::Vec3d centre;
  geodetic_to_ecef(box.center, centre);
  const utl::Vec3d d = centre - g.axis_point;
  const double distance = g.axis_direction.cross(d).length();
  const utl::Vec3d half{box.halfSize.x, box.halfSize.y, box.halfSize.z};
  return (half.length() + g.axis_radius) * k_axis_margin > distance;
}

// Boxes that touch overlap: only strict separations count.
bool overlaps_box(const XY_clip_geometry& g, const Obb_abs& box) {
  const Extent_box e = obb_to_aabb(box);
  const Extent_box& r = g.region_box;
  if (e.xmin == DBL_MAX || r.xmin == DBL_MAX) return false;
  return !(e.xmin > r.xmax || r.xmin > e.xmax || e.ymin > r.ymax || r.ymin > e.ymax);
}

}  // namespace

bool XY_clip_region_impl::set_geometry(XY_clip_geometry geometry) {
  if (!clippable(geometry)) return false;
  if (geometry.point_index.starts.empty() && !geometry.edges.empty())
    geometry.point_index = msh::make_point_index(geometry.edges);
  geometry.region_id = next_region_id();
  publish(std::make_shared<const XY_clip_geometry>(std::move(geometry)));
  return true;
}

void XY_clip_region_impl::clear_geometry() { publish(nullptr); }

void XY_clip_region_impl::publish(std::shared_ptr<const XY_clip_geometry> geometry) {
  {
    std::lock_guard lock(geometry_mutex_);
    geometry_.swap(geometry);
  }
  // `geometry` now holds the previous one, released outside the lock (it may be the last owner).
}

std::shared_ptr<const XY_clip_geometry> XY_clip_region_impl::get_geometry() const {
  std::lock_guard lock(geometry_mutex_);
  return geometry_;
}

Clip_classification XY_clip_region_impl::classify_bounds(const Obb_abs& node_obb, const Clip_state& previous) const {
  return classify_bounds_against_clip(*this, node_obb, previous);
}

Clip_classification classify_bounds_against_clip(const XY_clip_region_impl& region, const Obb_abs& node_obb,
                                                 const Clip_state& previous) {
  if (!region.is_enabled()) return unchanged_unless(previous.status, {});
  const std::shared_ptr<const XY_clip_geometry> held = region.get_geometry();
  if (!held) return {k_clip_no_region, {}, true};
  const XY_clip_geometry& g = *held;
  if (previous.region_id == g.region_id) {
    const int32_t code = previous.status == k_clip_removed     ? k_clip_removed
                         : previous.status == k_clip_unchanged ? k_clip_unchanged
                                                               : k_clip_to_clip;
    return {code, previous.region_id, false};
  }
  if (g.edges.empty()) return outside(g, previous, false);
  const bool overlap = g.axis_test ? overlaps_axis(g, node_obb) : overlaps_box(g, node_obb);
  if (overlap) return {k_clip_to_clip, g.region_id, true};
  return outside(g, previous, true);
}

void scale_box_about_centre(Extent_box& box, double factor) {
  if (box.xmin == DBL_MAX) return;
  const auto scale = [factor](double& lo, double& hi) {
    const double c = (lo + hi) * 0.5, h = (hi - lo) * 0.5 * factor;
    lo = c - h;
    hi = c + h;
  };
  scale(box.xmin, box.xmax);
  scale(box.ymin, box.ymax);
  scale(box.zmin, box.zmax);
}

}  // namespace quarn::i3s
