#pragma once
#include <cstdint>

namespace quarn::msh::XY_topo::details {

// What the triangle clipper keeps per topology segment: whether the faces below and above it lie
// inside the triangle, and the label of the area below it (-3 while not known).
struct Segment_data {
  bool inside_below = false;
  bool inside_above = false;
  int32_t owner = -3;
};

}  // namespace quarn::msh::XY_topo::details
