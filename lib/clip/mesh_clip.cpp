/*
 * Clips a mesh against a region's published XY geometry and, when the outcome differs from the
 * input, replaces the caller's mesh, answering the region id with an outcome code.
 * Mesh_clip_context::clip_mesh screens out disabled regions, absent geometry, null or oversized
 * meshes, sends point meshes and the whole-feature method to their own paths, and for the split
 * method runs prepare_mesh_clip, then label_triangles, then the rebuild. prepare_mesh_clip keeps
 * the triangles whose bounds may reach the region and their world X range. label_triangles then
 * finds, for each candidate, the area beneath it and the edges crossing it, and cuts crossed
 * candidates with the context's clipper.
 */
#include "clip/mesh_clip.h"

#include <algorithm>

#include "clip/detail/region_bounds.h"

namespace quarn::msh {

using i3s::Clip_state;
using i3s::k_label_keep;
using i3s::k_label_remove;
using i3s::Mesh_attribute;
using utl::Vec3f;

namespace {

// New vertex ids follow the 3 x (triangle count) source corners in 32 bits: a mesh with more
// corners than this is left as it is rather than risk running out of ids.
constexpr int64_t k_max_corners = int64_t{1} << 28;

// Each whole triangle lands in exactly one count; cut triangles land in none, so a mesh with any
// cut piece never matches the removed or kept totals in clip_mesh.
void count_whole(Triangle_labels& l, int32_t label) {
  if (label == k_label_remove)
    ++l.removed_count;
  else if (label == k_label_keep)
    ++l.kept_count;
  else
    ++l.relabelled_count;  // a label >= 0 changes the triangle's height or feature
}

}  // namespace

std::unique_ptr<Mesh_clip_context> make_mesh_clip_context() {
  auto context = std::make_unique<Mesh_clip_context>();
  // label_triangles dereferences the clipper without a check, so a context built any other way
  // needs one set before clipping.
  context->clipper = std::make_unique<XY_topo::details::XY_triangle_clipper_impl>();
  return context;
}

Clip_state Mesh_clip_context::clip_mesh(const i3s::XY_clip_region_impl& region, std::shared_ptr<i3s::Mesh_abstract>& mesh) {
  if (!region.is_enabled()) return {{}, i3s::k_clip_unchanged};
  // Holding the shared pointer keeps `g` valid for the rest of the call.
  const std::shared_ptr<const i3s::XY_clip_geometry> held = region.get_geometry();
  if (!held) return {{}, i3s::k_clip_no_region};
  const i3s::XY_clip_geometry& g = *held;
  const Clip_state unchanged{g.region_id, i3s::k_clip_unchanged}, removed{g.region_id, i3s::k_clip_removed};
  if (!mesh) return unchanged;
  const Mesh_attribute<Vec3f>& positions = mesh->get_positions();
  const int64_t corners = positions.count();
  // With at most 2^28 corners, new vertex ids start no higher than 268,435,456, far below the
  // 32-bit limit.
  if (corners > k_max_corners || !carries_corners(positions, corners)) return unchanged;

  // Points are placed one by one whatever the method: cutting them as triangles of three
  // consecutive points would make a triangle mesh of them.
  if (mesh->get_geometry_kind() == i3s::k_geometry_points) return clip_point_features(*this, g, mesh);

  if (g.method == i3s::k_clip_whole_features) {
    const int32_t r = classify_features(*this, g, *mesh);
    // The classify answer is passed on as the outcome code, so only the some-removed case reaches
    // the build.
    if (r != i3s::k_clip_new_mesh) return {g.region_id, r};
    std::shared_ptr<i3s::Mesh_abstract> out = build_feature_filtered_mesh(*this, *mesh);
    if (!out) return removed;
    mesh = std::move(out);
    return {g.region_id, i3s::k_clip_new_mesh};
  }
  // Other methods are refused when a geometry is published; none reaches the rebuild.
  if (g.method != i3s::k_clip_split || g.edges.empty()) return unchanged;

  const Mesh_clip_setup setup = prepare_mesh_clip(g, *mesh);
  // Without candidates every triangle lies outside all polygons, so the whole mesh follows the
  // outside label.
  if (setup.candidates.empty()) return g.outside_label == k_label_remove ? removed : unchanged;
  const Triangle_labels labels = label_triangles(*this, g, setup);
  // Example: 10 triangles, 4 outside with a remove outside label and 6 candidates all removed make
  // 10 removed, so no rebuild runs.
  if (labels.removed_count == setup.triangle_count) return removed;
  // Kept counts only k_label_keep: a relabelled triangle always goes through the rebuild.
  if (labels.kept_count == setup.triangle_count) return unchanged;
  std::shared_ptr<i3s::Mesh_abstract> out = rebuild_split_mesh(*mesh, setup.triangle_count, labels, g, rebuild);
  if (!out) return removed;
  mesh = std::move(out);
  return {g.region_id, i3s::k_clip_new_mesh};
}

Mesh_clip_setup prepare_mesh_clip(const i3s::XY_clip_geometry& g, const i3s::Mesh_abstract& mesh) {
  Mesh_clip_setup s;
  s.origin = mesh.get_origin();
  s.positions = mesh.get_positions();
  s.attribute_flags = mesh.get_attribute_flags();
  s.triangle_count = static_cast<int32_t>(s.positions.count() / 3);
  const detail::Region_bounds bounds(g, s.origin);
  const Mesh_attribute<Vec3f>& p = s.positions;
  // The range starts inverted so the first candidate sets both ends.
  double x_min = DBL_MAX, x_max = -DBL_MAX;
  for (int64_t t = 0; t < s.triangle_count; ++t) {
    const Vec3f &a = p.corner(3 * t), &b = p.corner(3 * t + 1), &c = p.corner(3 * t + 2);
    if (!bounds.may_reach(a, b, c)) continue;
    // Positions are relative to the origin; candidates are built in world XY to compare with the
    // polygon edges.
    make_xy_triangle(s.candidates.emplace_back(), {utl::Vec2d{s.origin.x + a.x, s.origin.y + a.y},
                                                   utl::Vec2d{s.origin.x + b.x, s.origin.y + b.y},
                                                   utl::Vec2d{s.origin.x + c.x, s.origin.y + c.y}});
    s.candidate_triangles.push_back(static_cast<int32_t>(t));
    x_min = std::min({x_min, double(a.x), double(b.x), double(c.x)});
    x_max = std::max({x_max, double(a.x), double(b.x), double(c.x)});
  }
  // The range is gathered in local coordinates and shifted to world once.
  s.x_min = x_min + s.origin.x;
  s.x_max = x_max + s.origin.x;
  return s;
}

Triangle_labels label_triangles(Mesh_clip_context& context, const i3s::XY_clip_geometry& g,
                                const Mesh_clip_setup& s) {
  Triangle_labels l;
  l.feature_mode = !g.label_feature_ids.empty();
  l.labels.assign(static_cast<size_t>(s.triangle_count), g.outside_label);
  // Triangles that are not candidates lie outside every polygon.
  const auto outside = static_cast<int32_t>(s.triangle_count - static_cast<int64_t>(s.candidates.size()));
  (g.outside_label == k_label_remove ? l.removed_count : l.kept_count) = outside;
  // On this early return the candidates keep the outside label without being counted.
  if (s.candidates.empty() || g.method != i3s::k_clip_split) return l;

  std::vector<int32_t> below;
  std::vector<std::vector<int32_t>> crossing;
  // below[j] is the index of the edge beneath candidate j, negative when none; crossing[j] lists
  // the edges crossing it.
  make_topology_context(context.topology, g.edges, s.candidates, s.x_min, s.x_max);
  assemble_clip_output(context.topology, below, crossing);
  destroy_topology_context(context.topology);

  XY_topo::details::XY_triangle_clipper_impl& clipper = *context.clipper;
  clipper.set_region(g.edges, g.edge_labels, g.label_heights, s.origin.z);
  // New vertex ids follow every source corner id: with 1000 triangles, source ids are 0 to 2999
  // and the first new vertex is 3000.
  const int32_t base = 3 * s.triangle_count;
  for (size_t j = 0; j < s.candidates.size(); ++j) {
    const int32_t t = s.candidate_triangles[j];
    const int32_t area = below[j] < 0 ? g.outside_label : g.edge_labels[static_cast<size_t>(below[j])].left_label;
    int32_t& label = l.labels[static_cast<size_t>(t)];
    if (crossing[j].empty()) {
      label = area;
      count_whole(l, area);
      continue;
    }
    const std::array<int32_t, 3> ids{3 * t, 3 * t + 1, 3 * t + 2};
    const int32_t next = base + static_cast<int32_t>(l.new_vertices.size());
    if (l.feature_mode) {
      label = clipper.clip_triangle(s.candidates[j], ids, crossing[j], next, area, l.new_vertices, l.new_corners,
                                    l.new_triangle_labels);
      // The clipper answers -2 - n for n pieces, so -5 means 3 new triangles; any other answer is
      // counted as a whole triangle's label.
      if (label <= -3)
        l.new_triangle_count += -label - 2;
      else
        count_whole(l, label);
      continue;
    }
    const std::array<float, 3> z{s.positions.corner(ids[0]).z, s.positions.corner(ids[1]).z,
                                 s.positions.corner(ids[2]).z};
    const int32_t pieces =
        clipper.clip_triangle_z(s.candidates[j], ids, z, crossing[j], next, area, l.new_vertices, l.new_corners);
    if (pieces > 0) {
      // Stored in the same -2 - n form as the feature mode.
      label = -2 - pieces;
      l.new_triangle_count += pieces;
    } else if (pieces == XY_topo::details::XY_triangle_clipper_impl::k_not_cut) {
      label = area;  // left whole: the label of the area it lies in, as if uncrossed
      count_whole(l, area);
    } else {
      label = k_label_remove;  // nothing remains (also when cut into no piece)
      ++l.removed_count;
    }
  }
  return l;
}

}  // namespace quarn::msh

namespace quarn::i3s {

Clip_state XY_clip_region_impl::clip_mesh(std::shared_ptr<Mesh_abstract>& mesh) const {
  // A fresh context per call lets this const method share no clipping state between calls.
  const std::unique_ptr<msh::Mesh_clip_context> context = msh::make_mesh_clip_context();
  return context->clip_mesh(*this, mesh);
}

}  // namespace quarn::i3s
