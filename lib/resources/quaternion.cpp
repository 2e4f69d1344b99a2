/*
 * Rotates a vector by a quaternion through the expanded sandwich product, without building a
 * matrix.
 */
#include "resources/quaternion.h"

namespace quarn::i3s {

utl::Vec3d rotate_by_quaternion(const utl::Vec3d& v, const std::array<double, 4>& q) {
  const utl::Vec3d u{q[0], q[1], q[2]};
  const double w = q[3];
  return u * (2.0 * u.dot(v)) + v * (w * w - u.dot(u)) + u.cross(v) * (2.0 * w);
}

}  // namespace quarn::i3s
