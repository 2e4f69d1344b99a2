#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "model/node_page_desc.h"
#include "resources/extent.h"
#include "utl/vec.h"

namespace quarn::i3s {

// The 16 unit directions (one of each opposite pair of a dodecahedron's and an icosahedron's
// vertices) on which the fitter looks for extreme points. Built once, read-only afterwards.
struct Obb_direction_table {
  std::array<utl::Vec3d, 16> directions{};
  int count = 16;
};
const Obb_direction_table& obb_direction_table();

// Fits oriented boxes. Every fit overwrites the working state, so one fitter serves any number
// of fits in turn, but a thread needs its own fitter.
class Obb_fitter {
 public:
  explicit Obb_fitter(const Obb_direction_table& table = obb_direction_table());

  // The box of small surface area around `count` points (every point inside it, up to the
  // rounding of the half sizes to floats) and, in `radius`, the radius of the sphere about its
  // centre holding every point. With no points the box becomes the unset box (half sizes
  // FLT_MAX, quaternion (0, 0, 0, 1)) and `radius` is left alone.
  void fit_obb(const utl::Vec3d* points, int count, Obb_abs& box, double& radius);

 private:
  const Obb_direction_table& table_;
  std::vector<double> min_proj_, max_proj_;
  std::vector<utl::Vec3d> extremal_;
};

// Faces (index triples) of the convex hull of `points`, whose point j has the outward direction
// `normal_of(j)`; each face listed once, from its smallest index. Exposed for tests.
std::vector<std::array<int32_t, 3>> build_convex_hull(const std::vector<utl::Vec3d>& points,
                                                      const std::vector<utl::Vec3d>& outward);

// The images of the unit x, y and z axes under the rotation q = (x, y, z, w): the columns of its
// rotation matrix. q is not normalised first.
std::array<utl::Vec3d, 3> quaternion_to_matrix(const std::array<double, 4>& q);
// The quaternion (x, y, z, w) of a rotation whose first three rows hold the images of the unit
// x, y and z axes in their first three elements.
std::array<double, 4> matrix_to_quaternion(const std::array<std::array<double, 4>, 4>& m);

// True for the boxes that name no volume: half size x FLT_MAX, or all half sizes 0.
bool is_obb_unset(const Obb_abs& box);
// The axis-aligned box holding the box; empty for an unset box.
Extent_box obb_to_aabb(const Obb_abs& box);
// The corners: the +z face counter-clockwise from (-x, -y), then the -z face in the same order.
std::array<utl::Vec3d, 8> obb_corners(const Obb_abs& box);

}  // namespace quarn::i3s
