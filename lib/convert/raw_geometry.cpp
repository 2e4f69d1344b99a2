// Geometry handed to the writer as plain arrays: a mesh or a point set becomes a geometry buffer
// of a node content, fitted and re-based like geometry read from a layer.
#include <cstring>

#include "convert/detail/geometry_support.h"
#include "convert/detail/layer_writer_impl.h"
#include "reader/geometry_buffer.h"
#include "resources/legacy_geometry_buffer.h"
#include "resources/mesh_buffer_impl.h"
#include "utl/message_ids.h"

namespace quarn::i3s::detail {
namespace {

// A geometry buffer that owns one mesh made in memory.
class Geometry_buffer_simple_impl final : public Geometry_buffer {
 public:
  // The buffer holds the mesh it is given, which may be null; get_mesh returns that same shared
  // pointer.
  explicit Geometry_buffer_simple_impl(std::shared_ptr<Mesh_abstract> mesh) : mesh_(std::move(mesh)) {}
  std::shared_ptr<Mesh_abstract> get_mesh() const override { return mesh_; }
  int32_t get_kind() const override { return 1; }
  utl::Buffer_view<const char> get_legacy_buffer(int32_t* attribute_bits) const override {
    // The legacy encoding is produced anew from the held mesh on each call, and the encoder fills
    // attribute_bits. A null mesh yields an empty view instead.
    return mesh_ ? encode_legacy_geometry_buffer(*mesh_, attribute_bits) : utl::Buffer_view<const char>{};
  }
  Clip_state get_clip_state() const override { return Clip_state{}; }

 private:
  std::shared_ptr<Mesh_abstract> mesh_;
};

template <class T>
utl::Buffer_view<T> copy_view(const T* values, int64_t count) {
  // The view is allocated for `count` elements before anything is copied.
  utl::Buffer_view<T> v = utl::make_view<T>(count);
  // The copy is skipped for a zero count, so a null `values` pointer with no elements never
  // reaches memcpy.
  if (count > 0) std::memcpy(v.data, values, static_cast<size_t>(count) * sizeof(T));
  return v;
}

// Each xyz triple minus the origin is narrowed to float, and the subtraction is done in double
// first. For example, x = 5000000.3 with origin.x = 5000000.0 gives about 0.3f, while converting x
// to float first would round it to a multiple of 0.5.
utl::Buffer_view<utl::Vec3f> relative_positions(const double* xyz, int64_t count, const utl::Vec3d& origin) {
  utl::Buffer_view<utl::Vec3f> v = utl::make_vec3f_view(count);
  for (int64_t i = 0; i < count; ++i)
    v[i] = {static_cast<float>(xyz[3 * i] - origin.x), static_cast<float>(xyz[3 * i + 1] - origin.y),
            static_cast<float>(xyz[3 * i + 2] - origin.z)};
  return v;
}

std::vector<utl::Vec3d> points_of(const double* xyz, int64_t count) {
  // The flat triples are copied into Vec3d points because fit_points_obb takes points, not a flat
  // array.
  std::vector<utl::Vec3d> p(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) p[i] = {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]};
  return p;
}

// Positions relative to the centre of their fitted box; false when no box fits them.
bool set_positions(const Spatial_reference_xform& srs, const double* xyz, int64_t count, Mesh_data& data) {
  const std::vector<utl::Vec3d> points = points_of(xyz, count);
  Obb_abs box;
  std::array<double, 4> sphere{};
  // When no box fits the points, data is left untouched and the caller reports an internal error.
  if (!fit_points_obb(srs, points.data(), count, box, sphere)) return false;
  // The box centre becomes the mesh origin, so the float positions stay small around it.
  data.origin = box.center;
  data.positions.values = relative_positions(xyz, count, data.origin);
  return true;
}

// The data as the content's geometry of `kind`: an empty mesh when the data does not make one.
void add_geometry(const Mesh_data& data, int32_t kind, Node_content& content) {
  auto mesh = std::make_shared<Mesh_buffer_impl>();
  // When set_data rejects the data, a new buffer with no data takes its place. The content still
  // receives a geometry entry of the requested kind.
  if (!mesh->set_data(data)) mesh = std::make_shared<Mesh_buffer_impl>();
  mesh->set_geometry_kind(kind);
  // The geometry is appended to the content's list rather than replacing it.
  content.mesh.geometries.push_back(std::make_shared<Geometry_buffer_simple_impl>(std::move(mesh)));
}

}  // namespace

status_t Layer_writer_impl::create_geometry_buffer(const Raw_mesh& r, Node_content& content) {
  // Corners are the index count for an indexed mesh, else the vertex count. For example, 4
  // vertices with 6 indices give 6 corners (two triangles), and 9 unindexed vertices give 9.
  const int64_t corners = r.index_count != 0 ? r.index_count : r.vertex_count;
  // The mesh is refused for negative counts, a corner count that is not a multiple of 3, or a
  // positive count whose array pointer is null.
  if (r.vertex_count < 0 || r.index_count < 0 || corners % 3 != 0 || (r.vertex_count > 0 && !r.positions) ||
      (r.index_count > 0 && !r.indices))
    return msg::IDS_I3S_DEGENERATED_MESH;
  if (!srs_transform_) return msg::IDS_I3S_INTERNAL_ERROR;
  Material_content& material = content.mesh.material;
  // The material is reset, and a base colour texture is added only when the raw texture has bytes.
  material = Material_content{};
  if (r.texture.data.size > 0) material.textures[size_t(Texture_role::base_color)].push_back(r.texture);

  Mesh_data data;
  if (!set_positions(*srs_transform_, r.positions, r.vertex_count, data)) return msg::IDS_I3S_INTERNAL_ERROR;
  // There is one colour per corner, all equal to r.color; 6 corners give 6 copies.
  data.colors.values = utl::make_u32_view(corners);
  for (int64_t i = 0; i < corners; ++i) data.colors.values[i] = r.color;
  // uv0 is read as vertex_count pairs of floats.
  if (r.uv0) data.uv0.values = copy_view(reinterpret_cast<const utl::Vec2f*>(r.uv0), r.vertex_count);
  if (r.index_count > 0) {
    data.positions.index = copy_view(r.indices, r.index_count);
    for (uint32_t i : data.positions.index)
      if (i >= static_cast<uint32_t>(r.vertex_count)) return msg::IDS_I3S_DEGENERATED_MESH;
    // Texture coordinates reuse the position index, one uv per vertex.
    if (r.uv0) data.uv0.index = data.positions.index;
  }
  if (r.feature_id_count != 0) {
    if (!r.feature_ids || r.feature_id_count < 0) return msg::IDS_I3S_DEGENERATED_MESH;
    data.feature_ids.values = copy_view(r.feature_ids, r.feature_id_count);
    // Per-corner feature indices are used only for an indexed mesh, and each must be below
    // feature_id_count.
    if (r.feature_id_indices && r.index_count > 0) {
      data.feature_ids.index = copy_view(r.feature_id_indices, r.index_count);
      for (uint32_t f : data.feature_ids.index)
        if (f >= static_cast<uint32_t>(r.feature_id_count)) return msg::IDS_I3S_DEGENERATED_MESH;
    } else if (r.feature_id_count != r.vertex_count) {
      return msg::IDS_I3S_DEGENERATED_MESH;
    }
  }
  add_geometry(data, k_geometry_triangles, content);
  return k_status_success;
}

status_t Layer_writer_impl::create_point_geometry_buffer(const Raw_points& r, Node_content& content) {
  // A point set is refused for a negative count or for points without positions.
  if (r.point_count < 0 || (r.point_count > 0 && !r.positions)) return msg::IDS_I3S_DEGENERATED_MESH;
  if (!srs_transform_) return msg::IDS_I3S_INTERNAL_ERROR;
  Mesh_data data;
  if (!set_positions(*srs_transform_, r.positions, r.point_count, data)) return msg::IDS_I3S_INTERNAL_ERROR;
  // Feature ids, when given, are read as one per point.
  if (r.feature_ids) data.feature_ids.values = copy_view(r.feature_ids, r.point_count);
  add_geometry(data, k_geometry_points, content);
  return k_status_success;
}

}  // namespace quarn::i3s::detail
