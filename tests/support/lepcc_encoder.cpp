#include "support/lepcc_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "resources/lepcc.h"

namespace quarn::testgen {

namespace {

template <class T>
void put(std::string& s, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  s.append(b, sizeof(T));
}

template <class T>
void patch(std::string& s, size_t at, T v) {
  std::memcpy(s.data() + at, &v, sizeof(T));
}

// The 16-byte top header; the checksum is patched in by seal().
std::string top(const char (&magic)[11]) {
  std::string s(magic, 10);
  put<uint16_t>(s, 1);
  put<uint32_t>(s, 0);
  return s;
}

std::string seal(std::string s) {
  patch<int64_t>(s, 16, static_cast<int64_t>(s.size()));
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  patch<uint32_t>(s, 12, lepcc::lepcc_fletcher32(bytes + 16, s.size() - 16));
  return s;
}

// One bit-stuffed array without a table, its count in four bytes.
void put_stuffed(std::string& s, const std::vector<uint32_t>& values) {
  uint32_t top_value = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  uint32_t w = 0;
  while (w < 32 && (top_value >> w) != 0) ++w;
  s.push_back(static_cast<char>(w));
  put<uint32_t>(s, static_cast<uint32_t>(values.size()));
  const uint64_t bits = values.size() * uint64_t{w};
  if (bits == 0) return;
  std::vector<uint32_t> words(static_cast<size_t>((bits + 31) / 32), 0);
  uint64_t at = 0;
  for (uint32_t v : values) {
    const size_t word = static_cast<size_t>(at / 32);
    const uint32_t shift = static_cast<uint32_t>(at % 32);
    words[word] |= v << shift;
    if (shift + w > 32) words[word + 1] |= v >> (32 - shift);
    at += w;
  }
  const uint64_t rest = bits % 32;
  const size_t bytes = words.size() * 4 - (rest == 0 ? 0 : static_cast<size_t>(4 - (rest + 7) / 8));
  std::string packed(words.size() * 4, '\0');
  std::memcpy(packed.data(), words.data(), packed.size());
  s.append(packed, 0, bytes);
}

// An integer array as one block whose base is 0.
void put_int_array(std::string& s, const std::vector<uint32_t>& values) {
  put_stuffed(s, {0});
  put_stuffed(s, values);
}

}  // namespace

std::string lepcc_encode_xyz(const std::vector<utl::Vec3d>& points, const utl::Vec3d& max_error,
                             std::vector<uint32_t>* order_out) {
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
    cells.push_back({static_cast<uint32_t>(std::lround((p.x - lo.x) / (2 * max_error.x))),
                     static_cast<uint32_t>(std::lround((p.y - lo.y) / (2 * max_error.y))),
                     static_cast<uint32_t>(std::lround((p.z - lo.z) / (2 * max_error.z))), static_cast<uint32_t>(i)});
  }
  std::stable_sort(cells.begin(), cells.end(),
                   [](const Cell& a, const Cell& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  std::vector<uint32_t> row_steps, row_counts, x_steps, z_cells;
  uint32_t last_y = 0, last_x = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i == 0 || cells[i].y != cells[i - 1].y) {
      row_steps.push_back(cells[i].y - last_y);
      row_counts.push_back(0);
      last_y = cells[i].y;
      last_x = 0;
    }
    ++row_counts.back();
    x_steps.push_back(cells[i].x - last_x);
    last_x = cells[i].x;
    z_cells.push_back(cells[i].z);
  }
  if (order_out) {
    order_out->clear();
    for (const Cell& c : cells) order_out->push_back(c.index);
  }
  std::string s = top("LEPCC     ");
  put<int64_t>(s, 0);
  for (double v : {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z, max_error.x, max_error.y, max_error.z}) put<double>(s, v);
  put<uint32_t>(s, static_cast<uint32_t>(points.size()));
  put<uint32_t>(s, 0);
  put_int_array(s, row_steps);
  put_int_array(s, row_counts);
  put_int_array(s, x_steps);
  put_int_array(s, z_cells);
  return seal(std::move(s));
}

std::string lepcc_encode_rgb(const std::vector<uint8_t>& rgb) {
  std::string s = top("ClusterRGB");
  put<int64_t>(s, 0);
  put<uint32_t>(s, static_cast<uint32_t>(rgb.size() / 3));
  put<uint16_t>(s, 0);  // no colour map: the colours follow as they are
  put<uint8_t>(s, 0);
  put<uint8_t>(s, 0);
  s.append(reinterpret_cast<const char*>(rgb.data()), rgb.size() / 3 * 3);
  return seal(std::move(s));
}

std::string lepcc_encode_intensity(const std::vector<uint16_t>& values) {
  std::string s = top("Intensity ");
  put<int64_t>(s, 0);
  put<uint32_t>(s, static_cast<uint32_t>(values.size()));
  put<uint16_t>(s, 1);
  put<uint8_t>(s, 16);
  put<uint8_t>(s, 0);
  for (uint16_t v : values) put<uint16_t>(s, v);
  return seal(std::move(s));
}

}  // namespace quarn::testgen
