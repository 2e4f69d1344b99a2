#pragma once
#include "model/store_desc.h"
#include "utl/vec.h"

namespace quarn::i3s {

// Frame codes of Spatial_reference_xform::transform: 0 and 1 the layer's frame, 2 and 3 ECEF.
inline constexpr int k_srs_transform_done = 0;
inline constexpr int k_srs_transform_unsupported = 2;

// Converts arrays of points between a layer's frame and an earth-centred, earth-fixed frame.
// Stateless after construction: one instance serves every worker.
class Spatial_reference_xform {
 public:
  virtual ~Spatial_reference_xform() = default;
  // Pairs (0, 2), (1, 3) go to ECEF, (2, 0), (3, 1) come back, (0, 1) changes nothing; they
  // answer 0. Any other pair changes nothing and answers 2. A count of 0 or less changes nothing.
  virtual int transform(int from, int to, utl::Vec3d* points, int count) const = 0;
  virtual const Spatial_reference_desc& get_spatial_reference() const = 0;
};

// Converts geographic references (WGS84 4326, CGCS2000 4490, both on the WGS84 ellipsoid) and
// leaves every other reference unchanged. Held through std::make_shared.
class Spatial_reference_xform_cartesian_only final : public Spatial_reference_xform {
 public:
  explicit Spatial_reference_xform_cartesian_only(const Spatial_reference_desc& sr);
  int transform(int from, int to, utl::Vec3d* points, int count) const override;
  const Spatial_reference_desc& get_spatial_reference() const override { return sr_; }

 private:
  Spatial_reference_desc sr_;
  bool geographic_;
};

// Longitude and latitude in degrees and ellipsoidal height in metres to ECEF metres.
void geodetic_to_ecef(const utl::Vec3d& in, utl::Vec3d& out);
void geodetic_to_ecef_points(utl::Vec3d* points, int count);
// The inverse (Bowring's method, one iteration); exact at the poles.
void ecef_to_geodetic(const utl::Vec3d& in, utl::Vec3d& out);
void ecef_to_geodetic_points(utl::Vec3d* points, int count);

}  // namespace quarn::i3s
