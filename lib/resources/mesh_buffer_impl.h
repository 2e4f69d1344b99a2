#pragma once
#include <cstdint>
#include <memory>

#include "resources/mesh_abstract.h"

namespace quarn::i3s {

// The mesh model. Filled once by set_data or set_point_features, then edited in place by the
// writer and the clipper. One mesh is used by one thread at a time (its getters fill caches).
class Mesh_buffer_impl final : public Mesh_abstract {
 public:
  Mesh_buffer_impl() = default;

  // Takes over the decoder's arrays, sharing their blocks; uv regions become distinct values
  // with a per-corner index. Always true.
  bool set_data(const Mesh_data& data);
  // Makes the mesh a point set of absolute positions (shared) and a copy of the ids. Always true.
  bool set_point_features(const utl::Buffer_view<utl::Vec3d>& absolute, const utl::Buffer_view<uint64_t>& ids,
                          const utl::Vec3d& origin);
  // ORs in the bit of every non-empty attribute; never clears a bit.
  void update_attribute_flags();

  bool set_positions(const utl::Vec3d& origin, const utl::Vec3d* absolute, int64_t count) override;
  void drop_normals() override;
  void drop_colors() override;
  void apply_uv_regions() override;
  void drop_feature_ids() override;
  int64_t fix_invalid_uvs(float limit) override;

  utl::Vec3d get_origin() const override { return origin_; }
  int32_t get_attribute_flags() const override { return flags_; }
  int64_t get_vertex_count() const override;
  int64_t get_face_count() const override { return get_vertex_count() / 3; }
  int64_t get_uv_region_count() const override { return uv_regions_.values.size; }
  int64_t get_feature_id_count() const override { return feature_ids_.values.size; }
  int32_t get_uv_range_flags() const override;

  const Mesh_attribute<utl::Vec3f>& get_positions() const override;
  const Mesh_attribute<utl::Vec3f>& get_normals() const override { return normals_; }
  bool set_normals(const Mesh_attribute<utl::Vec3f>& positions, bool reverse_winding) override;
  bool visit_normals(const std::function<bool(utl::Vec3f*, int64_t)>& fn) override;
  const Mesh_attribute<utl::Vec2f>& get_uvs() const override { return uv0_; }
  const Mesh_attribute<uint32_t>& get_colors() const override { return colors_; }
  const Mesh_attribute<utl::Uv_region>& get_uv_regions() const override { return uv_regions_; }
  const Mesh_attribute<uint64_t>& get_feature_ids() const override { return feature_ids_; }
  const Mesh_attribute<uint32_t>& get_anchor_fid_indices() const override { return anchor_fid_indices_; }
  const Mesh_attribute<utl::Vec3f>& get_anchor_positions() const override { return anchor_positions_; }
  const utl::Buffer_view<utl::Vec3d>& get_anchor_positions_absolute() const override;
  const utl::Buffer_view<utl::Vec3d>& get_positions_absolute() const override;
  int32_t get_geometry_kind() const override { return geometry_kind_; }
  void set_geometry_kind(int32_t kind) override { geometry_kind_ = kind; }

 private:
  int32_t flags_ = 0;
  utl::Vec3d origin_;
  mutable Mesh_attribute<utl::Vec3f> positions_;  // filled from the absolute ones of a point set
  Mesh_attribute<utl::Vec3f> normals_;
  Mesh_attribute<utl::Vec2f> uv0_;
  Mesh_attribute<uint32_t> colors_;
  Mesh_attribute<utl::Uv_region> uv_regions_;
  Mesh_attribute<uint64_t> feature_ids_;
  Mesh_attribute<uint32_t> anchor_fid_indices_;
  Mesh_attribute<utl::Vec3f> anchor_positions_;
  mutable utl::Buffer_view<utl::Vec3d> anchor_absolute_;
  mutable int32_t uv_range_ = k_uv_range_not_computed;
  mutable utl::Buffer_view<utl::Vec3d> absolute_;
  int32_t geometry_kind_ = k_geometry_triangles;
};

// A new mesh filled from `data`; null when filling fails.
std::shared_ptr<Mesh_buffer_impl> make_mesh_from_data(const Mesh_data& data);

}  // namespace quarn::i3s
