#include "clip/predicates.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

// The exact stages below hold only when every product and sum is rounded to double on its own:
// no extended precision, no contraction into fused multiply-adds (the library's build switches
// contraction off), no reassociation.
static_assert(FLT_EVAL_METHOD == 0, "orientation tests need double evaluation without extended precision");
#if defined(__FAST_MATH__)
#error "the clipping predicates must not be built with fast-math"
#endif

namespace quarn::msh {

using utl::Vec2d;

namespace {

// Error bounds for a machine epsilon of 2^-53, written out so that nothing runs at start-up.
constexpr double k_ccw_bound_a = 3.3306690738754716e-16;   // (3 + 16e)e
constexpr double k_ccw_bound_b = 2.2204460492503146e-16;   // (2 + 12e)e
constexpr double k_ccw_bound_c = 1.1093356479670487e-31;   // (9 + 64e)e^2
constexpr double k_result_bound = 3.3306690738754706e-16;  // (3 + 8e)e
constexpr double k_splitter = 134217729.0;                 // 2^27 + 1

// Error-free transformations: each returns the rounded result and its exact rounding error.
inline void fast_two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bvirt = x - a;
  y = b - bvirt;
}

inline void two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bvirt = x - a;
  const double avirt = x - bvirt;
  const double bround = b - bvirt;
  const double around = a - avirt;
  y = around + bround;
}

inline double two_diff_tail(double a, double b, double x) {
  const double bvirt = a - x;
  const double avirt = x + bvirt;
  const double bround = bvirt - b;
  const double around = a - avirt;
  return around + bround;
}

inline void two_diff(double a, double b, double& x, double& y) {
  x = a - b;
  y = two_diff_tail(a, b, x);
}

inline void split(double a, double& hi, double& lo) {
  const double c = k_splitter * a;
  const double abig = c - a;
  hi = c - abig;
  lo = a - hi;
}

inline void two_product(double a, double b, double& x, double& y) {
  x = a * b;
  double ahi, alo, bhi, blo;
  split(a, ahi, alo);
  split(b, bhi, blo);
  const double err1 = x - ahi * bhi;
  const double err2 = err1 - alo * bhi;
  const double err3 = err2 - ahi * blo;
  y = alo * blo - err3;
}

// (a1 + a0) - b as the three-component expansion x2 + x1 + x0.
inline void two_one_diff(double a1, double a0, double b, double& x2, double& x1, double& x0) {
  double i;
  two_diff(a0, b, i, x0);
  two_sum(a1, i, x2, x1);
}

// (a1 + a0) - (b1 + b0) as the four-component expansion x[3] + x[2] + x[1] + x[0].
inline void two_two_diff(double a1, double a0, double b1, double b0, double x[4]) {
  double j, k;
  two_one_diff(a1, a0, b0, j, k, x[0]);
  two_one_diff(j, k, b1, x[3], x[2], x[1]);
}

// a * b - c * d exactly, as a four-component expansion.
inline void product_difference(double a, double b, double c, double d, double x[4]) {
  double s1, s0, t1, t0;
  two_product(a, b, s1, s0);
  two_product(c, d, t1, t0);
  two_two_diff(s1, s0, t1, t0, x);
}

// Adds the expansion e (elen components) and the four-component expansion f into h, components
// by increasing magnitude with zeros removed; answers the number written (at least 1). Only
// components that exist are looked at.
int fast_expansion_sum_zeroelim(int elen, const double* e, const double* f, double* h) {
  constexpr int flen = 4;
  int ei = 0, fi = 0, hi = 0;
  double enow = e[0], fnow = f[0];
  const auto next_e = [&] { enow = ++ei < elen ? e[ei] : 0.0; };
  const auto next_f = [&] { fnow = ++fi < flen ? f[fi] : 0.0; };
  // True when the current component of e is the smaller one in magnitude.
  const auto e_smaller = [&] { return (fnow > enow) == (fnow > -enow); };
  double q, qnew, hh;
  if (e_smaller()) {
    q = enow;
    next_e();
  } else {
    q = fnow;
    next_f();
  }
  if (ei < elen && fi < flen) {
    if (e_smaller()) {
      fast_two_sum(enow, q, qnew, hh);
      next_e();
    } else {
      fast_two_sum(fnow, q, qnew, hh);
      next_f();
    }
    q = qnew;
    if (hh != 0.0) h[hi++] = hh;
    while (ei < elen && fi < flen) {
      if (e_smaller()) {
        two_sum(q, enow, qnew, hh);
        next_e();
      } else {
        two_sum(q, fnow, qnew, hh);
        next_f();
      }
      q = qnew;
      if (hh != 0.0) h[hi++] = hh;
    }
  }
  while (ei < elen) {
    two_sum(q, enow, qnew, hh);
    next_e();
    q = qnew;
    if (hh != 0.0) h[hi++] = hh;
  }
  while (fi < flen) {
    two_sum(q, fnow, qnew, hh);
    next_f();
    q = qnew;
    if (hh != 0.0) h[hi++] = hh;
  }
  if (q != 0.0 || hi == 0) h[hi++] = q;
  return hi;
}

// The exact stages, taken when the fast filter cannot settle the sign: the determinant of the
// rounded differences as an exact expansion, then corrections for the differences' own rounding
// errors, each stage returning as soon as its error bound settles the sign.
double orient2d_adapt(const Vec2d& a, const Vec2d& b, const Vec2d& c, double detsum) {
  const double acx = a.x - c.x, bcx = b.x - c.x;
  const double acy = a.y - c.y, bcy = b.y - c.y;

  double bexp[4];
  product_difference(acx, bcy, acy, bcx, bexp);
  double det = bexp[0] + bexp[1] + bexp[2] + bexp[3];
  double errbound = k_ccw_bound_b * detsum;
  if (det >= errbound || -det >= errbound) return det;

  const double acxtail = two_diff_tail(a.x, c.x, acx);
  const double bcxtail = two_diff_tail(b.x, c.x, bcx);
  const double acytail = two_diff_tail(a.y, c.y, acy);
  const double bcytail = two_diff_tail(b.y, c.y, bcy);
  if (acxtail == 0.0 && acytail == 0.0 && bcxtail == 0.0 && bcytail == 0.0) return det;

  errbound = k_ccw_bound_c * detsum + k_result_bound * std::abs(det);
  det += (acx * bcytail + bcy * acxtail) - (acy * bcxtail + bcx * acytail);
  if (det >= errbound || -det >= errbound) return det;

  double u[4], c1[8], c2[12], d[16];
  product_difference(acxtail, bcy, acytail, bcx, u);
  const int c1len = fast_expansion_sum_zeroelim(4, bexp, u, c1);
  product_difference(acx, bcytail, acy, bcxtail, u);
  const int c2len = fast_expansion_sum_zeroelim(c1len, c1, u, c2);
  product_difference(acxtail, bcytail, acytail, bcxtail, u);
  const int dlen = fast_expansion_sum_zeroelim(c2len, c2, u, d);
  return d[dlen - 1];
}

}  // namespace

double orient2d(const Vec2d& a, const Vec2d& b, const Vec2d& c) {
  const double detleft = (a.x - c.x) * (b.y - c.y);
  const double detright = (a.y - c.y) * (b.x - c.x);
  const double det = detleft - detright;
  double detsum;
  if (detleft > 0) {
    if (detright <= 0) return det;
    detsum = detleft + detright;
  } else if (detleft < 0) {
    if (detright >= 0) return det;
    detsum = -detleft - detright;
  } else {
    return det;
  }
  const double errbound = k_ccw_bound_a * detsum;
  if (det >= errbound || -det >= errbound) return det;
  return orient2d_adapt(a, b, c, detsum);
}

bool intersect_segments_xy(const Vec2d& p0, const Vec2d& p1, const Vec2d& q0, const Vec2d& q1,
                           Segment_intersection& out) {
  if (q0.x == p1.x) return false;
  const double p_ymin = std::min(p0.y, p1.y), p_ymax = std::max(p0.y, p1.y);
  const double q_ymin = std::min(q0.y, q1.y), q_ymax = std::max(q0.y, q1.y);
  if (p_ymax < q_ymin || q_ymax < p_ymin) return false;

  const double o1 = orient2d(p0, p1, q0), o2 = orient2d(p0, p1, q1);
  if (sign_of(o1) * sign_of(o2) > 0 || (o1 == 0 && o2 == 0)) return false;
  const double o3 = orient2d(q0, q1, p0), o4 = orient2d(q0, q1, p1);
  if (sign_of(o3) * sign_of(o4) > 0 || (o3 == 0 && o4 == 0)) return false;

  out.right_to_left = (o1 < 0 || (o1 == 0 && o2 > 0)) ? 1 : 0;
  const double a1 = std::abs(o1), a2 = std::abs(o2), a3 = std::abs(o3), a4 = std::abs(o4);
  // Both sums are twice the area of the quadrilateral p0 q0 p1 q1; the larger terms give the
  // better-conditioned one.
  const double d = std::max(a1, a2) > std::max(a3, a4) ? a3 + a4 : a1 + a2;
  const auto ratio = [d](double near, double far) { return far > near ? near / d : near > far ? 1 - far / d : 0.5; };
  out.t_first = ratio(a3, a4);
  out.t_second = ratio(a1, a2);

  // Interpolate from the end that lies nearer to the other segment's line.
  const auto along = [d](const Vec2d& s, const Vec2d& e, double ds, double de, double& x, double& y) {
    if (de > ds) {
      x = (e.x - s.x) * (ds / d) + s.x;
      y = (e.y - s.y) * (ds / d) + s.y;
    } else if (ds > de) {
      x = (s.x - e.x) * (de / d) + e.x;
      y = (s.y - e.y) * (de / d) + e.y;
    } else {
      x = (s.x + e.x) * 0.5;
      y = (s.y + e.y) * 0.5;
    }
  };
  if (std::min(a1, a2) > std::min(a3, a4))
    along(p0, p1, a3, a4, out.x, out.y);
  else
    along(q0, q1, a1, a2, out.x, out.y);

  const double x_hi = std::min(p1.x, q1.x);
  if (out.x < q0.x)
    out.x = q0.x;
  else if (out.x > x_hi)
    out.x = x_hi;
  const double y_lo = std::max(p_ymin, q_ymin), y_hi = std::min(p_ymax, q_ymax);
  if (out.y < y_lo)
    out.y = y_lo;
  else if (out.y > y_hi)
    out.y = y_hi;
  return true;
}

void make_xy_triangle(XY_triangle& out, const std::array<Vec2d, 3>& c) {
  const double o = orient2d(c[0], c[1], c[2]);
  int d;
  if (point_before(c[1], c[0]))
    d = point_before(c[1], c[2]) ? 1 : 2;
  else
    d = point_before(c[2], c[0]) ? 2 : 0;
  out.p0 = c[d];
  out.p1 = c[next_corner(d)];
  out.p2 = c[next_corner(next_corner(d))];
  out.reversed = 0;
  out.first_corner = d;
  if (o != 0) {
    out.flat = 0;
    if (o < 0) {
      out.reversed = 1;
      std::swap(out.p1, out.p2);
    }
    return;
  }
  out.flat = 1;
  if (same_place(out.p0, out.p1)) {
    if (same_place(out.p0, out.p2)) out.first_corner = -1;
  } else if (same_place(out.p0, out.p2)) {
    out.reversed = 1;
    std::swap(out.p1, out.p2);
  }
}

std::array<int, 3> stored_corner_slots(const XY_triangle& t) {
  std::array<int, 3> s{0, 1, 2};
  if (t.first_corner >= 0) s = {t.first_corner, next_corner(t.first_corner), next_corner(next_corner(t.first_corner))};
  if (t.reversed) std::swap(s[1], s[2]);
  return s;
}

}  // namespace quarn::msh
