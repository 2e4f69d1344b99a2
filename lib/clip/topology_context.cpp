#include "clip/topology_context.h"

#include <algorithm>

#include "clip/detail/intrusive_list.h"
#include "clip/detail/compact_tree.h"
#include "clip/node_pool.h"

namespace quarn::msh {

using utl::Vec2d;

namespace {

using Tree_traits = detail::Compact_tree_traits;
using detail::Tree;
using detail::Tree_node;
using detail::Intrusive_list;
using detail::List_hook;

// Event kinds, in their order at one point.
constexpr int32_t k_triangle_end = 0;
constexpr int32_t k_edge_end = 1;
constexpr int32_t k_edge_start = 2;
constexpr int32_t k_middle_corner = 3;
constexpr int32_t k_triangle_start = 4;

struct Band;
struct Active_triangle;

// An active polygon edge: a node of the tree that keeps them from bottom to top.
struct Active_edge : Tree_node {
  double y_min, y_max;
  const i3s::Clip_edge* edge;
  int32_t edge_index;
  Band* band_below;
  Band* band_above;
};

// A triangle reaches across the whole of a band.
struct Band_span {
  Active_triangle* triangle;
  Band* band;
  List_hook<Band_span> band_link, triangle_link;
};
using Band_spans = Intrusive_list<Band_span, &Band_span::band_link>;
using Triangle_spans = Intrusive_list<Band_span, &Band_span::triangle_link>;

struct Pending_crossing;

struct Side {
  int32_t from, to;  // corner numbers 0, 1, 2 of the XY_triangle
};

struct Active_triangle {
  int32_t index;
  double y_min, y_max;
  Side lower_side, upper_side;
  Band* lower_band;
  Band* upper_band;
  Triangle_spans spans;  // bottom to top: the bands strictly between lower_band and upper_band
  List_hook<Active_triangle> lower_link, upper_link;
  Pending_crossing* pending[2];  // lower, upper
  uint8_t flat;
};
using Lower_sides = Intrusive_list<Active_triangle, &Active_triangle::lower_link>;
using Upper_sides = Intrusive_list<Active_triangle, &Active_triangle::upper_link>;

// The strip between two neighbouring active edges.
struct Band {
  Active_edge* lower_edge;
  Active_edge* upper_edge;
  Band_spans spans;
  Lower_sides lower_sides;
  Upper_sides upper_sides;
};

// Side `side` of a triangle meets an edge at `point`; due at event `event` (-1 while in no list).
struct Pending_crossing {
  Vec2d point;
  int32_t side_code;
  int32_t side;
  Active_edge* edge;
  Active_triangle* triangle;
  int32_t event;
  List_hook<Pending_crossing> link;
};
using Pending_list = Intrusive_list<Pending_crossing, &Pending_crossing::link>;

struct Topology_event {
  Vec2d point;
  int32_t id;
  int32_t kind;
  Pending_list pending;
};

Active_edge* as_edge(Tree_node* n) { return static_cast<Active_edge*>(n); }

// The sweep passes crossing a before crossing b: by x; at one x, a side code of -1 (just before
// x) first and +1 (just after) last; then by y.
bool swept_before(const Pending_crossing& a, const Pending_crossing& b) {
  if (a.point.x != b.point.x) return a.point.x < b.point.x;
  if (a.side_code != b.side_code) return a.side_code < b.side_code;
  return a.point.y < b.point.y;
}

}  // namespace

struct Topology_context::Impl {
  Vec2d sweep_point;
  std::span<const i3s::Clip_edge> edges;
  std::span<const XY_triangle> triangles;
  std::vector<std::vector<int32_t>>* crossing_edges = nullptr;
  std::vector<int32_t>* below_edge = nullptr;
  std::vector<Active_edge*> edge_nodes;
  std::vector<Active_triangle*> triangle_nodes;
  std::vector<int32_t> edge_end_event;
  std::vector<int32_t> triangle_end_event;
  Tree_node header{};
  std::vector<Topology_event> sorted_events;
  Typed_pool<Active_edge> edge_pool;
  Typed_pool<Band> band_pool;
  Typed_pool<Pending_crossing> pending_pool;
  Typed_pool<Band_span> span_pool;
  Typed_pool<Active_triangle> triangle_pool;
  Band* top = nullptr;
  int32_t event = 0;  // first event of the group being swept
  uint64_t work_left = 0;
  std::vector<Active_edge*> new_edges;

  Impl() { Tree::init_header(&header); }

  const Vec2d& corner(const Active_triangle* t, int32_t i) const {
    const XY_triangle& x = triangles[size_t(t->index)];
    return i == 0 ? x.p0 : i == 1 ? x.p1 : x.p2;
  }
  void cross(const Active_triangle* t, int32_t edge_index) {
    (*crossing_edges)[size_t(t->index)].push_back(edge_index);
  }
  static bool vertical(const Active_edge* n) { return n->edge->start.x == n->edge->end.x; }
  static bool flag(const Active_edge* n, uint32_t bit) { return (n->edge->flags & bit) != 0; }

  // P lies above active edge n (on a vertical edge: at or above its end).
  static bool above(const Vec2d& p, const Active_edge* n) {
    const double o = orient2d(n->edge->start, n->edge->end, p);
    return o > 0 || (o == 0 && vertical(n) && p.y >= n->edge->end.y);
  }

  Band* make_band() { return band_pool.make(Band{}); }
  void free_band(Band* x);
  void free_span(Band_span* s) {
    s->band->spans.erase(s);
    s->triangle->spans.erase(s);
    span_pool.free(s);
  }
  void drop_pending(Active_triangle* t, int s);
  void set_lower_band(Active_triangle* t, Band* b) {
    t->lower_band->lower_sides.erase(t);
    t->lower_band = b;
    b->lower_sides.push_back(t);
  }
  void set_upper_band(Active_triangle* t, Band* b) {
    t->upper_band->upper_sides.erase(t);
    t->upper_band = b;
    b->upper_sides.push_back(t);
  }

  bool before_sweep(const Vec2d& x, int code) const {
    return x.x < sweep_point.x ||
           (x.x == sweep_point.x && (code == -1 || (code == 0 && x.y < sweep_point.y)));
  }
  bool schedule_lower(int s, Active_edge* l, Active_triangle* t, Active_edge* other);
  bool schedule_upper(int s, Active_triangle* t, Active_edge* u, Active_edge* other);
  Pending_crossing* attach(const Vec2d& x, int code, int s, Active_edge* n, Active_triangle* t);
  void process(Pending_crossing* r);
  void record_spans(Band* stop, Band* start, Active_triangle* t, Band_span* before);

  Band* locate_band(const Vec2d& p, Band* candidate);
  void start_triangles(const Vec2d& p, size_t first, size_t last, Band* b);
  void schedule_new_triangle(Band* b, Active_triangle* t);
  Active_triangle* make_triangle(int32_t index, Band* lower, Band* upper);
  void turn_at_middle_corner(const Vec2d& p, Band*& f, Active_triangle* t);
  void merge_bands(Band* f, Band* e);
  void insert_new_edges(const Vec2d& p, Band* b);
  void reassign_at_new_edges(const Vec2d& p, Band* b, Band* top_band, Active_triangle* t);
  void end_triangle(Active_triangle* t);
};

namespace {

// Where segment a0-a1 meets segment b0-b1 (each from its smaller end), for comparing with the
// sweep's events: side_code +1 puts the crossing just after its x, -1 just before it.
bool intersect_for_sweep(const Vec2d& a0, const Vec2d& a1, const Vec2d& b0, const Vec2d& b1, Vec2d& x, int& code) {
  const double ay0 = std::min(a0.y, a1.y), ay1 = std::max(a0.y, a1.y);
  const double by0 = std::min(b0.y, b1.y), by1 = std::max(b0.y, b1.y);
  if (ay1 < by0 || by1 < ay0) return false;
  const double e = orient2d(a0, a1, b0), f = orient2d(a0, a1, b1);
  if (sign_of(e) * sign_of(f) > 0 || ((e == 0 || f == 0) && e >= 0 && f >= 0)) return false;
  const double g = orient2d(b0, b1, a0), h = orient2d(b0, b1, a1);
  if (sign_of(g) * sign_of(h) > 0 || ((g == 0 || h == 0) && g <= 0 && h <= 0)) return false;
  const double d1 = std::abs(e), d2 = std::abs(f), d3 = std::abs(g), d4 = std::abs(h);
  const double d = std::max(d1, d2) > std::max(d3, d4) ? d3 + d4 : d1 + d2;
  const auto along = [d](const Vec2d& s, const Vec2d& t, double ds, double dt) -> Vec2d {
    if (dt > ds) return {(t.x - s.x) * (ds / d) + s.x, (t.y - s.y) * (ds / d) + s.y};
    if (ds > dt) return {(s.x - t.x) * (dt / d) + t.x, (s.y - t.y) * (dt / d) + t.y};
    return {(s.x + t.x) * 0.5, (s.y + t.y) * 0.5};
  };
  x = std::min(d1, d2) > std::min(d3, d4) ? along(a0, a1, d3, d4) : along(b0, b1, d1, d2);
  code = 0;
  const double lo = std::max(a0.x, b0.x), hi = std::min(a1.x, b1.x);
  if (x.x <= lo) {
    x.x = lo;
    if (lo != hi && !same_place(x, a0) && !same_place(x, b0)) code = 1;
  } else if (x.x >= hi) {
    x.x = hi;
    if (lo != hi && !same_place(x, a1) && !same_place(x, b1)) code = -1;
  }
  const double ylo = std::max(ay0, by0), yhi = std::min(ay1, by1);
  if (x.y < ylo)
    x.y = ylo;
  else if (x.y > yhi)
    x.y = yhi;
  return true;
}

}  // namespace

void Topology_context::Impl::free_band(Band* x) {
  for (size_t guard = span_pool.live_count() + 1; !x->spans.empty() && guard > 0; --guard) free_span(x->spans.first);
  band_pool.free(x);
}

void Topology_context::Impl::drop_pending(Active_triangle* t, int s) {
  Pending_crossing* pc = t->pending[s];
  if (!pc) return;
  if (pc->event >= 0) sorted_events[size_t(pc->event)].pending.erase(pc);
  pending_pool.free(pc);
  t->pending[s] = nullptr;
}

// Schedules where side s of t crosses l, the lower edge of the band that side runs in. False when
// it does not (or not after the sweep point).
bool Topology_context::Impl::schedule_lower(int s, Active_edge* l, Active_triangle* t, Active_edge* other) {
  if (t->y_min >= l->y_max) return false;
  if (const Pending_crossing* pc = t->pending[s]) {
    if (pc->edge == l) return true;
    if (other && pc->edge == other && !point_before(l->edge->end, other->edge->end)) return false;
  }
  const Side side = s == 0 ? t->lower_side : t->upper_side;
  const Vec2d &from = corner(t, side.from), &to = corner(t, side.to);
  Vec2d x;
  int code;
  if (!intersect_for_sweep(l->edge->start, l->edge->end, from, to, x, code)) return false;
  if (same_place(x, to) || before_sweep(x, code)) return false;
  drop_pending(t, s);
  t->pending[s] = attach(x, code, s, l, t);
  return true;
}

// The same against u, the upper edge of the band.
bool Topology_context::Impl::schedule_upper(int s, Active_triangle* t, Active_edge* u, Active_edge* other) {
  if (u->y_min >= t->y_max) return false;
  if (const Pending_crossing* pc = t->pending[s]) {
    if (pc->edge == u) return true;
    if (other && pc->edge == other && !point_before(u->edge->end, other->edge->end)) return false;
  }
  const Side side = s == 0 ? t->lower_side : t->upper_side;
  const Vec2d &from = corner(t, side.from), &to = corner(t, side.to);
  if (same_place(from, u->edge->start)) return false;
  Vec2d x;
  int code;
  if (!intersect_for_sweep(from, to, u->edge->start, u->edge->end, x, code)) return false;
  if (same_place(x, to) || before_sweep(x, code)) return false;
  drop_pending(t, s);
  t->pending[s] = attach(x, code, s, u, t);
  return true;
}

// Files a crossing with the first event it is not before (within the triangle's and the edge's
// lives), or handles it at once when it is at the current event. Answers what t now has pending
// for side s.
Pending_crossing* Topology_context::Impl::attach(const Vec2d& x, int code, int s, Active_edge* n,
                                                 Active_triangle* t) {
  Pending_crossing* pc = pending_pool.make(Pending_crossing{x, code, s, n, t, -1, {}});
  if (same_place(x, sorted_events[size_t(event)].point)) {
    t->pending[s] = pc;
    process(pc);
    return t->pending[s];
  }
  const int32_t t_end = triangle_end_event[size_t(t->index)];
  const int32_t e_end = edge_end_event[size_t(n->edge_index)];
  const int32_t limit = std::max(event, std::min(t_end, e_end));
  const auto first = sorted_events.begin() + event, last = sorted_events.begin() + limit + 1;
  const auto it = std::partition_point(first, last, [&](const Topology_event& q) {
    return q.point.x < x.x || (q.point.x == x.x && (code == 1 || (code == 0 && q.point.y < x.y)));
  });
  // Never later than the ends: the pending crossing must be done before either node goes.
  const int32_t at = it == last ? limit : int32_t(it - sorted_events.begin());
  sorted_events[size_t(at)].pending.push_back(pc);
  pc->event = at;
  return pc;
}

// Side r->side of its triangle crosses r->edge: the side moves into the next band and is
// scheduled against that band's far edge.
void Topology_context::Impl::process(Pending_crossing* r) {
  Active_triangle* t = r->triangle;
  Active_edge* n = r->edge;
  const int s = r->side;
  Active_edge* next = nullptr;
  bool next_is_lower = false;
  if (s == 1) {
    t->upper_band->upper_sides.erase(t);
    if (t->upper_band == n->band_above) {  // the side goes down across n
      if (t->spans.last) free_span(t->spans.last);
      t->upper_band = n->band_below;
      next = t->upper_band->lower_edge;
      next_is_lower = true;
    } else {  // the side goes up across n
      cross(t, n->edge_index);
      if (t->lower_band != t->upper_band && t->lower_band != n->band_above) {
        Band_span* sp = span_pool.make(Band_span{t, n->band_below, {}, {}});
        n->band_below->spans.push_back(sp);
        t->spans.push_back(sp);
      }
      t->upper_band = n->band_above;
      next = t->upper_band->upper_edge;
    }
    t->upper_band->upper_sides.push_back(t);
  } else {
    t->lower_band->lower_sides.erase(t);
    if (t->lower_band == n->band_below) {  // the side goes up across n
      if (t->spans.first) free_span(t->spans.first);
      t->lower_band = n->band_above;
      next = t->lower_band->upper_edge;
    } else {  // the side goes down across n
      cross(t, n->edge_index);
      if (t->upper_band != t->lower_band && t->upper_band != n->band_below) {
        Band_span* sp = span_pool.make(Band_span{t, n->band_above, {}, {}});
        n->band_above->spans.push_back(sp);
        t->spans.push_front(sp);
      }
      t->lower_band = n->band_below;
      next = t->lower_band->lower_edge;
      next_is_lower = true;
    }
    t->lower_band->lower_sides.push_back(t);
  }
  if (t->pending[s] == r) t->pending[s] = nullptr;
  pending_pool.free(r);
  if (!next) return;
  if (next_is_lower)
    schedule_lower(s, next, t, next->band_above->upper_edge);
  else
    schedule_upper(s, t, next, next->band_below->lower_edge);
}

// Span records for t from band `start` down to band `stop`, each inserted into t's list before
// the one made before it (the first before `before`; null: at the end), so that they run from
// bottom to top; the edges passed on the way cross t.
void Topology_context::Impl::record_spans(Band* stop, Band* start, Active_triangle* t, Band_span* before) {
  Band* x = start;
  for (size_t guard = band_pool.live_count() + 1; x && guard > 0; --guard) {
    Band_span* sp = span_pool.make(Band_span{t, x, {}, {}});
    x->spans.push_back(sp);
    t->spans.insert_before(before, sp);
    before = sp;
    if (x == stop || !x->lower_edge) return;
    cross(t, x->lower_edge->edge_index);
    x = x->lower_edge->band_below;
  }
}

// The band that holds p: from a candidate (a band the events at p have just touched), stepping
// down while p is not above its lower edge and up while p is above its upper edge; without one,
// down the tree. The candidate may be off by more than one band: a flat triangle's upper side is
// put in the top band of edges that start at its first corner.
Band* Topology_context::Impl::locate_band(const Vec2d& p, Band* candidate) {
  if (candidate) {
    Band* b = candidate;
    for (size_t guard = band_pool.live_count() + 1; guard > 0; --guard) {
      if (b->lower_edge && !above(p, b->lower_edge))
        b = b->lower_edge->band_below;
      else if (b->upper_edge && above(p, b->upper_edge))
        b = b->upper_edge->band_above;
      else
        break;
    }
    return b;
  }
  Active_edge* remembered = nullptr;
  Tree_node* n = Tree_traits::get_parent(&header);
  while (n) {
    if (above(p, as_edge(n))) {
      n = Tree_traits::get_right(n);
    } else {
      remembered = as_edge(n);
      n = Tree_traits::get_left(n);
    }
  }
  return remembered ? remembered->band_below : top;
}

Active_triangle* Topology_context::Impl::make_triangle(int32_t index, Band* lower, Band* upper) {
  const XY_triangle& x = triangles[size_t(index)];
  Active_triangle* t = triangle_pool.make();
  t->index = index;
  t->y_min = std::min({x.p0.y, x.p1.y, x.p2.y});
  t->y_max = std::max({x.p0.y, x.p1.y, x.p2.y});
  t->lower_side = same_place(x.p0, x.p1) ? Side{1, 2} : Side{0, 1};
  t->upper_side = {0, 2};
  t->lower_band = lower;
  t->upper_band = upper;
  t->spans = {};
  t->lower_link = {};
  t->upper_link = {};
  t->pending[0] = t->pending[1] = nullptr;
  t->flat = x.flat;
  lower->lower_sides.push_back(t);
  upper->upper_sides.push_back(t);
  triangle_nodes[size_t(index)] = t;
  return t;
}

void Topology_context::Impl::schedule_new_triangle(Band* b, Active_triangle* t) {
  Active_edge* l = b->lower_edge;
  Active_edge* u = b->upper_edge;
  bool done[2] = {false, false};
  const auto try_lower = [&] {
    if (!l || l->y_max < t->y_min) return;
    for (int s = 0; s < 2; ++s)
      if (!done[s]) done[s] = schedule_lower(s, l, t, u);
  };
  const auto try_upper = [&] {
    if (!u || t->y_max < u->y_min) return;
    for (int s = 0; s < 2; ++s)
      if (!done[s]) done[s] = schedule_upper(s, t, u, l);
  };
  if (l && (!u || point_before(l->edge->end, u->edge->end))) {
    try_lower();
    try_upper();
  } else {
    try_upper();
    try_lower();
  }
}

void Topology_context::Impl::start_triangles(const Vec2d& p, size_t first, size_t last, Band* b) {
  const int32_t a = b->lower_edge ? b->lower_edge->edge_index : -1;
  Active_edge* u = b->upper_edge;
  bool on_u = false;
  if (u) {
    const double o = orient2d(u->edge->start, u->edge->end, p);
    on_u = o >= 0 && !(o == 0 && vertical(u) && u->edge->start.y > p.y);
  }
  for (size_t i = first; i < last; ++i) {
    const int32_t index = sorted_events[i].id;
    const XY_triangle& x = triangles[size_t(index)];
    if (x.first_corner < 0) {
      (*below_edge)[size_t(index)] = a;
      continue;
    }
    if (!on_u) {
      (*below_edge)[size_t(index)] = a;
      schedule_new_triangle(b, make_triangle(index, b, b));
      continue;
    }
    const Vec2d& v = same_place(x.p0, x.p1) ? x.p2 : x.p1;
    const double d = orient2d(u->edge->start, u->edge->end, v);
    Band* above_u = u->band_above;
    if (d >= 0) {
      (*below_edge)[size_t(index)] = u->edge_index;
      Active_triangle* t = make_triangle(index, above_u, above_u);
      if (d == 0 && flag(u, i3s::k_edge_touch_left)) cross(t, u->edge_index);
      if (Active_edge* w = above_u->upper_edge; w && t->y_max >= w->y_min)
        for (int s = 0; s < 2; ++s) schedule_upper(s, t, w, w->band_below->lower_edge);
      continue;
    }
    (*below_edge)[size_t(index)] = a;
    const double g = orient2d(u->edge->start, u->edge->end, x.p2);
    if (g <= 0) {
      Active_triangle* t = make_triangle(index, b, b);
      if (g == 0 && flag(u, i3s::k_edge_touch_right)) cross(t, u->edge_index);
      if (Active_edge* l = b->lower_edge; l && l->y_max >= t->y_min)
        for (int s = 0; s < 2; ++s) schedule_lower(s, l, t, u);
    } else {
      Active_triangle* t = make_triangle(index, b, above_u);
      cross(t, u->edge_index);
      if (Active_edge* w = above_u->upper_edge; w && w->y_min <= t->y_max) schedule_upper(1, t, w, u);
      if (Active_edge* l = b->lower_edge; l && l->y_max >= t->y_min) schedule_lower(0, l, t, u);
    }
  }
}

// The middle corner of t is reached: the side that ends there is replaced by the side from it
// to the far corner, which may cross its band's edges.
void Topology_context::Impl::turn_at_middle_corner(const Vec2d& p, Band*& f, Active_triangle* t) {
  const XY_triangle& x = triangles[size_t(t->index)];
  int s;
  Band* band;
  if (point_before(x.p1, x.p2)) {
    t->lower_side = {1, 2};
    s = 0;
    band = t->lower_band;
  } else {
    t->upper_side = {2, 1};
    s = 1;
    band = t->upper_band;
  }
  if (!f || (s == 1 && f != band)) f = band;
  Active_edge* l = band->lower_edge;
  Active_edge* u = band->upper_edge;
  const auto pending_with = [t](int side, const Active_edge* n) { return t->pending[side] && t->pending[side]->edge == n; };
  if (l && l->y_max >= t->y_min && !(s == 1 && t->lower_band == band && !pending_with(0, l))) {
    if (s == 1) {
      schedule_lower(1, l, t, u);
    } else if (above(p, l)) {
      schedule_lower(0, l, t, u);
    } else {  // p lies on l
      const double g = orient2d(l->edge->start, l->edge->end, x.p2);
      if (g == 0) {
        if (flag(l, i3s::k_edge_touch_left)) cross(t, l->edge_index);
      } else if (g < 0) {  // the new lower side crosses l at p
        drop_pending(t, 0);
        t->pending[0] = attach(p, 0, 0, l, t);
      }
    }
  }
  if (u && t->y_max >= u->y_min && !(s == 0 && t->upper_band == band && !pending_with(1, u))) {
    if (s == 0) {
      schedule_upper(0, t, u, l);
    } else {
      const double o = orient2d(u->edge->start, u->edge->end, p);
      if (o < 0 || (o == 0 && vertical(u) && u->edge->start.y > p.y)) {
        schedule_upper(1, t, u, l);
      } else {
        const double g = orient2d(u->edge->start, u->edge->end, x.p1);
        if (g == 0) {
          if (flag(u, i3s::k_edge_touch_right)) cross(t, u->edge_index);
        } else if (g > 0) {
          drop_pending(t, 1);
          t->pending[1] = attach(p, 0, 1, u, t);
        }
      }
    }
  }
}

// Edges ended at the current point: the bands from f up to e become one.
void Topology_context::Impl::merge_bands(Band* f, Band* e) {
  Active_edge* m = f->lower_edge;
  Active_edge* o = e->upper_edge;
  Active_edge* u = f->upper_edge;
  if (o) {
    for (Active_triangle* t = f->lower_sides.first; t; t = Lower_sides::next(t)) schedule_upper(0, t, o, m);
    for (Active_triangle* t = f->upper_sides.first; t; t = Upper_sides::next(t)) schedule_upper(1, t, o, m);
  }
  if (e == top) top = f;
  Band* i = e;
  for (size_t guard = band_pool.live_count() + 1; i != f && i && guard > 0; --guard) {
    Active_edge* below_i = i->lower_edge;
    for (Active_triangle* t = i->lower_sides.first; t; t = Lower_sides::next(t)) {
      t->lower_band = f;
      if (!(m && schedule_lower(0, m, t, o)) && o && i != e) schedule_upper(0, t, o, m);
    }
    f->lower_sides.splice_back(i->lower_sides);
    for (Active_triangle* t = i->upper_sides.first; t; t = Upper_sides::next(t)) {
      if (t->flat && u) {
        const double g = orient2d(corner(t, t->upper_side.from), corner(t, t->upper_side.to), u->edge->end);
        if (g == 0 && !same_place(corner(t, t->upper_side.to), u->edge->end)) cross(t, u->edge_index);
      }
      t->upper_band = f;
      if (!(m && schedule_lower(1, m, t, o)) && o && i != e) schedule_upper(1, t, o, m);
    }
    f->upper_sides.splice_back(i->upper_sides);
    Band* next = below_i ? below_i->band_below : nullptr;
    if (below_i) {
      Tree::erase(&header, below_i);
      edge_nodes[size_t(below_i->edge_index)] = nullptr;
      edge_pool.free(below_i);
    }
    free_band(i);
    i = next;
  }
  f->upper_edge = o;
  if (o) o->band_below = f;
  for (Band_span* sp = f->spans.first; sp;) {
    Band_span* next = Band_spans::next(sp);
    if (sp->triangle->upper_band == f) free_span(sp);
    sp = next;
  }
}

void Topology_context::Impl::insert_new_edges(const Vec2d& p, Band* b) {
  Active_edge* v = b->upper_edge;
  Band* x = b;
  Band* first_new = nullptr;
  for (Active_edge* n : new_edges) {
    Tree::insert_before(&header, v ? static_cast<Tree_node*>(v) : &header, n);
    Band* y = make_band();
    if (!first_new) first_new = y;
    n->band_below = x;
    x->upper_edge = n;
    n->band_above = y;
    y->lower_edge = n;
    x = y;
  }
  Band* top_band = x;
  top_band->upper_edge = v;
  if (v)
    v->band_below = top_band;
  else
    top = top_band;
  for (Band_span* r = b->spans.first; r; r = Band_spans::next(r)) {
    cross(r->triangle, new_edges.front()->edge_index);
    record_spans(first_new, top_band, r->triangle, Triangle_spans::next(r));
  }
  std::vector<Active_triangle*> lowers, uppers;
  for (Active_triangle* t = b->lower_sides.first; t; t = Lower_sides::next(t)) lowers.push_back(t);
  for (Active_triangle* t = b->upper_sides.first; t; t = Upper_sides::next(t))
    if (t->lower_band != b) uppers.push_back(t);
  for (Active_triangle* t : lowers) reassign_at_new_edges(p, b, top_band, t);
  for (Active_triangle* t : uppers) reassign_at_new_edges(p, b, top_band, t);
}

// New edges E1 .. En start at p inside band b (bands B1 .. Bn above them, Bn = top_band): the
// sides of t that ran in b move to the bands they now run in.
void Topology_context::Impl::reassign_at_new_edges(const Vec2d& p, Band* b, Band* top_band, Active_triangle* t) {
  const XY_triangle& x = triangles[size_t(t->index)];
  Active_edge* e1 = new_edges.front();
  Active_edge* en = new_edges.back();
  Band* l = nullptr;
  Band* u = nullptr;
  if (t->lower_band == b) {
    const Vec2d &from = corner(t, t->lower_side.from), &to = corner(t, t->lower_side.to);
    const double o = orient2d(from, to, p);
    if (o < 0) {  // the side passes above p
      set_lower_band(t, top_band);
      schedule_lower(0, en, t, top_band->upper_edge);
      if (t->upper_band == b) {
        set_upper_band(t, top_band);
        schedule_lower(1, en, t, top_band->upper_edge);
      }
      return;
    }
    l = b;
    if (o > 0) {
      schedule_upper(0, t, e1, b->lower_edge);
    } else {
      bool touching = false;
      if (!same_place(to, p)) {
        for (Active_edge* ek : new_edges) {
          const double d = orient2d(from, to, ek->edge->end);
          if (d > 0) break;
          l = ek->band_above;
          if (d == 0) {
            if (flag(ek, i3s::k_edge_touch_left) || (t->flat && flag(ek, i3s::k_edge_touch_right)))
              cross(t, ek->edge_index);
            touching = true;
            break;
          }
        }
      }
      if (l != b) {
        if (same_place(p, x.p0) && l->lower_edge) (*below_edge)[size_t(t->index)] = l->lower_edge->edge_index;
        set_lower_band(t, l);
      }
      if (t->flat) {
        // A band without a lower edge has nothing to add.
        if (!touching && l->lower_edge) cross(t, l->lower_edge->edge_index);
        if (t->upper_band != top_band) set_upper_band(t, top_band);
        return;
      }
    }
  }
  if (t->upper_band == b) {
    const Vec2d &from = corner(t, t->upper_side.from), &to = corner(t, t->upper_side.to);
    const double o = orient2d(from, to, p);
    if (o > 0) {  // the side passes below p
      schedule_upper(1, t, e1, b->lower_edge);
      return;
    }
    u = b;
    if (o < 0) {
      u = top_band;
    } else if (!same_place(to, p)) {
      for (Active_edge* ek : new_edges) {
        const double d = orient2d(from, to, ek->edge->end);
        if (d > 0) break;
        if (d == 0) {
          if (flag(ek, i3s::k_edge_touch_right)) cross(t, ek->edge_index);
          break;
        }
        u = ek->band_above;
      }
    }
    if (u != b) {
      set_upper_band(t, u);
      if (u == top_band) schedule_lower(1, en, t, top_band->upper_edge);
    }
  }
  if (l == u) return;
  // The lower side moved to the top band and the upper side runs above the new edges already:
  // the bands between them were spanned before, and none is new.
  if (!u && l == top_band) return;
  Band* s;
  if (l) {
    if (!l->upper_edge) return;
    cross(t, l->upper_edge->edge_index);
    s = l->upper_edge->band_above;
  } else {
    s = b;
  }
  if (s == u) return;
  if (u) {
    if (!u->lower_edge) return;
    cross(t, u->lower_edge->edge_index);
    record_spans(s, u->lower_edge->band_below, t, nullptr);
  } else {
    record_spans(s, top_band, t, t->spans.first);
  }
}

void Topology_context::Impl::end_triangle(Active_triangle* t) {
  drop_pending(t, 0);
  drop_pending(t, 1);
  t->lower_band->lower_sides.erase(t);
  t->upper_band->upper_sides.erase(t);
  for (size_t guard = span_pool.live_count() + 1; t->spans.first && guard > 0; --guard) free_span(t->spans.first);
  triangle_nodes[size_t(t->index)] = nullptr;
  triangle_pool.free(t);
}

Topology_context::Topology_context() : impl_(std::make_unique<Impl>()) {}
Topology_context::~Topology_context() = default;

uint64_t Topology_context::live_nodes() const {
  const Impl& c = *impl_;
  return c.edge_pool.live_count() + c.band_pool.live_count() + c.pending_pool.live_count() +
         c.span_pool.live_count() + c.triangle_pool.live_count();
}

void make_topology_context(Topology_context& context, std::span<const i3s::Clip_edge> edges,
                           std::span<const XY_triangle> triangles, double x_min, double x_max) {
  context.impl_ = std::make_unique<Topology_context::Impl>();
  Topology_context::Impl& c = *context.impl_;
  c.edges = edges;
  c.triangles = triangles;
  c.sorted_events.reserve(3 * triangles.size() + 2 * edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].start.x > x_max || edges[i].end.x < x_min) continue;
    c.sorted_events.push_back({edges[i].start, int32_t(i), k_edge_start, {}});
    c.sorted_events.push_back({edges[i].end, int32_t(i), k_edge_end, {}});
  }
  for (size_t i = 0; i < triangles.size(); ++i) {
    const XY_triangle& t = triangles[i];
    c.sorted_events.push_back({t.p0, int32_t(i), k_triangle_start, {}});
    if (t.first_corner < 0) continue;
    const bool p1_lo = !point_before(t.p2, t.p1);
    const Vec2d lo = p1_lo ? t.p1 : t.p2, hi = p1_lo ? t.p2 : t.p1;
    if (!same_place(lo, hi) && !same_place(lo, t.p0)) c.sorted_events.push_back({lo, int32_t(i), k_middle_corner, {}});
    c.sorted_events.push_back({hi, int32_t(i), k_triangle_end, {}});
  }
  std::sort(c.sorted_events.begin(), c.sorted_events.end(), [](const Topology_event& a, const Topology_event& b) {
    if (a.point.x != b.point.x) return a.point.x < b.point.x;
    if (a.point.y != b.point.y) return a.point.y < b.point.y;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.id < b.id;
  });
  c.edge_nodes.assign(edges.size(), nullptr);
  c.edge_end_event.assign(edges.size(), -1);
  c.triangle_nodes.assign(triangles.size(), nullptr);
  c.triangle_end_event.assign(triangles.size(), -1);
  for (size_t i = 0; i < c.sorted_events.size(); ++i) {
    const Topology_event& e = c.sorted_events[i];
    if (e.kind == k_edge_end) c.edge_end_event[size_t(e.id)] = int32_t(i);
    if (e.kind == k_triangle_end) c.triangle_end_event[size_t(e.id)] = int32_t(i);
  }
  const uint64_t n = c.sorted_events.size() + 1;
  c.work_left = 64 * n * n + 1024;  // pending crossings handled; ends a degenerate run
}

void assemble_clip_output(Topology_context& context, std::vector<int32_t>& below_edge,
                          std::vector<std::vector<int32_t>>& crossing_edges) {
  Topology_context::Impl& c = *context.impl_;
  crossing_edges.resize(c.triangles.size());
  for (auto& list : crossing_edges) list.clear();
  below_edge.assign(c.triangles.size(), -1);
  c.crossing_edges = &crossing_edges;
  c.below_edge = &below_edge;
  auto& ev = c.sorted_events;
  if (ev.empty()) return;
  c.top = c.make_band();
  c.sweep_point = ev.front().point;
  for (size_t g = 0; g < ev.size();) {
    const Vec2d p = ev[g].point;
    size_t end = g;
    while (end < ev.size() && same_place(ev[end].point, p)) ++end;
    c.event = int32_t(g);
    Band* f = nullptr;
    Band* e = nullptr;
    // Crossings due at this event happened since the previous one: they are taken in the order
    // the sweep passes them, not in the order they were filed (the two sides of one triangle can
    // cross one edge between two events, the later-filed one first).
    for (; c.work_left > 0 && !ev[g].pending.empty(); --c.work_left) {
      Pending_crossing* r = ev[g].pending.first;
      for (Pending_crossing* q = Pending_list::next(r); q; q = Pending_list::next(q))
        if (swept_before(*q, *r)) r = q;
      ev[g].pending.erase(r);
      r->event = -1;
      c.process(r);
    }
    size_t i = g;
    for (; i < end && ev[i].kind == k_triangle_end; ++i) {
      Active_triangle* t = c.triangle_nodes[size_t(ev[i].id)];
      if (!t) continue;
      Band* lb = t->lower_band;
      if (!f)
        f = lb;
      else if (!lb->lower_edge || (f->lower_edge && lb->lower_edge == f->upper_edge))
        f = lb;
      e = f;
      c.end_triangle(t);
    }
    for (; i < end && ev[i].kind == k_edge_end; ++i) {
      c.sweep_point = p;
      Active_edge* n = c.edge_nodes[size_t(ev[i].id)];
      if (!n) continue;
      const Active_edge* below_n = n->band_below->lower_edge;
      if (!(below_n && same_place(below_n->edge->end, p))) f = n->band_below;
      const Active_edge* above_n = n->band_above->upper_edge;
      if (!(above_n && same_place(above_n->edge->end, p))) e = n->band_above;
    }
    c.new_edges.clear();
    for (; i < end && ev[i].kind == k_edge_start; ++i) {
      const i3s::Clip_edge& edge = c.edges[size_t(ev[i].id)];
      Active_edge* n = c.edge_pool.make();
      n->y_min = std::min(edge.start.y, edge.end.y);
      n->y_max = std::max(edge.start.y, edge.end.y);
      n->edge = &edge;
      n->edge_index = ev[i].id;
      n->band_below = n->band_above = nullptr;
      c.edge_nodes[size_t(ev[i].id)] = n;
      c.new_edges.push_back(n);
    }
    std::sort(c.new_edges.begin(), c.new_edges.end(), [&p](const Active_edge* a, const Active_edge* b) {
      const double o = orient2d(p, a->edge->end, b->edge->end);
      if (o != 0) return o > 0;
      if (!same_place(a->edge->end, b->edge->end)) return point_before(a->edge->end, b->edge->end);
      return a->edge_index < b->edge_index;
    });
    if (f && e && f != e) c.merge_bands(f, e);
    for (; i < end && ev[i].kind == k_middle_corner; ++i)
      if (Active_triangle* t = c.triangle_nodes[size_t(ev[i].id)]) c.turn_at_middle_corner(p, f, t);
    Band* b = c.locate_band(p, f);
    c.start_triangles(p, i, end, b);
    if (!c.new_edges.empty()) c.insert_new_edges(p, b);
    g = end;
  }
  // Whatever a degenerate run left behind goes back to the pools.
  for (Active_triangle* t : c.triangle_nodes)
    if (t) c.end_triangle(t);
  for (Topology_event& event : ev)
    while (Pending_crossing* r = event.pending.pop_front()) c.pending_pool.free(r);
  std::vector<Band*> bands{c.top};
  for (Active_edge* n : c.edge_nodes)
    if (n) {
      bands.push_back(n->band_below);
      bands.push_back(n->band_above);
      Tree::erase(&c.header, n);
      c.edge_pool.free(n);
    }
  std::sort(bands.begin(), bands.end());
  bands.erase(std::unique(bands.begin(), bands.end()), bands.end());
  for (Band* band : bands)
    if (band) c.free_band(band);
  c.edge_nodes.assign(c.edge_nodes.size(), nullptr);
  c.top = nullptr;
}

void destroy_topology_context(Topology_context& context) {
  context.impl_ = std::make_unique<Topology_context::Impl>();
}

}  // namespace quarn::msh
