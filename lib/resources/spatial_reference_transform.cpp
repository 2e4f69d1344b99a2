#include "resources/spatial_reference_transform.h"

#include <cmath>

namespace quarn::i3s {

namespace {

constexpr double k_a = 6378137.0;
constexpr double k_b = 6356752.314245;
constexpr double k_e2 = 0.006694380004260814;
constexpr double k_one_minus_e2 = 0.9933056199957392;
constexpr double k_ep2_b = 42841.31151367488;
constexpr double k_e2_a = 42697.67279723605;
constexpr double k_deg_per_rad = 57.29577951308232;
constexpr double k_rad_per_deg = 0.017453292519943295;
constexpr double k_pi = 3.141592653589793;
constexpr double k_half_pi = 1.5707963267948966;

bool names(const Spatial_reference_desc& sr, int wkid) { return sr.wkid == wkid || sr.latestWkid == wkid; }

}  // namespace

Spatial_reference_xform_cartesian_only::Spatial_reference_xform_cartesian_only(const Spatial_reference_desc& sr)
    // Exactly one of the two geographic references must be named; a reference naming both is
    // contradictory and left alone.
    : sr_(sr), geographic_(names(sr, 4326) != names(sr, 4490)) {}

int Spatial_reference_xform_cartesian_only::transform(int from, int to, utl::Vec3d* points, int count) const {
  const bool to_ecef = (from == 0 && to == 2) || (from == 1 && to == 3);
  const bool from_ecef = (from == 2 && to == 0) || (from == 3 && to == 1);
  if (!to_ecef && !from_ecef && !(from == 0 && to == 1)) return k_srs_transform_unsupported;
  if (geographic_ && to_ecef) geodetic_to_ecef_points(points, count);
  if (geographic_ && from_ecef) ecef_to_geodetic_points(points, count);
  return k_srs_transform_done;
}

void geodetic_to_ecef(const utl::Vec3d& in, utl::Vec3d& out) {
  const double lat = in.y * k_rad_per_deg, lon = in.x * k_rad_per_deg;
  const double s = std::sin(lat);
  const double n = k_a / std::sqrt(1.0 - k_e2 * s * s);
  out = {(n + in.z) * std::cos(lat) * std::cos(lon), (n + in.z) * std::cos(lat) * std::sin(lon),
         (n * k_one_minus_e2 + in.z) * s};
}

void geodetic_to_ecef_points(utl::Vec3d* points, int count) {
  for (int i = 0; i < count; ++i) geodetic_to_ecef(points[i], points[i]);
}

void ecef_to_geodetic(const utl::Vec3d& in, utl::Vec3d& out) {
  const double p = std::sqrt(in.x * in.x + in.y * in.y);
  // atan2 keeps the quadrant and survives p = 0 on the axis, where atan(Z / 0) is undefined.
  const double theta = std::atan2(in.z * k_a, p * k_b);
  const double st = std::sin(theta), ct = std::cos(theta);
  double lat = std::atan2(in.z + k_ep2_b * st * st * st, p - k_e2_a * ct * ct * ct);
  const double sl = std::sin(lat);
  // p cos(lat) + Z sin(lat) - a sqrt(1 - e2 sin^2) equals p / cos(lat) - N away from the
  // poles and stays exact at them, where cos(lat) is 0.
  const double height = p * std::cos(lat) + in.z * sl - k_a * std::sqrt(1.0 - k_e2 * sl * sl);
  double lon = std::atan2(in.y, in.x);
  // Deep inside the earth, within e2 a (43 km) of the axis, the foot point falls on the far
  // side and atan2 answers a latitude beyond 90 degrees (a whole-globe box's centre lies
  // there). (lon + 180, 180 - lat) names the same point with a latitude in range.
  if (std::abs(lat) > k_half_pi) {
    lat = std::copysign(k_pi, lat) - lat;
    lon += lon > 0 ? -k_pi : k_pi;
  }
  out = {lon * k_deg_per_rad, lat * k_deg_per_rad, height};
}

void ecef_to_geodetic_points(utl::Vec3d* points, int count) {
  for (int i = 0; i < count; ++i) ecef_to_geodetic(points[i], points[i]);
}

}  // namespace quarn::i3s
