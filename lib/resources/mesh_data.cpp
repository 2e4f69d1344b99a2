/*
 * Supplies the storage and conversions behind Mesh_data. allocate_attribute hands a decoder new
 * blocks to fill for the attribute its type selects. The four deindex functions share one template
 * that expands an attribute to one scaled value per corner. The uv-region deduplication hashes
 * each region's bytes to keep one copy per distinct value, plus a per-corner index into those
 * copies. Every result is a newly made block, except when deindex can return the input values as
 * they are.
 */
#include "resources/mesh_data.h"

#include <cstring>
#include <unordered_map>
#include <vector>

namespace quarn::i3s {

namespace {

// Replaces both the values and the index of `a` with newly made blocks; an index count of 0 leaves
// the attribute without an index. Each out pointer is written only when the caller passes one.
template <class T>
bool allocate(Mesh_attribute<T>& a, int64_t value_count, int64_t index_count, void** values_out,
              uint32_t** index_out) {
  a.values = utl::make_view<T>(value_count);
  a.index = utl::make_u32_view(index_count);
  if (values_out) *values_out = a.values.data;
  if (index_out) *index_out = a.index.data;
  return true;
}

// The anchor attributes carry no index, so only their values are replaced and any index they
// already hold stays as it is.
template <class T>
bool allocate_values(Mesh_attribute<T>& a, int64_t value_count, void** values_out) {
  a.values = utl::make_view<T>(value_count);
  if (values_out) *values_out = a.values.data;
  return true;
}

// One shape for the four de-indexing functions: `scale_one` maps an element, `identity` says
// whether it would map every element to itself.
template <class T, class F>
utl::Buffer_view<T> deindex(const Mesh_attribute<T>& a, bool identity, F scale_one) {
  // Only this case shares the input block. An indexed attribute is copied even under an identity
  // scale, so that the result lies in corner order.
  if (a.index.size == 0 && identity) return a.values;
  const int64_t n = a.count();
  utl::Buffer_view<T> out = utl::make_view<T>(n);
  for (int64_t i = 0; i < n; ++i) out.data[i] = identity ? a.corner(i) : scale_one(a.corner(i));
  return out;
}

// The hash key is the region's first eight bytes read as one word, so regions that match byte for
// byte share one key.
uint64_t region_word(const utl::Uv_region& r) {
  uint64_t w;
  std::memcpy(&w, &r, sizeof w);
  return w;
}

}  // namespace

bool Mesh_data::allocate_attribute(Mesh_attribute_type type, int64_t value_count, int32_t /*bytes_per_value*/,
                                   int64_t index_count, void** values_out, uint32_t** index_out) {
  switch (type) {
    case Mesh_attribute_type::position: return allocate(positions, value_count, index_count, values_out, index_out);
    case Mesh_attribute_type::normal: return allocate(normals, value_count, index_count, values_out, index_out);
    case Mesh_attribute_type::color: return allocate(colors, value_count, index_count, values_out, index_out);
    case Mesh_attribute_type::uv0: return allocate(uv0, value_count, index_count, values_out, index_out);
    case Mesh_attribute_type::uv_region: return allocate(uv_regions, value_count, index_count, values_out, index_out);
    // `none` has no storage, so it succeeds without touching any attribute or either out pointer.
    case Mesh_attribute_type::none: return true;
    case Mesh_attribute_type::feature_id:
      return allocate(feature_ids, value_count, index_count, values_out, index_out);
    case Mesh_attribute_type::anchor_fid_index: return allocate_values(anchor_fid_indices, value_count, values_out);
    case Mesh_attribute_type::anchor_position: return allocate_values(anchor_positions, value_count, values_out);
  }
  // Reached only by a value cast into the enumeration that is none of its named members.
  return false;
}

utl::Buffer_view<utl::Vec3f> deindex_positions_scaled(const Mesh_attribute<utl::Vec3f>& a, utl::Vec3f scale) {
  const bool identity = scale.x == 1.0f && scale.y == 1.0f && scale.z == 1.0f;
  return deindex(a, identity, [&](const utl::Vec3f& e) {
    return utl::Vec3f{scale.x * e.x, scale.y * e.y, scale.z * e.z};
  });
}

utl::Buffer_view<utl::Vec2f> deindex_uvs_scaled(const Mesh_attribute<utl::Vec2f>& a, utl::Vec2f scale) {
  const bool identity = scale.x == 1.0f && scale.y == 1.0f;
  return deindex(a, identity, [&](const utl::Vec2f& e) { return utl::Vec2f{scale.x * e.x, scale.y * e.y}; });
}

utl::Buffer_view<uint32_t> deindex_colors(const Mesh_attribute<uint32_t>& a, const uint8_t (&scale)[4]) {
  const bool identity = scale[0] == 1 && scale[1] == 1 && scale[2] == 1 && scale[3] == 1;
  return deindex(a, identity, [&](uint32_t e) {
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
      // Worked example: channel 200 with scale 2 gives 400, and the mask keeps 400 & 0xFF = 144.
      const uint32_t channel = ((e >> (8 * c)) & 0xFFu) * scale[c];
      out |= (channel & 0xFFu) << (8 * c);
    }
    return out;
  });
}

utl::Buffer_view<utl::Uv_region> deindex_uv_regions(const Mesh_attribute<utl::Uv_region>& a, utl::Uv_region scale) {
  const bool identity = scale.u_min == 1 && scale.v_min == 1 && scale.u_max == 1 && scale.v_max == 1;
  return deindex(a, identity, [&](const utl::Uv_region& e) {
    return utl::Uv_region{static_cast<uint16_t>(e.u_min * scale.u_min), static_cast<uint16_t>(e.v_min * scale.v_min),
                          static_cast<uint16_t>(e.u_max * scale.u_max), static_cast<uint16_t>(e.v_max * scale.v_max)};
  });
}

namespace {

Mesh_attribute<utl::Uv_region> deduplicate(const Mesh_attribute<utl::Uv_region>& a, size_t buckets) {
  const int64_t n = a.count();
  Mesh_attribute<utl::Uv_region> out;
  out.index = utl::make_u32_view(n);
  std::vector<utl::Uv_region> distinct;
  std::unordered_map<uint64_t, uint32_t> position_of;
  // The caller's bucket hint lets the map hold every key without rehashing along the way.
  position_of.reserve(buckets);
  for (int64_t i = 0; i < n; ++i) {
    const utl::Uv_region& v = a.corner(i);
    // try_emplace inserts only an unseen key, giving it the next free position; for a repeated key
    // it returns the stored position. Example: corners A, B, A give values {A, B} and index {0, 1,
    // 0}.
    auto [it, added] = position_of.try_emplace(region_word(v), static_cast<uint32_t>(distinct.size()));
    if (added) distinct.push_back(v);
    out.index.data[i] = it->second;
  }
  out.values = utl::make_view<utl::Uv_region>(static_cast<int64_t>(distinct.size()));
  // With no corners, both the index and the values come out empty and nothing is copied.
  if (!distinct.empty()) std::memcpy(out.values.data, distinct.data(), distinct.size() * sizeof(utl::Uv_region));
  return out;
}

}  // namespace

Mesh_attribute<utl::Uv_region> deduplicate_uv_regions(const Mesh_attribute<utl::Uv_region>& a) {
  // The value count bounds the number of distinct regions, so it serves as the bucket hint.
  return deduplicate(a, static_cast<size_t>(a.values.size));
}

Mesh_attribute<utl::Uv_region> deduplicate_uv_region_values(const utl::Buffer_view<utl::Uv_region>& values) {
  Mesh_attribute<utl::Uv_region> a;
  // Without an index, every value is its own corner, so each value is looked up once.
  a.values = values;
  return deduplicate(a, static_cast<size_t>(2 * values.size));
}

}  // namespace quarn::i3s
