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
