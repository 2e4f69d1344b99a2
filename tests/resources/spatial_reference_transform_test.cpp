/*
 * Tests the cartesian-only spatial reference transform: which references it converts, that it
 * hands back the whole descriptor, and how accurate its conversions between geodetic and
 * earth-centred coordinates are at the poles, over a grid of points and near the earth's centre.
 * Each case builds its own transform from a descriptor made by sr().
 */
#include "resources/spatial_reference_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace quarn;
using namespace quarn::i3s;

namespace {

// latestWkid defaults to -1, so a case names a second wkid only where it passes one.
Spatial_reference_desc sr(int wkid, int latest = -1) {
  Spatial_reference_desc d;
  d.wkid = wkid;
  d.latestWkid = latest;
  return d;
}

}  // namespace

TEST(Spatial_reference_transform, supported_pairs_and_references) {
  struct Case {
    const char* why;
    Spatial_reference_desc ref;
    bool converts;
  };
  // Converting needs wkid and latestWkid to agree on a supported reference: 4326 alone and 4490
  // given twice convert, while 3857 and the contradictory pair leave the point as it was.
  const Case cases[] = {{"web mercator", sr(3857), false},
                        {"WGS84", sr(4326), true},
                        {"CGCS2000 twice", sr(4490, 4490), true},
                        {"both names contradict", sr(4326, 4490), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto x = std::make_shared<Spatial_reference_xform_cartesian_only>(c.ref);
    EXPECT_EQ(x->get_spatial_reference(), c.ref);
    utl::Vec3d p{0, 0, 0};
    EXPECT_EQ(x->transform(1, 3, &p, 1), 0);
    // Longitude 0, latitude 0 and height 0 map to x = 6378137, the WGS84 equatorial radius, but
    // only when the reference converts.
    EXPECT_EQ(p.x, c.converts ? 6378137.0 : 0.0);
    EXPECT_EQ(x->transform(1, 0, &p, 1), 2);
    EXPECT_EQ(x->transform(0, 1, &p, 1), 0);
  }
  Spatial_reference_desc full = sr(4326, 4326);
  full.vcsWkid = 5773;
  full.latestVcsWkid = 5773;
  full.wkt = "GEOGCS[]";
  // Every field, the vertical wkids and the wkt included, must come back unchanged.
  EXPECT_EQ(Spatial_reference_xform_cartesian_only(full).get_spatial_reference(), full);
}

TEST(Spatial_reference_transform, poles_and_round_trips) {
  const Spatial_reference_xform_cartesian_only x(sr(4326));
  utl::Vec3d pole{0, 90, 0};
  // Latitude 90 lands on the axis at the semi-minor axis b, about 6356752.3142 m.
  ASSERT_EQ(x.transform(0, 2, &pole, 1), 0);
  EXPECT_NEAR(pole.x, 0, 1e-6);
  EXPECT_NEAR(pole.z, 6356752.3142, 1e-4);
  // Both points lie on the axis, where longitude is undefined: one is at b and one is 100 m beyond
  // the south pole, so the second must come back with height 100.
  std::vector<utl::Vec3d> back = {{0, 0, 6356752.314245}, {0, 0, -6356752.314245 - 100}};
  ASSERT_EQ(x.transform(2, 0, back.data(), 2), 0);
  EXPECT_EQ(back[0].y, 90.0) << "north pole";
  EXPECT_NEAR(back[0].z, 0.0, 1e-4) << "b and a sqrt(1 - e2) differ by 0.05 mm";
  EXPECT_EQ(back[1].y, -90.0) << "south pole";
  EXPECT_NEAR(back[1].z, 100.0, 1e-4);

  std::vector<utl::Vec3d> points;
  // The grid uses latitudes short of the poles, longitudes over the whole range and four heights,
  // one of them below the ellipsoid. After going to kind 3 and back, each point must match within
  // 1e-9 degrees and 1 mm.
  for (double lat = -89.5; lat <= 89.5; lat += 7.3)
    for (double lon = -179.9; lon <= 180; lon += 23.7)
      for (double h : {-400.0, 0.0, 1234.5, 9999.0}) points.push_back({lon, lat, h});
  std::vector<utl::Vec3d> round = points;
  ASSERT_EQ(x.transform(1, 3, round.data(), int(round.size())), 0);
  ASSERT_EQ(x.transform(3, 1, round.data(), int(round.size())), 0);
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_NEAR(round[i].x, points[i].x, 1e-9);
    EXPECT_NEAR(round[i].y, points[i].y, 1e-9);
    EXPECT_NEAR(round[i].z, points[i].z, 1e-3);
  }
}

// Within 43 km of the axis deep inside the earth (where a whole-globe box has its centre) the
// foot point lies on the far side; the answer must still be a latitude and a longitude in range
// that name the same point (one Bowring step is coarse there, but a point on the equatorial
// plane comes back).
TEST(Spatial_reference_transform, points_near_the_centre_stay_in_range) {
  const Spatial_reference_xform_cartesian_only x(sr(4326));
  const std::vector<utl::Vec3d> inside = {{1000, 0, 0}, {30000, 2000, -100}, {-1000, -5, 3000}, {-20, 0, -1}};
  for (const utl::Vec3d& p : inside) {
    SCOPED_TRACE(p.x);
    utl::Vec3d g = p;
    ASSERT_EQ(x.transform(3, 1, &g, 1), 0);
    EXPECT_LE(std::abs(g.y), 90.0);
    EXPECT_LE(std::abs(g.x), 180.0);
  }
  utl::Vec3d g{1000, 0, 0};
  x.transform(3, 1, &g, 1);
  x.transform(1, 3, &g, 1);
  EXPECT_NEAR((g - utl::Vec3d{1000, 0, 0}).length(), 0, 1e-6);
}
