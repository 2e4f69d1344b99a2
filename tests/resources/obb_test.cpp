#include "resources/obb.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "resources/quaternion.h"

using namespace quarn;
using namespace quarn::i3s;
using utl::Vec3d;

namespace {

// Largest distance by which a point lies outside the box, measured along the box's axes.
double outside_by(const Obb_abs& box, const Vec3d& p) {
  const auto axes = quaternion_to_matrix(box.quaternion);
  const double h[3] = {box.halfSize.x, box.halfSize.y, box.halfSize.z};
  double worst = 0;
  for (int a = 0; a < 3; ++a) worst = std::max(worst, std::abs((p - box.center).dot(axes[a])) - h[a]);
  return worst;
}

double quaternion_norm(const Obb_abs& box) {
  double n = 0;
  for (double c : box.quaternion) n += c * c;
  return std::sqrt(n);
}

enum class Shape { cloud, line, plane, cluster, duplicates, few };

std::vector<Vec3d> make_points(std::mt19937_64& rng, Shape shape) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> n(1, 200);
  const Vec3d offset{u(rng) * 1e6, u(rng) * 1e6, u(rng) * 1e6};
  const Vec3d dir{u(rng), u(rng), u(rng)}, dir2{u(rng), u(rng), u(rng)};
  const double scale = std::pow(10.0, u(rng) * 3);
  std::vector<Vec3d> p(shape == Shape::few ? 1 + n(rng) % 4 : n(rng));
  for (Vec3d& q : p) {
    switch (shape) {
      case Shape::line: q = offset + dir * (u(rng) * scale); break;
      case Shape::plane: q = offset + dir * (u(rng) * scale) + dir2 * (u(rng) * scale); break;
      case Shape::cluster: q = offset + Vec3d{u(rng), u(rng), u(rng) * 1e-3} * scale; break;
      case Shape::duplicates: q = offset + Vec3d{double(n(rng) % 3), 0, double(n(rng) % 2)} * scale; break;
      default: q = offset + Vec3d{u(rng) * scale, u(rng) * scale * 0.3, u(rng) * scale * 2}; break;
    }
  }
  return p;
}

}  // namespace

TEST(Obb, every_point_inside_the_fitted_box) {
  std::mt19937_64 rng(12345);
  Obb_fitter fitter;
  const Shape shapes[] = {Shape::cloud, Shape::line, Shape::plane, Shape::cluster, Shape::duplicates, Shape::few};
  for (int run = 0; run < 1000; ++run) {
    const std::vector<Vec3d> p = make_points(rng, shapes[run % 6]);
    Obb_abs box;
    double radius = -1;
    fitter.fit_obb(p.data(), int(p.size()), box, radius);
    double extent = 0;
    for (const Vec3d& q : p) extent = std::max(extent, (q - p[0]).length());
    // Half sizes are floats and axes close to a world axis are snapped: allow for both.
    const double tolerance = 1e-5 * extent + 1e-6;
    double worst = 0, far = 0;
    for (const Vec3d& q : p) {
      worst = std::max(worst, outside_by(box, q));
      far = std::max(far, (q - box.center).length());
    }
    ASSERT_LE(worst, tolerance) << "run " << run << " shape " << run % 6 << " points " << p.size();
    ASSERT_NEAR(quaternion_norm(box), 1.0, 1e-9) << run;
    ASSERT_EQ(radius, far) << run;
  }
}

TEST(Obb, degenerate_sets) {
  Obb_fitter fitter;
  Obb_abs box;
  double radius = 7;
  fitter.fit_obb(nullptr, 0, box, radius);
  EXPECT_EQ(box.halfSize, (utl::Vec3f{FLT_MAX, FLT_MAX, FLT_MAX}));
  EXPECT_EQ(box.quaternion, (std::array<double, 4>{0, 0, 0, 1}));
  EXPECT_EQ(radius, 7);
  EXPECT_EQ(obb_to_aabb(box), Extent_box{});

  const Vec3d one{3, -4, 5};
  fitter.fit_obb(&one, 1, box, radius);
  EXPECT_EQ(box.center, one);
  EXPECT_EQ(box.halfSize, (utl::Vec3f{0, 0, 0}));
  EXPECT_EQ(box.quaternion, (std::array<double, 4>{0, 0, 0, 1}));
  EXPECT_EQ(radius, 0);
  EXPECT_EQ(obb_to_aabb(box), Extent_box{}) << "zero half sizes mean unset";

  const std::vector<Vec3d> line = {{0, 0, 0}, {1, 2, 2}, {3, 6, 6}, {2, 4, 4}};
  fitter.fit_obb(line.data(), 4, box, radius);
  const auto axes = quaternion_to_matrix(box.quaternion);
  EXPECT_NEAR(std::abs(axes[0].dot(Vec3d{1, 2, 2} * (1.0 / 3))), 1.0, 1e-12) << "axis 0 along the line";
  EXPECT_NEAR(box.halfSize.x, 4.5f, 1e-5);
  EXPECT_NEAR(box.halfSize.y, 0, 1e-6);
  EXPECT_NEAR(box.halfSize.z, 0, 1e-6);
  EXPECT_NEAR((box.center - Vec3d{1.5, 3, 3}).length(), 0, 1e-12);
  EXPECT_NEAR(radius, 4.5, 1e-12);

  std::vector<Vec3d> plane;
  for (int i = 0; i < 20; ++i) plane.push_back({std::cos(i * 0.7) * 5, std::sin(i * 1.3) * 2, 0.0});
  fitter.fit_obb(plane.data(), int(plane.size()), box, radius);
  EXPECT_EQ(std::min({box.halfSize.x, box.halfSize.y, box.halfSize.z}), 0.0f) << "flat along the normal";
}

TEST(Obb, axis_aligned_box_comes_back_aligned) {
  std::vector<Vec3d> corners;
  for (int i = 0; i < 8; ++i) corners.push_back({i & 1 ? 2.0 : 0.0, i & 2 ? 3.0 : 0.0, i & 4 ? 4.0 : 0.0});
  Obb_fitter fitter;
  Obb_abs box;
  double radius = 0;
  fitter.fit_obb(corners.data(), 8, box, radius);
  EXPECT_EQ(box.center, (Vec3d{1, 1.5, 2}));
  EXPECT_EQ(obb_to_aabb(box), (Extent_box{0, 2, 0, 3, 0, 4}));
  int nonzero = 0;
  for (double c : box.quaternion) nonzero += c != 0.0;
  EXPECT_EQ(nonzero, 1) << "identity or a half turn about a world axis";
  EXPECT_NEAR(radius, std::sqrt(1 + 2.25 + 4), 1e-12);
}

TEST(Obb, rotations_and_corners) {
  const auto identity = quaternion_to_matrix({0, 0, 0, 1});
  EXPECT_EQ(identity[0], (Vec3d{1, 0, 0}));
  EXPECT_EQ(identity[1], (Vec3d{0, 1, 0}));
  EXPECT_EQ(identity[2], (Vec3d{0, 0, 1}));
  std::array<std::array<double, 4>, 4> m{};
  for (int i = 0; i < 4; ++i) m[i][i] = 1;
  EXPECT_EQ(matrix_to_quaternion(m), (std::array<double, 4>{0, 0, 0, 1}));
  // Rotations into every branch come back to the same axes.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> g;
  for (int i = 0; i < 200; ++i) {
    std::array<double, 4> q{g(rng), g(rng), g(rng), g(rng)};
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& c : q) c /= n;
    const auto cols = quaternion_to_matrix(q);
    for (int r = 0; r < 3; ++r) m[r] = {cols[r].x, cols[r].y, cols[r].z, 0};
    const auto back = quaternion_to_matrix(matrix_to_quaternion(m));
    for (int r = 0; r < 3; ++r) ASSERT_NEAR((back[r] - cols[r]).length(), 0, 1e-12) << i;
    const Vec3d v{0.3, -2, 5};
    const Vec3d rotated = rotate_by_quaternion(v, q);
    const Vec3d by_matrix = cols[0] * v.x + cols[1] * v.y + cols[2] * v.z;
    ASSERT_NEAR((rotated - by_matrix).length(), 0, 1e-12) << i;
  }
  const double s = std::sqrt(0.5);
  const Vec3d turned = rotate_by_quaternion({1, 0, 0}, {0, 0, s, s});
  EXPECT_NEAR((turned - Vec3d{0, 1, 0}).length(), 0, 1e-15) << "a quarter turn about z";

  Obb_abs box;
  box.center = {10, 20, 30};
  box.halfSize = {1, 2, 3};
  box.quaternion = {0, 0, s, s};
  const auto c = obb_corners(box);
  const Vec3d expected[8] = {{12, 19, 33}, {12, 21, 33}, {8, 21, 33}, {8, 19, 33},
                             {12, 19, 27}, {12, 21, 27}, {8, 21, 27},  {8, 19, 27}};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR((c[i] - expected[i]).length(), 0, 1e-12) << i;
  const Extent_box aabb = obb_to_aabb(box);
  EXPECT_NEAR(aabb.xmin, 8, 1e-12);
  EXPECT_NEAR(aabb.xmax, 12, 1e-12);
  EXPECT_NEAR(aabb.ymin, 19, 1e-12);
  EXPECT_NEAR(aabb.zmax, 33, 1e-12);
  box.quaternion = {0, 0, 0, 1};
  EXPECT_EQ(obb_to_aabb(box), (Extent_box{9, 11, 18, 22, 27, 33}));
  box.halfSize = {FLT_MAX, 0, 0};
  EXPECT_EQ(obb_to_aabb(box), Extent_box{});
}
