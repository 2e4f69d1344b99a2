#pragma once
// The mesh that replaces a mesh cut by the split method: its kept source triangles, its
// relabelled source triangles and the new triangles of the cuts, every vertex attribute carried
// over. Source values are reused and compacted (only values that some output corner uses are
// written); values of new vertices are interpolated from their source triangle's corners with
// the vertex's barycentric weights; in z mode, vertices under a labelled area take the label's
// height, once per source position and label.
//
// Output triangle order, shared by every attribute: source triangles in order; a triangle
// labelled k_label_remove is left out, one labelled k_label_keep or i >= 0 gives its own three
// corners, one labelled -2 - n (n >= 1) gives its n new triangles in turn.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "clip/clip_region.h"
#include "clip/new_vertex.h"
#include "resources/mesh_abstract.h"

namespace quarn::msh {

// How each source triangle of a mesh comes out of the split method.
struct Triangle_labels {
  int32_t kept_count = 0;         // whole, label k_label_keep
  int32_t removed_count = 0;      // label k_label_remove
  int32_t new_triangle_count = 0; // triangles made by the cuts
  int32_t relabelled_count = 0;   // whole, label i >= 0
  bool feature_mode = false;
  std::vector<New_vertex> new_vertices;    // the k-th has the id 3 x (triangle count) + k
  std::vector<int32_t> new_corners;        // three vertex ids per new triangle
  std::vector<int32_t> new_triangle_labels;  // feature mode: one per new triangle
  std::vector<int32_t> labels;             // one per source triangle
};

// Marks the values of one source attribute that the output uses, then numbers them in source
// order. Reused from one attribute to the next.
struct Index_map {
  std::vector<int32_t> map;  // per source value: 1 when used (while marking), then its output index or -1
  int32_t used = -1;         // number of used values; -1 until numbered

  void reset(int64_t value_count);
  void mark(uint32_t value) { map[value] = 1; }
  // Numbers the marked values in source order; answers how many there are.
  int32_t number();
};

// Per source position, the labels under which it must be written at a replaced height (z mode),
// each with its output index: a first record per position and a chain of further records.
struct Height_variant {
  int32_t label = -1;
  int32_t output = -1;
  int32_t next = -1;
};
struct Height_variant_table {
  std::vector<Height_variant> first;
  std::vector<Height_variant> overflow;

  void reset(int64_t position_count);
  // Adding a variant that exists changes nothing.
  void add(uint32_t position, int32_t label);
  // Gives every variant its output index from `next` up, positions in order and each position's
  // variants in chain order; answers the index after the last.
  int32_t number(int32_t next);
  // The output index of (position, label); -1 when there is no such variant.
  int32_t find(uint32_t position, int32_t label) const;
};

// Per new vertex, what an attribute's rebuild decided for it at its first reference. Reused.
struct Vertex_decisions {
  std::vector<int32_t> value;        // source value, source position, or number among the new values
  std::vector<uint8_t> kind;         // k_unseen, k_source_value, k_height_variant, k_new_value
  std::vector<int32_t> new_vertex;   // the new values' vertices, in order of first reference
  std::vector<int32_t> new_triangle; // and their source triangles
  static constexpr uint8_t k_unseen = 0, k_source_value = 1, k_height_variant = 2, k_new_value = 3;
  void reset(size_t new_vertex_count);
};

// Reusable state of the rebuild.
struct Rebuild_scratch {
  Index_map index_map;
  Height_variant_table height_variants;
  Vertex_decisions decisions;
};

// The interpolated value of a colour (RGBA8, red in the lowest byte) at a new vertex: per byte,
// w0 c0 + w1 c1 + (1 - w0 - w1) c2 in double, rounded half away from zero (127.5 gives 128).
uint32_t interpolate_rgba8(uint32_t c0, uint32_t c1, uint32_t c2, const New_vertex& v);

// A new vertex's position: x and y interpolated; z interpolated too, or, for a vertex with a
// height label, that label's height less the origin's z.
utl::Vec3f interpolate_position(const utl::Vec3f& c0, const utl::Vec3f& c1, const utl::Vec3f& c2,
                                const New_vertex& v, std::span<const double> label_heights, double origin_z);

// One attribute carried through the cuts. A source with exactly one value keeps sharing it (every
// index entry 0). New vertices reuse a source value when they sit on a corner (z mode) or when
// their triangle's three corners share one value; otherwise they get a new value: barycentric
// for normals, positions and uvs, interpolate_rgba8 for colours, corner 0's value for uv regions
// and feature ids. The source must have a value (or index entry) for every source corner.
i3s::Mesh_attribute<utl::Vec3f> interpolate_clipped_attribute(const i3s::Mesh_attribute<utl::Vec3f>& source,
                                                              const Triangle_labels& labels, Rebuild_scratch& s);
i3s::Mesh_attribute<utl::Vec2f> interpolate_clipped_attribute(const i3s::Mesh_attribute<utl::Vec2f>& source,
                                                              const Triangle_labels& labels, Rebuild_scratch& s);
i3s::Mesh_attribute<uint32_t> interpolate_clipped_attribute(const i3s::Mesh_attribute<uint32_t>& source,
                                                            const Triangle_labels& labels, Rebuild_scratch& s);
i3s::Mesh_attribute<utl::Uv_region> interpolate_clipped_attribute(const i3s::Mesh_attribute<utl::Uv_region>& source,
                                                                  const Triangle_labels& labels, Rebuild_scratch& s);
i3s::Mesh_attribute<uint64_t> interpolate_clipped_attribute(const i3s::Mesh_attribute<uint64_t>& source,
                                                            const Triangle_labels& labels, Rebuild_scratch& s);

// Z mode positions: a source position is written once as it is for the unlabelled triangles that
// use it and once more per label i >= 0 under which it lies, at label_heights[i] - origin_z.
i3s::Mesh_attribute<utl::Vec3f> rebuild_clipped_positions(const i3s::Mesh_attribute<utl::Vec3f>& positions,
                                                          const Triangle_labels& labels,
                                                          std::span<const double> label_heights, double origin_z,
                                                          Rebuild_scratch& s);

// Feature mode: the feature id of each output triangle from its label: label i >= 0 the low 32
// bits of label_feature_ids[i], k_label_keep the low 32 bits of outside_feature_id. One value per
// id used.
i3s::Mesh_attribute<uint64_t> labels_to_feature_ids(const Triangle_labels& labels,
                                                    std::span<const uint64_t> label_feature_ids,
                                                    uint64_t outside_feature_id, Index_map& map);

// Reorders the triangles of `data` so that each feature's triangles lie together (by the feature
// index of their first corner, ties in their earlier order), when its feature ids have an index
// that is not already in order. Every indexed attribute's index is rewritten; values stay.
void sort_triangles_by_feature(i3s::Mesh_data& data);

// The split method's new mesh of `mesh` (its origin, positions with triangle_count whole
// triangles): every attribute the source carries (anchor points excepted), feature ids made from
// the labels in feature mode. An attribute with fewer corners than the positions, or with an
// index entry past its values, is left out. Null when no triangle remains.
std::shared_ptr<i3s::Mesh_abstract> rebuild_split_mesh(const i3s::Mesh_abstract& mesh, int32_t triangle_count,
                                                       const Triangle_labels& labels,
                                                       const i3s::XY_clip_geometry& geometry, Rebuild_scratch& s);

// True when `a` has a value for each of `corners` corners and its index stays within its values.
template <class T>
bool carries_corners(const i3s::Mesh_attribute<T>& a, int64_t corners) {
  if (a.count() < corners) return false;
  for (int64_t i = 0; i < a.index.size; ++i)
    if (a.index.data[i] >= uint64_t(a.values.size)) return false;
  return true;
}

}  // namespace quarn::msh
