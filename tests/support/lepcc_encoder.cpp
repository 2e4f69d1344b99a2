/*
 * Builds LEPCC blobs for test fixtures. Every blob starts with the 24-byte header from header(),
 * then gets its type's fields and body appended with put. lepcc_seal finishes it by patching the
 * size and a Fletcher-32 checksum into that header. lepcc_encode_xyz snaps points to a grid, walks
 * the grid row by row into four step arrays, and passes them to lepcc_xyz_blob, which stores each
 * array through put_int_array, lepcc_put_stuffed and lepcc_put_bits. Sealing must be the last
 * step, because any byte added after it leaves the size and checksum stale.
 */
#include "support/lepcc_encoder.h"

#include <algorithm>
#include <cmath>

#include "resources/lepcc.h"
#include "support/bytes.h"

namespace quarn::testgen {

namespace {

// The smallest n with v >> n == 0: 0 gives 0, 5 gives 3, 0xFFFFFFFF gives 32. The n < 32 guard
// stops the loop before it would shift by 32, which is undefined for a 32-bit value.
uint32_t bits_for(uint32_t v) {
  uint32_t n = 0;
  while (n < 32 && (v >> n) != 0) ++n;
  return n;
}

// The 24-byte header; lepcc_seal fills in the checksum and the blob size.
std::string header(const char (&magic)[11]) {
  // Only the 10 magic characters are taken; the 11th array element is the terminator.
  std::string s(magic, 10);
  put<uint16_t>(s, 1);
  // Placeholders for the checksum (offset 12) and the blob size (offset 16), overwritten by
  // lepcc_seal.
  put<uint32_t>(s, 0);
  put<int64_t>(s, 0);
  return s;
}

// An integer array in blocks of `block` values, each block stored relative to its minimum.
void put_int_array(std::string& s, const std::vector<uint32_t>& values, size_t block) {
  // A block of 0 becomes 1 so that block_end always moves forward.
  block = std::max<size_t>(block, 1);
  // Subtracts instead of adding: `at + block` wraps for the default block of SIZE_MAX.
  const auto block_end = [&](size_t at) { return values.size() - at > block ? at + block : values.size(); };
  // The minimum of each block is stored first, as one stuffed array. For values {5, 7, 3, 9} in
  // blocks of 2, the bases are {5, 3} and the blocks store {0, 2} and {0, 6}. An empty array
  // stores only an empty bases array.
  std::vector<uint32_t> bases;
  for (size_t at = 0; at < values.size(); at = block_end(at)) {
    bases.push_back(*std::min_element(values.begin() + static_cast<ptrdiff_t>(at),
                                      values.begin() + static_cast<ptrdiff_t>(block_end(at))));
  }
  lepcc_put_stuffed(s, bases);
  size_t k = 0;
  for (size_t at = 0; at < values.size(); at = block_end(at), ++k) {
    std::vector<uint32_t> relative;
    for (size_t i = at; i < block_end(at); ++i) relative.push_back(values[i] - bases[k]);
    // Blocks 1, 3, 5 and so on use the table form, and the even blocks are packed directly.
    lepcc_put_stuffed(s, relative, k % 2 == 1);
  }
}

}  // namespace

std::string lepcc_seal(std::string blob) {
  // The size goes in first because the checksum covers every byte from offset 16 on, and that
  // includes the size field.
  patch<int64_t>(blob, 16, static_cast<int64_t>(blob.size()));
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  patch<uint32_t>(blob, 12, lepcc::lepcc_fletcher32(bytes + 16, blob.size() - 16));
  return blob;
}

void lepcc_put_bits(std::string& s, const std::vector<uint32_t>& values, uint32_t w) {
  const size_t at = s.size();
  // The new bytes start zeroed so that bits can be OR'd in; 3 values of 5 bits take 15 bits, which
  // is 2 bytes.
  s.resize(at + (values.size() * w + 7) / 8, '\0');
  for (size_t i = 0; i < values.size(); ++i) {
    for (uint32_t bit = 0; bit < w; ++bit) {
      // Bit `bit` of value i lands at overall bit i * w + bit, counting from the least significant
      // bit of each byte.
      if ((values[i] >> bit) & 1u) s[at + (i * w + bit) / 8] |= static_cast<char>(1u << ((i * w + bit) % 8));
    }
  }
}

void lepcc_put_stuffed(std::string& s, const std::vector<uint32_t>& values, bool table) {
  uint32_t max = 0;
  for (uint32_t v : values) max = std::max(max, v);
  const uint32_t w = bits_for(max);
  // Code 2 means a one-byte count (under 256), code 1 a two-byte count (under 65536), and code 0 a
  // four-byte count.
  const uint8_t count_code = values.size() < 256 ? 2 : values.size() < 65536 ? 1 : 0;
  // One descriptor byte: the bit width in the low bits, 32 as the table flag, and the count code
  // in the top two bits.
  put<uint8_t>(s, static_cast<uint8_t>(w | (table ? 32u : 0u) | count_code << 6));
  if (count_code == 2) put<uint8_t>(s, static_cast<uint8_t>(values.size()));
  else if (count_code == 1) put<uint16_t>(s, static_cast<uint16_t>(values.size()));
  else put<uint32_t>(s, static_cast<uint32_t>(values.size()));
  if (!table) return lepcc_put_bits(s, values, w);
  // Distinct non-zero values in first-seen order. Zero needs no entry because index 0 stands for
  // it, and that is why the stored entry count is one more than the list.
  std::vector<uint32_t> entries;  // entry 0 is the implicit 0
  for (uint32_t v : values) {
    if (v != 0 && std::find(entries.begin(), entries.end(), v) == entries.end()) entries.push_back(v);
  }
  put<uint8_t>(s, static_cast<uint8_t>(entries.size() + 1));
  lepcc_put_bits(s, entries, w);
  std::vector<uint32_t> indices;
  for (uint32_t v : values) {
    // Each index is the entry position plus one. For values {0, 7, 7, 4}, the entries are {7, 4},
    // the indices are {0, 1, 1, 2}, and the indices are packed at bits_for(2) = 2 bits each.
    indices.push_back(v == 0 ? 0 : static_cast<uint32_t>(std::find(entries.begin(), entries.end(), v) - entries.begin()) + 1);
  }
  lepcc_put_bits(s, indices, bits_for(static_cast<uint32_t>(entries.size())));
}

std::string lepcc_xyz_blob(const Lepcc_xyz_cells& cells, size_t block) {
  std::string s = header("LEPCC     ");
  for (const utl::Vec3d& v : {cells.lo, cells.hi, cells.max_error}) {
    for (double d : {v.x, v.y, v.z}) put<double>(s, d);
  }
  put<uint32_t>(s, cells.count);
  put<uint32_t>(s, 0);
  for (const std::vector<uint32_t>* a : {&cells.row_steps, &cells.row_counts, &cells.x_steps, &cells.z_cells}) {
    put_int_array(s, *a, block);
  }
  return lepcc_seal(std::move(s));
}

std::string lepcc_rgb_blob(uint32_t count, uint16_t colours, uint8_t method, std::string_view body) {
  std::string s = header("ClusterRGB");
  put<uint32_t>(s, count);
  put<uint16_t>(s, colours);
  put<uint8_t>(s, 0);
  put<uint8_t>(s, method);
  s.append(body);
  return lepcc_seal(std::move(s));
}

std::string lepcc_intensity_blob(uint32_t count, uint16_t scale, uint8_t bits, std::string_view body) {
  std::string s = header("Intensity ");
  put<uint32_t>(s, count);
  put<uint16_t>(s, scale);
  put<uint8_t>(s, bits);
  put<uint8_t>(s, 0);
  s.append(body);
  return lepcc_seal(std::move(s));
}

std::string lepcc_encode_xyz(const std::vector<utl::Vec3d>& points, const utl::Vec3d& max_error,
                             std::vector<uint32_t>* order_out) {
  // !(x > 0) also rejects NaN errors.
  if (points.empty() || !(max_error.x > 0 && max_error.y > 0 && max_error.z > 0)) return {};
  utl::Vec3d lo = points[0], hi = points[0];
  for (const utl::Vec3d& p : points) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  struct Cell {
    uint32_t x, y, z, index;
  };
  std::vector<Cell> cells;
  for (size_t i = 0; i < points.size(); ++i) {
    const utl::Vec3d& p = points[i];
    // A cell is round(offset / (2 * error)). With an error of 0.5 the cells are 1 unit wide, so a
    // point 2.4 above lo falls in cell 2.
    cells.push_back({static_cast<uint32_t>(std::lround((p.x - lo.x) / (2 * max_error.x))),
                     static_cast<uint32_t>(std::lround((p.y - lo.y) / (2 * max_error.y))),
                     static_cast<uint32_t>(std::lround((p.z - lo.z) / (2 * max_error.z))), static_cast<uint32_t>(i)});
  }
  // z is not a sort key, and the stable sort keeps points sharing a y and x cell in their input
  // order, which order_out reports.
  std::stable_sort(cells.begin(), cells.end(),
                   [](const Cell& a, const Cell& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  Lepcc_xyz_cells out{lo, hi, max_error, static_cast<uint32_t>(points.size()), {}, {}, {}, {}};
  uint32_t last_y = 0, last_x = 0;
  // Row steps count from the previous row's y, and x steps restart from 0 in each row. Cells (y,
  // x) of (0, 1), (0, 3) and (2, 0) give row_steps {0, 2}, row_counts {2, 1} and x_steps {1, 2,
  // 0}.
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i == 0 || cells[i].y != cells[i - 1].y) {
      out.row_steps.push_back(cells[i].y - last_y);
      out.row_counts.push_back(0);
      last_y = cells[i].y;
      last_x = 0;
    }
    ++out.row_counts.back();
    out.x_steps.push_back(cells[i].x - last_x);
    last_x = cells[i].x;
    out.z_cells.push_back(cells[i].z);
  }
  if (order_out) {
    // Cleared so that earlier contents of the caller's vector do not stay in front of the new
    // order.
    order_out->clear();
    for (const Cell& c : cells) order_out->push_back(c.index);
  }
  return lepcc_xyz_blob(out);
}

std::string lepcc_encode_rgb(const std::vector<uint8_t>& rgb) {
  // Trailing bytes past a multiple of 3 are dropped. The colour count of 0 means no colour map,
  // and the method is 0.
  const size_t count = rgb.size() / 3;
  return lepcc_rgb_blob(static_cast<uint32_t>(count), 0, 0,
                        std::string_view(reinterpret_cast<const char*>(rgb.data()), count * 3));
}

std::string lepcc_encode_intensity(const std::vector<uint16_t>& values) {
  std::string body;
  for (uint16_t v : values) put<uint16_t>(body, v);
  // Scale 1 with 16-bit values, so each value is stored as given.
  return lepcc_intensity_blob(static_cast<uint32_t>(values.size()), 1, 16, body);
}

}  // namespace quarn::testgen
