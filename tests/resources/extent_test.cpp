/*
 * Tests the longitude-aware extent helpers, where x is longitude in degrees and a result with xmin
 * greater than xmax, such as 170..-170, is a range that crosses the antimeridian. Table rows build
 * points, boxes or triangles, run a helper and compare the x range, while y and z follow from a
 * plain per-axis min and max. The cases cover the quick rule against the general method, points at
 * -180, NaN longitudes that are skipped, and empty input that gives a default Extent_box.
 */
#include "resources/extent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quarn;
using namespace quarn::i3s;

namespace {

// One point per longitude with y = i and z = -i, so every case's y range is 0..n-1 and its z
// minimum is -(n-1), whatever the longitudes.
std::vector<utl::Vec3d> at_longitudes(const std::vector<double>& lons) {
  std::vector<utl::Vec3d> p;
  for (size_t i = 0; i < lons.size(); ++i) p.push_back({lons[i], double(i), -double(i)});
  return p;
}

}  // namespace

TEST(Extent, geographic_extent_of_points) {
  struct Case {
    const char* why;
    std::vector<double> lons;
    bool quick;
    double xmin, xmax;
  };
  // Each row gives whether the quick rule accepts the points (compute_extent_simple returns true)
  // and the x range the full computation must reach.
  const Case cases[] = {
      {"crossing the antimeridian", {170, -170}, true, 170, -170},
      {"general method, wrap gap wins", {-90, 0, 100}, false, -90, 100},
      {"-180 left alone by the quick rule", {-180, 10, 20}, true, 10, 180},
      {"180 appended, interior gap wins", {-180, -10, 10, 100}, false, -10, 180},
      {"only -180 and 0", {-180, 0, 0}, true, 0, 180},
      {"-180, 0 and another", {-180, 0, -45}, true, -180, 0},
      {"all at -180", {-180, -180}, true, 180, 180},
      {"plain", {10, 20, 15}, true, 10, 20},
      {"a NaN longitude is left out", {std::nan(""), -90, 0, 100}, false, -90, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto p = at_longitudes(c.lons);
    Extent_box quick;
    // Only the quick rule's verdict is checked here; the box it fills is not inspected.
    EXPECT_EQ(compute_extent_simple(p.data(), p.size(), quick), c.quick);
    const Extent_box box = compute_geographic_extent(p.data(), p.size());
    EXPECT_EQ(box.xmin, c.xmin);
    EXPECT_EQ(box.xmax, c.xmax);
    // In the NaN row only the NaN point (index 0) has y = 0, so a skipped longitude still lets
    // that point's y and z count.
    EXPECT_EQ(box.ymin, 0);
    EXPECT_EQ(box.ymax, double(c.lons.size() - 1));
    EXPECT_EQ(box.zmin, -double(c.lons.size() - 1));
  }
  Extent_box empty;
  // Empty input counts as handled by the quick rule and leaves a default box unchanged.
  EXPECT_TRUE(compute_extent_simple(nullptr, 0, empty));
  EXPECT_EQ(empty, Extent_box{});
  EXPECT_EQ(compute_geographic_extent(nullptr, 0), Extent_box{});
  EXPECT_EQ(compute_point_aabb(nullptr, 0), Extent_box{});
}

TEST(Extent, geographic_union_of_boxes) {
  // y and z are fixed at 0..1 so only the longitude range differs between boxes.
  const auto box = [](double xmin, double xmax) { return Extent_box{xmin, xmax, 0, 1, 0, 1}; };
  struct Case {
    const char* why;
    std::vector<Extent_box> boxes;
    double xmin, xmax;
  };
  const Case cases[] = {
      {"quick rule across the antimeridian", {box(170, 180), box(-180, -170)}, 170, -170},
      {"a box holding 0 and a wrapped box", {box(-10, 10), box(170, -170)}, -10, -170},
      {"touching halves cover the world", {box(-180, 0), box(0, 180)}, -180, 180},
      {"a single wrapped box", {box(160, -150)}, 160, -150},
      {"plain", {box(1, 2), box(5, 6)}, 1, 6},
      {"empty boxes add nothing", {box(1, 2), Extent_box{}}, 1, 2},
      {"detached boxes only, the wrap gap left out", {box(-100, -90), box(80, 90), box(-10, 10)}, -100, 90},
      {"detached boxes only, an inner gap left out", {box(-170, -160), box(-10, 10), box(150, 160)}, -10, -160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Extent_box u = union_geographic_extents(c.boxes.data(), c.boxes.size());
    EXPECT_EQ(u.xmin, c.xmin);
    EXPECT_EQ(u.xmax, c.xmax);
  }
  EXPECT_EQ(union_extents(nullptr, 0), Extent_box{});
  EXPECT_EQ(union_geographic_extents(nullptr, 0), Extent_box{});
  const std::vector<Extent_box> plain = {Extent_box{1, 2, 3, 4, 5, 6}, Extent_box{0, 1, 4, 9, -1, 0}};
  // The plain union is the per-axis min and max: x 0..2, y 3..9, z -1..6.
  EXPECT_EQ(union_extents(plain.data(), plain.size()), (Extent_box{0, 2, 3, 9, -1, 6}));
}

TEST(Extent, longitude_range_of_triangles) {
  struct Case {
    const char* why;
    std::vector<double> lons;  // 3 per triangle
    double xmin, xmax;
  };
  // In the tighter wrapped case, -170, 170, -160 spans 340 degrees read plainly but only 30
  // degrees as 170..-160, so the wrapped range is expected.
  const Case cases[] = {
      {"normal triangles", {0, 10, 5, 20, 30, 25}, 0, 30},
      {"a triangle across the antimeridian", {170, -175, 175}, 170, -175},
      {"the tighter wrapped range", {-170, 170, -160}, 170, -160},
      {"wrapped and normal joined", {170, -175, 175, -178, -160, -170}, 170, -160},
      {"a triangle with a NaN corner adds nothing", {0, 10, 5, 150, std::nan(""), -150, 20, 30, 25}, 0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto p = at_longitudes(c.lons);
    // The box is preset to 1..6 so the test can see that y and z are left as they were.
    Extent_box box{1, 2, 3, 4, 5, 6};
    // Three points per triangle, so the triangle count is the point count divided by 3.
    compute_longitude_range(p.size() / 3, p.data(), box);
    EXPECT_EQ(box.xmin, c.xmin);
    EXPECT_EQ(box.xmax, c.xmax);
    EXPECT_EQ(box.ymin, 3) << "only x is written";
  }
}
