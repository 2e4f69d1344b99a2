#pragma once
// For every candidate triangle of a mesh, which clip-region polygon edges cross it and which edge
// lies directly below it, found for all triangles at once by one left-to-right sweep over the
// triangles' corners and the edges' endpoints. Active edges are kept from bottom to top in a
// red-black tree, the strips between neighbouring edges as bands, and for each active triangle
// the bands its lower and upper boundaries run in; a crossing is found when a triangle side passes
// from one band into the next.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "clip/clip_region.h"
#include "clip/predicates.h"

namespace quarn::msh {

// Calling order for one mesh: make_topology_context, assemble_clip_output, destroy (or let the
// context go). Used by one thread.
class Topology_context {
 public:
  Topology_context();
  ~Topology_context();
  Topology_context(const Topology_context&) = delete;
  Topology_context& operator=(const Topology_context&) = delete;

  // Nodes of the sweep still handed out by the context's pools (0 once the sweep has ended).
  uint64_t live_nodes() const;

  struct Impl;

 private:
  friend void make_topology_context(Topology_context&, std::span<const i3s::Clip_edge>, std::span<const XY_triangle>,
                                    double, double);
  friend void assemble_clip_output(Topology_context&, std::vector<int32_t>&, std::vector<std::vector<int32_t>>&);
  friend void destroy_topology_context(Topology_context&);
  std::unique_ptr<Impl> impl_;
};

// Prepares the sweep over the polygon edges that reach into [x_min, x_max] and the candidate
// triangles (absolute XY). The views must outlive the context's use. Allocation failures pass on
// as std::bad_alloc, with what was built released.
void make_topology_context(Topology_context& context, std::span<const i3s::Clip_edge> edges,
                           std::span<const XY_triangle> triangles, double x_min, double x_max);

// Runs the sweep once. below_edge: per triangle the edge directly below its first corner when it
// started (-1 none); crossing_edges: per triangle the edges found crossing it, in the order found
// (an edge may repeat). A side lying along an edge counts as crossed by it only when the edge's
// flag for the side the triangle lies on is set.
void assemble_clip_output(Topology_context& context, std::vector<int32_t>& below_edge,
                          std::vector<std::vector<int32_t>>& crossing_edges);

// Releases the sweep's nodes, events and tables; the context can be made again.
void destroy_topology_context(Topology_context& context);

}  // namespace quarn::msh
