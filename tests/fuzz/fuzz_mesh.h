#pragma once
// Shared by the geometry fuzz targets: a decoded mesh is only useful when every later step can
// read it, so each target walks the mesh the way the writer and the checks do.
#include <cstdint>
#include <memory>

#include "resources/mesh_abstract.h"
#include "resources/mesh_buffer_impl.h"
#include "resources/mesh_data.h"

namespace quarn::fuzz {

// Reads every corner of `a` through its index, so that an index past the values shows up.
template <class T>
uint64_t touch(const i3s::Mesh_attribute<T>& a) {
  uint64_t sum = 0;
  for (int64_t i = 0; i < a.count(); ++i) sum += reinterpret_cast<const unsigned char*>(&a.corner(i))[0];
  return sum;
}

inline void exercise_mesh(i3s::Mesh_abstract& mesh) {
  volatile uint64_t sink = 0;
  sink = sink + touch(mesh.get_positions()) + touch(mesh.get_normals()) + touch(mesh.get_uvs()) +
         touch(mesh.get_colors()) + touch(mesh.get_uv_regions()) + touch(mesh.get_feature_ids()) +
         touch(mesh.get_anchor_fid_indices()) + touch(mesh.get_anchor_positions());
  sink = sink + static_cast<uint64_t>(mesh.get_vertex_count() + mesh.get_face_count() + mesh.get_uv_region_count() +
                                      mesh.get_feature_id_count() + mesh.get_uv_range_flags());
  sink = sink + static_cast<uint64_t>(mesh.get_positions_absolute().size + mesh.get_anchor_positions_absolute().size);
  mesh.set_normals(mesh.get_positions(), false);
  mesh.apply_uv_regions();
  mesh.fix_invalid_uvs(1e6f);
  sink = sink + touch(mesh.get_normals()) + touch(mesh.get_uvs());
}

// Builds the mesh model from decoded arrays, as the readers do, and walks it.
inline void exercise_mesh_data(const i3s::Mesh_data& data) {
  std::shared_ptr<i3s::Mesh_buffer_impl> mesh = i3s::make_mesh_from_data(data);
  if (mesh) exercise_mesh(*mesh);
}

}  // namespace quarn::fuzz
