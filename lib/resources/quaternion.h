#pragma once
#include <array>

#include "utl/vec.h"

namespace quarn::i3s {

// Rotates v by the quaternion q = (x, y, z, w), expected to be of unit length (not normalised
// here): v' = 2(u.v)u + (w^2 - u.u)v + 2w(u x v) with u = (x, y, z). Pass the conjugate
// (-x, -y, -z, w) to rotate into a box's local frame.
utl::Vec3d rotate_by_quaternion(const utl::Vec3d& v, const std::array<double, 4>& q);

}  // namespace quarn::i3s
