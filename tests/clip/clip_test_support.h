#pragma once
// Exact sums for the clipping tests: areas compared without rounding.
#include <vector>

#include "utl/vec.h"

namespace quarn::test {

// A sum of doubles and products of doubles kept exactly, as a list of non-overlapping
// components (an expansion). The test executable is built without contraction into fused
// multiply-adds, which the error-free steps below rely on.
class Exact_sum {
 public:
  void add(double v) { grow(v); }
  void add_product(double a, double b) {
    const double x = a * b;
    double ahi, alo, bhi, blo;
    split(a, ahi, alo);
    split(b, bhi, blo);
    const double err = x - ahi * bhi - alo * bhi - ahi * blo;
    grow(x);
    grow(alo * blo - err);
  }
  // The cross product a.x b.y - a.y b.x: twice the signed area that the edge a -> b adds.
  void add_cross(const utl::Vec2d& a, const utl::Vec2d& b) {
    add_product(a.x, b.y);
    add_product(-a.y, b.x);
  }
  void subtract(const Exact_sum& other) {
    for (double c : other.components_) grow(-c);
  }
  bool is_zero() const { return components_.empty(); }
  double estimate() const {
    double s = 0;
    for (double c : components_) s += c;
    return s;
  }

 private:
  static void split(double a, double& hi, double& lo) {
    const double c = 134217729.0 * a;
    hi = c - (c - a);
    lo = a - hi;
  }
  void grow(double b) {
    scratch_.clear();
    double q = b;
    for (double e : components_) {
      const double x = q + e;
      const double bv = x - q;
      const double err = (q - (x - bv)) + (e - bv);
      q = x;
      if (err != 0) scratch_.push_back(err);
    }
    if (q != 0) scratch_.push_back(q);
    components_.swap(scratch_);
  }

  std::vector<double> components_, scratch_;
};

}  // namespace quarn::test

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "clip/clip_region.h"
#include "clip/predicates.h"

namespace quarn::test {

// A clip region for the tests: a square grid of `cells` x `cells` cells of side `size` from the
// origin, each cell whole or cut by a diagonal into two pieces, each piece with a label; outside
// the grid, the outside label. Its polygon edges are the cell sides and diagonals between pieces
// of different labels, so they meet only at their ends, and the label of any point that is on
// no edge is known exactly.
struct Grid_map {
  int cells = 3;
  double size = 2;
  std::vector<int> diagonal;  // per cell: 0 none, 1 from lower left to upper right, 2 from upper left
  std::vector<int32_t> labels;  // two per cell: the piece below or left of the diagonal, the other
  int32_t outside = i3s::k_label_keep;

  int32_t label_at(const utl::Vec2d& p) const {
    const double extent = cells * size;
    if (!(p.x > 0 && p.x < extent && p.y > 0 && p.y < extent)) return outside;
    const int i = std::min(cells - 1, int(p.x / size)), j = std::min(cells - 1, int(p.y / size));
    const int c = j * cells + i;
    const double x0 = i * size, y0 = j * size, x1 = x0 + size, y1 = y0 + size;
    int piece = 0;
    if (diagonal[c] == 1) piece = msh::orient2d({x0, y0}, {x1, y1}, p) > 0 ? 1 : 0;
    if (diagonal[c] == 2) piece = msh::orient2d({x0, y1}, {x1, y0}, p) > 0 ? 1 : 0;
    return labels[2 * c + piece];
  }

  // Every cell piece as a counterclockwise convex polygon with its label.
  std::vector<std::pair<std::vector<utl::Vec2d>, int32_t>> pieces() const {
    std::vector<std::pair<std::vector<utl::Vec2d>, int32_t>> out;
    for (int j = 0; j < cells; ++j)
      for (int i = 0; i < cells; ++i) {
        const int c = j * cells + i;
        const utl::Vec2d p00{i * size, j * size}, p10{(i + 1) * size, j * size}, p11{(i + 1) * size, (j + 1) * size},
            p01{i * size, (j + 1) * size};
        if (diagonal[c] == 0) {
          out.push_back({{p00, p10, p11, p01}, labels[2 * c]});
        } else if (diagonal[c] == 1) {
          out.push_back({{p00, p10, p11}, labels[2 * c]});
          out.push_back({{p00, p11, p01}, labels[2 * c + 1]});
        } else {
          out.push_back({{p00, p10, p01}, labels[2 * c]});
          out.push_back({{p10, p11, p01}, labels[2 * c + 1]});
        }
      }
    return out;
  }

  // The polygon edges and their labels, with random touch flags.
  void add_edges(i3s::XY_clip_geometry& g, std::mt19937_64& rng) const {
    const auto add = [&](utl::Vec2d a, utl::Vec2d b) {
      if (msh::point_before(b, a)) std::swap(a, b);
      const utl::Vec2d mid = (a + b) * 0.5, d = b - a;
      const double len = std::sqrt(d.x * d.x + d.y * d.y), eps = size * 1e-3 / len;
      const utl::Vec2d left{-d.y * eps, d.x * eps};
      const int32_t l = label_at(mid + left), r = label_at(mid - left);
      if (l == r) return;
      g.edges.push_back({a, b, uint32_t(rng() % 4)});
      g.edge_labels.push_back({r, l});
    };
    for (int j = 0; j <= cells; ++j)
      for (int i = 0; i < cells; ++i) {
        add({i * size, j * size}, {(i + 1) * size, j * size});
        add({j * size, i * size}, {j * size, (i + 1) * size});
      }
    for (int j = 0; j < cells; ++j)
      for (int i = 0; i < cells; ++i) {
        const double x0 = i * size, y0 = j * size;
        if (diagonal[j * cells + i] == 1) add({x0, y0}, {x0 + size, y0 + size});
        if (diagonal[j * cells + i] == 2) add({x0, y0 + size}, {x0 + size, y0});
      }
  }

  static Grid_map random(std::mt19937_64& rng, const std::vector<int32_t>& label_set, int32_t outside) {
    Grid_map m;
    m.cells = 1 + int(rng() % 3);
    m.size = 2;
    m.outside = outside;
    m.diagonal.resize(size_t(m.cells * m.cells));
    for (int& d : m.diagonal) d = int(rng() % 3);
    for (int c = 0; c < m.cells * m.cells; ++c) {
      m.labels.push_back(label_set[rng() % label_set.size()]);
      m.labels.push_back(label_set[rng() % label_set.size()]);
    }
    return m;
  }
};

// The part of polygon `poly` inside the convex polygon `window` (counterclockwise), by clipping
// against each of the window's sides in turn (Sutherland-Hodgman). Slow and simple: the reference
// that clipped meshes are measured against.
inline std::vector<utl::Vec2d> clip_to_convex(std::vector<utl::Vec2d> poly, const std::vector<utl::Vec2d>& window) {
  for (size_t i = 0; i < window.size() && !poly.empty(); ++i) {
    const utl::Vec2d a = window[i], b = window[(i + 1) % window.size()];
    const auto side = [&](const utl::Vec2d& p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
    std::vector<utl::Vec2d> out;
    for (size_t j = 0; j < poly.size(); ++j) {
      const utl::Vec2d p = poly[j], q = poly[(j + 1) % poly.size()];
      const double sp = side(p), sq = side(q);
      if (sp >= 0) out.push_back(p);
      if ((sp >= 0) != (sq >= 0)) out.push_back(p + (q - p) * (sp / (sp - sq)));
    }
    poly = std::move(out);
  }
  return poly;
}

// Signed area of a polygon (positive when counterclockwise).
inline double polygon_area(const std::vector<utl::Vec2d>& p) {
  double twice = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const utl::Vec2d &a = p[i], &b = p[(i + 1) % p.size()];
    twice += a.x * b.y - a.y * b.x;
  }
  return twice / 2;
}

// Area of the part of triangle abc (either orientation) inside the convex window.
inline double area_inside(utl::Vec2d a, utl::Vec2d b, utl::Vec2d c, const std::vector<utl::Vec2d>& window) {
  if (msh::orient2d(a, b, c) < 0) std::swap(b, c);
  return std::abs(polygon_area(clip_to_convex({a, b, c}, window)));
}

// Distance from p to segment a-b.
inline double distance_to_segment(const utl::Vec2d& p, const utl::Vec2d& a, const utl::Vec2d& b) {
  const utl::Vec2d d = b - a, v = p - a;
  const double len2 = d.x * d.x + d.y * d.y;
  const double t = len2 > 0 ? std::clamp((v.x * d.x + v.y * d.y) / len2, 0.0, 1.0) : 0.0;
  const utl::Vec2d q = a + d * t;
  return std::hypot(p.x - q.x, p.y - q.y);
}

}  // namespace quarn::test
