#include "resources/extent.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quarn::i3s {

namespace {

struct Interval {
  double lo, hi;
};

// -180 and 180 name the same meridian; a range written as [180, x] starts at -180.
double west_of(double a) { return a == 180.0 ? -180.0 : a; }

void grow(Extent_box& b, double x, double y, double z) {
  if (x < b.xmin) b.xmin = x;
  if (x > b.xmax) b.xmax = x;
  if (y < b.ymin) b.ymin = y;
  if (y > b.ymax) b.ymax = y;
  if (z < b.zmin) b.zmin = z;
  if (z > b.zmax) b.zmax = z;
}

// Union of longitude intervals: a running wrapped range (A, B) absorbs what touches it; the
// rest waits in `detached` until the end, where the largest gap left open decides.
class Longitude_union {
 public:
  void add(Interval i) {
    // A damaged position (NaN longitude) holds no place on the circle; sorting it would break
    // the order the gap search relies on.
    if (std::isnan(i.lo) || std::isnan(i.hi)) return;
    if (i.lo > i.hi) {
      a_ = std::min(a_, i.lo);
      b_ = std::max(b_, i.hi);
    } else if (i.lo <= b_) {
      b_ = std::max(b_, i.hi);
    } else if (i.hi >= a_) {
      a_ = std::min(a_, i.lo);
    } else {
      detached_.push_back(i);
    }
    ++added_;
  }

  Interval resolve() {
    if (b_ >= a_) return {-180.0, 180.0};
    if (detached_.empty()) return b_ == -180.0 ? Interval{a_, 180.0} : Interval{west_of(a_), b_};
    std::sort(detached_.begin(), detached_.end(),
              [](const Interval& p, const Interval& q) { return p.lo < q.lo || (p.lo == q.lo && p.hi > q.hi); });
    double gs = 0, ge = 0, g = 0;
    if (detached_.size() == added_) {
      double e = detached_.front().hi;
      for (const Interval& q : detached_) {
        if (q.lo > e && q.lo - e > g) {
          g = q.lo - e;
          gs = e;
          ge = q.lo;
        }
        e = std::max(e, q.hi);
      }
      if (detached_.front().lo + 360.0 - e >= g) return {detached_.front().lo, e};
      return {ge, gs};
    }
    double x = b_;
    for (const Interval& q : detached_) {
      if (q.lo >= a_) break;
      if (q.lo > x && q.lo - x > g) {
        g = q.lo - x;
        gs = x;
        ge = q.lo;
      }
      if (q.hi > x) {
        x = q.hi;
        if (q.hi >= a_) break;
      }
    }
    if (a_ > g + x) return {west_of(a_), x};
    if (g > 0) return {ge, gs};
    return {-180.0, 180.0};
  }

 private:
  double a_ = 180.0, b_ = -180.0;
  std::vector<Interval> detached_;
  uint64_t added_ = 0;
};

// A triangle spanning 180 degrees or more crosses the antimeridian: of the two wrapped ranges
// holding its longitudes, take the one leaving out the larger gap (the tighter one).
Interval triangle_longitudes(const utl::Vec3d* t) {
  double l[3] = {t[0].x, t[1].x, t[2].x};
  // A NaN corner leaves the triangle without a range; the union drops the NaN interval.
  if (std::isnan(l[0]) || std::isnan(l[1]) || std::isnan(l[2])) return {std::nan(""), std::nan("")};
  std::sort(l, l + 3);
  if (l[2] < l[0] + 180.0) return {l[0], l[2]};
  return l[1] - l[0] >= l[2] - l[1] ? Interval{l[1], l[0]} : Interval{l[2], l[1]};
}

}  // namespace

Extent_box compute_point_aabb(const utl::Vec3d* points, uint64_t count) {
  Extent_box b;
  for (uint64_t i = 0; i < count; ++i) grow(b, points[i].x, points[i].y, points[i].z);
  return b;
}

bool compute_extent_simple(const utl::Vec3d* points, uint64_t count, Extent_box& box) {
  box = compute_point_aabb(points, count);
  const double a = box.xmin, b = box.xmax;
  if (a + 180.0 >= b) {
    if (a == -180.0 && b == 0.0) {
      const bool only_ends = std::all_of(points, points + count, [](const utl::Vec3d& p) { return p.x == 0.0 || p.x == -180.0; });
      if (only_ends) {
        box.xmin = 0.0;
        box.xmax = 180.0;
      }
    } else if (b == -180.0) {
      box.xmin = box.xmax = 180.0;
    }
    return true;
  }
  double d = 180.0, e = -180.0;
  for (uint64_t i = 0; i < count; ++i) {
    const double x = points[i].x;
    if (x >= 0.0) d = std::min(d, x);
    else e = std::max(e, x);
  }
  if (d < e + 180.0) return false;
  if (e == -180.0) {
    box.xmin = d;
    box.xmax = 180.0;
  } else {
    box.xmin = west_of(d);
    box.xmax = e;
  }
  return true;
}

Extent_box compute_geographic_extent(const utl::Vec3d* points, uint64_t count) {
  Extent_box box;
  if (compute_extent_simple(points, count, box)) return box;
  // NaN longitudes are left out, as the plain extent leaves them out: in the sort they would
  // break the order, and the result would name no meridian. The quick rule failed, so at least
  // one longitude is a number.
  std::vector<double> v;
  v.reserve(count);
  for (uint64_t i = 0; i < count; ++i)
    if (!std::isnan(points[i].x)) v.push_back(points[i].x);
  std::sort(v.begin(), v.end());
  if (v.front() == -180.0 && v.back() != 180.0) v.push_back(180.0);
  const double last = v.back();
  size_t g = 0;
  double widest = v[0] - last + 360.0;
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] - v[i - 1] > widest) {
      widest = v[i] - v[i - 1];
      g = i;
    }
  const double east_end = g > 0 ? v[g - 1] : last;
  box.xmin = west_of(v[g]);
  box.xmax = east_end == -180.0 ? 180.0 : east_end;
  return box;
}

void compute_longitude_range(uint64_t triangle_count, const utl::Vec3d* positions, Extent_box& box) {
  Longitude_union u;
  for (uint64_t t = 0; t < triangle_count; ++t) u.add(triangle_longitudes(positions + 3 * t));
  const Interval r = u.resolve();
  box.xmin = r.lo;
  box.xmax = r.hi;
}

Extent_box union_extents(const Extent_box* boxes, uint64_t count) {
  Extent_box u;
  // Minimum against minimum and maximum against maximum, so that an empty box adds nothing.
  for (uint64_t i = 0; i < count; ++i) {
    const Extent_box& b = boxes[i];
    if (b.xmin < u.xmin) u.xmin = b.xmin;
    if (b.xmax > u.xmax) u.xmax = b.xmax;
    if (b.ymin < u.ymin) u.ymin = b.ymin;
    if (b.ymax > u.ymax) u.ymax = b.ymax;
    if (b.zmin < u.zmin) u.zmin = b.zmin;
    if (b.zmax > u.zmax) u.zmax = b.zmax;
  }
  return u;
}

Extent_box union_geographic_extents(const Extent_box* all, uint64_t all_count) {
  // An empty box (a node without positions) holds no longitude; left in, its DBL_MAX and
  // -DBL_MAX bounds would pass for the meridians 180 and -180 and widen the result.
  std::vector<Extent_box> kept;
  for (uint64_t i = 0; i < all_count; ++i)
    if (!(all[i].xmin == DBL_MAX && all[i].xmax == -DBL_MAX)) kept.push_back(all[i]);
  const Extent_box* boxes = kept.data();
  const uint64_t count = kept.size();
  Extent_box u = union_extents(all, all_count);
  const bool all_normal = std::all_of(boxes, boxes + count, [](const Extent_box& b) { return b.xmin <= b.xmax; });
  if (all_normal && u.xmin + 180.0 >= u.xmax) {
    if (u.xmax == -180.0) u.xmin = u.xmax = 180.0;
    return u;
  }
  bool holds_zero = false;
  double d = 180.0, c = -180.0;
  for (uint64_t i = 0; i < count; ++i) {
    const Extent_box& b = boxes[i];
    if (b.xmax * b.xmin * (b.xmax - b.xmin) < 0) holds_zero = true;
    if (b.xmin >= 0.0) d = std::min(d, b.xmin);
    if (b.xmax <= 0.0) c = std::max(c, b.xmax);
  }
  if (!holds_zero && d >= c + 180.0) {
    u.xmin = c == -180.0 ? d : west_of(d);
    u.xmax = c == -180.0 ? 180.0 : c;
    return u;
  }
  Longitude_union lon;
  for (uint64_t i = 0; i < count; ++i) lon.add({boxes[i].xmin, boxes[i].xmax});
  const Interval r = lon.resolve();
  u.xmin = r.lo;
  u.xmax = r.hi;
  return u;
}

}  // namespace quarn::i3s
