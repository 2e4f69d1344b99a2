#include "resources/lepcc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/lepcc_encoder.h"

using namespace lepcc;

namespace {

using quarn::testgen::lepcc_put_bits;
using quarn::testgen::lepcc_put_stuffed;
using quarn::testgen::patch;
using quarn::testgen::put;

using Bytes = std::vector<unsigned char>;

// The encoder makes strings. The decoder gets a copy of exactly the blob's size, so that the
// sanitizer build sees a read past its end (a string's terminator would hide one).
Bytes as_bytes(const std::string& blob) { return Bytes(blob.begin(), blob.end()); }
std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes seal(const Bytes& b) { return as_bytes(quarn::testgen::lepcc_seal(as_text(b))); }

// Cell arrays stored in blocks of three, so that they take several blocks, some with a table.
struct Xyz_fixture {
  quarn::testgen::Lepcc_xyz_cells cells{{100, 200, 10}, {200, 300, 20}, {0.5, 0.25, 0.01}, 6,
                                        {2, 1, 3}, {2, 1, 3}, {1, 4, 0, 2, 1, 1}, {0, 7, 3, 1, 2, 600}};

  Bytes blob() const { return as_bytes(quarn::testgen::lepcc_xyz_blob(cells, 3)); }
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
    const Bytes b = as_bytes(quarn::testgen::lepcc_rgb_blob(3, c.colours, c.method, as_text(c.body)));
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
  return as_bytes(quarn::testgen::lepcc_intensity_blob(n, scale, bits, as_text(body)));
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
  std::string stuffed;
  lepcc_put_stuffed(stuffed, {3, 0, 17}, true);
  struct Case {
    const char* why;
    Bytes blob;
    std::vector<uint16_t> expected;
  };
  const std::vector<Case> cases = {
      {"16 bits ignore the scale", intensity_blob(5, 16, {1, 0, 2, 0, 0xFF, 0xFF}), {1, 2, 0xFFFF}},
      {"8 bits times the scale, low 16 bits kept", intensity_blob(300, 8, {1, 2, 255}), {300, 600, 10964}},
      {"bit-stuffed with a table", intensity_blob(2, 5, as_bytes(stuffed)), {6, 0, 34}},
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
  short_rows.cells.row_counts = {2, 1, 2};  // the rows hold 5 of the 6 points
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
  std::string table_index;
  put<uint8_t>(table_index, 0xA2);  // table flag, w = 2, one-byte count
  put<uint8_t>(table_index, 3);
  put<uint8_t>(table_index, 3);     // two entries besides the implicit 0: indices take 2 bits
  lepcc_put_bits(table_index, {3, 1}, 2);
  lepcc_put_bits(table_index, {0, 3, 1}, 2);
  EXPECT_EQ(decode_intensity(intensity_blob(1, 4, as_bytes(table_index)), out), k_lepcc_corrupt) << "index past the table";
  // Index method 0: the map, then index 1 of a 1-colour map.
  const Bytes rgb = as_bytes(quarn::testgen::lepcc_rgb_blob(2, 1, 0, as_text({1, 2, 3, 0, 1})));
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
