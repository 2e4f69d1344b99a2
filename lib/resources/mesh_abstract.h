#pragma once
#include <cstdint>
#include <functional>

#include "resources/buffer.h"
#include "resources/mesh_data.h"
#include "utl/vec.h"

namespace quarn::i3s {

// Attribute bits of a mesh, of the legacy geometry buffer and of the geometry schema flags.
inline constexpr int32_t k_mesh_position = 1;
inline constexpr int32_t k_mesh_normal = 2;
inline constexpr int32_t k_mesh_uv0 = 4;
inline constexpr int32_t k_mesh_color = 32;
inline constexpr int32_t k_mesh_uv_region = 64;
inline constexpr int32_t k_mesh_feature_id = 128;

// Geometry kinds.
inline constexpr int32_t k_geometry_triangles = 0;
inline constexpr int32_t k_geometry_points = 2;

// get_uv_range_flags: bit 1 some u outside [0, 1], bit 2 some v outside; 4 means no uv0.
inline constexpr int32_t k_uv_range_not_computed = 4;

// The geometry of one node: a double origin, float positions relative to it, and the optional
// per-corner attributes. Getters that fill caches write to the object, so one mesh is used by
// one thread at a time; its buffers may be shared with the data it was filled from.
class Mesh_abstract {
 public:
  virtual ~Mesh_abstract() = default;

  // Rewrites the relative positions as `absolute - origin` and takes the new origin; the absolute
  // positions answered afterwards are the new ones (a point set of `count` points takes them as
  // its positions). False, with nothing changed, when the mesh has relative positions and `count`
  // is not their value count.
  virtual bool set_positions(const utl::Vec3d& origin, const utl::Vec3d* absolute, int64_t count) = 0;
  virtual void drop_normals() = 0;
  virtual void drop_colors() = 0;
  // Bakes the atlas regions into uv0 and removes the regions. Corners without a region keep
  // their uv.
  virtual void apply_uv_regions() = 0;
  virtual void drop_feature_ids() = 0;
  // Replaces NaN, infinite and out-of-limit uv components by 1.0; answers how many.
  virtual int64_t fix_invalid_uvs(float limit) = 0;

  virtual utl::Vec3d get_origin() const = 0;
  virtual int32_t get_attribute_flags() const = 0;
  virtual int64_t get_vertex_count() const = 0;
  virtual int64_t get_face_count() const = 0;
  virtual int64_t get_uv_region_count() const = 0;
  virtual int64_t get_feature_id_count() const = 0;
  virtual int32_t get_uv_range_flags() const = 0;

  virtual const Mesh_attribute<utl::Vec3f>& get_positions() const = 0;
  virtual const Mesh_attribute<utl::Vec3f>& get_normals() const = 0;
  // Flat normals from the triangles of `positions`. False, with nothing changed, when its corner
  // count is not the vertex count or not a whole number of triangles.
  virtual bool set_normals(const Mesh_attribute<utl::Vec3f>& positions, bool reverse_winding) = 0;
  // Lets `fn` edit the normal values in place; answers its result.
  virtual bool visit_normals(const std::function<bool(utl::Vec3f*, int64_t)>& fn) = 0;
  virtual const Mesh_attribute<utl::Vec2f>& get_uvs() const = 0;
  virtual const Mesh_attribute<uint32_t>& get_colors() const = 0;
  virtual const Mesh_attribute<utl::Uv_region>& get_uv_regions() const = 0;
  virtual const Mesh_attribute<uint64_t>& get_feature_ids() const = 0;
  virtual const Mesh_attribute<uint32_t>& get_anchor_fid_indices() const = 0;
  virtual const Mesh_attribute<utl::Vec3f>& get_anchor_positions() const = 0;
  // Origin + relative position, one entry per corner; built on first request.
  virtual const utl::Buffer_view<utl::Vec3d>& get_anchor_positions_absolute() const = 0;
  virtual const utl::Buffer_view<utl::Vec3d>& get_positions_absolute() const = 0;
  virtual int32_t get_geometry_kind() const = 0;
  virtual void set_geometry_kind(int32_t kind) = 0;
};

}  // namespace quarn::i3s
