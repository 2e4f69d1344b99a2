/*
 * A left-to-right sweep that keeps the edges crossing the current x in a tree ordered bottom to
 * top, with nodes from a pool. make_point_index sorts the edges' starts and ends once;
 * locate_points walks them together with the sorted points, erasing edges at their ends, inserting
 * them at their starts and answering each point from the tree just before the next edge event. The
 * tree is empty again whenever a call returns.
 */
#include "clip/point_locator.h"

#include <algorithm>

#include "clip/detail/compact_tree.h"
#include "clip/node_pool.h"
#include "clip/predicates.h"

namespace quarn::msh {

using utl::Vec2d;

namespace {

using Tree_traits = detail::Compact_tree_traits;
using detail::Tree;
using detail::Tree_node;

struct Locator_edge : Tree_node {
  double y_min, y_max;
  const i3s::Clip_edge* edge;
  int32_t edge_index;
};

Locator_edge* as_edge(Tree_node* n) { return static_cast<Locator_edge*>(n); }

}  // namespace

struct Point_locator::Impl {
  std::vector<Locator_edge*> edge_nodes;
  Typed_pool<Locator_edge> pool;
  Tree_node header{};

  Impl() { Tree::init_header(&header); }

  Locator_edge* make_locator_edge(const i3s::Clip_edge& e, int32_t index) {
    Locator_edge* n = pool.make();
    n->y_min = std::min(e.start.y, e.end.y);
    n->y_max = std::max(e.start.y, e.end.y);
    n->edge = &e;
    n->edge_index = index;
    return n;
  }

  // The lowest active edge that p is not above (null: p is above them all).
  Locator_edge* lowest_not_below(const Vec2d& p) {
    // Where p is left of the directed edge, that is above it, the search goes right to higher
    // edges; otherwise the edge is remembered and the search goes left, so the last edge
    // remembered is the lowest one with p on or below it.
    Locator_edge* remembered = nullptr;
    for (Tree_node* n = Tree_traits::get_parent(&header); n;) {
      if (orient2d(as_edge(n)->edge->start, as_edge(n)->edge->end, p) > 0) {
        n = Tree_traits::get_right(n);
      } else {
        remembered = as_edge(n);
        n = Tree_traits::get_left(n);
      }
    }
    return remembered;
  }

  int32_t locate(const Vec2d& p) {
    Locator_edge* n = lowest_not_below(p);
    if (!n) return k_no_edge;
    if (orient2d(n->edge->start, n->edge->end, p) == 0) return on_edge(n->edge_index);
    // Not on that edge, p lies under it, so the answer is its in-order predecessor, or k_no_edge
    // when it is the lowest edge.
    if (n == as_edge(Tree::begin_node(&header))) return k_no_edge;
    return as_edge(Tree::prev_node(n))->edge_index;
  }

  void clear() {
    for (Locator_edge*& n : edge_nodes)
      if (n) {
        Tree::erase(&header, n);
        pool.free(n);
        n = nullptr;
      }
    Tree::init_header(&header);
  }
};

Point_locator::Point_locator() : impl_(std::make_unique<Impl>()) {}
Point_locator::~Point_locator() = default;
uint64_t Point_locator::live_nodes() const { return impl_->pool.live_count(); }

i3s::Point_index make_point_index(std::span<const i3s::Clip_edge> edges) {
  i3s::Point_index index;
  for (size_t e = 0; e < edges.size(); ++e) {
    index.starts.push_back({edges[e].start, int32_t(e), 0});
    index.ends.push_back({edges[e].end, int32_t(e), 0});
  }
  std::sort(index.starts.begin(), index.starts.end(), [&edges](const auto& a, const auto& b) {
    if (!same_place(a.point, b.point)) return point_before(a.point, b.point);
    // At a shared start, the turn from a's far end to b's far end orders them; the edge index
    // makes exact ties total.
    const double o = orient2d(a.point, edges[size_t(a.edge)].end, edges[size_t(b.edge)].end);
    if (o != 0) return o > 0;  // b turns left of a: a is the lower one
    return a.edge < b.edge;
  });
  std::sort(index.ends.begin(), index.ends.end(), [](const auto& a, const auto& b) {
    if (!same_place(a.point, b.point)) return point_before(a.point, b.point);
    return a.edge < b.edge;
  });
  for (auto& end : index.ends) {
    // Starts are sorted by x first, so a binary search counts those strictly left of the end:
    // starts at x 0, 0, 2, 5 and an end at x 3 give count 3.
    const auto it = std::partition_point(index.starts.begin(), index.starts.end(),
                                         [&end](const auto& s) { return s.point.x < end.point.x; });
    end.count = int32_t(it - index.starts.begin());
  }
  return index;
}

void locate_points(Point_locator& locator, std::span<const i3s::Clip_edge> edges, const i3s::Point_index& index,
                   std::span<const Located_point> points, std::vector<int32_t>& result) {
  Point_locator::Impl& c = *locator.impl_;
  c.edge_nodes.assign(edges.size(), nullptr);
  result.assign(points.size(), k_no_edge);
  if (points.empty()) return;
  const auto& starts = index.starts;
  const auto& ends = index.ends;
  // Edges ending before cx, the first point's x, cannot lie under any point.
  const double cx = points.front().point.x;
  const auto ends_before = [&](size_t i) { return edges[size_t(starts[i].edge)].end.x < cx; };

  size_t q = size_t(std::partition_point(ends.begin(), ends.end(), [cx](const auto& e) { return e.point.x < cx; }) -
                    ends.begin());
  // Every edge ends left of the points, so all answers stay k_no_edge.
  if (q == ends.size()) return;
  size_t r = 0;
  // At most count leading starts whose edges end before cx are skipped; r stops at the first edge
  // still reaching cx.
  for (int32_t n = ends[q].count; n > 0 && r < starts.size() && ends_before(r); --n) ++r;
  const double last_x = points.back().point.x;
  // Starts right of the last point can lie under no point, so insertion stops before them.
  const size_t stop = size_t(std::partition_point(starts.begin() + ptrdiff_t(r), starts.end(),
                                                  [last_x](const auto& s) { return s.point.x <= last_x; }) -
                             starts.begin());
  if (r >= stop) return;

  size_t next_point = 0;
  Vec2d e = starts[r].point;
  for (size_t guard = starts.size() + ends.size() + 1; guard > 0; --guard) {
    while (next_point < points.size() && point_before(points[next_point].point, e)) {
      result[next_point] = c.locate(points[next_point].point);
      ++next_point;
    }
    if (next_point == points.size()) break;
    if (r >= stop || !same_place(starts[r].point, e)) {
      // Nothing starts at e: it is the end of edge q.
      while (next_point < points.size() && same_place(points[next_point].point, e))
        result[next_point++] = on_edge(ends[q].edge);
      if (next_point == points.size()) break;
    }
    Tree_node* position = nullptr;
    bool erased = false;
    for (; q < ends.size() && same_place(ends[q].point, e); ++q) {
      Locator_edge*& n = c.edge_nodes[size_t(ends[q].edge)];
      // Null for an edge that was skipped and never inserted.
      if (!n) continue;
      // Starts at e go in where the ended edges were, before the successor of the last one erased.
      position = Tree::next_node(n);
      Tree::erase(&c.header, n);
      c.pool.free(n);
      n = nullptr;
      erased = true;
    }
    bool positioned = erased;
    for (; r < stop && same_place(starts[r].point, e); ++r) {
      if (ends_before(r)) continue;
      const int32_t ei = starts[r].edge;
      Locator_edge* n = c.make_locator_edge(edges[size_t(ei)], ei);
      c.edge_nodes[size_t(ei)] = n;
      // Otherwise the position is found once per event, the header meaning the top. Inserting each
      // later start before that same position keeps the lowest-first order of the starts.
      if (!positioned) {
        Locator_edge* above = c.lowest_not_below(e);
        position = above ? static_cast<Tree_node*>(above) : &c.header;
        positioned = true;
      }
      Tree::insert_before(&c.header, position ? position : &c.header, n);
    }
    if (cx > e.x)
      while (r < stop && ends_before(r)) ++r;
    const bool starts_left = r < stop, ends_left = q < ends.size();
    if (!starts_left && !ends_left) break;
    // On a tie the start is taken; the ends at that e are still erased first in the next round.
    if (starts_left && (!ends_left || !point_before(ends[q].point, starts[r].point)))
      e = starts[r].point;
    else
      e = ends[q].point;
  }
  // Every node goes back to the pool, so live_nodes reads 0 between calls.
  c.clear();
}

}  // namespace quarn::msh
