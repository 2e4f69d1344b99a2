#pragma once
// Placing points relative to the clip region's polygon edges, all points of a mesh in one
// left-to-right sweep over the points and the edges' ends: on an edge, directly above an edge, or
// with no edge below or above.
#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "clip/clip_region.h"

namespace quarn::msh {

// Answers of locate_points, per point.
inline constexpr int32_t k_no_edge = INT32_MAX;  // no active edge lies below it, or none above
// On edge e: -(e + 1), so that edge 0 is told from "above edge 0".
inline constexpr int32_t on_edge(int32_t e) { return -(e + 1); }
inline constexpr int32_t edge_of_on_edge(int32_t answer) { return -answer - 1; }

// A point to locate: the sweep reads the point; id and the four further bytes are the caller's.
struct Located_point {
  utl::Vec2d point;
  int32_t id = 0;
  int32_t extra = 0;
};

// The sweep's tree and node pool, reused from one mesh to the next by one thread.
class Point_locator {
 public:
  Point_locator();
  ~Point_locator();
  Point_locator(const Point_locator&) = delete;
  Point_locator& operator=(const Point_locator&) = delete;

  // Edge nodes still handed out by the pool (0 between calls).
  uint64_t live_nodes() const;

  struct Impl;

 private:
  friend void locate_points(Point_locator&, std::span<const i3s::Clip_edge>, const i3s::Point_index&,
                            std::span<const Located_point>, std::vector<int32_t>&);
  std::unique_ptr<Impl> impl_;
};

// The edge ends of `edges` for locate_points: starts sorted by point and, at one point, from the
// lowest direction up; ends sorted by point, each with how many leading starts entries begin
// before its x (all that a sweep beginning there may skip).
i3s::Point_index make_point_index(std::span<const i3s::Clip_edge> edges);

// Fills `result` (one answer per point, in the order of `points`, which must be sorted by point):
// k_no_edge, the index of the edge directly below, or on_edge(e).
void locate_points(Point_locator& locator, std::span<const i3s::Clip_edge> edges, const i3s::Point_index& index,
                   std::span<const Located_point> points, std::vector<int32_t>& result);

}  // namespace quarn::msh
