/*
 * Removes whole features from a triangle mesh, or single points from a point mesh, according to
 * the clip region's geometry, with no triangle ever cut. classify_features fills the context's
 * Feature_mask: it drops features missing from the kept list, drops features with a triangle
 * beyond the region's bounds when the outside is removed, and runs the topology sweep over the
 * remaining candidate triangles to drop features that cross an edge or lie in a removed area.
 * build_feature_filtered_mesh must then run on the same context and mesh, because it reads that
 * mask to copy only the kept triangles' attributes. clip_point_features treats each point as a
 * feature and places the points with the point locator instead of the sweep.
 */
#include "clip/feature_clip.h"

#include <algorithm>
#include <cstring>

#include "clip/detail/region_bounds.h"
#include "clip/mesh_clip.h"
#include "resources/mesh_buffer_impl.h"

namespace quarn::msh {

using i3s::k_label_remove;
using i3s::Mesh_attribute;
using utl::Vec3f;

// ---- Feature mask -----------------------------------------------------------------------------

void Feature_mask::reset(int64_t corner_count, const Mesh_attribute<uint64_t>& feature_ids) {
  // Corners map to features through feature_ids only when the index covers every corner and names
  // existing values; otherwise the mask has a single feature and no corner map.
  corner_count_ = corner_count;
  corner_feature_ = nullptr;
  feature_count_ = 1;
  // An index entry past the values (which decoders never write) names no feature: such an index
  // is not used.
  if (feature_ids.index.size != 0 && feature_ids.index.size >= corner_count &&
      std::all_of(feature_ids.index.data, feature_ids.index.data + corner_count,
                  [&](uint32_t f) { return f < uint64_t(feature_ids.values.size); })) {
    corner_feature_ = feature_ids.index.data;
    feature_count_ = feature_ids.values.size;
  }
  // One bit per feature, rounded up to whole words: 65 features need 2 words.
  bits_.assign(static_cast<size_t>((feature_count_ + 63) / 64), 0);
  removed_count_ = 0;
  // -1 means kept_corner_count has not been counted since the last change.
  kept_corners_ = -1;
}

// Each point is its own feature, so no corner map is kept and the corner count is 0.
void Feature_mask::reset_points(int64_t count) {
  corner_feature_ = nullptr;
  corner_count_ = 0;
  feature_count_ = count;
  bits_.assign(static_cast<size_t>((count + 63) / 64), 0);
  removed_count_ = 0;
  kept_corners_ = -1;
}

void Feature_mask::remove(uint32_t feature) {
  uint64_t& word = bits_[feature >> 6];
  const uint64_t bit = uint64_t{1} << (feature & 63);
  // A feature removed twice is counted once, so removed_count_ can be compared with feature_count_
  // to tell that everything is removed.
  if (word & bit) return;
  word |= bit;
  ++removed_count_;
  kept_corners_ = -1;
}

// Counted lazily and cached until the next remove: 4 kept triangles out of 10 give 12 corners.
int64_t Feature_mask::kept_corner_count() {
  if (kept_corners_ < 0) {
    int64_t kept = 0;
    for (int64_t t = 0; t < triangle_count(); ++t) kept += triangle_kept(t);
    kept_corners_ = 3 * kept;
  }
  return kept_corners_;
}

// The index entries of kept triangles are copied in order, and the values table is left alone, so
// each entry still names the same id.
utl::Buffer_view<uint32_t> Feature_mask::filter_feature_index(const Mesh_attribute<uint64_t>& feature_ids) {
  utl::Buffer_view<uint32_t> out = utl::make_u32_view(kept_corner_count());
  uint32_t* at = out.data;
  for (int64_t t = 0; t < triangle_count(); ++t)
    if (triangle_kept(t)) at = std::copy_n(feature_ids.index.data + 3 * t, 3, at);
  return out;
}

// Marks every value that a kept triangle's corner points at and returns the map's count of marked
// values.
int32_t Feature_mask::mark_used_values(Index_map& map, const utl::Buffer_view<uint32_t>& index, int64_t value_count) {
  map.reset(value_count);
  for (int64_t t = 0; t < triangle_count(); ++t)
    if (triangle_kept(t))
      for (int64_t c = 3 * t; c < 3 * t + 3; ++c) map.mark(index.data[c]);
  return map.number();
}

// An attribute without an index holds one value per corner, so three values are copied for each
// kept triangle. An indexed attribute keeps only the values that kept corners use and renumbers
// its index to match.
template <class T>
Mesh_attribute<T> copy_kept_attribute(Feature_mask& mask, const Mesh_attribute<T>& a, Index_map& map) {
  Mesh_attribute<T> out;
  const int64_t corners = mask.kept_corner_count();
  // No kept corners gives an empty attribute.
  if (corners <= 0) return out;
  if (a.index.size == 0) {
    out.values = utl::make_view<T>(corners);
    T* at = out.values.data;
    for (int64_t t = 0; t < mask.triangle_count(); ++t)
      if (mask.triangle_kept(t)) at = std::copy_n(a.values.data + 3 * t, 3, at);
    return out;
  }
  const int32_t used = mask.mark_used_values(map, a.index, a.values.size);
  if (used == 0) return out;
  out.values = utl::make_view<T>(used);
  // map.map[v] is the new position of value v, or negative when no kept corner uses it.
  for (size_t v = 0; v < map.map.size(); ++v)
    if (map.map[v] >= 0) out.values.data[map.map[v]] = a.values.data[v];
  out.index = utl::make_u32_view(corners);
  uint32_t* at = out.index.data;
  for (int64_t t = 0; t < mask.triangle_count(); ++t)
    if (mask.triangle_kept(t))
      for (int64_t c = 3 * t; c < 3 * t + 3; ++c) *at++ = static_cast<uint32_t>(map.map[a.index.data[c]]);
  return out;
}

template Mesh_attribute<Vec3f> copy_kept_attribute(Feature_mask&, const Mesh_attribute<Vec3f>&, Index_map&);
template Mesh_attribute<utl::Vec2f> copy_kept_attribute(Feature_mask&, const Mesh_attribute<utl::Vec2f>&, Index_map&);
template Mesh_attribute<uint32_t> copy_kept_attribute(Feature_mask&, const Mesh_attribute<uint32_t>&, Index_map&);
template Mesh_attribute<utl::Uv_region> copy_kept_attribute(Feature_mask&, const Mesh_attribute<utl::Uv_region>&,
                                                            Index_map&);

// ---- Whole-feature method ---------------------------------------------------------------------

void remove_unlisted_features(const Mesh_attribute<uint64_t>& feature_ids, const std::vector<uint64_t>& kept_ids,
                              Feature_mask& mask) {
  // binary_search depends on kept_ids being ascending, which set_geometry checks before
  // publishing. A feature with no id value is always removed.
  for (int64_t f = 0; f < mask.feature_count(); ++f) {
    const bool listed =
        f < feature_ids.values.size && std::binary_search(kept_ids.begin(), kept_ids.end(), feature_ids.values.data[f]);
    if (!listed) mask.remove(static_cast<uint32_t>(f));
  }
}

// Builds the candidate triangles for the sweep, with XY in layer coordinates. When the outside is
// removed, each triangle that cannot reach the region first removes its feature, so every triangle
// still kept becomes a candidate. When the outside is kept, triangles that cannot reach the region
// are skipped, because they stay whatever happens.
Mesh_clip_setup prepare_feature_clip(const i3s::XY_clip_geometry& g, Feature_mask& mask, const i3s::Mesh_abstract& mesh) {
  Mesh_clip_setup s;
  s.origin = mesh.get_origin();
  s.positions = mesh.get_positions();
  s.attribute_flags = mesh.get_attribute_flags();
  s.triangle_count = static_cast<int32_t>(mask.triangle_count());
  const detail::Region_bounds bounds(g, s.origin);
  const Mesh_attribute<Vec3f>& p = s.positions;
  const auto reaches = [&](int64_t t) { return bounds.may_reach(p.corner(3 * t), p.corner(3 * t + 1), p.corner(3 * t + 2)); };
  const bool outside_removed = g.outside_label == k_label_remove;
  if (outside_removed) {
    // A feature that reaches outside the region's bounds has a triangle in the removed outside.
    for (int64_t t = 0; t < s.triangle_count; ++t)
      if (mask.triangle_kept(t) && !reaches(t)) mask.remove(mask.feature_of_triangle(t));
  }
  // The x range is gathered relative to the origin and shifted by the origin at the end, giving
  // the sweep its extent.
  double x_min = DBL_MAX, x_max = -DBL_MAX;
  for (int64_t t = 0; t < s.triangle_count; ++t) {
    if (!mask.triangle_kept(t) || (!outside_removed && !reaches(t))) continue;
    std::array<utl::Vec2d, 3> xy;
    for (int k = 0; k < 3; ++k) {
      const Vec3f& c = p.corner(3 * t + k);
      xy[k] = {s.origin.x + c.x, s.origin.y + c.y};
      x_min = std::min(x_min, double(c.x));
      x_max = std::max(x_max, double(c.x));
    }
    make_xy_triangle(s.candidates.emplace_back(), xy);
    // This holds the candidate's feature, not its triangle index.
    s.candidate_triangles.push_back(static_cast<int32_t>(mask.feature_of_triangle(t)));
  }
  s.x_min = x_min + s.origin.x;
  s.x_max = x_max + s.origin.x;
  return s;
}

// For each candidate, the sweep gives the edge below it (negative when there is none) and the
// edges crossing it. The area's label is then the left (above) label of that edge, or the outside
// label. One crossing or removed triangle removes its whole feature.
void label_features(Mesh_clip_context& context, const i3s::XY_clip_geometry& g, const Mesh_clip_setup& s) {
  std::vector<int32_t> below;
  std::vector<std::vector<int32_t>> crossing;
  make_topology_context(context.topology, g.edges, s.candidates, s.x_min, s.x_max);
  assemble_clip_output(context.topology, below, crossing);
  destroy_topology_context(context.topology);
  Feature_mask& mask = context.feature_mask;
  for (size_t j = 0; j < s.candidates.size(); ++j) {
    const auto f = static_cast<uint32_t>(s.candidate_triangles[j]);
    if (mask.is_removed(f)) continue;
    const int32_t area = below[j] < 0 ? g.outside_label : g.edge_labels[static_cast<size_t>(below[j])].left_label;
    if (!crossing[j].empty() || area == k_label_remove) mask.remove(f);
  }
}

// Returns 0 when every feature is removed, 1 when none is, and 2 when only some are.
int32_t classify_features(Mesh_clip_context& context, const i3s::XY_clip_geometry& g, const i3s::Mesh_abstract& mesh) {
  Feature_mask& mask = context.feature_mask;
  const Mesh_attribute<uint64_t>& ids = mesh.get_feature_ids();
  mask.reset(mesh.get_positions().count(), ids);
  const auto outcome = [&mask] {
    return mask.removed_count() == 0 ? 1 : mask.removed_count() == mask.feature_count() ? 0 : 2;
  };
  if (!g.kept_feature_ids.empty()) {
    remove_unlisted_features(ids, g.kept_feature_ids, mask);
    // The removed_count() != 0 test stops a mesh with no features from counting as wholly removed.
    if (mask.removed_count() != 0 && mask.removed_count() == mask.feature_count()) return 0;
  }
  if (!g.edges.empty()) {
    const Mesh_clip_setup s = prepare_feature_clip(g, mask, mesh);
    // With the outside removed, an empty candidate list means every triangle's feature was already
    // removed.
    if (s.candidates.empty() && g.outside_label == k_label_remove) return 0;
    if (!s.candidates.empty()) label_features(context, g, s);
  }
  return outcome();
}

// Returns null when no position survives or the mesh buffer rejects the data.
std::shared_ptr<i3s::Mesh_abstract> build_feature_filtered_mesh(Mesh_clip_context& context,
                                                                const i3s::Mesh_abstract& mesh) {
  Feature_mask& mask = context.feature_mask;
  Index_map& map = context.rebuild.index_map;
  const int64_t corners = mask.corner_count();
  const int32_t flags = mesh.get_attribute_flags();
  i3s::Mesh_data data;
  data.origin = mesh.get_origin();
  data.positions = copy_kept_attribute(mask, mesh.get_positions(), map);
  if (data.positions.count() == 0) return nullptr;
  const auto copy = [&](int32_t bit, const auto& source, auto& target) {
    // An attribute is copied only when its flag is set and carries_corners accepts it for the
    // corner count.
    if ((flags & bit) != 0 && carries_corners(source, corners)) target = copy_kept_attribute(mask, source, map);
  };
  copy(i3s::k_mesh_normal, mesh.get_normals(), data.normals);
  copy(i3s::k_mesh_uv0, mesh.get_uvs(), data.uv0);
  copy(i3s::k_mesh_color, mesh.get_colors(), data.colors);
  copy(i3s::k_mesh_uv_region, mesh.get_uv_regions(), data.uv_regions);
  const Mesh_attribute<uint64_t>& ids = mesh.get_feature_ids();
  // Same coverage test as Feature_mask::reset. The full values table is shared, and only the index
  // is filtered.
  if (ids.index.size >= corners && ids.index.size != 0) {
    data.feature_ids.values = ids.values;
    data.feature_ids.index = mask.filter_feature_index(ids);
  }
  const Mesh_attribute<uint32_t>& anchor_features = mesh.get_anchor_fid_indices();
  const Mesh_attribute<Vec3f>& anchor_positions = mesh.get_anchor_positions();
  // An anchor is dropped only when its feature is removed, and an anchor naming a feature beyond
  // the mask stays. Only the shorter of the two anchor arrays' lengths is read.
  if (anchor_features.values.size != 0) {
    const int64_t n = std::min(anchor_features.values.size, anchor_positions.values.size);
    std::vector<int64_t> kept;
    for (int64_t i = 0; i < n; ++i) {
      const uint32_t f = anchor_features.values.data[i];
      if (f >= mask.feature_count() || !mask.is_removed(f)) kept.push_back(i);
    }
    data.anchor_fid_indices.values = utl::make_u32_view(static_cast<int64_t>(kept.size()));
    data.anchor_positions.values = utl::make_vec3f_view(static_cast<int64_t>(kept.size()));
    for (size_t j = 0; j < kept.size(); ++j) {
      data.anchor_fid_indices.values.data[j] = anchor_features.values.data[kept[j]];
      data.anchor_positions.values.data[j] = anchor_positions.values.data[kept[j]];
    }
  }
  auto out = std::make_shared<i3s::Mesh_buffer_impl>();
  if (!out->set_data(data)) return nullptr;
  return out;
}

// ---- Point meshes -----------------------------------------------------------------------------

namespace {

// Kept points' entries of `a` (one per point): through its index when it has one.
template <class T>
Mesh_attribute<T> select_points(const Mesh_attribute<T>& a, const std::vector<uint32_t>& kept) {
  // The values are shared and a new index lists the kept points: kept {0, 2} without an index
  // gives the index {0, 2}.
  Mesh_attribute<T> out;
  out.values = a.values;
  out.index = utl::make_u32_view(static_cast<int64_t>(kept.size()));
  for (size_t j = 0; j < kept.size(); ++j) out.index.data[j] = a.index.size != 0 ? a.index.data[kept[j]] : kept[j];
  return out;
}

}  // namespace

// Returns the region id with k_clip_unchanged, k_clip_removed or k_clip_new_mesh, and replaces
// `mesh` only in the last case.
i3s::Clip_state clip_point_features(Mesh_clip_context& context, const i3s::XY_clip_geometry& g,
                                    std::shared_ptr<i3s::Mesh_abstract>& mesh) {
  const Mesh_attribute<Vec3f>& p = mesh->get_positions();
  const utl::Vec3d origin = mesh->get_origin();
  const int64_t n = p.count();
  Feature_mask& mask = context.feature_mask;
  mask.reset_points(n);
  const bool outside_removed = g.outside_label == k_label_remove;

  // prepare_point_clip: points that cannot reach the polygons take the outside label.
  const detail::Region_bounds bounds(g, origin);
  std::vector<Located_point> candidates;
  for (int64_t i = 0; i < n; ++i) {
    const Vec3f& c = p.corner(i);
    // A point that cannot reach the polygons stays when the outside is kept and is removed when it
    // is not.
    if (bounds.may_reach(c))
      candidates.push_back({{origin.x + c.x, origin.y + c.y}, static_cast<int32_t>(i), 0});
    else if (outside_removed)
      mask.remove(static_cast<uint32_t>(i));
  }
  // An empty mesh is reported as unchanged, never as removed.
  if (candidates.empty()) return {g.region_id, outside_removed && n > 0 ? i3s::k_clip_removed : i3s::k_clip_unchanged};
  // Sorted by x, then y, then point index, so equal points always come in the same order.
  std::sort(candidates.begin(), candidates.end(), [](const Located_point& a, const Located_point& b) {
    return a.point.x != b.point.x ? a.point.x < b.point.x : a.point.y != b.point.y ? a.point.y < b.point.y : a.id < b.id;
  });

  // label_points.
  std::vector<int32_t> answers;
  locate_points(context.point_locator, g.edges, g.point_index, candidates, answers);
  for (size_t j = 0; j < candidates.size(); ++j) {
    const int32_t a = answers[j];
    // k_no_edge means the point is outside every polygon. Any other negative answer removes the
    // point, and an edge answer takes that edge's left (above) label.
    const int32_t label = a == k_no_edge ? g.outside_label : a < 0 ? k_label_remove
                                                                   : g.edge_labels[static_cast<size_t>(a)].left_label;
    if (label == k_label_remove) mask.remove(static_cast<uint32_t>(candidates[j].id));
  }

  // Nothing or everything removed is reported without building a mesh.
  if (mask.removed_count() == 0) return {g.region_id, i3s::k_clip_unchanged};
  if (mask.removed_count() == n) return {g.region_id, i3s::k_clip_removed};
  std::vector<uint32_t> kept;
  for (int64_t i = 0; i < n; ++i)
    if (!mask.is_removed(static_cast<uint32_t>(i))) kept.push_back(static_cast<uint32_t>(i));
  i3s::Mesh_data data;
  data.origin = origin;
  data.positions = select_points(p, kept);
  // Ids go with their points only when there is one per point.
  const Mesh_attribute<uint64_t>& ids = mesh->get_feature_ids();
  // Ids go with their points only when there is exactly one id per point.
  if (carries_corners(ids, n) && ids.count() == n) data.feature_ids = select_points(ids, kept);
  std::shared_ptr<i3s::Mesh_buffer_impl> out = i3s::make_mesh_from_data(data);
  // If the new mesh cannot be built, the caller's mesh is left as it is and reported unchanged.
  if (!out) return {g.region_id, i3s::k_clip_unchanged};
  out->set_geometry_kind(i3s::k_geometry_points);
  mesh = std::move(out);
  return {g.region_id, i3s::k_clip_new_mesh};
}

}  // namespace quarn::msh
