#pragma once
#include <cfloat>

namespace quarn::msh {

inline constexpr double k_no_height_label = DBL_MAX;

// A vertex made by cutting a source triangle: the barycentric weights of the triangle's input
// corners 0 and 1 (corner 2 weighs 1 - w0 - w1) and, in z mode, the label whose height it
// takes. The k-th new vertex of a mesh has the id 3 x (triangle count) + k; smaller ids are
// source corners.
struct New_vertex {
  double w0 = 0;
  double w1 = 0;
  double height_label = k_no_height_label;
};

}  // namespace quarn::msh
