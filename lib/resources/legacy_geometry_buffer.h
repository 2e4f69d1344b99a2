#pragma once
#include <cstdint>
#include <string_view>

#include "model/legacy_geometry_schema_desc.h"
#include "resources/buffer.h"
#include "resources/mesh_abstract.h"
#include "resources/mesh_data.h"
#include "utl/tracker.h"

namespace quarn::i3s {

// Decodes an uncompressed geometry buffer laid out by `schema.ordering` (or the default order)
// with the arrays named by `attribute_bits` (k_mesh_* bits; 128 for the feature section).
// Positions, normals, uv0 and colors come out one per corner; uv regions as distinct values with
// a per-corner index; feature ids as the id values with a per-corner index (left out when the
// buffer declares no feature). The caller sets the origin. False on a damaged buffer, after
// posting 7022, 7026, 7034 or 7039 at Warning with `resource_name` (a feature section that does
// not fit posts nothing).
bool decode_legacy_geometry_buffer(const utl::Buffer_view<const char>& bytes, bool features_expected,
                                   int32_t attribute_bits, std::string_view resource_name, Mesh_data& out,
                                   const Geometry_schema_desc& schema, utl::Tracker_arg trk);

// Writes `mesh` as an uncompressed geometry buffer: position, uv0 and the feature section always,
// normal, color and region when present. `bits_out`, when given, receives the bits written. An
// empty view when the mesh cannot be expressed: corners that are not one or more whole triangles,
// an attribute whose count is not the vertex count, or features that are not one run of whole
// triangles each.
utl::Buffer_view<const char> encode_legacy_geometry_buffer(const Mesh_abstract& mesh, int32_t* bits_out = nullptr);

}  // namespace quarn::i3s
