#pragma once
// The geometric decisions of XY clipping: an exact orientation predicate, the lexicographic
// order of points, the crossing of two segments and one mesh triangle seen from above. Every
// side-of-line decision of the clipping code goes through orient2d, so that the sweeps and the
// clipper never disagree about a sign because of rounding.
#include <array>
#include <cstdint>

#include "utl/vec.h"

namespace quarn::msh {

// Twice the signed area of the triangle abc, (a.x - c.x)(b.y - c.y) - (a.y - c.y)(b.x - c.x),
// with an exact sign: positive when a, b, c run counterclockwise, negative when clockwise,
// exactly 0 when they are collinear. Finite coordinates whose products neither overflow nor
// underflow are assumed. Settles most calls with two products; near-degenerate ones take exact
// stages on fixed arrays (no heap).
double orient2d(const utl::Vec2d& a, const utl::Vec2d& b, const utl::Vec2d& c);

// Lexicographic order: x first, then y. "Before", "after", "smallest" of points mean this order.
inline bool point_before(const utl::Vec2d& a, const utl::Vec2d& b) {
  return a.x < b.x || (a.x == b.x && a.y < b.y);
}
// Both coordinates compare equal (point ids do not matter).
inline bool same_place(const utl::Vec2d& a, const utl::Vec2d& b) { return a.x == b.x && a.y == b.y; }

// Sign of a value, -1, 0 or +1: products of orientations are compared through their signs, so
// that tiny orientations never underflow into a false zero.
inline int sign_of(double v) { return (v > 0) - (v < 0); }

// Cyclic successor of a corner index: 0 -> 1 -> 2 -> 0.
inline int next_corner(int i) { return (1 << i) & 3; }

struct Segment_intersection {
  double x = 0, y = 0;   // the crossing point
  double t_first = 0;    // where it lies on the first segment, 0 at its start, 1 at its end
  double t_second = 0;   // the same on the second segment
  int32_t right_to_left = 0;  // 1 when the second segment passes from the first one's right to its left
};

// True, with `out` filled, when the segments p0-p1 (the first) and q0-q1 (the second) cross;
// false otherwise (`out` then means nothing). Each segment runs from its smaller end to its
// larger one and p0 is not after q0. Segments that only meet at the x where the first ends and
// the second starts, and collinear segments, do not cross. The point is interpolated from the
// end nearer to the other segment's line and clamped into the common extent.
bool intersect_segments_xy(const utl::Vec2d& p0, const utl::Vec2d& p1, const utl::Vec2d& q0, const utl::Vec2d& q1,
                           Segment_intersection& out);

// One mesh triangle in X and Y. p0 is its smallest corner; a triangle with an area is stored
// counterclockwise. A flat triangle with two coincident corners stores the repeated corner as p1
// whenever p0 is one of the pair.
struct XY_triangle {
  utl::Vec2d p0, p1, p2;
  int32_t reversed = 0;      // 1 when p0, p1, p2 run against the input corners' cyclic order
  int32_t first_corner = 0;  // input index of the corner stored as p0; -1 when all three coincide
  uint8_t flat = 0;          // 1 when the input corners are exactly collinear
};

// Fills `out` from three corners in input order.
void make_xy_triangle(XY_triangle& out, const std::array<utl::Vec2d, 3>& corners);

// The input corner index of each stored corner p0, p1, p2 of `t`.
std::array<int, 3> stored_corner_slots(const XY_triangle& t);

}  // namespace quarn::msh
