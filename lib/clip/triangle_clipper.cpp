#include "clip/triangle_clipper.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace quarn::msh::XY_topo::details {

using i3s::k_label_keep;
using i3s::k_label_remove;
using utl::Vec2d;

namespace {

// A triangle whose orientation is below this times the square of its size is cut as flat.
constexpr double k_flat_factor = 2.384185791015625e-6;  // 5 x 2^-21

// Owner of a segment whose area is not known (yet).
constexpr int32_t k_unknown_label = -3;

// What the single-edge split answers when the topology must cut the triangle instead.
constexpr int32_t k_use_topology = INT32_MIN;

double distance(const Vec2d& a, const Vec2d& b) { return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)); }

Triangle_crossing at_corner(int k) {
  Triangle_crossing c;
  c.w[k] = 1;
  c.side = k;
  c.point = k;
  return c;
}

// A crossing strictly inside side k with weight t of corner k and u of corner n.
Triangle_crossing on_side(int k, double t, double u) {
  Triangle_crossing c;
  c.w[k] = t;
  c.w[next_corner(k)] = u;
  c.side = k;
  return c;
}

// An edge end inside the triangle from its orientations against the three sides.
bool inside_end(const std::array<double, 3>& a, double o, Triangle_crossing& c) {
  const std::array<double, 3> w{a[1] / o, a[2] / o, a[0] / o};
  for (double v : w)
    if (!(v >= 0)) return false;  // just outside a corner (or not a number)
  c.w = {std::min(1.0, w[0]), std::min(1.0, w[1]), std::min(1.0, w[2])};
  c.side = 3;
  c.point = -1;
  return true;
}

}  // namespace

void edge_barycentrics(Triangle_crossing& c, int k, const Vec2d& p, const std::array<Vec2d, 3>& t) {
  const int n = next_corner(k);
  const double l = distance(t[k], t[n]);
  const double d = distance(p, t[k]);
  double wk, wn;
  if (d < l / 2) {
    wk = 1 - d / l;
    wn = d / l;
  } else if (d > l / 2) {
    const double e = distance(p, t[n]);
    wn = 1 - e / l;
    wk = e / l;
  } else {
    wk = wn = 0.5;
  }
  if (wk >= 1)
    c = at_corner(k);
  else if (wn >= 1)
    c = at_corner(n);
  else
    c = on_side(k, wk, wn);
}

namespace {

// The edge lies on side k's line: its overlap with the side, if any.
bool collinear_crossing(int k, const std::array<double, 3>& a, const std::array<double, 3>& b,
                        const std::array<double, 3>& c, const std::array<Vec2d, 3>& t, const Vec2d& s0,
                        const Vec2d& s1, Crossing_pair& out) {
  const int n = next_corner(k), m = next_corner(n);
  Triangle_crossing& entry = out.entry;
  Triangle_crossing& exit = out.exit;
  if (c[m] > 0) {  // the edge runs the way of side k
    if (b[m] <= 0 || a[n] <= 0) return false;
    if (a[m] <= 0) {
      entry = at_corner(k);
    } else {
      edge_barycentrics(entry, k, s0, t);
      if (entry.w[n] == 1) return false;
    }
    if (b[n] <= 0) {
      exit = at_corner(n);
    } else {
      edge_barycentrics(exit, k, s1, t);
      if (!(exit.w[k] < entry.w[k]) || !(entry.w[n] < exit.w[n])) return false;
    }
    return true;
  }
  if (a[m] <= 0 || b[n] <= 0) return false;
  if (a[n] <= 0) {
    entry = at_corner(n);
  } else {
    edge_barycentrics(entry, k, s0, t);
    if (entry.w[k] == 1) return false;
  }
  if (b[m] <= 0) {
    exit = at_corner(k);
  } else {
    edge_barycentrics(exit, k, s1, t);
    if (!(entry.w[k] < exit.w[k]) || !(exit.w[n] < entry.w[n])) return false;
  }
  return true;
}

}  // namespace

bool intersect_triangle_segment(const std::array<Vec2d, 3>& t, const Vec2d& s0, const Vec2d& s1, double o,
                                Crossing_pair& out) {
  std::array<double, 3> a, b, c;
  for (int k = 0; k < 3; ++k) {
    const int n = next_corner(k);
    a[k] = orient2d(t[k], t[n], s0);
    b[k] = orient2d(t[k], t[n], s1);
    c[k] = orient2d(s0, s1, t[k]);
  }
  out.entry = Triangle_crossing{};
  out.exit = Triangle_crossing{};
  Triangle_crossing& entry = out.entry;
  Triangle_crossing& exit = out.exit;
  for (int k = 0; k < 3; ++k) {
    const int n = next_corner(k), m = next_corner(n);
    if (sign_of(a[k]) * sign_of(b[k]) > 0) {
      if (a[k] < 0) return false;  // both ends outside side k
      continue;
    }
    if (a[k] == 0 && b[k] == 0) return collinear_crossing(k, a, b, c, t, s0, s1, out);
    if (a[k] <= 0) {  // s0 outside or on side k: a possible entry
      if (entry.side >= 0 || !(c[k] >= 0) || !(c[n] < 0)) continue;
      if (c[k] == 0) {
        if (c[m] > 0)
          entry = at_corner(k);
        else if (c[m] < 0)
          return false;
      } else if (a[k] == 0) {
        edge_barycentrics(entry, k, s0, t);
      } else {
        const double tk = -c[n] / (c[k] - c[n]);
        const double un = c[k] / (c[k] - c[n]);
        entry = tk >= 1 ? at_corner(k) : un >= 1 ? at_corner(n) : on_side(k, tk, un);
      }
    } else {  // s0 inside side k and s1 outside or on it: a possible exit
      if (exit.side >= 0 || !(c[k] <= 0) || !(c[n] > 0)) continue;
      if (c[k] == 0) {
        if (c[m] < 0)
          exit = at_corner(k);
        else if (c[m] > 0)
          return false;
      } else if (b[k] == 0) {
        edge_barycentrics(exit, k, s1, t);
      } else {
        const double tk = c[n] / (c[n] - c[k]);
        const double un = -c[k] / (c[n] - c[k]);
        exit = tk >= 1 ? at_corner(k) : un >= 1 ? at_corner(n) : on_side(k, tk, un);
      }
    }
  }
  if (entry.side < 0 && !inside_end(a, o, entry)) return false;
  if (exit.side < 0 && !inside_end(b, o, exit)) return false;
  return true;
}

std::array<int32_t, 3> stored_corner_ids(const XY_triangle& t, const std::array<int32_t, 3>& input_ids) {
  const std::array<int, 3> s = stored_corner_slots(t);
  return {input_ids[s[0]], input_ids[s[1]], input_ids[s[2]]};
}

// ---- The clipper ------------------------------------------------------------------------------

void XY_triangle_clipper_impl::set_region(std::span<const i3s::Clip_edge> edges,
                                          std::span<const i3s::Edge_label_pair> edge_labels,
                                          std::span<const double> label_heights, double origin_z) {
  edges_ = edges;
  edge_labels_ = edge_labels;
  label_heights_ = label_heights;
  origin_z_ = origin_z;
  flat_.edges = edges;
  flat_.edge_labels = edge_labels;
}

// Common start of both modes. False when the triangle is flat and must go to the flat split.
bool XY_triangle_clipper_impl::start(const XY_triangle& triangle, const std::array<int32_t, 3>& corner_ids,
                                     std::span<const int32_t> candidates, int32_t next_vertex_id,
                                     int32_t default_label, std::vector<New_vertex>& new_vertices) {
  triangle_ = triangle;
  corners_ = {triangle.p0, triangle.p1, triangle.p2};
  orientation_ = orient2d(triangle.p0, triangle.p1, triangle.p2);
  next_vertex_id_ = next_vertex_id;
  vertex_id_base_ = next_vertex_id - int32_t(new_vertices.size());
  new_vertices_ = &new_vertices;
  if (orientation_ != 0) {
    // Only the first difference is taken as an absolute value: p0 is the smallest corner, so
    // both x differences are never negative.
    const Vec2d& p0 = triangle.p0;
    const double s = std::abs(triangle.p1.y - p0.y) + (triangle.p2.y - p0.y) + (triangle.p2.x - p0.x) +
                     (triangle.p1.x - p0.x);
    if (s * s * k_flat_factor > std::abs(orientation_)) orientation_ = 0;
  }
  if (!(orientation_ > 0)) return false;
  default_label_ = default_label;
  candidates_ = candidates;
  slots_ = stored_corner_slots(triangle);
  ids_ = stored_corner_ids(triangle, corner_ids);
  return true;
}

int32_t XY_triangle_clipper_impl::clip_triangle(const XY_triangle& triangle, const std::array<int32_t, 3>& corner_ids,
                                                std::span<const int32_t> candidates, int32_t next_vertex_id,
                                                int32_t default_label, std::vector<New_vertex>& new_vertices,
                                                std::vector<int32_t>& new_corners,
                                                std::vector<int32_t>& new_triangle_labels) {
  if (candidates.empty()) return default_label;
  corner_z_ = nullptr;
  if (!start(triangle, corner_ids, candidates, next_vertex_id, default_label, new_vertices))
    return split_flat_triangle_labelled(flat_, triangle, corner_ids, candidates, next_vertex_id, default_label,
                                        new_vertices, new_corners, new_triangle_labels);
  const Output out{&new_vertices, &new_corners, &new_triangle_labels};
  if (candidates.size() == 1) {
    const int32_t r = split_single_edge(out, false);
    if (r != k_use_topology) return r;
  }
  return topology_path(out, false);
}

int32_t XY_triangle_clipper_impl::clip_triangle_z(const XY_triangle& triangle,
                                                  const std::array<int32_t, 3>& corner_ids,
                                                  const std::array<float, 3>& corner_z,
                                                  std::span<const int32_t> candidates, int32_t next_vertex_id,
                                                  int32_t default_label, std::vector<New_vertex>& new_vertices,
                                                  std::vector<int32_t>& new_corners) {
  if (candidates.empty()) return k_not_cut;
  corner_z_ = &corner_z;
  if (!start(triangle, corner_ids, candidates, next_vertex_id, default_label, new_vertices))
    return split_flat_triangle(flat_, triangle, corner_ids, candidates, next_vertex_id, default_label,
                               new_vertices, new_corners);
  const Output out{&new_vertices, &new_corners, nullptr};
  if (candidates.size() == 1) {
    const int32_t e = candidates[0];
    if (e >= 0 && size_t(e) < edge_labels_.size() && edge_labels_[e].left_label < 0 &&
        edge_labels_[e].right_label < 0) {
      const int32_t r = split_single_edge(out, true);
      if (r != k_use_topology) return r;
    }
  }
  return topology_path(out, true);
}

// A triangle crossed by one edge is cut directly. Answers k_use_topology when the edge has an end
// inside the triangle, which only the topology handles.
int32_t XY_triangle_clipper_impl::split_single_edge(const Output& out, bool z_mode) {
  const int32_t e = candidates_[0];
  const int32_t not_cut = z_mode ? k_not_cut : default_label_;
  if (e < 0 || size_t(e) >= edges_.size() || size_t(e) >= edge_labels_.size()) return not_cut;
  Crossing_pair pair;
  if (!intersect_triangle_segment(corners_, edges_[e].start, edges_[e].end, orientation_, pair)) return not_cut;
  const Triangle_crossing &en = pair.entry, &ex = pair.exit;
  if (en.side == 3 || ex.side == 3) return k_use_topology;
  if (en.side == ex.side) return not_cut;
  const i3s::Edge_label_pair labels = edge_labels_[e];
  triangles_.clear();
  triangle_labels_.clear();

  if (!z_mode) {
    const int k = en.side, g = next_corner(k), m = next_corner(g);
    if ((ex.side == g && ex.w[g] == 1) || (k == next_corner(ex.side) && en.w[k] == 1)) return not_cut;  // along a side
    const int32_t h = vertex_for_weights(en.w), l = vertex_for_weights(ex.w);
    const auto piece = [this](int32_t a, int32_t b, int32_t c, int32_t label) {
      if (label == k_label_remove) return;  // dropped, as on the topology path
      add_triangle(a, b, c);
      triangle_labels_.push_back(label);
    };
    if (ex.side == g) {  // the chord cuts off corner g
      piece(h, ids_[g], l, labels.right_label);
      piece(l, ids_[m], ids_[k], labels.left_label);
      if (h != ids_[k]) piece(ids_[k], h, l, labels.left_label);
    } else {  // the chord cuts off corner k
      piece(h, l, ids_[k], labels.left_label);
      piece(h, ids_[g], ids_[m], labels.right_label);
      if (l != ids_[m]) piece(h, ids_[m], l, labels.right_label);
    }
  } else {
    // Both labels are negative: the side labelled "keep" remains, the other goes. An edge along
    // a side leaves the triangle whole, under the label of the area it lies in (the caller's).
    const int k = en.side;
    if ((ex.side == next_corner(k) && ex.w[ex.side] == 1) || (k == next_corner(ex.side) && en.w[k] == 1))
      return k_not_cut;
    if (labels.left_label == labels.right_label) return labels.left_label == k_label_keep ? k_not_cut : k_label_remove;
    const bool left_remains = labels.left_label == k_label_keep;
    const Triangle_crossing& a = left_remains ? ex : en;
    const Triangle_crossing& b = left_remains ? en : ex;
    const int g = next_corner(a.side);
    if (b.side == g && b.w[g] == 1) return k_label_remove;
    const int32_t h = vertex_for_weights(a.w), l = vertex_for_weights(b.w);
    if (b.side == g) {
      add_triangle(h, ids_[g], l);
    } else {
      add_triangle(h, ids_[g], ids_[next_corner(g)]);
      if (l != ids_[next_corner(g)]) add_triangle(h, ids_[next_corner(g)], l);
    }
  }
  if (triangles_.empty()) return k_label_remove;
  for (const Triangle& t : triangles_) out.corners->insert(out.corners->end(), t.begin(), t.end());
  if (!z_mode) {
    out.labels->insert(out.labels->end(), triangle_labels_.begin(), triangle_labels_.end());
    return -2 - int32_t(triangles_.size());
  }
  return int32_t(triangles_.size());
}

// Appends a new triangle in stored (counterclockwise) order; a reversed source triangle gets its
// last two corners exchanged so that the piece keeps the source's facing.
void XY_triangle_clipper_impl::add_triangle(int32_t a, int32_t b, int32_t c) {
  if (triangle_.reversed) std::swap(b, c);
  triangles_.push_back({a, b, c});
}

int32_t XY_triangle_clipper_impl::topology_path(const Output& out, bool z_mode) {
  build_triangle_segments();
  if (!sweep()) return z_mode ? k_not_cut : default_label_;  // a degenerate run: left as it is
  const int32_t given_next = next_vertex_id_;
  emit_faces(z_mode, out.labels ? &triangle_labels_ : nullptr);
  if (triangles_.empty()) return k_label_remove;
  if (next_vertex_id_ == given_next) return z_mode ? k_not_cut : default_label_;
  for (const Triangle& t : triangles_) out.corners->insert(out.corners->end(), t.begin(), t.end());
  if (z_mode) return int32_t(triangles_.size());
  out.labels->insert(out.labels->end(), triangle_labels_.begin(), triangle_labels_.end());
  return -2 - int32_t(triangles_.size());
}

// Topology input: points 0, 1, 2 are the stored corners at (0, 0), (1, 0), (0, 1); then the edge
// ends inside the triangle, then the distinct crossings on sides 0, 1, 2, each side from its first
// corner on. Segments: one per crossing pair (source edge + 3), then the side pieces (source k).
void XY_triangle_clipper_impl::build_triangle_segments() {
  crossings_.clear();
  for (auto& s : side_crossings_) s.clear();
  for (const int32_t e : candidates_) {
    if (e < 0 || size_t(e) >= edges_.size()) continue;
    Crossing_pair pair;
    if (!intersect_triangle_segment(corners_, edges_[e].start, edges_[e].end, orientation_, pair)) continue;
    pair.edge = e;
    crossings_.push_back(pair);
  }
  int32_t next_id = 3;
  for (Crossing_pair& pair : crossings_)
    for (Triangle_crossing* c : {&pair.entry, &pair.exit}) {
      if (c->point >= 0) continue;  // a corner
      if (c->side == 3)
        c->point = next_id++;
      else
        side_crossings_[c->side].push_back(c);
    }
  for (int k = 0; k < 3; ++k) {
    auto& list = side_crossings_[k];
    std::stable_sort(list.begin(), list.end(),
                     [k](const Triangle_crossing* a, const Triangle_crossing* b) { return a->w[k] > b->w[k]; });
    size_t distinct = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (distinct > 0 && list[i]->w[k] == list[distinct - 1]->w[k]) {
        list[i]->point = list[distinct - 1]->point;
      } else {
        list[i]->point = next_id++;
        list[distinct++] = list[i];
      }
    }
    list.resize(distinct);
  }

  points.assign(size_t(next_id), Vec2d{});
  points[1] = {1, 0};
  points[2] = {0, 1};
  for (const Crossing_pair& pair : crossings_)
    for (const Triangle_crossing* c : {&pair.entry, &pair.exit})
      if (c->point >= 3) points[c->point] = {c->w[1], c->w[2]};
  // One place computed from two edges can round to points a unit in the last place apart (a
  // polygon vertex on a side or inside the triangle); kept apart, they leave pieces of no length
  // whose direction is noise and whose labels with it. They are made one point.
  constexpr double k_same = 0x1p-49;
  alias_.resize(points.size());
  for (int32_t i = 0; i < int32_t(points.size()); ++i) {
    alias_[i] = i;
    for (int32_t j = 0; j < i && i >= 3; ++j)
      if (alias_[j] == j && std::abs(points[i].x - points[j].x) <= k_same &&
          std::abs(points[i].y - points[j].y) <= k_same) {
        alias_[i] = j;
        break;
      }
  }
  for (Crossing_pair& pair : crossings_)
    for (Triangle_crossing* c : {&pair.entry, &pair.exit}) c->point = alias_[c->point];

  segments.assign(2, -1);
  source_ids_.assign(1, -1);
  for (const Crossing_pair& pair : crossings_) {
    segments.push_back(pair.entry.point);
    segments.push_back(pair.exit.point);
    source_ids_.push_back(pair.edge + 3);
  }
  for (int k = 0; k < 3; ++k) {
    int32_t from = k;
    for (const Triangle_crossing* c : side_crossings_[k]) {
      if (c->point == from) continue;  // made one with the point before
      segments.push_back(from);
      segments.push_back(c->point);
      source_ids_.push_back(k);
      from = c->point;
    }
    segments.push_back(from);
    segments.push_back(next_corner(k));
    source_ids_.push_back(k);
  }
}

// ---- Labels of the faces ----------------------------------------------------------------------

int32_t XY_triangle_clipper_impl::label_below(int32_t s) const {
  const i3s::Edge_label_pair& l = edge_labels_[source_ids_[records[s].source / 2] - 3];
  return records[s].source & 1 ? l.right_label : l.left_label;
}

int32_t XY_triangle_clipper_impl::label_above(int32_t s) const {
  const i3s::Edge_label_pair& l = edge_labels_[source_ids_[records[s].source / 2] - 3];
  return records[s].source & 1 ? l.left_label : l.right_label;
}

// The label above s's group: s's owner carried across the polygon edges of its group, writing
// the running label into the members still in the sweep on the way. The whole group is walked
// also when it is finished: a side piece that continues a finished group (a side and a polygon
// edge lying on each other) takes the label above the group's edge, whichever member it sees.
int32_t XY_triangle_clipper_impl::propagate_owner(int32_t s) {
  int32_t label = records[s].data.owner;
  int32_t m = s;
  for (int32_t guard = segment_count(); guard > 0; --guard) {
    if (is_edge_piece(m)) label = label_above(m);
    const int32_t next = records[m].next_coincident;
    if (next == s) break;
    if (records[next].state != k_finished) records[next].data.owner = label;
    m = next;
  }
  return label;
}

void XY_triangle_clipper_impl::on_face_relabel(int32_t a, int32_t below, int32_t) {
  const bool inside_below = below != 0 && records[below].data.inside_above;
  int sides = 0;
  bool has_first = false;
  int32_t first_edge_label = k_unknown_label;
  int32_t m = a;
  for (int32_t guard = segment_count(); guard > 0; --guard) {
    if (is_edge_piece(m)) {
      if (first_edge_label == k_unknown_label) first_edge_label = label_below(m);
    } else {
      ++sides;
    }
    has_first |= m == 1;
    m = records[m].next_coincident;
    if (m == a) break;
  }
  const bool inside_above = inside_below != (sides % 2 == 1);

  int32_t owner;
  if (is_edge_piece(a)) {
    owner = label_below(a);
    if (inside_below && propagate_owner(below) != owner) records[below].data.owner = owner;
  } else if (inside_below) {
    owner = propagate_owner(below);
  } else if (first_edge_label != k_unknown_label) {
    owner = first_edge_label;
  } else if (has_first) {
    owner = default_label_;
  } else {
    // A piece that continues a side past a point where another piece of it ended just below.
    const int32_t k = links[6 * a + 2].next;
    if (k % 6 >= 3 && k % 3 != 1 && same_place(points[segments[k / 3]], points[left_id(a)]))
      owner = propagate_owner(k / 6);
    else
      owner = left_id(a) == 0 ? default_label_ : k_unknown_label;
  }

  // The members are stacked in group order: each one's owner is the label of the area under it,
  // which past a polygon-edge member is the label above that edge (a side piece stacked on an
  // edge piece carries the group's upper face with that label).
  int32_t running = owner;
  m = a;
  for (int32_t guard = segment_count(); guard > 0; --guard) {
    if (m != a && is_edge_piece(m)) running = label_below(m);
    records[m].data.inside_below = inside_below;
    records[m].data.inside_above = inside_above;
    records[m].data.owner = running;
    if (is_edge_piece(m)) running = label_above(m);
    m = records[m].next_coincident;
    if (m == a) break;
  }
}

// ---- Faces to triangles -----------------------------------------------------------------------

void XY_triangle_clipper_impl::emit_faces(bool z_mode, std::vector<int32_t>* labels) {
  point_vertex_.assign(points.size(), -1);
  for (int k = 0; k < 3; ++k) point_vertex_[k] = ids_[k];
  triangles_.clear();
  triangle_labels_.clear();
  if (z_mode) {
    labelled_heads_.assign(points.size(), Labelled_vertex{});
  } else {
    labelled_heads_.clear();
  }
  labelled_chain_.clear();
  heights_ready_ = false;
  const auto fill = [&](int32_t s, int side, int32_t label) {
    if (label < k_label_remove) label = default_label_;  // an area whose label stayed unknown
    if (label == k_label_remove) return;
    face_triangles_.clear();
    triangulate_side(s, side, polygon_, face_triangles_);
    const size_t first = triangles_.size();
    map_new_triangles(0, label);
    if (labels) labels->insert(labels->end(), triangles_.size() - first, label);
  };
  for (int32_t s = 1; s < segment_count(); ++s) {
    const Segment_data d = records[s].data;
    const int32_t o = d.owner;
    const int32_t u = is_edge_piece(s) ? label_above(s) : o;
    if (d.inside_below && o != k_label_remove) {
      fill(s, 0, o);
      if (z_mode && valid_height_label(o)) {
        if (u == k_label_keep)
          wall_to_surface(0, s, o);
        else if (valid_height_label(u) && u != o)
          wall_quad(s, o, u);
      }
    }
    if (d.inside_above && u != k_label_remove) {
      fill(s, 1, u);
      if (z_mode && valid_height_label(u)) {
        if (o == k_label_keep)
          wall_to_surface(1, s, u);
        else if (valid_height_label(o) && u != o && !d.inside_below)
          wall_quad(s, o, u);
      }
    }
  }
}

// Turns the point-id triangles of one face into vertex-id triangles under `label`.
void XY_triangle_clipper_impl::map_new_triangles(size_t first, int32_t label) {
  const bool plain = label == k_label_keep || labelled_heads_.empty();
  for (size_t i = first; i < face_triangles_.size(); ++i) {
    std::array<int32_t, 3> v;
    for (int j = 0; j < 3; ++j) {
      const int32_t p = face_triangles_[i][j];
      v[j] = plain ? vertex_for_point(p) : labelled_vertex(p, label);
    }
    add_triangle(v[0], v[1], v[2]);
  }
}

int32_t XY_triangle_clipper_impl::append_vertex(const std::array<double, 3>& stored, double height_label) {
  std::array<double, 3> w{};
  for (int k = 0; k < 3; ++k) w[slots_[k]] = stored[k];
  new_vertices_->push_back({w[0], w[1], height_label});
  return next_vertex_id_++;
}

int32_t XY_triangle_clipper_impl::vertex_for_weights(const std::array<double, 3>& stored) {
  for (int k = 0; k < 3; ++k)
    if (stored[k] == 1) return ids_[k];
  return append_vertex(stored, k_no_height_label);
}

int32_t XY_triangle_clipper_impl::vertex_for_point(int32_t p) {
  int32_t& v = point_vertex_[p];
  if (v < 0) {
    const Vec2d& q = points[p];
    v = append_vertex({std::max(0.0, 1 - q.x - q.y), q.x, q.y}, k_no_height_label);
  }
  return v;
}

// The vertex of point p under `label` (z mode): made once per point and label, corners included,
// so that the rebuild places it at the label's height.
int32_t XY_triangle_clipper_impl::labelled_vertex(int32_t p, int32_t label) {
  const auto make = [&] {
    std::array<double, 3> w{};
    if (p < 3) {
      w[p] = 1;
    } else {
      const Vec2d& q = points[p];
      w = {std::max(0.0, 1 - q.x - q.y), q.x, q.y};
    }
    return append_vertex(w, double(label));
  };
  Labelled_vertex& head = labelled_heads_[p];
  if (head.vertex < 0) {
    head = {make(), label, -1};
    return head.vertex;
  }
  Labelled_vertex* cur = &head;
  for (size_t guard = labelled_chain_.size() + 1; guard > 0; --guard) {
    if (cur->label == label) return cur->vertex;
    if (cur->next < 0) break;
    cur = &labelled_chain_[cur->next];
  }
  const int32_t v = make();
  const int32_t index = int32_t(labelled_chain_.size());
  cur->next = index;  // before the push: `cur` may point into the chain
  labelled_chain_.push_back({v, label, -1});
  return v;
}

// The weights of a vertex over the source's input corners.
std::array<double, 3> XY_triangle_clipper_impl::input_weights(int32_t vertex) const {
  if (vertex >= vertex_id_base_) {
    const New_vertex& n = (*new_vertices_)[size_t(vertex - vertex_id_base_)];
    return {n.w0, n.w1, 1 - n.w0 - n.w1};
  }
  std::array<double, 3> w{};
  for (int k = 0; k < 3; ++k)
    if (ids_[k] == vertex) {
      w[slots_[k]] = 1;
      break;
    }
  return w;
}

void XY_triangle_clipper_impl::wall_quad(int32_t s, int32_t b, int32_t c) {
  const int32_t p = left_id(s), q = right_id(s);
  const int32_t pb = labelled_vertex(p, b), qb = labelled_vertex(q, b);
  const int32_t pc = labelled_vertex(p, c), qc = labelled_vertex(q, c);
  add_triangle(pc, qb, pb);
  add_triangle(pc, qc, qb);
}

// The wall between the triangle's own surface and the height of `label` along segment s.
void XY_triangle_clipper_impl::wall_to_surface(int side, int32_t s, int32_t label) {
  if (!corner_z_) return;
  const double c = label_heights_[size_t(label)];
  if (!heights_ready_) {
    for (int i = 0; i < 3; ++i) corner_heights_[i] = double((*corner_z_)[i]) + origin_z_;
    min_height_ = std::min({corner_heights_[0], corner_heights_[1], corner_heights_[2]});
    max_height_ = std::max({corner_heights_[0], corner_heights_[1], corner_heights_[2]});
    heights_ready_ = true;
  }
  if (c == min_height_ && c == max_height_) return;
  int32_t p = left_id(s), q = right_id(s);
  int32_t vp = vertex_for_point(p), vq = vertex_for_point(q);
  std::array<double, 3> wp = input_weights(vp), wq = input_weights(vq);
  int32_t pc = labelled_vertex(p, label), qc = labelled_vertex(q, label);
  bool sigma = side == 1;
  if (min_height_ <= c && c <= max_height_) {
    const auto height = [this](const std::array<double, 3>& w) {
      return corner_heights_[0] * w[0] + corner_heights_[1] * w[1] + corner_heights_[2] * (1 - w[0] - w[1]);
    };
    double d = height(wp), e = height(wq);
    if (d > e) {
      std::swap(p, q);
      std::swap(vp, vq);
      std::swap(wp, wq);
      std::swap(pc, qc);
      std::swap(d, e);
      sigma = !sigma;
    }
    if (d == c) {
      if (e == c) return;
      sigma ? add_triangle(vp, vq, qc) : add_triangle(vq, vp, qc);
      return;
    }
    if (e == c) {
      sigma ? add_triangle(vp, vq, pc) : add_triangle(vq, vp, pc);
      return;
    }
    if (d < c && c < e) {
      std::array<double, 3> w;
      for (int i = 0; i < 3; ++i) w[i] = ((e - c) * wp[i] + (c - d) * wq[i]) / (e - d);
      new_vertices_->push_back({w[0], w[1], double(label)});
      const int32_t x = next_vertex_id_++;
      if (sigma) {
        add_triangle(vp, x, pc);
        add_triangle(vq, qc, x);
      } else {
        add_triangle(vp, pc, x);
        add_triangle(vq, x, qc);
      }
      return;
    }
  }
  if (sigma) {
    add_triangle(vp, vq, qc);
    add_triangle(vp, qc, pc);
  } else {
    add_triangle(vq, vp, pc);
    add_triangle(vq, pc, qc);
  }
}

}  // namespace quarn::msh::XY_topo::details
