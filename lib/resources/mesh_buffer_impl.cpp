/*
 * Holds one node's mesh as shared buffer views: positions relative to a double origin, optional
 * normals, uv0, colours, uv regions and feature ids, plus two absolute-position caches built on
 * request. set_data fills a triangle mesh; set_point_features fills a point set, whose absolute
 * positions are the store and whose relative positions are derived on the first get_positions.
 * In-place edits go through make_writable, so views wrapping memory the mesh does not own are
 * copied first. Const getters fill mutable caches (uv range, relative and absolute positions), so
 * calls on one mesh must not overlap.
 */
#include "resources/mesh_buffer_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarn::i3s {

namespace {

// In-place edits must not write into memory that the mesh does not own (a block wrapping a
// caller's or a mapped file's bytes): such values are copied into a block of their own first.
template <class T>
void make_writable(utl::Buffer_view<T>& v) {
  // A view with no buffer block, or whose block does not own its bytes, is copied into a fresh
  // block; owned blocks are edited in place.
  if (v.size == 0 || (v.buffer && v.buffer->ownership != utl::k_buffer_not_owned)) return;
  utl::Buffer_view<T> copy = utl::make_view<T>(v.size);
  std::memcpy(copy.data, v.data, static_cast<size_t>(v.size) * sizeof(T));
  v = std::move(copy);
}

void make_absolute_positions(const Mesh_attribute<utl::Vec3f>& relative, const utl::Vec3d& origin,
                   utl::Buffer_view<utl::Vec3d>& cache) {
  // Built only once: a non-empty cache is returned as it is, so set_positions replaces or clears
  // it when positions change. An empty attribute leaves the cache empty.
  if (cache.size != 0) return;
  const int64_t n = relative.count();
  if (n == 0) return;
  cache = utl::make_vec3d_view(n);
  for (int64_t i = 0; i < n; ++i) {
    const utl::Vec3f& p = relative.corner(i);
    // Summed in double so the result keeps the origin's precision. Entries follow corners through
    // the index, not values.
    cache.data[i] = {origin.x + p.x, origin.y + p.y, origin.z + p.z};
  }
}

utl::Vec3f to_relative(const utl::Vec3d& p, const utl::Vec3d& origin) {
  // The difference is taken in double and only then narrowed to float.
  return {static_cast<float>(p.x - origin.x), static_cast<float>(p.y - origin.y), static_cast<float>(p.z - origin.z)};
}

}  // namespace

bool Mesh_buffer_impl::set_data(const Mesh_data& data) {
  positions_ = data.positions;
  normals_ = data.normals;
  colors_ = data.colors;
  uv0_ = data.uv0;
  feature_ids_ = data.feature_ids;
  uv_regions_ = data.uv_regions;
  origin_ = data.origin;
  anchor_fid_indices_ = data.anchor_fid_indices;
  anchor_positions_ = data.anchor_positions;
  // Makes get_uv_range_flags compute again for the new uvs.
  uv_range_ = k_uv_range_not_computed;
  if (uv_regions_.count() != 0) uv_regions_ = deduplicate_uv_regions(uv_regions_);
  update_attribute_flags();
  return true;
}

bool Mesh_buffer_impl::set_point_features(const utl::Buffer_view<utl::Vec3d>& absolute,
                                          const utl::Buffer_view<uint64_t>& ids, const utl::Vec3d& origin) {
  // A point set keeps the absolute positions as given and clears the relative ones; get_positions
  // later derives them from this origin. Feature ids are copied into a new block.
  absolute_ = absolute;
  feature_ids_ = {};
  feature_ids_.values = utl::make_view<uint64_t>(ids.size);
  if (ids.size > 0) std::memcpy(feature_ids_.values.data, ids.data, static_cast<size_t>(ids.size) * sizeof(uint64_t));
  geometry_kind_ = k_geometry_points;
  origin_ = origin;
  positions_ = {};
  update_attribute_flags();
  return true;
}

void Mesh_buffer_impl::update_attribute_flags() {
  // A point set counts as having positions through its absolute store.
  const bool has_positions = positions_.index.size != 0 || positions_.values.size != 0 || absolute_.size != 0;
  const std::pair<int32_t, bool> bits[] = {
      {k_mesh_position, has_positions},         {k_mesh_normal, normals_.count() != 0},
      {k_mesh_uv0, uv0_.count() != 0},          {k_mesh_color, colors_.count() != 0},
      {k_mesh_uv_region, uv_regions_.count() != 0}, {k_mesh_feature_id, feature_ids_.count() != 0}};
  for (const auto& [bit, present] : bits) {
    // Bits are only set here; the drop_* methods and apply_uv_regions clear them.
    if (present) flags_ |= bit;
  }
}

bool Mesh_buffer_impl::set_positions(const utl::Vec3d& origin, const utl::Vec3d* absolute, int64_t count) {
  const bool relative = !positions_.empty();
  if (relative) {
    // The count is checked against values, not corners, because each value is rewritten once.
    if (count != positions_.values.size) return false;
    make_writable(positions_.values);
    for (int64_t i = 0; i < count; ++i) positions_.values.data[i] = to_relative(absolute[i], origin);
  }
  // The absolute positions must follow: they are the store of a point set (whose new positions
  // would otherwise be dropped) and a cache of the others (which would answer the old ones). One
  // entry per value is taken as given; a per-corner cache of another length is rebuilt on request.
  if (absolute_.size != 0 && count == absolute_.size && (positions_.index.size == 0 || !relative)) {
    utl::Buffer_view<utl::Vec3d> copy = utl::make_vec3d_view(count);
    std::memcpy(copy.data, absolute, static_cast<size_t>(count) * sizeof(utl::Vec3d));
    absolute_ = std::move(copy);
  } else if (relative) {
    absolute_ = {};
  }
  origin_ = origin;
  return true;
}

void Mesh_buffer_impl::drop_normals() {
  normals_ = {};
  flags_ &= ~k_mesh_normal;
}

void Mesh_buffer_impl::drop_colors() {
  colors_ = {};
  flags_ &= ~k_mesh_color;
}

void Mesh_buffer_impl::drop_feature_ids() {
  feature_ids_ = {};
  flags_ &= ~k_mesh_feature_id;
}

void Mesh_buffer_impl::apply_uv_regions() {
  const int64_t corners = uv0_.count();
  const int64_t regions = uv_regions_.count();
  if (corners != 0 && regions != 0) {
    // Region bounds are 16-bit fixed point, with 65535 meaning 1, and each uv is mapped linearly
    // into its region. Example: u_min 13107 and u_max 26214 span 0.2 to 0.4, so u = 0.5 becomes
    // 0.3.
    constexpr float k = 1.0f / 65535.0f;
    // Starts from the old values: a value reached by no corner with a region stays as it was.
    utl::Buffer_view<utl::Vec2f> baked = utl::make_vec2f_view(uv0_.values.size);
    std::memcpy(baked.data, uv0_.values.data, static_cast<size_t>(uv0_.values.size) * sizeof(utl::Vec2f));
    // Only corners that have both a uv and a region are baked. When an index shares one value
    // among several corners, each computes from the old value and the last one's region wins.
    for (int64_t i = 0; i < std::min(corners, regions); ++i) {
      const int64_t e = uv0_.index.size != 0 ? uv0_.index.data[i] : i;
      const utl::Vec2f& old = uv0_.values.data[e];
      const utl::Uv_region& r = uv_regions_.corner(i);
      baked.data[e].x = (r.u_max * k - r.u_min * k) * old.x + r.u_min * k;
      baked.data[e].y = (r.v_max * k - r.v_min * k) * old.y + r.v_min * k;
    }
    uv0_.values = std::move(baked);
  }
  // Regions are removed even when nothing was baked.
  uv_regions_ = {};
  flags_ &= ~k_mesh_uv_region;
}

int64_t Mesh_buffer_impl::fix_invalid_uvs(float limit) {
  // Works on values, not corners, so a shared value is counted once. Each component counts on its
  // own, so one uv can add 2.
  make_writable(uv0_.values);
  int64_t replaced = 0;
  for (int64_t i = 0; i < uv0_.values.size; ++i) {
    for (float* c : {&uv0_.values.data[i].x, &uv0_.values.data[i].y}) {
      if (!std::isfinite(*c) || std::fabs(*c) > limit) {
        *c = 1.0f;
        ++replaced;
      }
    }
  }
  return replaced;
}

// A point set may hold only absolute positions, so the larger of the two counts is answered.
int64_t Mesh_buffer_impl::get_vertex_count() const { return std::max(positions_.count(), absolute_.size); }

int32_t Mesh_buffer_impl::get_uv_range_flags() const {
  // The result is cached after the first computation. With no uvs the stored value stays 4, which
  // is the flag for no uv0.
  if (uv0_.empty() || uv_range_ != k_uv_range_not_computed) return uv_range_;
  int32_t flags = 0;
  // Stops early once both bits are set.
  for (int64_t i = 0, n = uv0_.count(); i < n && flags != 3; ++i) {
    const utl::Vec2f& uv = uv0_.corner(i);
    if (uv.x > 1.0f || uv.x < 0.0f) flags |= 1;
    if (uv.y > 1.0f || uv.y < 0.0f) flags |= 2;
  }
  uv_range_ = flags;
  return uv_range_;
}

const Mesh_attribute<utl::Vec3f>& Mesh_buffer_impl::get_positions() const {
  // Point set: relative positions are derived once from the absolute store and the current origin;
  // later calls return them unchanged.
  if (absolute_.size != 0 && positions_.empty()) {
    positions_.values = utl::make_vec3f_view(absolute_.size);
    for (int64_t i = 0; i < absolute_.size; ++i) positions_.values.data[i] = to_relative(absolute_.data[i], origin_);
  }
  return positions_;
}

bool Mesh_buffer_impl::set_normals(const Mesh_attribute<utl::Vec3f>& p, bool reverse_winding) {
  const int64_t n = p.count();
  // A count that is not whole triangles (a point set) has no faces to take normals from.
  if (n != get_vertex_count() || n % 3 != 0) return false;
  utl::Buffer_view<utl::Vec3f> normals = utl::make_vec3f_view(n);
  for (int64_t t = 0; t < n; t += 3) {
    // Edges are taken in corner order, and reversing the winding flips the cross product's sign. A
    // degenerate triangle gets a zero normal instead of a division by zero.
    const utl::Vec3f e1 = p.corner(t + 1) - p.corner(t);
    const utl::Vec3f e2 = p.corner(t + 2) - p.corner(t + 1);
    utl::Vec3f normal = reverse_winding ? e2.cross(e1) : e1.cross(e2);
    const float length = normal.length();
    normal = length == 0.0f ? utl::Vec3f{} : utl::Vec3f{normal.x / length, normal.y / length, normal.z / length};
    normals.data[t] = normals.data[t + 1] = normals.data[t + 2] = normal;
  }
  // The result is one normal per corner with no index, replacing any indexed normals.
  normals_.values = std::move(normals);
  normals_.index = {};
  return true;
}

bool Mesh_buffer_impl::visit_normals(const std::function<bool(utl::Vec3f*, int64_t)>& fn) {
  // fn receives the values, not the corners, and they are made writable before it runs.
  make_writable(normals_.values);
  return fn(normals_.values.data, normals_.values.size);
}

const utl::Buffer_view<utl::Vec3d>& Mesh_buffer_impl::get_anchor_positions_absolute() const {
  // Uses the anchor positions and the current origin, and shares the build-once rule of the
  // position cache.
  make_absolute_positions(anchor_positions_, origin_, anchor_absolute_);
  return anchor_absolute_;
}

const utl::Buffer_view<utl::Vec3d>& Mesh_buffer_impl::get_positions_absolute() const {
  make_absolute_positions(positions_, origin_, absolute_);
  return absolute_;
}

std::shared_ptr<Mesh_buffer_impl> make_mesh_from_data(const Mesh_data& data) {
  auto mesh = std::make_shared<Mesh_buffer_impl>();
  if (!mesh->set_data(data)) return nullptr;
  return mesh;
}

}  // namespace quarn::i3s
