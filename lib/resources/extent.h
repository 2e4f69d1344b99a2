#pragma once
#include <cfloat>
#include <cstdint>

#include "utl/vec.h"

namespace quarn::i3s {

// Axis-aligned box, (min, max) per axis in the order x, y, z; the constructed box is empty. In a
// geographic reference x is a longitude in degrees and xmin > xmax marks a range that crosses
// the antimeridian (it covers [xmin, 180] and [-180, xmax]).
struct Extent_box {
  double xmin = DBL_MAX, xmax = -DBL_MAX;
  double ymin = DBL_MAX, ymax = -DBL_MAX;
  double zmin = DBL_MAX, zmax = -DBL_MAX;
  bool operator==(const Extent_box&) const = default;
};

// Plain minima and maxima of the points.
Extent_box compute_point_aabb(const utl::Vec3d* points, uint64_t count);

// The quick geographic rule: true when it settled the longitude range in `box`; false when the
// caller must use a general method (`box` then holds the plain extent, whose y and z stay valid).
bool compute_extent_simple(const utl::Vec3d* points, uint64_t count, Extent_box& box);

// The shortest longitude range holding every point, which may cross the antimeridian.
Extent_box compute_geographic_extent(const utl::Vec3d* points, uint64_t count);

// The longitude range of `triangle_count` triangles (3 consecutive positions each) written to
// box.xmin and box.xmax; a triangle spanning 180 degrees or more is taken to cross the
// antimeridian. Nothing else of `box` is written.
void compute_longitude_range(uint64_t triangle_count, const utl::Vec3d* positions, Extent_box& box);

// Plain union of boxes.
Extent_box union_extents(const Extent_box* boxes, uint64_t count);
// Union of geographic boxes: the shortest longitude range holding all of them.
Extent_box union_geographic_extents(const Extent_box* boxes, uint64_t count);

}  // namespace quarn::i3s
