#pragma once
// Clipping one decoded node mesh by the current geometry of a clip region, by its method:
// - split (k_clip_split): triangles are labelled by the polygon areas they lie in, triangles that
//   a polygon edge crosses are cut along it, and a new mesh is built from the kept, relabelled
//   and new triangles (mesh_rebuild.h);
// - whole features (k_clip_whole_features): features are removed whole, never cut
//   (feature_clip.h).
// A point mesh (geometry kind points) is clipped point by point under either method: a point
// goes when it lies in an area labelled k_label_remove or on a polygon edge.
//
// Triangles that miss the region's box or oriented box are settled by counting; only the others
// (the candidates) enter the sweep that finds the edges crossing them and the edge below them.
#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

#include "clip/clip_region.h"
#include "clip/feature_clip.h"
#include "clip/mesh_rebuild.h"
#include "clip/point_locator.h"
#include "clip/predicates.h"
#include "clip/topology_context.h"
#include "clip/triangle_clipper.h"
#include "resources/mesh_abstract.h"

namespace quarn::msh {

// The candidates of one mesh: its triangles that may reach a polygon, as absolute XY triangles.
struct Mesh_clip_setup {
  utl::Vec3d origin;
  i3s::Mesh_attribute<utl::Vec3f> positions;  // relative to the origin
  int32_t attribute_flags = 0;
  int32_t triangle_count = 0;                 // vertex count / 3: trailing corners take no part
  std::vector<XY_triangle> candidates;
  std::vector<int32_t> candidate_triangles;   // the source triangle (feature clip: the feature)
  double x_min = DBL_MAX, x_max = -DBL_MAX;   // absolute x range of the candidates
};

// The working state of one clip: made for one mesh, used by one thread, then dropped. Its parts
// keep their memory from one step to the next.
struct Mesh_clip_context {
  std::unique_ptr<XY_topo::details::XY_triangle_clipper_impl> clipper;
  Topology_context topology;
  Rebuild_scratch rebuild;
  Feature_mask feature_mask;
  Point_locator point_locator;

  // Clips `mesh` (not null) by the region's current geometry. Status k_clip_unchanged (also
  // when the region is disabled, or the mesh is too large for vertex ids of 32 bits or its
  // positions cannot be read corner by corner), k_clip_removed (nothing remains: the caller
  // replaces the mesh by an empty one), k_clip_new_mesh (`mesh` now holds the new mesh) or
  // k_clip_no_region (no geometry; zero id). The other results carry the geometry's id.
  i3s::Clip_state clip_mesh(const i3s::XY_clip_region_impl& region, std::shared_ptr<i3s::Mesh_abstract>& mesh);
};

std::unique_ptr<Mesh_clip_context> make_mesh_clip_context();

// The candidates of a triangle mesh (trailing corners ignored). A triangle with a corner that is
// not finite is never a candidate: it takes the outside label.
Mesh_clip_setup prepare_mesh_clip(const i3s::XY_clip_geometry& geometry, const i3s::Mesh_abstract& mesh);

// Labels every source triangle of a split-method clip: the outside label for those that are not
// candidates, the label of the area below for candidates no edge crosses, the clipper's answer
// for the others (new triangles and vertices appended). A whole triangle is counted as kept
// (k_label_keep), relabelled (a label >= 0) or removed.
Triangle_labels label_triangles(Mesh_clip_context& context, const i3s::XY_clip_geometry& geometry,
                                const Mesh_clip_setup& setup);

}  // namespace quarn::msh
