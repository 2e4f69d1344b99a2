#pragma once
// The whole-feature method: features of a triangle mesh are removed whole, never cut, when their
// id is missing from the region's list of kept features, when a polygon edge crosses one of their
// triangles or when one of their triangles lies in an area labelled k_label_remove; the surviving
// triangles (and anchor points) are copied into a new mesh. Also the clipping of point meshes,
// one feature per point, which both methods use.
#include <cstdint>
#include <memory>
#include <vector>

#include "clip/clip_region.h"
#include "clip/mesh_rebuild.h"
#include "resources/mesh_abstract.h"

namespace quarn::msh {

struct Mesh_clip_context;
struct Mesh_clip_setup;

// Which features of a mesh are removed, and the feature of each corner.
class Feature_mask {
 public:
  // A triangle mesh of `corner_count` corners: a corner's feature is its entry in the feature
  // ids' index, one feature per value; without an index (or with one too short for the corners)
  // every corner belongs to feature 0. Nothing removed.
  void reset(int64_t corner_count, const i3s::Mesh_attribute<uint64_t>& feature_ids);
  // `count` features without corners (one per point). Nothing removed.
  void reset_points(int64_t count);

  int64_t feature_count() const { return feature_count_; }
  int64_t removed_count() const { return removed_count_; }
  int64_t corner_count() const { return corner_count_; }
  int64_t triangle_count() const { return corner_count_ / 3; }
  bool is_removed(uint32_t feature) const { return (bits_[feature >> 6] >> (feature & 63)) & 1; }
  void remove(uint32_t feature);
  uint32_t feature_of_triangle(int64_t t) const { return corner_feature_ ? corner_feature_[3 * t] : 0; }
  bool triangle_kept(int64_t t) const { return !is_removed(feature_of_triangle(t)); }

  // Corners of the surviving triangles (trailing corners of no triangle are not counted).
  int64_t kept_corner_count();
  // The feature index entries of the surviving triangles, in order.
  utl::Buffer_view<uint32_t> filter_feature_index(const i3s::Mesh_attribute<uint64_t>& feature_ids);
  // Marks in `map` (reset to `value_count`) the values that the surviving triangles' corners
  // reach through `index`, and numbers them. Answers how many.
  int32_t mark_used_values(Index_map& map, const utl::Buffer_view<uint32_t>& index, int64_t value_count);

 private:
  const uint32_t* corner_feature_ = nullptr;  // the mesh's feature index; null: all feature 0
  int64_t corner_count_ = 0;
  int64_t feature_count_ = 0;
  int64_t removed_count_ = 0;
  int64_t kept_corners_ = -1;  // cache, -1 until computed
  std::vector<uint64_t> bits_;
};

// Whole-feature method on a triangle mesh: fills the context's mask and answers 0 when every
// feature is removed, 1 when none is, 2 when some are.
int32_t classify_features(Mesh_clip_context& context, const i3s::XY_clip_geometry& geometry,
                          const i3s::Mesh_abstract& mesh);

// Removes every feature whose id is not in `kept_ids` (ascending). A feature with no id (a mesh
// without feature-id values) is not listed, so it is removed.
void remove_unlisted_features(const i3s::Mesh_attribute<uint64_t>& feature_ids, const std::vector<uint64_t>& kept_ids,
                              Feature_mask& mask);

// The candidates of the whole-feature method (candidate_triangles hold their features). With the
// outside removed, a feature with a triangle that cannot reach the polygons is removed first and
// only triangles of the remaining features are candidates.
Mesh_clip_setup prepare_feature_clip(const i3s::XY_clip_geometry& geometry, Feature_mask& mask,
                                     const i3s::Mesh_abstract& mesh);

// Removes the feature of every candidate that a polygon edge crosses or that lies in an area
// labelled k_label_remove.
void label_features(Mesh_clip_context& context, const i3s::XY_clip_geometry& geometry, const Mesh_clip_setup& setup);

// The surviving triangles of the mask's mesh with every attribute, the feature ids' values shared
// and the anchor points of surviving features. Null when no triangle survives.
std::shared_ptr<i3s::Mesh_abstract> build_feature_filtered_mesh(Mesh_clip_context& context,
                                                                const i3s::Mesh_abstract& mesh);

// One attribute restricted to the surviving triangles: with an index, its used values compacted
// and the index remapped; without one, the surviving corners' values. Empty when none survives.
template <class T>
i3s::Mesh_attribute<T> copy_kept_attribute(Feature_mask& mask, const i3s::Mesh_attribute<T>& source, Index_map& map);

// Point meshes (one feature id per point): a point goes when it lies on a polygon edge or in an
// area labelled k_label_remove (the kept-feature list is not consulted). The new mesh keeps the
// kept points' positions and feature ids only, as a point mesh.
i3s::Clip_state clip_point_features(Mesh_clip_context& context, const i3s::XY_clip_geometry& geometry,
                                    std::shared_ptr<i3s::Mesh_abstract>& mesh);

}  // namespace quarn::msh
