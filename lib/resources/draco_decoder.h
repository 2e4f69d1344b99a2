#pragma once
#include <cstdint>

#include "resources/mesh_data.h"

namespace quarn {

// How feature ids travel in Draco geometry: none, low 32-bit words only, or high words too.
enum class Has_fids : int32_t { none = 0, low_words = 1, high_words = 2 };

}  // namespace quarn

namespace quarn::i3s {

// Feature ids must stay exactly representable as doubles.
inline constexpr uint64_t k_max_feature_id = uint64_t{1} << 53;

// Decodes I3S Draco geometry (a triangle mesh or a point cloud) into `out`; the caller sets the
// origin. In a mesh, an attribute or the features that cannot be read are left out and the decode
// still succeeds; in a point cloud they fail it. A point cloud's positions come back in feature
// order: position i belongs to feature id i. False for bytes that are not Draco geometry or that
// the library cannot decode. Posts nothing: the caller knows the resource name.
bool draco_decode_geometry(const char* bytes, int64_t size, Mesh_data& out, Has_fids& width);

}  // namespace quarn::i3s
