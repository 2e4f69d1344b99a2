#include "clip/flat_split.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quarn::msh {

using utl::Vec2d;

namespace {

double distance(const Vec2d& a, const Vec2d& b) { return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)); }

// The working state of one call: the span's corners in order along it, and the outputs.
class Flat_split {
 public:
  Flat_split(const XY_triangle& t, const std::array<int32_t, 3>& corner_ids, std::vector<New_vertex>& new_vertices,
             std::vector<int32_t>& new_corners)
      : new_vertices_(new_vertices), new_corners_(new_corners) {
    const std::array<int, 3> slots = stored_corner_slots(t);
    for (int k = 0; k < 3; ++k) {
      slot_[k] = slots[k];
      id_[k] = corner_ids[slots[k]];
    }
    point_ = {t.p0, t.p1, t.p2};
    reversed_ = t.reversed != 0;
    if (point_before(point_[2], point_[1])) {
      std::swap(point_[1], point_[2]);
      std::swap(id_[1], id_[2]);
      std::swap(slot_[1], slot_[2]);
      reversed_ = !reversed_;
    }
  }

  const Vec2d& start() const { return point_[0]; }
  const Vec2d& end() const { return point_[2]; }
  int32_t emitted() const { return emitted_; }

  // False when the span has no length.
  bool measure(int32_t next_vertex_id) {
    next_vertex_id_ = next_vertex_id;
    span_length_ = distance(point_[0], point_[2]);
    start_middle_length_ = distance(point_[0], point_[1]);
    middle_end_length_ = distance(point_[1], point_[2]);
    t_middle_ = start_middle_length_ < span_length_ ? start_middle_length_ / span_length_ : 1;
    return span_length_ != 0;
  }

  // The vertices at position x along the span: (on the long side, on the chain of short sides).
  std::pair<int32_t, int32_t> vertices_at(double x) {
    if (x <= 0) return {id_[0], t_middle_ == 0 ? id_[1] : id_[0]};
    if (x >= 1) return {id_[2], t_middle_ == 1 ? id_[1] : id_[2]};
    const int32_t long_side = add_vertex(1 - x, 0, x);
    if (x == t_middle_) return {long_side, id_[1]};
    if (x < t_middle_) {
      const double c = x * span_length_ / start_middle_length_;
      return {long_side, add_vertex(1 - c, c, 0)};
    }
    const double c = (x - t_middle_) * span_length_ / middle_end_length_;
    return {long_side, add_vertex(0, 1 - c, c)};
  }

  // Appends the triangles of the stretch from a to b, whose vertices are p at a and q at b.
  void emit(double a, double b, std::pair<int32_t, int32_t> p, std::pair<int32_t, int32_t> q) {
    const auto [pl, ps] = p;
    const auto [ql, qs] = q;
    const int32_t m = id_[1];
    if (a >= t_middle_) {  // beside the middle-end side
      triangle(pl, ps, qs);
      if (ql != qs) triangle(pl, qs, ql);
    } else if (b <= t_middle_) {  // beside the start-middle side
      if (ps != pl) triangle(pl, ps, ql);
      triangle(qs, ql, ps);
    } else {  // around the middle corner
      if (ps != pl) triangle(pl, ps, m);
      triangle(pl, m, ql);
      if (ql != qs) triangle(m, qs, ql);
    }
  }

 private:
  // Weights by position along the span: start, middle and end corner.
  int32_t add_vertex(double w_start, double w_middle, double w_end) {
    double w[3] = {};
    w[slot_[0]] = w_start;
    w[slot_[1]] = w_middle;
    w[slot_[2]] = w_end;
    new_vertices_.push_back({w[0], w[1], k_no_height_label});
    return next_vertex_id_++;
  }

  // Stored order keeps the source's facing only when the span runs the stored way.
  void triangle(int32_t a, int32_t b, int32_t c) {
    if (reversed_) std::swap(b, c);
    new_corners_.insert(new_corners_.end(), {a, b, c});
    ++emitted_;
  }

  std::array<Vec2d, 3> point_;  // start, middle, end
  std::array<int32_t, 3> id_{};
  std::array<int, 3> slot_{};
  bool reversed_ = false;
  std::vector<New_vertex>& new_vertices_;
  std::vector<int32_t>& new_corners_;
  double span_length_ = 0, start_middle_length_ = 0, middle_end_length_ = 0, t_middle_ = 0;
  int32_t next_vertex_id_ = 0;
  int32_t emitted_ = 0;
};

// Fills the region's crossing list with the candidate edges that cross the span strictly
// inside it, sorted along the span (crossings at one position keep the candidates' order).
// False when there are none.
bool find_span_crossings(Flat_split_region& region, const Vec2d& start, const Vec2d& end,
                         std::span<const int32_t> candidates) {
  region.crossings.clear();
  for (const int32_t e : candidates) {
    if (e < 0 || size_t(e) >= region.edges.size() || size_t(e) >= region.edge_labels.size()) continue;
    const i3s::Clip_edge& edge = region.edges[e];
    if (!point_before(edge.start, end) || !point_before(start, edge.end)) continue;
    Segment_intersection s;
    double t;
    bool right_to_left;
    if (point_before(edge.start, start)) {
      if (!intersect_segments_xy(edge.start, edge.end, start, end, s)) continue;
      t = s.t_second;
      right_to_left = s.right_to_left == 0;
    } else {
      if (!intersect_segments_xy(start, end, edge.start, edge.end, s)) continue;
      t = s.t_first;
      right_to_left = s.right_to_left != 0;
    }
    if (t == 0 || t == 1) continue;
    const i3s::Edge_label_pair& l = region.edge_labels[e];
    if (right_to_left)
      region.crossings.push_back({t, l.left_label, l.right_label});
    else
      region.crossings.push_back({t, l.right_label, l.left_label});
  }
  std::stable_sort(region.crossings.begin(), region.crossings.end(),
                   [](const Span_crossing& a, const Span_crossing& b) { return a.t < b.t; });
  return !region.crossings.empty();
}

}  // namespace

int32_t split_flat_triangle(Flat_split_region& region, const XY_triangle& triangle,
                            const std::array<int32_t, 3>& corner_ids, std::span<const int32_t> candidates,
                            int32_t next_vertex_id, int32_t start_label, std::vector<New_vertex>& new_vertices,
                            std::vector<int32_t>& new_corners) {
  Flat_split f(triangle, corner_ids, new_vertices, new_corners);
  if (!find_span_crossings(region, f.start(), f.end(), candidates))
    return start_label == i3s::k_label_keep || start_label == i3s::k_label_remove ? start_label : i3s::k_label_remove;
  if (!f.measure(next_vertex_id)) return i3s::k_label_remove;
  // Kept stretches are never adjacent here: each gets fresh vertices at both ends.
  int32_t label = start_label;
  double c = 0;
  for (const Span_crossing& x : region.crossings) {
    if (label != i3s::k_label_keep) {
      c = x.t;
    } else if (x.label_after != i3s::k_label_keep && x.t != c) {
      const auto from = f.vertices_at(c);
      f.emit(c, x.t, from, f.vertices_at(x.t));
      c = x.t;
    }
    label = x.label_after;
  }
  if (label == i3s::k_label_keep) {
    const auto from = f.vertices_at(c);
    f.emit(c, 1, from, f.vertices_at(1));
  }
  return f.emitted() > 0 ? f.emitted() : i3s::k_label_remove;
}

int32_t split_flat_triangle_labelled(Flat_split_region& region, const XY_triangle& triangle,
                                     const std::array<int32_t, 3>& corner_ids, std::span<const int32_t> candidates,
                                     int32_t next_vertex_id, int32_t start_label,
                                     std::vector<New_vertex>& new_vertices, std::vector<int32_t>& new_corners,
                                     std::vector<int32_t>& new_triangle_labels) {
  Flat_split f(triangle, corner_ids, new_vertices, new_corners);
  if (!find_span_crossings(region, f.start(), f.end(), candidates)) return start_label;
  if (!f.measure(next_vertex_id)) return start_label;
  // Adjacent kept stretches share the vertices at their common position.
  int32_t label = start_label;
  double c = 0;
  bool have_saved = false;
  std::pair<int32_t, int32_t> saved;
  const auto emit_to = [&](double t) {
    const int32_t before = f.emitted();
    const auto from = have_saved ? saved : f.vertices_at(c);
    saved = f.vertices_at(t);
    have_saved = true;
    f.emit(c, t, from, saved);
    new_triangle_labels.insert(new_triangle_labels.end(), size_t(f.emitted() - before), label);
    c = t;
  };
  for (const Span_crossing& x : region.crossings) {
    if (label == i3s::k_label_remove) {
      c = x.t;
      have_saved = false;
    } else if (x.label_after != label && x.t != c) {
      emit_to(x.t);
    }
    label = x.label_after;
  }
  if (label != i3s::k_label_remove) emit_to(1);
  return f.emitted() > 0 ? -2 - f.emitted() : i3s::k_label_remove;
}

}  // namespace quarn::msh
