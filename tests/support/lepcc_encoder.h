#pragma once
// A small LEPCC encoder for test fixtures: enough to make position, colour and intensity blobs
// that the decoder reads back exactly. It quantises positions to a grid of twice the given
// error and stores every point's cell; it does not try to compress well.
#include <cstdint>
#include <string>
#include <vector>

#include "utl/vec.h"

namespace quarn::testgen {

// Positions as absolute x, y, z. The decoder yields them in row order (by y cell, then x cell),
// each snapped to lower corner + 2 * max_error * cell. `order_out`, when given, receives the
// index of each input point in decoded order. Empty when there are no points or an error is
// not positive.
std::string lepcc_encode_xyz(const std::vector<utl::Vec3d>& points, const utl::Vec3d& max_error,
                             std::vector<uint32_t>* order_out = nullptr);
// Colours, 3 bytes per point, stored without a colour map.
std::string lepcc_encode_rgb(const std::vector<uint8_t>& rgb);
// Intensities, 16 bits each.
std::string lepcc_encode_intensity(const std::vector<uint16_t>& values);

}  // namespace quarn::testgen
