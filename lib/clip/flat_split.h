#pragma once
// Cutting a triangle whose XY projection has no area (a wall piece): its span, the segment from
// its smallest to its largest corner, is cut where polygon edges cross it, each stretch takes
// the label that holds there, and kept stretches are re-triangulated as strips between the long
// side and the two short sides, with new vertices as barycentric weights of the source corners.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "clip/clip_region.h"
#include "clip/new_vertex.h"
#include "clip/predicates.h"

namespace quarn::msh {

// Where a polygon edge crosses the span, 0 at its start and 1 at its end, with the labels on the
// edge's two sides in the order in which the span meets them.
struct Span_crossing {
  double t = 0;
  int32_t label_before = 0;
  int32_t label_after = 0;
};

// The polygon edges and their labels (from the clip geometry) and a crossing list that every
// call reuses. Owned by one clipper, used by one thread.
struct Flat_split_region {
  std::span<const i3s::Clip_edge> edges;
  std::span<const i3s::Edge_label_pair> edge_labels;
  std::vector<Span_crossing> crossings;
};

// Unlabelled (z) mode: keeps the stretches labelled k_label_keep. `corner_ids` are the vertex ids
// of the triangle's input corners 0, 1, 2; `candidates` the indices of the polygon edges that
// may cross it; new vertices take ids from `next_vertex_id` up. Answers the number of triangles
// appended to `new_corners` (three ids each); when none: the start label if nothing crosses the
// span and it is k_label_keep or k_label_remove, else k_label_remove.
int32_t split_flat_triangle(Flat_split_region& region, const XY_triangle& triangle,
                            const std::array<int32_t, 3>& corner_ids, std::span<const int32_t> candidates,
                            int32_t next_vertex_id, int32_t start_label, std::vector<New_vertex>& new_vertices,
                            std::vector<int32_t>& new_corners);

// Labelled (feature) mode: keeps every stretch not labelled k_label_remove and appends one label
// per new triangle to `new_triangle_labels`. Answers -2 - n for n > 0 triangles appended, -2
// when crossings were found but nothing was kept, the start label when nothing crosses the span
// or it has no length.
int32_t split_flat_triangle_labelled(Flat_split_region& region, const XY_triangle& triangle,
                                     const std::array<int32_t, 3>& corner_ids, std::span<const int32_t> candidates,
                                     int32_t next_vertex_id, int32_t start_label,
                                     std::vector<New_vertex>& new_vertices, std::vector<int32_t>& new_corners,
                                     std::vector<int32_t>& new_triangle_labels);

}  // namespace quarn::msh
