/*
 * Fits oriented bounding boxes and converts between quaternions, rotation matrices, axis-aligned
 * extents and box corners. fit_obb projects the points, taken relative to their mean, onto the
 * table directions and keeps the highest and lowest point along each. build_convex_hull gift-wraps
 * those extremes. try_face then scores each hull face as a box base, with the face normal as one
 * axis and the other two taken from the smallest rectangle around a ring of extremes in the face
 * plane. The box over all points along the winning axes is snapped to world axes where close, made
 * right-handed and stored as a quaternion.
 */
#include "resources/obb.h"

#include <cfloat>
#include <cmath>
#include <utility>

#include "resources/quaternion.h"

namespace quarn::i3s {

namespace {

using utl::Vec3d;

// A point within this tolerance of the walk's centre point, per component, is skipped as a
// candidate.
constexpr double k_hull_epsilon = 1e-9;
// Per-component tolerance for snapping a fitted axis to a world axis.
constexpr double k_snap_epsilon = 1e-6;

Vec3d unit(const Vec3d& v) {
  const double n = v.length();
  // A zero vector stays zero instead of being divided by zero.
  return n == 0.0 ? Vec3d{} : v * (1.0 / n);
}

bool is_zero(const Vec3d& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

// H4: the index whose direction from p_c makes the smallest angle with x in the (x, y) plane.
int edge_rule(const std::vector<Vec3d>& p, int c, const Vec3d& x, const Vec3d& y) {
  // Stays c when every point coincides with p_c in the plane; on ties the lowest index wins, since
  // only a strictly larger value replaces the best.
  int best = c;
  double best_value = -DBL_MAX;
  for (int j = 0; j < static_cast<int>(p.size()); ++j) {
    const Vec3d r = p[j] - p[c];
    const double X = r.dot(x), Y = r.dot(y);
    if (std::abs(X) <= k_hull_epsilon && std::abs(Y) <= k_hull_epsilon) continue;
    // The value is the cosine of the angle between the projected direction and x, from -1 to 1;
    // for example, X = 1 and Y = 1 give about 0.707.
    const double value = X / std::sqrt(X * X + Y * Y);
    if (value > best_value) {
      best_value = value;
      best = j;
    }
  }
  return best;
}

// H2: the first hull edge from c, the index most aligned with c's outward direction.
int first_edge(const std::vector<Vec3d>& p, const Vec3d& outward, int c) {
  // Stays c when every point lies within the tolerance of p_c; fit_obb reads that as there being
  // no edge.
  int best = c;
  double best_value = -DBL_MAX;
  for (int j = 0; j < static_cast<int>(p.size()); ++j) {
    const Vec3d r = p[j] - p[c];
    if (std::abs(r.x) <= k_hull_epsilon && std::abs(r.y) <= k_hull_epsilon && std::abs(r.z) <= k_hull_epsilon) continue;
    const double value = outward.dot(r) / r.length();
    if (value > best_value) {
      best_value = value;
      best = j;
    }
  }
  return best;
}

// In-plane directions at 90 down to -67.5 degrees from u towards w, in steps of 22.5 degrees.
constexpr double k_s = 0.3826834323650898;  // sin(pi / 8)
constexpr double k_c = 0.9238795325112867;  // cos(pi / 8)
// Each pair weights u and w. Because n is a unit normal to u, w = n × u has the length of u, so
// the weights give the stated angles.
constexpr double k_ring_weights[8][2] = {{0, 1},   {k_s, k_c},  {1, 1},  {k_c, k_s},
                                         {1, 0},   {k_c, -k_s}, {1, -1}, {k_s, -k_c}};

struct Rectangle {
  Vec3d a1, a2;
  double h, f, g, i;  // min and max along a1, then along a2
};

// The smallest-area rectangle, in the plane of normal n, among those with a side along an edge
// of the projected ring. False when the ring gives no usable edge.
bool smallest_rectangle(const std::array<Vec3d, 16>& ring, const Vec3d& n, Rectangle& best) {
  double best_area = DBL_MAX;
  bool found = false;
  for (int k = 0; k < 16; ++k) {
    // The last edge wraps from slot 15 back to slot 0, closing the ring.
    const Vec3d v = ring[(k + 1) % 16] - ring[k];
    if (is_zero(v)) continue;
    // m lies in the plane at right angles to the edge; it is zero when the edge runs along n,
    // where the edge has no extent in the plane.
    const Vec3d m = n.cross(v);
    if (is_zero(m)) continue;
    // a1 = unit(m × n) is the edge's in-plane direction and a2 the perpendicular. The bounds start
    // inverted, so the first ring point sets them.
    Rectangle r{unit(m.cross(n)), unit(m), DBL_MAX, -DBL_MAX, DBL_MAX, -DBL_MAX};
    for (const Vec3d& q : ring) {
      const double s1 = r.a1.dot(q), s2 = r.a2.dot(q);
      r.h = std::min(r.h, s1);
      r.f = std::max(r.f, s1);
      r.g = std::min(r.g, s2);
      r.i = std::max(r.i, s2);
    }
    const double area = (r.i - r.g) * (r.f - r.h);
    if (area < best_area) {
      best_area = area;
      best = r;
      found = true;
    }
  }
  return found;
}

// Tries the hull face (A, B, C) as the base plane; updates `axes` when its box has a smaller
// surface than `best_measure`.
void try_face(const std::vector<Vec3d>& ext, const Vec3d& A, const Vec3d& B, const Vec3d& C, double& best_measure,
              std::array<Vec3d, 3>& axes) {
  // e and d are the lowest and highest extremal points along the face normal; their difference is
  // the box's height.
  const Vec3d n = unit((B - A).cross(C - A));
  double e = DBL_MAX, d = -DBL_MAX;
  for (const Vec3d& q : ext) {
    e = std::min(e, n.dot(q));
    d = std::max(d, n.dot(q));
  }
  const Vec3d u = B - A, w = n.cross(u);
  std::array<Vec3d, 16> ring;
  for (int k = 0; k < 8; ++k) {
    const Vec3d dk = unit(u * k_ring_weights[k][0] + w * k_ring_weights[k][1]);
    double hi = -DBL_MAX, lo = DBL_MAX;
    for (const Vec3d& q : ext) {
      const double s = dk.dot(q);
      // Slot k keeps the maximum along direction k and slot 8 + k the minimum, which is the
      // maximum along the opposite direction. The 16 slots therefore go round the circle in 22.5
      // degree steps, and consecutive slots form the ring's edges.
      if (s > hi) { hi = s; ring[k] = q; }
      if (s < lo) { lo = s; ring[8 + k] = q; }
    }
  }
  Rectangle r;
  if (!smallest_rectangle(ring, n, r)) return;
  // The three distinct face areas of the box, so the measure is half its surface; for example,
  // extents 1, 2 and 3 give 2 + 6 + 3 = 11.
  const double measure = (d - e) * (r.i - r.g) + (r.i - r.g) * (r.f - r.h) + (d - e) * (r.f - r.h);
  if (measure < best_measure) {
    best_measure = measure;
    axes = {r.a1, r.a2, n};
  }
}

// Axes close to a world axis become exactly that axis and move to its slot, so that boxes of
// axis-aligned data come out axis-aligned.
void snap_box_axes(std::array<Vec3d, 3>& axes, utl::Vec3f& half) {
  // These pointers let a half size follow its axis when axes change slots.
  float* h[3] = {&half.x, &half.y, &half.z};
  for (int t = 0; t < 3; ++t) {
    Vec3d e{};
    (t == 0 ? e.x : t == 1 ? e.y : e.z) = 1.0;
    const auto close = [](const Vec3d& a, const Vec3d& b) {
      return std::abs(a.x - b.x) < k_snap_epsilon && std::abs(a.y - b.y) < k_snap_epsilon &&
             std::abs(a.z - b.z) < k_snap_epsilon;
    };
    for (int i = 0; i < 3; ++i) {
      // Only the first other slot near ±e is taken, and it is set to +e, which may flip its sign.
      // Example: axes {y, x, z} at t = 0 take slot 1, then swap to give {x, y, z}, with the x and
      // y half sizes exchanged.
      if (i == t || !(close(axes[i], e) || close(axes[i], e * -1.0))) continue;
      axes[i] = e;
      std::swap(axes[i], axes[t]);
      std::swap(*h[i], *h[t]);
      break;
    }
  }
}

}  // namespace

const Obb_direction_table& obb_direction_table() {
  // A function-local static is built once, on the first call, with initialisation made thread-safe
  // by the language; later calls return the same table.
  static const Obb_direction_table table = [] {
    const double p = (std::sqrt(5.0) + 1.0) * 0.5, ip = 1.0 / p;
    const Vec3d raw[16] = {{1, 1, 1},   {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1},  {0, ip, p},  {0, -ip, p},
                           {ip, p, 0},  {-ip, p, 0}, {p, 0, ip}, {p, 0, -ip}, {0, 1, p},   {0, 1, -p},
                           {1, p, 0},   {1, -p, 0},  {p, 0, 1},  {-p, 0, 1}};
    Obb_direction_table t;
    for (int i = 0; i < 16; ++i) t.directions[i] = unit(raw[i]);
    return t;
  }();
  return table;
}

std::vector<std::array<int32_t, 3>> build_convex_hull(const std::vector<Vec3d>& p, const std::vector<Vec3d>& outward) {
  std::vector<std::array<int32_t, 3>> faces;
  const int n = static_cast<int>(p.size());
  // Records which indices the current centre's walk has reached; it is cleared for each centre.
  std::vector<bool> visited(p.size());
  const auto list = [&faces](int c, int d, int e) {
    // A face reached by the walks of several of its corners is recorded only by the walk whose
    // centre is its smallest index.
    if (d > c && e > c) faces.push_back({c, d, e});
  };
  for (int c = 0; c < n; ++c) {
    bool repeat = false;
    // An exact copy of an earlier point is not walked again as a centre.
    for (int j = 0; j < c && !repeat; ++j) repeat = p[j] == p[c];
    if (repeat) continue;
    std::fill(visited.begin(), visited.end(), false);
    const int first = first_edge(p, outward[c], c);
    const Vec3d b = p[first] - p[c];
    const Vec3d nb = outward[c].cross(b);
    int d = first;
    // Projecting onto nb and b × nb drops the component along b, so edge_rule pivots a plane about
    // the edge c-first and picks the point it meets first.
    int e = edge_rule(p, c, unit(nb), unit(b.cross(nb)));
    visited[c] = visited[d] = visited[e] = true;
    // Each pass marks a new index or ends, so the walk takes at most n passes.
    for (;;) {
      list(c, d, e);
      const Vec3d ce = p[e] - p[c];
      const Vec3d normal = (p[d] - p[c]).cross(ce);
      // The same pivot about edge c-e: candidates are compared in the plane at right angles to ce,
      // starting from the direction normal × ce of the current face.
      const int f = edge_rule(p, c, unit(normal.cross(ce)), unit(normal));
      if (visited[f]) {
        // Coming back to the first edge closes the fan around c with the face (c, e, first);
        // reaching any other visited index ends the walk without a closing face.
        if (f == first) list(c, e, f);
        break;
      }
      visited[f] = true;
      d = e;
      e = f;
    }
  }
  return faces;
}

// Each direction has two extremal slots: 2d for its maximum and 2d + 1 for its minimum.
Obb_fitter::Obb_fitter(const Obb_direction_table& table)
    : table_(table),
      min_proj_(table.count, DBL_MAX),
      max_proj_(table.count, -DBL_MAX),
      extremal_(2 * static_cast<size_t>(table.count)) {}

void Obb_fitter::fit_obb(const Vec3d* points, int count, Obb_abs& box, double& radius) {
  if (count <= 0) {
    box.center = {};
    box.halfSize = {FLT_MAX, FLT_MAX, FLT_MAX};
    box.quaternion = {0, 0, 0, 1};
    return;
  }
  Vec3d mean{};
  for (int i = 0; i < count; ++i) mean = mean + points[i];
  // Taking points relative to the mean keeps the projections small next to absolute coordinates.
  mean = mean * (1.0 / count);

  const int k = table_.count;
  // Reset, so that extremes from a previous fit do not carry over.
  std::fill(min_proj_.begin(), min_proj_.end(), DBL_MAX);
  std::fill(max_proj_.begin(), max_proj_.end(), -DBL_MAX);
  for (int i = 0; i < count; ++i) {
    const Vec3d r = points[i] - mean;
    for (int d = 0; d < k; ++d) {
      const double s = table_.directions[d].dot(r);
      if (s > max_proj_[d]) { max_proj_[d] = s; extremal_[2 * d] = r; }
      if (s < min_proj_[d]) { min_proj_[d] = s; extremal_[2 * d + 1] = r; }
    }
  }
  // A maximum lies outward along its direction and a minimum against it, so slot j gets direction
  // j / 2 for even j and its negation for odd j.
  std::vector<Vec3d> outward(extremal_.size());
  for (size_t j = 0; j < outward.size(); ++j)
    outward[j] = j % 2 == 0 ? table_.directions[j / 2] : table_.directions[j / 2] * -1.0;
  const auto faces = build_convex_hull(extremal_, outward);

  std::array<Vec3d, 3> axes = {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}};
  if (faces.empty()) {
    // Points on a line or a single point: the first edge gives the only direction there is.
    const int e = first_edge(extremal_, outward[0], 0);
    // e = 0 means every extreme lies within the tolerance of extreme 0, and the world axes are
    // kept.
    if (e != 0) {
      const Vec3d a0 = extremal_[e] - extremal_[0];
      // (0, -a0.z, a0.y) has a zero dot product with a0; for example, a0 = (0, 3, 4) gives (0, -4,
      // 3). It would be zero when a0 lies along x, so (0, 1, 0) is used there.
      const Vec3d a1 = a0.y == 0.0 && a0.z == 0.0 ? Vec3d{0, 1, 0} : Vec3d{0, -a0.z, a0.y};
      axes = {unit(a0), unit(a1), unit(a0.cross(a1))};
    }
  } else {
    // If no face yields a rectangle, the axes stay the world axes.
    double best_measure = DBL_MAX;
    for (const auto& f : faces) {
      const Vec3d &A = extremal_[f[0]], &B = extremal_[f[1]], &C = extremal_[f[2]];
      // A face with two equal corners has no normal to use.
      if (A == B || B == C || A == C) continue;
      try_face(extremal_, A, B, C, best_measure, axes);
    }
  }

  // The box over all points along the chosen axes.
  double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
  for (int i = 0; i < count; ++i) {
    const Vec3d r = points[i] - mean;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], r.dot(axes[a]));
      hi[a] = std::max(hi[a], r.dot(axes[a]));
    }
  }
  // The centre is the midpoint along each axis; for example, lo = -1 and hi = 3 put the centre 1
  // along that axis, with half size 2.
  box.center = mean + (axes[0] * (hi[0] + lo[0]) + axes[1] * (hi[1] + lo[1]) + axes[2] * (hi[2] + lo[2])) * 0.5;
  box.halfSize = {static_cast<float>(hi[0] - lo[0]) * 0.5f, static_cast<float>(hi[1] - lo[1]) * 0.5f,
                  static_cast<float>(hi[2] - lo[2]) * 0.5f};
  radius = 0.0;
  // The radius is measured from the box centre, not from the mean; the snapping below does not
  // move the centre.
  for (int i = 0; i < count; ++i) radius = std::max(radius, (points[i] - box.center).length());

  snap_box_axes(axes, box.halfSize);
  // Snapping can flip an axis's sign, so the third axis is negated when needed to make the frame
  // right-handed and the matrix a rotation. Half sizes are unchanged, because the box is symmetric
  // about its centre.
  if (axes[0].cross(axes[1]).dot(axes[2]) <= 0.0) axes[2] = axes[2] * -1.0;
  std::array<std::array<double, 4>, 4> m{};
  // The rows of m hold the axes, the layout that matrix_to_quaternion reads.
  for (int a = 0; a < 3; ++a) m[a] = {axes[a].x, axes[a].y, axes[a].z, 0.0};
  m[3] = {0, 0, 0, 1};
  box.quaternion = matrix_to_quaternion(m);
}

std::array<Vec3d, 3> quaternion_to_matrix(const std::array<double, 4>& q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  return {Vec3d{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
          Vec3d{2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
          Vec3d{2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}};
}

std::array<double, 4> matrix_to_quaternion(const std::array<std::array<double, 4>, 4>& m) {
  // The branch keeps the square root's argument large, away from cancellation.
  if (m[2][2] >= 0) {
    if (m[0][0] + m[1][1] >= 0) {
      // Each branch sets one component to 0.5 s and the others from off-diagonal terms times f =
      // 0.5 / s. For the identity matrix, s = 2 and f = 0.25, giving (0, 0, 0, 1).
      const double s = std::sqrt(1 + m[2][2] + m[0][0] + m[1][1]), f = 0.5 / s;
      return {(m[1][2] - m[2][1]) * f, (m[2][0] - m[0][2]) * f, (m[0][1] - m[1][0]) * f, 0.5 * s};
    }
    const double s = std::sqrt(1 + m[2][2] - (m[1][1] + m[0][0])), f = 0.5 / s;
    return {(m[2][0] + m[0][2]) * f, (m[2][1] + m[1][2]) * f, 0.5 * s, (m[0][1] - m[1][0]) * f};
  }
  if (m[1][1] - m[0][0] >= 0) {
    const double s = std::sqrt(1 - m[2][2] + (m[1][1] - m[0][0])), f = 0.5 / s;
    return {(m[1][0] + m[0][1]) * f, 0.5 * s, (m[2][1] + m[1][2]) * f, (m[2][0] - m[0][2]) * f};
  }
  const double s = std::sqrt(1 - m[2][2] - (m[1][1] - m[0][0])), f = 0.5 / s;
  return {0.5 * s, (m[1][0] + m[0][1]) * f, (m[2][0] + m[0][2]) * f, (m[1][2] - m[2][1]) * f};
}

bool is_obb_unset(const Obb_abs& box) {
  return box.halfSize.x == FLT_MAX || (box.halfSize.x == 0 && box.halfSize.y == 0 && box.halfSize.z == 0);
}

Extent_box obb_to_aabb(const Obb_abs& box) {
  if (is_obb_unset(box)) return {};
  const auto c = quaternion_to_matrix(box.quaternion);
  const double hx = box.halfSize.x, hy = box.halfSize.y, hz = box.halfSize.z;
  // The pointer-to-member picks one world component, and the reach sums each scaled box axis's
  // absolute share of it. Example: a box turned 45 degrees about z with hx = hy = 1 gives rx ≈
  // 0.707 + 0.707 ≈ 1.414.
  const auto reach = [&](double Vec3d::*axis) {
    return std::abs(hx * (c[0].*axis)) + std::abs(hy * (c[1].*axis)) + std::abs(hz * (c[2].*axis));
  };
  const double rx = reach(&Vec3d::x), ry = reach(&Vec3d::y), rz = reach(&Vec3d::z);
  return {box.center.x - rx, box.center.x + rx, box.center.y - ry, box.center.y + ry,
          box.center.z - rz, box.center.z + rz};
}

std::array<Vec3d, 8> obb_corners(const Obb_abs& box) {
  const double hx = box.halfSize.x, hy = box.halfSize.y, hz = box.halfSize.z;
  const auto r = [&box](double x, double y, double z) { return rotate_by_quaternion({x, y, z}, box.quaternion); };
  const Vec3d& c = box.center;
  // On the -z face, c - r(hx, hy, hz) is the corner at (-hx, -hy, -hz), since a rotation is
  // linear; the other three follow in the same order as on the +z face.
  return {c + r(-hx, -hy, hz), c + r(hx, -hy, hz), c + r(hx, hy, hz), c + r(-hx, hy, hz),
          c - r(hx, hy, hz),   c - r(-hx, hy, hz), c - r(-hx, -hy, hz), c - r(hx, -hy, hz)};
}

}  // namespace quarn::i3s
