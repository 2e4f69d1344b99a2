#pragma once
// A small LEPCC encoder for test fixtures: enough to make position, colour and intensity blobs
// that the decoder reads back exactly. It quantises positions to a grid of twice the given
// error and stores every point's cell; it does not try to compress well.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// ---- Blobs from their parts, for tests of the decoder ----
// Nothing here checks that the parts agree with each other, so that a test can make a blob
// that the decoder must refuse.

// The grid cells of an xyz blob as the decoder walks them: the y step to each row, the number
// of points in each row, the x step to each point within its row, and each point's z cell.
struct Lepcc_xyz_cells {
  utl::Vec3d lo, hi, max_error;
  uint32_t count = 0;
  std::vector<uint32_t> row_steps, row_counts, x_steps, z_cells;
};
// Each cell array is stored in blocks of `block` values (one block by default); the odd blocks
// store their values through a table, so that a small block size makes both forms.
std::string lepcc_xyz_blob(const Lepcc_xyz_cells& cells, size_t block = SIZE_MAX);
// A colour blob: `colours` map entries (0: no map) and the index method, then `body` as it is.
std::string lepcc_rgb_blob(uint32_t count, uint16_t colours, uint8_t method, std::string_view body);
// An intensity blob: values of `bits` bits times `scale`, then `body` as it is.
std::string lepcc_intensity_blob(uint32_t count, uint16_t scale, uint8_t bits, std::string_view body);

// Writes the blob size and the checksum into a blob whose body is complete (again after a test
// has cut or changed it).
std::string lepcc_seal(std::string blob);
// Values of w bits packed from the least significant bit upward, ceil(k * w / 8) bytes.
void lepcc_put_bits(std::string& s, const std::vector<uint32_t>& values, uint32_t w);
// A bit-stuffed array, its count in the fewest bytes that hold it; with `table` the distinct
// values go to a table and the data are indices into it.
void lepcc_put_stuffed(std::string& s, const std::vector<uint32_t>& values, bool table = false);

}  // namespace quarn::testgen
