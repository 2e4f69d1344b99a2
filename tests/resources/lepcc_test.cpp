#include "resources/lepcc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace lepcc;

namespace {

using Bytes = std::vector<unsigned char>;

template <class T>
void put(Bytes& b, T v) {
  const size_t at = b.size();
  b.resize(at + sizeof(T));
  std::memcpy(b.data() + at, &v, sizeof(T));
}

template <class T>
void patch(Bytes& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof(T));
}

// Values of w bits packed from the least significant bit upward, ceil(k * w / 8) bytes.
void put_bits(Bytes& b, const std::vector<uint32_t>& values, uint32_t w) {
  const size_t at = b.size();
  b.resize(at + (values.size() * w + 7) / 8, 0);
  for (size_t i = 0; i < values.size(); ++i)
    for (uint32_t bit = 0; bit < w; ++bit)
      if ((values[i] >> bit) & 1u) b[at + (i * w + bit) / 8] |= static_cast<unsigned char>(1u << ((i * w + bit) % 8));
}

uint32_t bits_for(uint32_t v) {
  uint32_t n = 0;
  while ((v >> n) != 0) ++n;
  return n;
}

// A bit-stuffed array; with `table` the distinct values go to a table and the data are indices.
void put_stuffed(Bytes& b, const std::vector<uint32_t>& values, bool table = false) {
  uint32_t max = 0;
  for (uint32_t v : values) max = std::max(max, v);
  const uint32_t w = bits_for(max);
  const uint8_t count_code = values.size() < 256 ? 2 : values.size() < 65536 ? 1 : 0;
  put<uint8_t>(b, static_cast<uint8_t>(w | (table ? 32u : 0u) | count_code << 6));
  if (count_code == 2) put<uint8_t>(b, static_cast<uint8_t>(values.size()));
  else if (count_code == 1) put<uint16_t>(b, static_cast<uint16_t>(values.size()));
  else put<uint32_t>(b, static_cast<uint32_t>(values.size()));
  if (!table) return put_bits(b, values, w);
  std::vector<uint32_t> entries;  // entry 0 is the implicit 0
  for (uint32_t v : values)
    if (v != 0 && std::find(entries.begin(), entries.end(), v) == entries.end()) entries.push_back(v);
  put<uint8_t>(b, static_cast<uint8_t>(entries.size() + 1));
  put_bits(b, entries, w);
  std::vector<uint32_t> indices;
  for (uint32_t v : values)
    indices.push_back(v == 0 ? 0 : static_cast<uint32_t>(std::find(entries.begin(), entries.end(), v) - entries.begin()) + 1);
  put_bits(b, indices, bits_for(static_cast<uint32_t>(entries.size())));
}

// An integer array in blocks of three values, each block stored relative to its minimum.
void put_int_array(Bytes& b, const std::vector<uint32_t>& values) {
  std::vector<uint32_t> bases;
  for (size_t i = 0; i < values.size(); i += 3)
    bases.push_back(*std::min_element(values.begin() + i, values.begin() + std::min(values.size(), i + 3)));
  put_stuffed(b, bases);
  for (size_t k = 0; k < bases.size(); ++k) {
    std::vector<uint32_t> block;
    for (size_t i = 3 * k; i < std::min(values.size(), 3 * k + 3); ++i) block.push_back(values[i] - bases[k]);
    put_stuffed(b, block, k % 2 == 1);
  }
}

// Writes the blob size and the checksum once the body is complete.
Bytes seal(Bytes b) {
  patch<int64_t>(b, 16, static_cast<int64_t>(b.size()));
  patch<uint32_t>(b, 12, lepcc_fletcher32(b.data() + 16, b.size() - 16));
  return b;
}

Bytes top(const char* magic) {
  Bytes b(magic, magic + 10);
  put<uint16_t>(b, 1);
  put<uint32_t>(b, 0);
  put<int64_t>(b, 0);
  return b;
}

struct Xyz_fixture {
  std::vector<uint32_t> row_steps{2, 1, 3}, row_counts{2, 1, 3}, x_steps{1, 4, 0, 2, 1, 1}, z_cells{0, 7, 3, 1, 2, 600};
  uint32_t points = 6;

  Bytes blob() const {
    Bytes b = top("LEPCC     ");
    for (double v : {100.0, 200.0, 10.0, 200.0, 300.0, 20.0, 0.5, 0.25, 0.01}) put<double>(b, v);
    put<uint32_t>(b, points);
    put<uint32_t>(b, 0);
    put_int_array(b, row_steps);
    put_int_array(b, row_counts);
    put_int_array(b, x_steps);
    put_int_array(b, z_cells);
    return seal(b);
  }
};

// Grid step = twice the maximum error; the last z cell lies past the upper corner.
const std::vector<double> k_expected_xyz = {
    101, 201, 10.00, 105, 201, 10.14, 100, 201.5, 10.06,
    102, 203, 10.02, 103, 203, 10.04, 104, 203, 20.00};

int decode_xyz(const Bytes& blob, uint32_t capacity, std::vector<double>& out, int size = -1) {
  out.assign(3 * std::max<uint32_t>(capacity, 1), -1.0);
  Lepcc_context* ctx = lepcc_create_context();
  const unsigned char* p = blob.data();
  uint32_t count = capacity;
  const int rc = lepcc_decode_xyz(ctx, &p, size < 0 ? static_cast<int>(blob.size()) : size, &count, out.data());
  if (rc == 0) {
    EXPECT_EQ(p, blob.data() + blob.size());
    out.resize(3 * count);
  }
  lepcc_delete_context(&ctx);
  EXPECT_EQ(ctx, nullptr);
  return rc;
}

}  // namespace

TEST(Lepcc, fletcher32_of_abc) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(lepcc_fletcher32(abc, 3), 0x25C5C462u);
}

TEST(Lepcc, xyz_decodes_rows_and_clamps_to_the_upper_corner) {
  const Bytes blob = Xyz_fixture().blob();
  uint32_t count = 0;
  EXPECT_EQ(lepcc_get_point_count(nullptr, blob.data(), static_cast<int>(blob.size()), &count), 0);
  EXPECT_EQ(count, 6u);
  std::vector<double> xyz;
  ASSERT_EQ(decode_xyz(blob, 6, xyz), 0);
  ASSERT_EQ(xyz.size(), k_expected_xyz.size());
  for (size_t i = 0; i < xyz.size(); ++i) EXPECT_NEAR(xyz[i], k_expected_xyz[i], 1e-9) << i;
}

TEST(Lepcc, rgb_decodes_every_index_method) {
  struct Case {
    const char* why;
    uint16_t colours;
    uint8_t method;
    Bytes body;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"indexed map", 2, 0, {1, 2, 3, 9, 8, 7, 1, 0, 1}, {9, 8, 7, 1, 2, 3, 9, 8, 7}},
      {"single colour ends after the map", 1, 1, {5, 6, 7}, {5, 6, 7, 5, 6, 7, 5, 6, 7}},
      {"no map", 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes b = top("ClusterRGB");
    put<uint32_t>(b, 3);
    put<uint16_t>(b, c.colours);
    put<uint8_t>(b, 0);
    put<uint8_t>(b, c.method);
    b.insert(b.end(), c.body.begin(), c.body.end());
    b = seal(b);
    Lepcc_context* ctx = lepcc_create_context();
    Bytes out(9, 0);
    const unsigned char* p = b.data();
    uint32_t count = 3;
    EXPECT_EQ(lepcc_decode_rgb(ctx, &p, static_cast<int>(b.size()), &count, out.data()), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(out, c.expected);
    lepcc_delete_context(&ctx);
  }
}

namespace {

Bytes intensity_blob(uint16_t scale, uint8_t bits, const Bytes& body, uint32_t n = 3) {
  Bytes b = top("Intensity ");
  put<uint32_t>(b, n);
  put<uint16_t>(b, scale);
  put<uint8_t>(b, bits);
  put<uint8_t>(b, 0);
  b.insert(b.end(), body.begin(), body.end());
  return seal(b);
}

int decode_intensity(const Bytes& blob, std::vector<uint16_t>& out, uint32_t capacity = 3) {
  out.assign(capacity, 0xEEEE);
  Lepcc_context* ctx = lepcc_create_context();
  const unsigned char* p = blob.data();
  uint32_t count = capacity;
  const int rc = lepcc_decode_intensity(ctx, &p, static_cast<int>(blob.size()), &count, out.data());
  lepcc_delete_context(&ctx);
  return rc;
}

}  // namespace

TEST(Lepcc, intensity_decodes_each_value_width) {
  Bytes stuffed;
  put_stuffed(stuffed, {3, 0, 17}, true);
  struct Case {
    const char* why;
    Bytes blob;
    std::vector<uint16_t> expected;
  };
  const std::vector<Case> cases = {
      {"16 bits ignore the scale", intensity_blob(5, 16, {1, 0, 2, 0, 0xFF, 0xFF}), {1, 2, 0xFFFF}},
      {"8 bits times the scale, low 16 bits kept", intensity_blob(300, 8, {1, 2, 255}), {300, 600, 10964}},
      {"bit-stuffed with a table", intensity_blob(2, 5, stuffed), {6, 0, 34}},
      {"header 0x00 with three values has no data bytes", intensity_blob(1, 4, {0x00, 3, 0, 0, 0}), {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<uint16_t> out;
    EXPECT_EQ(decode_intensity(c.blob, out), 0);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(Lepcc, each_error_code) {
  const Bytes good = Xyz_fixture().blob();
  Bytes version = good;
  patch<uint16_t>(version, 10, 2);  // checksum left stale: the version is looked at first
  Bytes magic = good;
  magic[0] = 'X';
  Bytes flipped = good;
  flipped[good.size() - 1] ^= 1;
  Xyz_fixture short_rows;
  short_rows.row_counts = {2, 1, 2};  // the rows hold 5 of the 6 points
  Bytes header_only(good.begin(), good.begin() + 104);
  struct Case {
    const char* why;
    Bytes blob;
    uint32_t capacity;
    int code;
  };
  const std::vector<Case> cases = {
      {"rows disagree with the point count", short_rows.blob(), 6, k_lepcc_corrupt},
      {"version 2", version, 6, k_lepcc_bad_version},
      {"changed byte", flipped, 6, k_lepcc_bad_checksum},
      {"wrong magic", magic, 6, k_lepcc_not_xyz},
      {"header only", header_only, 6, k_lepcc_buffer_too_small},
      {"capacity below the count", good, 5, k_lepcc_output_too_small},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<double> out;
    EXPECT_EQ(decode_xyz(c.blob, c.capacity, out), c.code);
    if (c.code != 0) {
      for (size_t i = 3 * c.capacity; i < out.size(); ++i) EXPECT_EQ(out[i], -1.0);
    }
  }
  uint32_t count = 7;
  EXPECT_EQ(lepcc_get_point_count(nullptr, header_only.data(), 104, &count), k_lepcc_buffer_too_small);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(lepcc_get_rgb_count(nullptr, good.data(), static_cast<int>(good.size()), &count), k_lepcc_not_rgb);
  EXPECT_EQ(lepcc_get_intensity_count(nullptr, good.data(), static_cast<int>(good.size()), &count),
            k_lepcc_not_intensity);
  const unsigned char* p = good.data();
  double out[18];
  count = 6;
  EXPECT_EQ(lepcc_decode_xyz(nullptr, &p, static_cast<int>(good.size()), &count, out), k_lepcc_missing_argument);
}

TEST(Lepcc, hostile_counts_and_sizes_are_refused) {
  std::vector<uint16_t> out;
  // A zero-width array claiming four billion values would allocate before reading any byte.
  EXPECT_EQ(decode_intensity(intensity_blob(1, 4, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}), out), k_lepcc_corrupt);
  EXPECT_EQ(decode_intensity(intensity_blob(1, 4, {0x03, 2, 0, 0, 0, 0xFF}), out), k_lepcc_corrupt) << "fewer values";
  EXPECT_EQ(decode_intensity(intensity_blob(0, 8, {1, 2, 3}), out), k_lepcc_corrupt) << "scale 0";
  EXPECT_EQ(decode_intensity(intensity_blob(1, 17, {1, 2, 3}), out), k_lepcc_corrupt) << "17 bits";
  EXPECT_EQ(decode_intensity(intensity_blob(1, 8, {1, 2, 3, 4}), out), k_lepcc_corrupt) << "trailing byte";
  Bytes table_index;
  put<uint8_t>(table_index, 0xA2);  // table flag, w = 2, one-byte count
  put<uint8_t>(table_index, 3);
  put<uint8_t>(table_index, 3);     // two entries besides the implicit 0: indices take 2 bits
  put_bits(table_index, {3, 1}, 2);
  put_bits(table_index, {0, 3, 1}, 2);
  EXPECT_EQ(decode_intensity(intensity_blob(1, 4, table_index), out), k_lepcc_corrupt) << "index past the table";
  Bytes rgb = top("ClusterRGB");
  put<uint32_t>(rgb, 2);
  put<uint16_t>(rgb, 1);
  put<uint16_t>(rgb, 0);  // index method 0
  for (unsigned char v : {1, 2, 3, 0, 1}) put<uint8_t>(rgb, v);  // map, then index 1 of a 1-colour map
  rgb = seal(rgb);
  Lepcc_context* ctx = lepcc_create_context();
  unsigned char colours[6];
  const unsigned char* p = rgb.data();
  uint32_t count = 2;
  EXPECT_EQ(lepcc_decode_rgb(ctx, &p, static_cast<int>(rgb.size()), &count, colours), k_lepcc_corrupt);
  EXPECT_EQ(lepcc_decode_rgb(ctx, &p, static_cast<int>(rgb.size()) - 1, &count, colours), k_lepcc_buffer_too_small);
  lepcc_delete_context(&ctx);
}

// Every cut of a valid blob, resealed so that size and checksum agree with the cut, must fail
// cleanly: the arrays then run past the blob's end.
TEST(Lepcc, every_resealed_truncation_fails) {
  const Bytes good = Xyz_fixture().blob();
  for (size_t n = 105; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut = seal(Bytes(good.begin(), good.begin() + static_cast<long>(n)));
    std::vector<double> out;
    EXPECT_EQ(decode_xyz(cut, 6, out), k_lepcc_corrupt);
    EXPECT_EQ(decode_xyz(good, 6, out, static_cast<int>(n)), k_lepcc_buffer_too_small);
  }
}
