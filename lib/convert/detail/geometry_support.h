#pragma once
// Geometry steps of the layer writer that stand on their own: bounds, extents, the flat-normal
// and degenerate-triangle tests, the Draco scale factors and the precision estimate.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/node_page_desc.h"
#include "model/store_desc.h"
#include "resources/extent.h"
#include "resources/mesh_abstract.h"
#include "resources/spatial_reference_transform.h"

namespace quarn::i3s::detail {

// Exactly one of "wkid or latestWkid is 4326" and "... is 4490": longitudes in degrees.
bool is_geographic(const Spatial_reference_desc& sr);

// The box around `count` points of the output reference (fitted in its earth-centred frame) and
// the sphere about its centre. A single point gets half sizes and radius 1. False when the
// count does not fit the fitter (more than INT32_MAX points).
bool fit_points_obb(const Spatial_reference_xform& srs, const utl::Vec3d* points, int64_t count, Obb_abs& box,
                    std::array<double, 4>& sphere);

// The box around the corners of `children` and of `box` itself (unless unset), replacing `box`.
void merge_child_obbs(const Spatial_reference_xform& srs, const std::vector<Obb_abs>& children, Obb_abs& box,
                      std::array<double, 4>& sphere);

// The mesh's axis-aligned extent; geographic layers keep a range across the antimeridian.
Extent_box compute_node_extent(const Mesh_abstract& mesh, const Spatial_reference_desc& sr, bool point_layer);

// The union of extents (the geographic union when `geographic`).
Extent_box union_node_extents(const std::vector<Extent_box>& extents, bool geographic);

// True when every vertex normal lies within one degree of its face normal, measured in
// `frame` (0 east-north-up at the origin, 1 earth-centred, other values as stored). True for a
// mesh without normals.
bool normals_are_flat(const Mesh_abstract& mesh, const Spatial_reference_xform& srs, Normal_reference_frame frame);

// True when no triangle has three edges longer than 0.001 (L1); true for no triangles.
bool has_only_degenerate_triangles(const Mesh_attribute<utl::Vec3f>& positions);

// The factors the x and y coordinates are scaled by before quantisation, so that a unit step
// near the origin is about one metre: (1, 1) unless the reference is in degrees.
std::array<double, 2> draco_scale_factors(const Spatial_reference_xform& srs, const utl::Vec3d& origin);

// Bits of precision an encoded point set kept, from the worst per-axis error against its
// extent; false when the two sets cannot be paired by unique feature ids.
bool estimate_precision_bits(const Mesh_abstract& source, const Mesh_abstract& decoded, int32_t& bits);

// A copy of `mesh` whose triangles are grouped by feature (stable, in feature value order) and
// whose feature ids are only those some triangle uses, so that the plain buffer, which gives each
// feature one run of faces, can hold it. Null when the mesh has that form already or its corners
// are not whole triangles.
std::shared_ptr<Mesh_abstract> mesh_with_feature_runs(const Mesh_abstract& mesh);

// The first colour (through its index) repeated everywhere and opaque white or transparent
// black: colours that add nothing. True for no colours.
bool colors_are_plain(const Mesh_abstract& mesh);

}  // namespace quarn::i3s::detail
