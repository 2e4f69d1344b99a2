#pragma once
#include <cstdint>

#include "resources/buffer.h"
#include "utl/vec.h"

namespace quarn::i3s {

// One attribute of a mesh: values and an optional per-corner index into them. An empty index
// means one value per corner in corner order. Three consecutive corners form one triangle.
// Decoders that fill an index keep every entry below the value count.
template <class T>
struct Mesh_attribute {
  utl::Buffer_view<T> values;
  utl::Buffer_view<uint32_t> index;

  // Corners: the index size when there is an index, else the value count.
  int64_t count() const { return index.size != 0 ? index.size : values.size; }
  const T& corner(int64_t i) const { return index.size != 0 ? values.data[index.data[i]] : values.data[i]; }
  bool empty() const { return index.size == 0 && values.size == 0; }
};

// The selector of Mesh_data::allocate_attribute; 0 to 4 follow the library's attribute types.
enum class Mesh_attribute_type : int32_t {
  position = 0,
  normal = 1,
  color = 2,
  uv0 = 3,
  uv_region = 4,
  none = 5,
  feature_id = 6,
  anchor_fid_index = 7,
  anchor_position = 8,
};

// The arrays a geometry decoder hands to the mesh model. Colors are RGBA8 packed with r in the
// lowest byte; feature ids are the id values and their index gives each corner its feature.
struct Mesh_data {
  utl::Vec3d origin;
  Mesh_attribute<utl::Vec3f> positions;  // relative to the origin
  Mesh_attribute<utl::Vec3f> normals;
  Mesh_attribute<utl::Vec2f> uv0;
  Mesh_attribute<uint32_t> colors;
  Mesh_attribute<utl::Uv_region> uv_regions;
  Mesh_attribute<uint64_t> feature_ids;
  Mesh_attribute<uint32_t> anchor_fid_indices;
  Mesh_attribute<utl::Vec3f> anchor_positions;  // relative to the origin

  // Replaces the values (and, except for anchors, the index) of the attribute selected by `type`
  // with new, uninitialised blocks and answers their data pointers, through which the caller
  // fills them. `bytes_per_value` is informative only. An index count of 0 means no index. `none`
  // changes nothing; false only for a type outside the enumeration.
  bool allocate_attribute(Mesh_attribute_type type, int64_t value_count, int32_t bytes_per_value,
                          int64_t index_count, void** values_out, uint32_t** index_out);
};

// Per-corner copies of an attribute (through its index), each component multiplied by `scale`.
// With no index and an identity scale the values are shared, not copied.
utl::Buffer_view<utl::Vec3f> deindex_positions_scaled(const Mesh_attribute<utl::Vec3f>& a, utl::Vec3f scale);
utl::Buffer_view<utl::Vec2f> deindex_uvs_scaled(const Mesh_attribute<utl::Vec2f>& a, utl::Vec2f scale);
// Scale bytes multiply each channel, kept to 8 bits.
utl::Buffer_view<uint32_t> deindex_colors(const Mesh_attribute<uint32_t>& a, const uint8_t (&scale)[4]);
utl::Buffer_view<utl::Uv_region> deindex_uv_regions(const Mesh_attribute<utl::Uv_region>& a, utl::Uv_region scale);

// The distinct values of an attribute in first-seen order plus a per-corner index into them.
Mesh_attribute<utl::Uv_region> deduplicate_uv_regions(const Mesh_attribute<utl::Uv_region>& a);
Mesh_attribute<utl::Uv_region> deduplicate_uv_region_values(const utl::Buffer_view<utl::Uv_region>& values);

}  // namespace quarn::i3s
