#include "clip/segment_topology.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quarn::utl::XY_topo {

using msh::orient2d;
using msh::point_before;
using msh::same_place;
using msh::sign_of;

namespace {

// Recursion of rerouting and face checks beyond this depth counts as a degenerate run.
constexpr int k_max_depth = 64;

// Within four units in the last place of b in both coordinates.
bool near(const Vec2d& a, const Vec2d& b) {
  const auto close = [](double u, double v) {
    const double step = std::nextafter(std::abs(v), INFINITY) - std::abs(v);
    return std::abs(u - v) <= 4 * step;
  };
  return close(a.x, b.x) && close(a.y, b.y);
}

}  // namespace

template <class P, class T>
void Segment_topology<P, T>::on_face_relabel(int32_t, int32_t, int32_t) {}
template <class P, class T>
void Segment_topology<P, T>::on_edges_merged(int32_t) {}
template <class P, class T>
void Segment_topology<P, T>::on_segment_split(int32_t, int32_t) {}
template <class P, class T>
void Segment_topology<P, T>::on_face_split(int32_t, int32_t, int32_t, int32_t) {}

// ---- Circular lists ------------------------------------------------------------------------

template <class P, class T>
void Segment_topology<P, T>::unlink(int32_t k) {
  const Link l = links[k];
  links[l.prev].next = l.next;
  links[l.next].prev = l.prev;
  links[k] = {k, k};
}

template <class P, class T>
void Segment_topology<P, T>::link_before(int32_t k, int32_t pos) {
  const int32_t p = links[pos].prev;
  links[k] = {p, pos};
  links[p].next = k;
  links[pos].prev = k;
}

// `new_slot` (unlinked) takes the place of `old_slot`, which is left unlinked.
template <class P, class T>
void Segment_topology<P, T>::replace_slot(int32_t old_slot, int32_t new_slot) {
  const Link l = links[old_slot];
  if (l.prev == old_slot) {
    links[new_slot] = {new_slot, new_slot};
    return;
  }
  links[new_slot] = l;
  links[l.prev].next = new_slot;
  links[l.next].prev = new_slot;
  links[old_slot] = {old_slot, old_slot};
}

template <class P, class T>
void Segment_topology<P, T>::reset_ring(int32_t s) {
  links[6 * s + 1] = {6 * s + 4, 6 * s + 4};
  links[6 * s + 4] = {6 * s + 1, 6 * s + 1};
}

// Moves the run first .. last (in next order) to right after `after`.
template <class P, class T>
void Segment_topology<P, T>::move_chain(int32_t first, int32_t last, int32_t after) {
  const int32_t p = links[first].prev, n = links[last].next;
  links[p].next = n;
  links[n].prev = p;
  const int32_t an = links[after].next;
  links[after].next = first;
  links[first].prev = after;
  links[last].next = an;
  links[an].prev = last;
}

// Takes s out of the status; the finger moves to the slot below, or above when that is the head.
template <class P, class T>
void Segment_topology<P, T>::unlink_status(int32_t s) {
  const int32_t k = 6 * s + 5;
  const int32_t dn = links[k].prev, up = links[k].next;
  if (dn == k) return;
  unlink(k);
  finger = dn != 5 ? dn : up;
}

// ---- Preparation and the event queue ---------------------------------------------------------

// Event order of the sort: place, then end events before start events, then bottom to top by
// the direction of the segments, then the endpoint id.
template <class P, class T>
bool Segment_topology<P, T>::event_before(int32_t ea, int32_t eb, bool tie_by_id) const {
  const P& q = pt(segments[ea]);
  const P& q2 = pt(segments[eb]);
  if (!same_place(q, q2)) return point_before(q, q2);
  const bool a_end = ea & 1, b_end = eb & 1;
  if (a_end != b_end) return a_end;
  const P& r = pt(segments[ea ^ 1]);
  const P& s = pt(segments[eb ^ 1]);
  if (tie_by_id) {  // quick decisions by height, used by the sort only
    if (r.y < q.y && s.y >= q.y) return true;
    if (r.y > q.y && s.y <= q.y) return false;
    if (r.y == q.y) {
      if (s.y != q.y) return s.y > q.y;
      return ea < eb;
    }
  }
  const double o = orient2d(r, q, s);
  if (o != 0) return a_end ? o > 0 : o < 0;
  if (!same_place(r, s)) return point_before(r, s);
  return tie_by_id && ea < eb;
}

// Puts the event of `endpoint` (its below corner) into the queue at its ordered position,
// searching forward from slot `from` (0: the head).
template <class P, class T>
void Segment_topology<P, T>::queue_ordered(int32_t endpoint, int32_t from) {
  const int32_t k = 3 * endpoint;
  unlink(k);
  int32_t cur = from == 0 || links[from].prev == from ? links[0].next : from;
  for (size_t guard = links.size(); cur != 0 && guard > 0; --guard) {
    if (!event_before(cur / 3, endpoint, false)) break;
    cur = links[cur].next;
  }
  link_before(k, cur);
}

template <class P, class T>
void Segment_topology<P, T>::prepare() {
  if (segments.size() < 2) segments.assign(2, -1);
  if (segments.size() % 2) segments.pop_back();
  segments[0] = segments[1] = -1;
  const int32_t n = segment_count();

  links.resize(size_t(6) * n);
  for (int32_t k = 0; k < 6 * n; ++k) links[k] = {k, k};
  for (int32_t s = 0; s < n; ++s) reset_ring(s);

  double lo = INFINITY, hi = -INFINITY;
  for (const P& p : points) {
    lo = std::min(lo, p.x);
    hi = std::max(hi, p.x);
  }
  const double mid = points.empty() ? 0 : (hi + lo) * 0.5;

  records.resize(n);
  records[0].state = k_active;
  records[0].next_coincident = 0;
  events.resize(size_t(2) * (n - 1));
  size_t front = 0, back = events.size();
  const int32_t point_count = int32_t(points.size());
  for (int32_t s = 1; s < n; ++s) {
    int32_t& l = segments[2 * s];
    int32_t& r = segments[2 * s + 1];
    Segment_record& rec = records[s];
    rec = Segment_record{};
    rec.next_coincident = s;
    if (l < 0 || r < 0 || l >= point_count || r >= point_count) {  // no geometry: nothing to sweep
      l = r = -1;
      rec.source = 2 * s + 1;
      rec.state = k_finished;
      continue;
    }
    const bool swapped = point_before(pt(r), pt(l));
    if (swapped) std::swap(l, r);
    rec.source = 2 * s + (swapped ? 0 : 1);
    if (same_place(pt(l), pt(r))) {  // a point: no faces, nothing to sweep
      rec.state = k_finished;
      continue;
    }
    const Sweep_event start{2 * s, r, pt(l).x, pt(l).y}, end{2 * s + 1, l, pt(r).x, pt(r).y};
    for (const Sweep_event& e : {start, end}) {
      if (e.x <= mid)
        events[front++] = e;
      else
        events[--back] = e;
    }
  }
  // Events of segments left out leave a gap between the two parts.
  events.erase(events.begin() + front, events.begin() + back);
  const auto before = [this](const Sweep_event& a, const Sweep_event& b) {
    return event_before(a.endpoint, b.endpoint, true);
  };
  std::sort(events.begin(), events.begin() + front, before);
  std::sort(events.begin() + front, events.end(), before);

  // Thread the queue; endpoints at one place take one point id.
  int32_t prev = 0;
  for (const Sweep_event& e : events) {
    const int32_t k = 3 * e.endpoint;
    if (prev != 0 && same_place(pt(segments[prev / 3]), pt(segments[e.endpoint])))
      segments[e.endpoint] = segments[prev / 3];
    link_before(k, 0);
    prev = k;
  }
  finger = 5;
  last_point = -1;
  above = below = 0;

  const int64_t n0 = n;
  segment_cap_ = int32_t(std::min<int64_t>(32 * n0 * n0 + 256, INT32_MAX / 8));
  steps_left_ = 8 * int64_t(segment_cap_) + 64;
  overrun_ = false;
}

// Takes the first event out of the queue, with the start events of segments that duplicate its
// segment (joined to its group, their end events dropped). 0: the queue is empty.
template <class P, class T>
int32_t Segment_topology<P, T>::pop_event() {
  const int32_t k = links[0].next;
  if (k == 0) return 0;
  if (k % 6 == 0) {
    const int32_t s = k / 6;
    int32_t last = k;
    for (size_t guard = links.size(); guard > 0; --guard) {
      const int32_t nx = links[last].next;
      if (nx == 0 || nx % 6 != 0) break;
      const int32_t y = nx / 6;
      if (!same_place(left_of(y), left_of(s)) || !same_place(right_of(y), right_of(s))) break;
      join(s, y);
      unlink(6 * y + 3);
      last = nx;
    }
    const int32_t stop = links[last].next;
    for (int32_t cur = k, guard = segment_count(); cur != stop && guard > 0; --guard) {
      const int32_t nx = links[cur].next;
      unlink(cur);
      cur = nx;
    }
  } else {
    unlink(k);
  }
  return k;
}

// ---- The sweep --------------------------------------------------------------------------------

template <class P, class T>
bool Segment_topology<P, T>::sweep() {
  prepare();
  while (!overrun_) {
    if (--steps_left_ < 0) {
      overrun_ = true;
      break;
    }
    const int32_t k = pop_event();
    if (k == 0) break;
    const int32_t s = k / 6;
    const int32_t p = segments[k / 3];
    if (k % 6 == 3) {
      if (!active(s)) continue;  // never inserted: left unfinished, which the caller sees
      remove(s, p);
      if (above != 0 && below != 0) resolve_crossing(below, above, p, 0);
      continue;
    }
    if (records[s].state != k_pending || !locate(s, p)) continue;
    if (below != 0 && resolve_crossing(below, s, p, s)) continue;
    if (above != 0 && resolve_crossing(s, above, p, s)) continue;
    insert(s, p);
  }
  return !overrun_;
}

// Finds where start point p of segment a lies among the active segments. True: insert a between
// `below` and `above`; false: handled here (a duplicate joined, or a segment split under p).
template <class P, class T>
bool Segment_topology<P, T>::locate(int32_t a, int32_t p) {
  if (finger == 5) {
    above = below = 0;
    return true;
  }
  const bool at_last = last_point >= 0 && (p == last_point || same_place(pt(p), pt(last_point)));
  if (at_last && (above == 0 || active(above))) {
    // A further start at the previous place: events there come from bottom to top.
    const int32_t b = status_below(above);
    below = b;
    if (b != 0 && same_place(left_of(b), pt(p)) && same_place(right_of(b), right_of(a))) {
      on_edges_merged(b);
      join(b, a);
      unlink(6 * a + 3);
      on_face_relabel(b, segment_below_start(b), above);
      return false;
    }
    return true;
  }
  // Which side of active segment c the start lies on; at c's own start point, a's direction
  // decides (and a collinear start is put above, where the crossing test finds the overlap).
  const auto side_of = [&](int32_t c) {
    double h = orient2d(pt(p), left_of(c), right_of(c));
    if (h == 0 && same_place(pt(p), left_of(c))) {
      h = orient2d(right_of(a), left_of(c), right_of(c));
      if (h == 0) h = 1;
    }
    return h;
  };
  const int32_t c = finger / 6;
  const double h = side_of(c);
  if (h == 0) {
    split_under_start(p, c, 0, a);
    return false;
  }
  const bool up = h > 0;
  int32_t passed = c;
  int32_t cur = up ? status_above(c) : status_below(c);
  for (int32_t guard = segment_count(); cur != 0 && guard > 0; --guard) {
    const double m = side_of(cur);
    if (m == 0) {
      split_under_start(p, cur, up ? 1 : -1, a);
      return false;
    }
    if (sign_of(m) != sign_of(h)) break;
    passed = cur;
    cur = up ? status_above(cur) : status_below(cur);
  }
  below = up ? passed : cur;
  above = up ? cur : passed;
  return true;
}

template <class P, class T>
void Segment_topology<P, T>::insert(int32_t a, int32_t p) {
  link_before(6 * a + 5, 6 * above + 5);
  finger = 6 * a + 5;
  records[a].state = k_active;
  link_before(6 * a, 6 * below + 4);
  if (below != 0 && same_place(left_of(below), pt(p))) {
    unlink(6 * below + 2);
    link_after(6 * below + 2, 6 * a + 4);
  }
  link_after(6 * a + 2, 6 * above + 4);
  on_face_relabel(a, below, above);
  last_point = p;
}

template <class P, class T>
void Segment_topology<P, T>::remove(int32_t a, int32_t r) {
  records[a].state = k_finished;
  const int32_t up_slot = links[6 * a + 5].next;
  unlink_status(a);
  below = links[up_slot].prev / 6;
  // A segment that ended at r just below a receives a's right below corner.
  int32_t receiver = below;
  const int32_t first = links[6 * a + 4].next;
  if (first % 6 >= 3 && first / 6 != a && same_place(slot_point(first), pt(r))) receiver = first / 6;
  link_before(6 * a + 3, 6 * receiver + 4);
  last_point = r;
  above = up_slot / 6;
  link_after(6 * a + 5, 6 * above + 4);
  settle(a);
}

// ---- Coincident groups ------------------------------------------------------------------------

template <class P, class T>
void Segment_topology<P, T>::join(int32_t x, int32_t y) {
  std::swap(records[x].next_coincident, records[y].next_coincident);
  records[y].state = k_absorbed;
}

template <class P, class T>
bool Segment_topology<P, T>::identical(int32_t x, int32_t y) const {
  const bool left = left_id(x) == left_id(y) || same_place(left_of(x), left_of(y));
  return left && (right_id(x) == right_id(y) || same_place(right_of(x), right_of(y)));
}

// Appends one segment from u to v per member of a's group (the first with `state`, the others
// copying their member), as a group of their own; each member of a's group gets the cut point as
// its changed end. Answers the first new segment.
template <class P, class T>
int32_t Segment_topology<P, T>::clone_group(int32_t u, int32_t v, int32_t a, bool change_left, int32_t state,
                                             bool inverted) {
  std::vector<int32_t> members;
  int32_t m = a;
  for (int32_t guard = segment_count(); guard > 0; --guard) {
    members.push_back(m);
    m = records[m].next_coincident;
    if (m == a) break;
  }
  const int32_t first = segment_count();
  const int32_t count = int32_t(members.size());
  for (int32_t i = 0; i < count; ++i) {
    const int32_t s = first + i;
    Segment_record rec = records[members[i]];
    if (i == 0) rec.state = state;
    rec.next_coincident = i + 1 < count ? s + 1 : first;
    if (inverted) rec.source ^= 1;
    records.push_back(rec);
    segments.push_back(u);
    segments.push_back(v);
    for (int32_t j = 0; j < 6; ++j) links.push_back({6 * s + j, 6 * s + j});
    reset_ring(s);
  }
  for (const int32_t mi : members) {
    if (change_left)
      segments[2 * mi] = v;
    else
      segments[2 * mi + 1] = inverted ? v : u;
  }
  if (segment_count() > segment_cap_) overrun_ = true;
  return first;
}

// Stacks the members of finished segment a's group as zero-area faces: a at the bottom keeps its
// lower chain, the last member takes over its upper chain and its places in the rings above.
template <class P, class T>
void Segment_topology<P, T>::settle(int32_t a) {
  if (records[a].next_coincident == a) return;
  std::vector<int32_t> members;
  int32_t m = a;
  for (int32_t guard = segment_count(); guard > 0; --guard) {
    members.push_back(m);
    m = records[m].next_coincident;
    if (m == a) break;
  }
  const int32_t last = members.back();
  if (links[6 * a + 1].next != 6 * a + 4)
    move_chain(links[6 * a + 1].next, links[6 * a + 4].prev, 6 * last + 1);
  replace_slot(6 * a + 2, 6 * last + 2);
  replace_slot(6 * a + 5, 6 * last + 5);
  for (size_t i = 0; i + 1 < members.size(); ++i) {
    const int32_t x = members[i], y = members[i + 1];
    link_after(6 * x + 2, 6 * y + 4);
    link_after(6 * x + 5, 6 * y + 4);
    link_before(6 * y, 6 * x + 4);
    link_before(6 * y + 3, 6 * x + 4);
    records[y].state = k_finished;
  }
}

// ---- Crossings --------------------------------------------------------------------------------

// Where active segments a (lower) and b (upper) cross, given the current event point c: a point
// id (possibly a new point), or -1 when they do not.
template <class P, class T>
int32_t Segment_topology<P, T>::crossing_point(int32_t a, int32_t b, int32_t c) {
  const P la = left_of(a), ra = right_of(a), lb = left_of(b), rb = right_of(b);
  if (std::max(la.y, ra.y) < std::min(lb.y, rb.y) || std::max(lb.y, rb.y) < std::min(la.y, ra.y)) return -1;
  if (same_place(la, lb)) {
    if (la.y >= ra.y && rb.y > la.y) return -1;
    if (same_place(ra, rb)) return -1;
    if (orient2d(ra, lb, rb) != 0) return -1;
    return point_before(ra, rb) ? right_id(a) : right_id(b);  // collinear overlap from the start
  }
  if (same_place(ra, rb)) return orient2d(la, lb, rb) == 0 ? c : -1;
  const bool f_is_a = point_before(ra, rb);
  const int32_t f = f_is_a ? a : b, s = f_is_a ? b : a;
  const int sigma = f_is_a ? 1 : -1;
  const P lf = left_of(f), rf = right_of(f), ls = left_of(s), rs = right_of(s);
  const double v = orient2d(rf, ls, rs);
  if (-sign_of(v) * sigma > 0) return -1;  // f ends on its own side of s
  const double w = orient2d(lf, ls, rs);
  if (v == 0) return w != 0 ? right_id(f) : c;
  const P x = compute_intersection(lf, rf, ls, rs, std::abs(w), std::abs(v));
  // A crossing within a few units in the last place of the sweep point or of a right end is
  // taken there: a new point next to it would leave pieces that start or end next to each other
  // and cross again, one step at a time, without end.
  if (!point_before(pt(c), x) || near(x, pt(c))) return c;
  if (same_place(x, rf) || near(x, rf)) return right_id(f);
  if (same_place(x, rs) || near(x, rs)) return right_id(s);
  points.push_back(x);
  return int32_t(points.size()) - 1;
}

// The crossing of F = (l1, r1) with S = (l2, r2), whose ends l1 and r1 lie dl and dr (scaled)
// from S's line: interpolated from the nearer end, then kept within both segments' reach so that
// the sweep never steps back.
template <class P, class T>
P Segment_topology<P, T>::compute_intersection(const P& l1, const P& r1, const P& l2, const P& r2, double dl,
                                               double dr) const {
  P x;
  double t;
  if (dr > dl) {
    t = dl / (dl + dr);
    x = {(r1.x - l1.x) * t + l1.x, (r1.y - l1.y) * t + l1.y};
  } else if (dr == dl) {
    t = 0.5;
    x = {(l1.x + r1.x) * 0.5, (l1.y + r1.y) * 0.5};
  } else {
    t = dr / (dl + dr);
    x = {(l1.x - r1.x) * t + r1.x, (l1.y - r1.y) * t + r1.y};
  }
  const double xl = l2.x > l1.x ? l2.x : l1.x;
  const P lmax = point_before(l1, l2) ? l2 : l1;
  if (x.x < xl) x.x = xl;
  if (point_before(x, lmax)) {
    if (point_before(l2, x) && dr > dl && t < 1e-5)
      x = l1;
    else
      x.x = std::nextafter(x.x, INFINITY);
  }
  if (point_before(r1, x)) {
    if (dl > dr && t < 1e-5) {
      x = r1;
    } else {
      const double down = std::nextafter(x.x, -INFINITY);
      if (!(down == xl && lmax.y > x.y)) x.x = down;
    }
  }
  x.y = std::clamp(x.y, std::min(l2.y, r2.y), std::max(l2.y, r2.y));
  return x;
}

// Resolves a possible crossing of status neighbours a (lower) and b (upper) at event point p;
// n is the segment being inserted (or 0). True when n's insertion is deferred.
template <class P, class T>
bool Segment_topology<P, T>::resolve_crossing(int32_t a, int32_t b, int32_t p, int32_t n) {
  int32_t d = a == n ? status_below(b) : status_below(a);
  int32_t f = b == n ? status_above(a) : status_above(b);
  const int32_t m = crossing_point(a, b, p);
  if (m < 0) return false;
  bool deferred = false;

  if (m == left_id(a)) {
    if (a == n) {
      queue_ordered(2 * a, 0);
      deferred = true;
    }
  } else if (m == p) {
    split_at_sweep_point(a, p, false);
  } else if (m != right_id(a)) {
    deferred |= reroute_through(a, m, p, d, f, a == n, 0);
  }

  if (m == left_id(b)) {
    if (b != n) return deferred;
    queue_ordered(2 * b, 0);
    return true;
  }
  if (m == right_id(b)) {
    if (b == n && right_id(a) == m && same_place(left_of(a), pt(p))) {
      on_edges_merged(a);
      join(a, b);
      unlink(6 * b + 3);
      on_face_relabel(a, segment_below_start(a), above);
      return true;
    }
    return deferred;
  }
  if (m == p) {
    split_at_sweep_point(b, p, false);
    return deferred;
  }
  if (!active(f)) {
    f = status_above(b == n ? a : b);
  } else if (!active(d)) {
    const int32_t x = a != n && active(a) ? a : b != n && active(b) ? b : f;
    d = status_below(x);
  }
  deferred |= reroute_through(b, m, p, d, f, b == n, 0);
  const int32_t r = right_id(b);
  if (r != m && orient2d(left_of(a), pt(r), right_of(a)) > 0) {
    if (a == n) {
      unlink(6 * a);
      deferred |= reroute_through(a, r, p, 0, 0, true, 0);
    } else {
      reroute_through(a, r, p, 0, 0, false, 0);
    }
  }
  return deferred;
}

// Bends segment a through point m (a crossing inside it that rounding may have moved off its
// line), keeping the endpoints next to it on their side. True when a (new, or made new here) must
// be inserted later: its start event is back in the queue.
template <class P, class T>
bool Segment_topology<P, T>::reroute_through(int32_t a, int32_t m, int32_t p, int32_t nb_below, int32_t nb_above,
                                             bool is_new, int depth) {
  if (depth > k_max_depth) {
    overrun_ = true;
    return false;
  }
  bool is_new_now = is_new;
  for (int32_t rounds = segment_count(); rounds > 0 && !overrun_; --rounds) {
    if (same_place(pt(m), left_of(a)) || same_place(pt(m), right_of(a))) break;
    int32_t h = -1;
    const int32_t old_right = right_id(a);
    const double g = orient2d(left_of(a), pt(m), right_of(a));
    const bool m_above = g < 0;
    if (g != 0) {
      int32_t nb = m_above ? nb_above : nb_below;
      for (int32_t guard = segment_count(); nb != 0 && guard > 0 && !overrun_; --guard) {
        if (same_place(right_of(nb), pt(m))) break;
        if (point_before(right_of(nb), pt(m))) {
          // The neighbour ends before m. Its end r stays where it is: when a's new line would
          // pass on the wrong side of r, a is bent through r as well (r lies in the thin wedge
          // between a's old and new lines, so this moves a very little). Bending the neighbour
          // on to m instead would make it run past its own end and back.
          const int32_t r = right_id(nb);
          const double u = orient2d(pt(m), left_of(a), pt(r));
          if (u == 0) break;
          bool stays;
          if (is_new_now && (m_above || !same_place(left_of(nb), left_of(a))))
            stays = sign_of(u) == sign_of(orient2d(pt(old_right), left_of(a), pt(r)));
          else
            stays = m_above ? u < 0 : u > 0;
          if (!stays) h = r;
          break;
        }
        // A neighbour that m lies beyond is bent through m too, so that it stays on its side of
        // a; but only when a's old segment lies wholly on a's side of the neighbour's line: m is
        // then beyond it by rounding alone. Otherwise the two cross for real before m, which the
        // sweep meets in its own time.
        const double v = orient2d(pt(m), left_of(nb), right_of(nb));
        const bool shared_left = same_place(left_of(a), left_of(nb));
        const bool shared_right = same_place(right_of(a), right_of(nb));
        const auto on_a_side = [&](const P& q) {
          const double o = orient2d(left_of(nb), right_of(nb), q);
          return m_above ? o < 0 : o > 0;
        };
        const bool apart = !(shared_left && shared_right) && (shared_left || on_a_side(left_of(a))) &&
                           (shared_right || on_a_side(right_of(a)));
        if (!apart) break;
        if (m_above && v >= 0 && active(nb)) {
          reroute_through(nb, m, p, 0, status_above(nb), false, depth + 1);
        } else if (!m_above && v <= 0 && active(nb)) {
          reroute_through(nb, m, p, status_below(nb), 0, false, depth + 1);
          for (int32_t g2 = segment_count(); records[nb].state == k_absorbed && g2 > 0; --g2)
            nb = records[nb].next_coincident;
        } else {
          break;
        }
        if (active(a)) nb = m_above ? status_above(a) : status_below(a);
        if (nb == 0 || !active(nb) || same_place(right_of(nb), pt(m))) break;
      }
    }

    if (!is_new_now) {
      const int32_t split = check_faces(a, left_id(a), m, p, depth + 1);
      if (split == p) {  // a now starts at p and waits in the queue
        unlink(6 * a);
        is_new_now = true;
        if (g > 0 && nb_below != 0) nb_below = status_below(above);
      }
    }
    if (same_place(pt(m), left_of(a))) break;

    // Past a's right end the clone runs back from there to m, and starts before a ends.
    const bool beyond = !point_before(pt(m), right_of(a));
    const int32_t clone = beyond ? clone_group(right_id(a), m, a, false, k_pending, true)
                                 : clone_group(m, right_id(a), a, false, k_pending, false);
    if (!is_new_now) a = merge_neighbours(a);
    queue_ordered(2 * a + 1, 0);
    queue_ordered(2 * clone, beyond ? 0 : 6 * a + 3);
    queue_ordered(2 * clone + 1, 6 * clone);
    if (h < 0) break;
    m = h;
  }
  if (is_new_now) {
    queue_ordered(2 * a, 0);
    return true;
  }
  return false;
}

// Start point p of segment a lies on active segment c: c is cut at p (and so are the neighbours
// on the given side that coincide with it), and a waits at the front of the queue.
template <class P, class T>
void Segment_topology<P, T>::split_under_start(int32_t p, int32_t c, int direction, int32_t a) {
  unlink(6 * a);
  link_after(6 * a, 0);
  const P lc = left_of(c), rc = right_of(c);
  const int32_t dn = status_below(c), up = status_above(c);
  split_at_sweep_point(c, p, true);
  const auto same_as_c = [&](int32_t x) {
    return x != 0 && active(x) && same_place(left_of(x), lc) && same_place(right_of(x), rc);
  };
  if (direction <= 0)
    for (int32_t x = dn, guard = segment_count(); same_as_c(x) && guard > 0; --guard) {
      const int32_t next = status_below(x);
      split_at_sweep_point(x, p, true);
      x = next;
    }
  if (direction >= 0)
    for (int32_t x = up, guard = segment_count(); same_as_c(x) && guard > 0; --guard) {
      const int32_t next = status_above(x);
      split_at_sweep_point(x, p, true);
      x = next;
    }
}

// Cuts active segment a at the sweep point p: the piece up to p is finished there, a starts at
// p and waits in the queue again. Segments that started at p just below a and now lie above its
// new direction are withdrawn and inserted again later.
template <class P, class T>
void Segment_topology<P, T>::split_at_sweep_point(int32_t a, int32_t p, bool skip_face_check) {
  if (!active(a)) return;
  if (!skip_face_check && orient2d(left_of(a), pt(p), right_of(a)) != 0) {
    if (check_faces(a, left_id(a), p, p, 1) == p) return;
  }
  if (!active(a) || same_place(left_of(a), pt(p))) return;
  const int32_t old_right = right_id(a);
  const int32_t up = links[6 * a + 5].next / 6;
  const int32_t d = clone_group(left_id(a), p, a, true, k_finished, false);
  replace_slot(6 * a, 6 * d);
  replace_slot(6 * a + 2, 6 * d + 2);
  records[a].state = k_pending;
  unlink_status(a);
  unlink(6 * a + 3);

  bool withdrawing = true;
  for (size_t guard = links.size(); guard > 0; --guard) {
    const int32_t k = links[6 * a + 4].next;
    if (k % 6 != 2 || k == 6 * a + 1) break;
    const int32_t x = k / 6;
    if (!same_place(left_of(x), pt(p))) break;
    if (withdrawing && orient2d(right_of(x), pt(p), pt(old_right)) >= 0) {
      withdraw_segment(x);
      continue;
    }
    withdrawing = false;
    int32_t last = k;
    for (size_t g2 = links.size(); g2 > 0; --g2) {
      const int32_t nx = links[last].next;
      if (nx % 6 != 2 || !same_place(left_of(nx / 6), pt(p))) break;
      last = nx;
    }
    move_chain(k, last, 6 * up + 4);
    break;
  }

  // The segment below p, now that a and the withdrawn segments have left the status.
  const int32_t dn = status_below(up);
  if (links[6 * a + 1].next != 6 * a + 4) move_chain(links[6 * a + 1].next, links[6 * a + 4].prev, 6 * d + 1);
  if (links[6 * a + 4].next != 6 * a + 1) move_chain(links[6 * a + 4].next, links[6 * a + 1].prev, 6 * d + 4);
  reset_ring(a);
  int32_t receiver = dn;
  const int32_t first = links[6 * d + 4].next;
  if (first % 6 >= 3 && first / 6 != d && same_place(slot_point(first), pt(p))) receiver = first / 6;
  link_before(6 * d + 3, 6 * receiver + 4);
  receiver = up;
  const int32_t last_upper = links[6 * d + 4].prev;
  if (last_upper % 6 == 3 && last_upper / 6 != d && same_place(slot_point(last_upper), pt(p)))
    receiver = last_upper / 6;
  link_after(6 * d + 5, 6 * receiver + 4);

  below = dn;
  above = up;
  last_point = p;
  queue_ordered(2 * a, 0);
  queue_ordered(2 * a + 1, 6 * a);
  settle(d);
  on_segment_split(d, a);
}

// Segment x started at the current point and must be inserted again later.
template <class P, class T>
void Segment_topology<P, T>::withdraw_segment(int32_t x) {
  queue_ordered(2 * x, 0);
  if (links[6 * x + 4].next == 6 * x + 1) {
    unlink(6 * x + 2);
  } else {
    // The corners insertion moved below x go back where x's left above corner was.
    const int32_t first = links[6 * x + 4].next, last = links[6 * x + 1].prev;
    move_chain(first, last, 6 * x + 2);
    unlink(6 * x + 2);
  }
  records[x].state = k_pending;
  unlink_status(x);
  on_edges_merged(x);
}

// Merges a with an identical neighbour above, then into an identical neighbour below; answers
// the segment that stands for a afterwards.
template <class P, class T>
int32_t Segment_topology<P, T>::merge_neighbours(int32_t a) {
  if (!active(a)) return a;
  const int32_t up = status_above(a);
  if (up != 0 && identical(up, a)) merge_into(up, a);
  const int32_t dn = status_below(a);
  if (dn != 0 && identical(dn, a)) {
    merge_into(a, dn);
    return dn;
  }
  return a;
}

template <class P, class T>
void Segment_topology<P, T>::merge_into(int32_t y, int32_t x) {
  on_edges_merged(x);
  unlink(6 * y);
  unlink(6 * y + 3);
  if (links[6 * y + 1].next != 6 * y + 4)
    move_chain(links[6 * y + 1].next, links[6 * y + 4].prev, links[6 * x + 4].prev);
  unlink(6 * x + 2);
  replace_slot(6 * y + 2, 6 * x + 2);
  reset_ring(y);
  unlink_status(y);
  join(x, y);
  if (below == y) below = x;
  if (above == y) above = status_above(x);
  // x has absorbed a duplicate: its group's labels change with it.
  on_face_relabel(x, segment_below_start(x), status_above(x));
}

// The segment that was directly below s's left point when s went in: the owner of the ring that
// holds s's left below corner. The area just below s is the same all along s, so this neighbour
// tells it even while the status is halfway through an event.
template <class P, class T>
int32_t Segment_topology<P, T>::segment_below_start(int32_t s) const {
  const int32_t y = ring_owner(6 * s);
  return y >= 0 ? y : status_below(s);
}

// Keeps the corners a has seen from ending up on or across its new line from point f to point
// t: a is split at the first such corner (or at p when the corner is there). Answers the point
// of the last split, or -1.
template <class P, class T>
int32_t Segment_topology<P, T>::check_faces(int32_t a, int32_t f, int32_t t, int32_t p, int depth) {
  if (depth > k_max_depth) {
    overrun_ = true;
    return -1;
  }
  const int32_t right_own = 6 * a + 4;
  int32_t lo = links[6 * a + 1].prev, up = links[6 * a + 1].next;
  while (lo != right_own && same_place(slot_point(lo), pt(f))) lo = links[lo].prev;
  while (up != right_own && same_place(slot_point(up), pt(f))) up = links[up].next;
  for (size_t guard = links.size(); guard > 0; --guard) {
    const bool lo_left = lo != right_own, up_left = up != right_own;
    if (!lo_left && !up_left) break;
    const bool take_lower = lo_left && (!up_left || !point_before(slot_point(up), slot_point(lo)));
    const int32_t h = take_lower ? lo : up;
    const P hp = slot_point(h);
    if (same_place(hp, pt(t))) break;
    const double o = orient2d(pt(f), pt(t), hp);
    if (take_lower ? o >= 0 : o <= 0) {
      if (same_place(hp, pt(p))) {
        if (!active(a)) return -1;
        split_at_sweep_point(a, p, true);
        return p;
      }
      const int32_t h_id = segments[h / 3];
      const int32_t b = split_at_corner(a, h, take_lower ? 0 : 1);
      check_faces(b, f, h_id, p, depth + 1);
      const int32_t r = check_faces(a, h_id, t, p, depth + 1);
      return r >= 0 ? r : h_id;
    }
    if (take_lower)
      lo = links[lo].prev;
    else
      up = links[up].next;
  }
  return -1;
}

// Splits a at corner h of its lower (side 0) or upper (side 1) chain: the new finished piece b
// runs from a's left point to h's point and a starts there. Answers b.
template <class P, class T>
int32_t Segment_topology<P, T>::split_at_corner(int32_t a, int32_t h, int side) {
  const int32_t h_id = segments[h / 3];
  const P hp = pt(h_id);
  std::vector<int32_t> upper, lower;  // left to right
  const size_t bound = links.size();
  for (int32_t k = links[6 * a + 1].next; k != 6 * a + 4 && upper.size() < bound; k = links[k].next) upper.push_back(k);
  for (int32_t k = links[6 * a + 1].prev; k != 6 * a + 4 && lower.size() < bound; k = links[k].prev) lower.push_back(k);

  const int32_t b = clone_group(left_id(a), h_id, a, true, k_finished, false);
  replace_slot(6 * a, 6 * b);
  replace_slot(6 * a + 2, 6 * b + 2);
  reset_ring(a);

  // Corners up to h on its chain, and corners not after h's point on the other, go to b.
  const auto cut = [&](const std::vector<int32_t>& chain, bool has_h) {
    size_t i = 0;
    if (has_h) {
      while (i < chain.size() && chain[i] != h) ++i;
      return std::min(i + 1, chain.size());
    }
    while (i < chain.size() && !point_before(hp, slot_point(chain[i]))) ++i;
    return i;
  };
  const size_t upper_cut = cut(upper, side == 1), lower_cut = cut(lower, side == 0);
  for (size_t i = 0; i < upper.size(); ++i) link_before(upper[i], i < upper_cut ? 6 * b + 4 : 6 * a + 4);
  for (size_t i = 0; i < lower.size(); ++i) link_after(lower[i], i < lower_cut ? 6 * b + 4 : 6 * a + 4);

  // The new endpoints at h's point: on h's side h's partner corner already marks the place in
  // the ring beyond; the other side gets them where that place lies.
  if (side == 0) {
    const int32_t partner = h - 2;
    if (h % 3 == 2 && links[partner].prev != partner) {
      link_after(6 * b + 3, partner);
      link_after(6 * a, 6 * b + 3);
    } else {
      put_below_new_point(a, 6 * b + 3, 6 * a);
    }
    put_above_new_point(a, 6 * b + 5, 6 * a + 2);
  } else {
    const int32_t partner = h + 2;
    if (h % 3 == 0 && links[partner].prev != partner) {
      link_after(6 * b + 5, partner);
      link_after(6 * a + 2, 6 * b + 5);
    } else {
      put_above_new_point(a, 6 * b + 5, 6 * a + 2);
    }
    put_below_new_point(a, 6 * b + 3, 6 * a);
  }
  settle(b);
  on_face_split(b, a, h, side);
  return b;
}

// Puts below corners k1, k2 of a new point at a's (new) left end into the ring of the segment
// directly below that point, found from a's first lower corner after it: the status neighbour
// when there is none, a segment that ended there just below a, or the segment below the bundle
// of segments that started there.
template <class P, class T>
void Segment_topology<P, T>::put_below_new_point(int32_t a, int32_t k1, int32_t k2) {
  const int32_t l2 = links[6 * a + 1].prev;
  int32_t pos;
  if (l2 == 6 * a + 4) {
    pos = 6 * (active(a) ? status_below(a) : 0) + 4;
  } else if (l2 % 6 == 5) {
    pos = 6 * (l2 / 6) + 4;
  } else if (l2 % 6 == 2) {
    int32_t g = l2 / 6;
    const P q = left_of(g);
    for (int32_t guard = segment_count(); guard > 0; --guard) {
      const int32_t y = ring_owner(6 * g);
      if (y <= 0 || !same_place(left_of(y), q)) break;
      g = y;
    }
    pos = 6 * g;
  } else {
    return;
  }
  link_before(k1, pos);
  link_before(k2, pos);
}

// The same above the new point, from a's first upper corner after it.
template <class P, class T>
void Segment_topology<P, T>::put_above_new_point(int32_t a, int32_t k1, int32_t k2) {
  const int32_t u2 = links[6 * a + 1].next;
  int32_t pos;
  if (u2 == 6 * a + 4) {
    pos = 6 * (active(a) ? status_above(a) : 0) + 4;
  } else if (u2 % 6 == 3) {
    pos = 6 * (u2 / 6) + 4;
  } else if (u2 % 6 == 0) {
    int32_t g = u2 / 6;
    const P q = left_of(g);
    for (int32_t guard = segment_count(); guard > 0; --guard) {
      const int32_t w = ring_owner(6 * g + 2);
      if (w <= 0 || !same_place(left_of(w), q)) break;
      g = w;
    }
    pos = 6 * g + 2;
  } else {
    return;
  }
  link_after(k1, pos);
  link_after(k2, pos);
}

// The segment whose ring holds slot k (-1 when k is in no ring).
template <class P, class T>
int32_t Segment_topology<P, T>::ring_owner(int32_t k) const {
  int32_t c = links[k].next;
  if (c == k) return -1;
  for (size_t guard = links.size(); c % 3 != 1 && guard > 0; --guard) c = links[c].next;
  return c / 6;
}

// ---- Faces ------------------------------------------------------------------------------------

template <class P, class T>
int Segment_topology<P, T>::triangulate_side(int32_t s, int side, std::vector<int32_t>& polygon,
                                              std::vector<Triangle>& triangles) const {
  const int32_t e_own = side == 0 ? 6 * s + 1 : 6 * s + 4, o_own = side == 0 ? 6 * s + 4 : 6 * s + 1;
  const int32_t e_id = side == 0 ? left_id(s) : right_id(s), o_id = side == 0 ? right_id(s) : left_id(s);
  if (e_id < 0 || o_id < 0) return 0;  // a segment without geometry
  int32_t k = links[e_own].prev;
  if (k == o_own) return 0;
  if (same_place(slot_point(k), pt(e_id))) {
    k = links[k].prev;
    if (k == o_own) return 0;
  }
  if (links[k].prev == o_own) {
    if (same_place(slot_point(k), pt(o_id))) return 0;
    triangles.push_back({e_id, segments[k / 3], o_id});
    return 1;
  }
  polygon.clear();
  polygon.push_back(e_id);
  for (size_t guard = links.size(); k != o_own && guard > 0; --guard, k = links[k].prev) {
    const int32_t id = segments[k / 3];
    if (!same_place(pt(id), pt(polygon.back()))) polygon.push_back(id);
  }
  if (!same_place(pt(o_id), pt(polygon.back()))) polygon.push_back(o_id);
  const int32_t n = int32_t(polygon.size());
  if (n < 3) return 0;
  if (n == 3) {
    triangles.push_back({polygon[0], polygon[1], polygon[2]});
    return 1;
  }
  // Ears from left to right over a stack kept in the polygon array itself; a face whose
  // remaining corners are all reflex or collinear stops at its last point.
  int32_t* v = polygon.data();
  int32_t i = 0, l = 1, j = 2, count = n - 2, emitted = 0;
  while (count > 1 && j < n) {
    const double u = orient2d(pt(v[i]), pt(v[l]), pt(v[j]));
    if (u <= 0) {
      v[i + 1] = v[l];
      ++i;
      l = j;
      ++j;
    } else {
      triangles.push_back({v[i], v[l], v[j]});
      --count;
      ++emitted;
      if (i > 0) {
        l = i;
        --i;
      } else {
        l = j;
        ++j;
      }
    }
  }
  if (j < n) {
    triangles.push_back({v[i], v[l], v[j]});
    ++emitted;
  }
  return emitted;
}

template class Segment_topology<Vec2d, XY_segment_traits>;

}  // namespace quarn::utl::XY_topo
