#pragma once
// The clip region's box and oriented box in a mesh's own frame (relative to its origin), each
// widened by a hair, so that the clipping of one mesh can tell cheaply which triangles or points
// cannot reach any polygon.
#include <array>
#include <cfloat>
#include <cmath>

#include "clip/clip_region.h"
#include "resources/quaternion.h"
#include "utl/vec.h"

namespace quarn::msh::detail {

class Region_bounds {
 public:
  Region_bounds(const i3s::XY_clip_geometry& g, const utl::Vec3d& origin) {
    has_box_ = g.region_box.xmin != DBL_MAX;
    box_ = g.region_box;
    box_.xmin -= origin.x;
    box_.xmax -= origin.x;
    box_.ymin -= origin.y;
    box_.ymax -= origin.y;
    i3s::scale_box_about_centre(box_, 1.0000004768371582);  // 1 + 2^-21
    centre_ = g.region_obb.center - origin;
    // Half sizes widened in single precision, as they are stored.
    const float hx = g.region_obb.halfSize.x * 1.0000152587890625f, hy = g.region_obb.halfSize.y * 1.0000152587890625f;
    lx0_ = std::min(-double(hx), double(hx));
    lx1_ = std::max(-double(hx), double(hx));
    ly0_ = std::min(-double(hy), double(hy));
    ly1_ = std::max(-double(hy), double(hy));
    const std::array<double, 4>& q = g.region_obb.quaternion;
    conjugate_ = {-q[0], -q[1], -q[2], q[3]};
  }

  // Whether a triangle (relative corners) may reach the polygons: its XY box meets the region's
  // box and its box in the oriented box's frame meets that box in x and y. Touching counts.
  // A corner that is not finite can be placed nowhere: false.
  bool may_reach(const utl::Vec3f& a, const utl::Vec3f& b, const utl::Vec3f& c) const {
    if (!has_box_ || !finite(a) || !finite(b) || !finite(c)) return false;
    // Minima and maxima in single precision, on the stored values.
    const float x0 = std::min({a.x, b.x, c.x}), x1 = std::max({a.x, b.x, c.x});
    const float y0 = std::min({a.y, b.y, c.y}), y1 = std::max({a.y, b.y, c.y});
    if (box_.xmin > x1 || x0 > box_.xmax || box_.ymin > y1 || y0 > box_.ymax) return false;
    const utl::Vec3d p = local(a), q = local(b), r = local(c);
    const double u0 = std::min({p.x, q.x, r.x}), u1 = std::max({p.x, q.x, r.x});
    const double v0 = std::min({p.y, q.y, r.y}), v1 = std::max({p.y, q.y, r.y});
    return !(lx0_ > u1 || u0 > lx1_ || ly0_ > v1 || v0 > ly1_);
  }

  // The same for one point (touching counts).
  bool may_reach(const utl::Vec3f& a) const {
    if (!has_box_ || !finite(a)) return false;
    if (a.x < box_.xmin || a.x > box_.xmax || a.y < box_.ymin || a.y > box_.ymax) return false;
    const utl::Vec3d p = local(a);
    return !(p.x < lx0_ || p.x > lx1_ || p.y < ly0_ || p.y > ly1_);
  }

 private:
  static bool finite(const utl::Vec3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
  utl::Vec3d local(const utl::Vec3f& p) const {
    return i3s::rotate_by_quaternion(utl::Vec3d{p.x, p.y, p.z} - centre_, conjugate_);
  }

  bool has_box_ = false;
  i3s::Extent_box box_;
  utl::Vec3d centre_;
  double lx0_ = 0, lx1_ = 0, ly0_ = 0, ly1_ = 0;
  std::array<double, 4> conjugate_{};
};

}  // namespace quarn::msh::detail
