#pragma once
// A planar subdivision of 2-D segments made by a left-to-right sweep: segments are cut where they
// cross (the rounded crossing point is kept exactly by bending the segments through it), merged
// where they coincide, and every segment ends up with the corners of the region directly above it
// and of the region directly below it. These two regions, its upper and lower faces, are
// polygons made of the segment and a chain of corners; a derived class labels them through four
// hooks and turns them into triangles.
//
// Points are ordered lexicographically (x, then y); "before" and "after" mean that order, and two
// points are at the same place when both coordinates are equal, whatever their ids. Every
// side-of-line decision goes through the exact orient2d.
//
// Slots: segment s owns the six list nodes 6s .. 6s+5; slot 6s + 3 end + kind belongs to its
// left (end 0) or right (end 1) endpoint and is its below corner (kind 0, in the ring of the
// segment directly below the endpoint, and the endpoint's event while it is queued), its own
// corner (kind 1, anchoring its ring) or its above corner (kind 2, in the ring of the segment
// directly above; the right one is the segment's node in the sweep status while it is active).
// Segment 0 is the sentinel: slot 0 heads the event queue, slot 5 the status (bottom to top),
// slots 1 and 4 form the ring that collects corners with nothing below or above them.
//
// The ring of s runs from its left own corner through its upper chain (corners seen directly
// above it, left to right) to its right own corner and back through its lower chain (corners
// seen directly below it, right to left). Lower face: [left point, lower chain left to right,
// right point]; upper face: [right point, upper chain right to left, left point]; both run
// counterclockwise.
#include <array>
#include <cstdint>
#include <vector>

#include "clip/predicates.h"
#include "clip/segment_data.h"
#include "utl/vec.h"

namespace quarn::utl::XY_topo {

template <class Point, class Data>
struct Segment_topology_traits {
  using point_type = Point;
  using segment_data = Data;
};

template <class Point, class Traits>
class Segment_topology {
 public:
  using Segment_data = typename Traits::segment_data;

  // Segment states.
  static constexpr int32_t k_pending = 0;   // not in the sweep status
  static constexpr int32_t k_active = 1;    // in the status
  static constexpr int32_t k_absorbed = 2;  // merged into another member of its coincident group
  static constexpr int32_t k_finished = 3;  // swept to its right end

  struct Segment_record {
    Segment_data data{};
    // 2 x (input segment it descends from) + 1 when that input's first point is its left end.
    int32_t source = 0;
    int32_t next_coincident = 0;  // circular list of the segments with identical endpoints
    int32_t state = k_pending;
  };
  struct Link {
    int32_t prev = 0;
    int32_t next = 0;
  };
  struct Sweep_event {
    int32_t endpoint = 0;
    int32_t other_point = 0;
    double x = 0, y = 0;
  };
  using Triangle = std::array<int32_t, 3>;

  // Filled by the caller before a run: points, and two point ids per segment with segment 0 =
  // {-1, -1}. Points are appended during the sweep (crossings), segments too (pieces).
  std::vector<Point> points;
  std::vector<int32_t> segments;
  std::vector<Segment_record> records;
  std::vector<Link> links;
  int32_t finger = 5;       // status slot from which the next search starts; 5 when empty
  int32_t last_point = -1;  // point id of the last handled endpoint
  int32_t above = 0;        // nearest active segments around the point being handled (0 none)
  int32_t below = 0;
  std::vector<Sweep_event> events;  // scratch for sorting the endpoints

  // Prepares the events and sweeps every segment. Afterwards every segment that was not absorbed
  // is finished and `records` and `links` describe the faces. False only when a bound derived
  // from the input size stopped a degenerate run early; the faces are then incomplete.
  bool sweep();

  // Appends the triangles (counterclockwise point-id triples) of the lower (side 0) or upper
  // (side 1) face of segment s and answers how many; 0 for an empty or degenerate face.
  // `polygon` is scratch, cleared and reused.
  int triangulate_side(int32_t s, int side, std::vector<int32_t>& polygon, std::vector<Triangle>& triangles) const;

  int32_t segment_count() const { return int32_t(segments.size() / 2); }
  int32_t left_id(int32_t s) const { return segments[2 * s]; }
  int32_t right_id(int32_t s) const { return segments[2 * s + 1]; }
  // The active segments next to active segment s (0: none). Also for s = 0: the lowest and the
  // highest active segment.
  int32_t status_above(int32_t s) const { return links[6 * s + 5].next / 6; }
  int32_t status_below(int32_t s) const { return links[6 * s + 5].prev / 6; }

 protected:
  Segment_topology() = default;
  // Not virtual: a derived object is always destroyed as its own type.
  ~Segment_topology() = default;
  Segment_topology(const Segment_topology&) = default;
  Segment_topology& operator=(const Segment_topology&) = default;

  // A segment has just become active or has just absorbed a duplicate; `below` and `above` are
  // its nearest active neighbours (0 none).
  virtual void on_face_relabel(int32_t segment, int32_t below, int32_t above);
  // Just before a duplicate is merged into `segment`, and when it is withdrawn from the status.
  virtual void on_edges_merged(int32_t segment);
  // `segment` was split at the sweep point: `left_piece` is the new finished piece up to it and
  // `segment` now starts there.
  virtual void on_segment_split(int32_t left_piece, int32_t segment);
  // `segment` was split at `corner` (a slot) found on its lower (side 0) or upper (1) chain.
  virtual void on_face_split(int32_t left_piece, int32_t segment, int32_t corner, int32_t side);

 private:
  // Slots and places.
  const Point& pt(int32_t id) const { return points[id]; }
  const Point& left_of(int32_t s) const { return points[segments[2 * s]]; }
  const Point& right_of(int32_t s) const { return points[segments[2 * s + 1]]; }
  const Point& slot_point(int32_t k) const { return points[segments[k / 3]]; }
  bool active(int32_t s) const { return records[s].state == k_active; }

  // Circular lists of slots.
  void unlink(int32_t k);
  void link_before(int32_t k, int32_t pos);
  void link_after(int32_t k, int32_t pos) { link_before(k, links[pos].next); }
  void replace_slot(int32_t old_slot, int32_t new_slot);
  void reset_ring(int32_t s);
  void move_chain(int32_t first, int32_t last, int32_t after);
  void unlink_status(int32_t s);

  // Preparation and the queue.
  void prepare();
  bool event_before(int32_t a_endpoint, int32_t b_endpoint, bool tie_by_id) const;
  void queue_ordered(int32_t endpoint, int32_t from);
  int32_t pop_event();

  // The sweep skeleton.
  bool locate(int32_t a, int32_t p);
  void insert(int32_t a, int32_t p);
  void remove(int32_t a, int32_t r);

  // Coincident groups.
  void join(int32_t x, int32_t y);
  int32_t clone_group(int32_t u, int32_t v, int32_t a, bool change_left, int32_t state, bool inverted);
  void settle(int32_t a);
  bool identical(int32_t x, int32_t y) const;

  // Crossings and splits.
  bool resolve_crossing(int32_t a, int32_t b, int32_t p, int32_t n);
  int32_t crossing_point(int32_t a, int32_t b, int32_t c);
  Point compute_intersection(const Point& l1, const Point& r1, const Point& l2, const Point& r2, double dl,
                             double dr) const;
  bool reroute_through(int32_t a, int32_t m, int32_t p, int32_t nb_below, int32_t nb_above, bool is_new,
                       int depth);
  void split_under_start(int32_t p, int32_t c, int direction, int32_t a);
  void split_at_sweep_point(int32_t a, int32_t p, bool skip_face_check);
  void withdraw_segment(int32_t x);
  int32_t merge_neighbours(int32_t a);
  void merge_into(int32_t y, int32_t x);
  int32_t segment_below_start(int32_t s) const;
  int32_t ring_owner(int32_t k) const;
  int32_t check_faces(int32_t a, int32_t f, int32_t t, int32_t p, int depth);
  int32_t split_at_corner(int32_t a, int32_t h, int side);
  void put_below_new_point(int32_t a, int32_t k1, int32_t k2);
  void put_above_new_point(int32_t a, int32_t k1, int32_t k2);

  // Bounds that end a degenerate run: pieces and queue pops grow with the input, never without end.
  int32_t segment_cap_ = 0;
  int64_t steps_left_ = 0;
  bool overrun_ = false;
};

// The one instance: the triangle clipper's topology, compiled once in segment_topology.cpp.
using XY_segment_traits = Segment_topology_traits<Vec2d, msh::XY_topo::details::Segment_data>;
extern template class Segment_topology<Vec2d, XY_segment_traits>;
using XY_segment_topology = Segment_topology<Vec2d, XY_segment_traits>;

}  // namespace quarn::utl::XY_topo
