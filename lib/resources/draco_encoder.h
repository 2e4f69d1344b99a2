#pragma once
#include <cstdint>

#include "resources/buffer.h"
#include "resources/draco_decoder.h"
#include "resources/mesh_abstract.h"

namespace quarn::i3s {

// What the Draco encoders take: arrays of one entry per corner (per point for point sets), except
// the feature ids (feature count values) and the anchors (anchor count values). Null pointers mark
// absent attributes; positions are required.
struct Draco_encode_input {
  int64_t corner_count = 0;
  int64_t feature_count = 0;
  const utl::Vec3f* positions = nullptr;
  const utl::Vec3f* normals = nullptr;
  const utl::Vec2f* uv0 = nullptr;
  const uint32_t* colors = nullptr;  // RGBA8, r in the lowest byte
  const utl::Uv_region* uv_regions = nullptr;
  const uint64_t* feature_ids = nullptr;
  const uint32_t* feature_index = nullptr;  // each entry below feature_count
  int32_t position_bits = 0;                // quantization; 0 = library default
  int32_t normal_bits = 0;
  int32_t uv_bits = 0;
  double scale_x = 1.0;  // factors already applied to the x and y coordinates
  double scale_y = 1.0;
  int64_t anchor_count = 0;
  const uint32_t* anchor_fid_indices = nullptr;
  const utl::Vec3f* anchor_positions = nullptr;
};

using Encoder_alloc = char* (*)(int64_t n);

// Encodes `face_count` triangles (corners 3f, 3f + 1, 3f + 2) or `point_count` points into a block
// from `allocate`. False, with nothing allocated, when there are no faces or points or no
// positions, a scale is zero or not finite, a feature id is 2^53 or more, a feature index names no
// id, ids without index do not cover the corners (a single id covers the whole mesh), or the
// library fails. `width` is valid only after success.
bool draco_encode_mesh(int64_t face_count, const Draco_encode_input& in, Encoder_alloc allocate, char** block,
                       int64_t* size, Has_fids& width);
bool draco_encode_points(int64_t point_count, const Draco_encode_input& in, Encoder_alloc allocate, char** block,
                         int64_t* size, Has_fids& width);

// The writer's Draco encoder: flattens the mesh into per-corner arrays (x and y multiplied by the
// scales, which are recorded for the decoder to undo), quantizes positions, normals and uvs to 20
// bits and encodes a triangle mesh or, for a point set, a point cloud. False, with `out` unchanged,
// when an attribute's corner count differs from the positions' or the encoders refuse the input.
bool encode_draco_mesh(const Mesh_abstract& mesh, utl::Buffer_view<const char>* out, Has_fids& width, double scale_x,
                       double scale_y);

}  // namespace quarn::i3s
