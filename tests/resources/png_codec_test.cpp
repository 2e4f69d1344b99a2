#include "resources/png_codec.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

using namespace quarn;
using namespace quarn::i3s;

namespace {

using Bytes = std::vector<uint8_t>;

struct Png_spec {
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  int width = 2, height = 2;
  Bytes rows;                    // packed rows as libpng takes them (big-endian 16-bit samples)
  std::vector<png_color> palette;
  Bytes trns_alpha;              // palette transparency
  bool trns_color = false;       // RGB/grey transparency: the colour `trns_value`
  png_color_16 trns_value{};
  int sbit = 0;                  // significant bits of every channel, 0 for no sBIT chunk
};

Png_spec spec(int color_type, int bit_depth, int width, int height, Bytes rows) {
  Png_spec s;
  s.color_type = color_type;
  s.bit_depth = bit_depth;
  s.width = width;
  s.height = height;
  s.rows = std::move(rows);
  return s;
}

void append(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// Fixture writer over libpng itself, so that every colour type comes from the reference encoder.
Bytes write_png(const Png_spec& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "fixture not written";
    return {};
  }
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.trns_alpha.empty())
    png_set_tRNS(png, info, s.trns_alpha.data(), static_cast<int>(s.trns_alpha.size()), nullptr);
  if (s.trns_color) png_set_tRNS(png, info, nullptr, 0, &s.trns_value);
  if (s.sbit) {
    png_color_8 bits{png_byte(s.sbit), png_byte(s.sbit), png_byte(s.sbit), png_byte(s.sbit), png_byte(s.sbit)};
    png_set_sBIT(png, info, &bits);
  }
  std::vector<png_bytep> rows(s.height);
  const size_t stride = s.rows.size() / s.height;
  for (int y = 0; y < s.height; ++y) rows[y] = const_cast<png_bytep>(s.rows.data()) + stride * y;
  png_set_rows(png, info, rows.data());
  png_set_write_fn(png, &out, append, nullptr);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Decoded {
  bool ok = false;
  int width = -1, height = -1;
  bool has_alpha = false;
  Bytes rgba;
};

Decoded decode(const Bytes& file) {
  Decoded d;
  utl::Buffer_view<const char> px;
  d.ok = decode_png_buffer(reinterpret_cast<const char*>(file.data()), int64_t(file.size()), px, d.width, d.height,
                           d.has_alpha);
  if (d.ok) d.rgba.assign(px.data, px.data + px.size);
  return d;
}

}  // namespace

TEST(Png_codec, every_colour_type_decodes_to_rgba8) {
  struct Case {
    const char* why;
    Png_spec spec;
    bool has_alpha;
    Bytes rgba;
  };
  Png_spec palette = spec(PNG_COLOR_TYPE_PALETTE, 8, 2, 1, {0, 1});
  palette.palette = {{10, 20, 30}, {40, 50, 60}};
  palette.trns_alpha = {0, 200};
  Png_spec rgb_trns = spec(PNG_COLOR_TYPE_RGB, 8, 2, 1, {1, 2, 3, 4, 5, 6});
  rgb_trns.trns_color = true;
  rgb_trns.trns_value = png_color_16{0, 4, 5, 6, 0};
  Png_spec grey_sbit = spec(PNG_COLOR_TYPE_GRAY, 8, 2, 1, {0x10, 0xF0});
  grey_sbit.sbit = 4;
  const std::vector<Case> cases = {
      {"palette with tRNS", palette, true, {10, 20, 30, 0, 40, 50, 60, 200}},
      {"RGB with tRNS: alpha but no has-alpha", rgb_trns, false, {1, 2, 3, 255, 4, 5, 6, 0}},
      {"grey is neither inverted nor shifted by sBIT", grey_sbit, false, {0x10, 0x10, 0x10, 255, 0xF0, 0xF0, 0xF0, 255}},
      {"grey 2-bit expands", spec(PNG_COLOR_TYPE_GRAY, 2, 2, 1, {0b01110000}), false, {85, 85, 85, 255, 255, 255, 255, 255}},
      {"grey 16-bit keeps the high byte", spec(PNG_COLOR_TYPE_GRAY, 16, 2, 1, {0x12, 0x34, 0xAB, 0xCD}), false,
       {0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}},
      {"grey+alpha", spec(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, 1, {7, 8, 9, 10}), true, {7, 7, 7, 8, 9, 9, 9, 10}},
      {"RGBA 16-bit", spec(PNG_COLOR_TYPE_RGB_ALPHA, 16, 1, 1, {1, 0, 2, 0, 3, 0, 4, 0}), true, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Decoded d = decode(write_png(c.spec));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, c.spec.width);
    EXPECT_EQ(d.height, c.spec.height);
    EXPECT_EQ(d.has_alpha, c.has_alpha);
    EXPECT_EQ(d.rgba, c.rgba);
  }
}

TEST(Png_codec, encode_round_trips_and_probe_reads_only_the_header) {
  const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  Bytes file;
  ASSERT_TRUE(encode_png_rgba(rgba.data(), 3, 2, true, file));
  EXPECT_EQ(decode(file).rgba, rgba);
  ASSERT_TRUE(encode_png_rgba(rgba.data(), 4, 2, false, file));
  const Decoded rgb = decode(file);
  EXPECT_FALSE(rgb.has_alpha);
  EXPECT_EQ(rgb.rgba, (Bytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18,
                              255, 19, 20, 21, 255, 22, 23, 24, 255}));
  int w = 0, h = 0;
  ASSERT_TRUE(read_png_size(reinterpret_cast<const char*>(file.data()), int64_t(file.size()), w, h));
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 2);
}

TEST(Png_codec, every_truncation_fails) {
  Bytes rgba(16 * 16 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7);
  Bytes file;
  ASSERT_TRUE(encode_png_rgba(rgba.data(), 16, 16, true, file));
  for (size_t n = 0; n + 12 < file.size(); ++n) {  // the last 12 bytes are the IEND chunk
    SCOPED_TRACE(n);
    const Bytes cut(file.begin(), file.begin() + long(n));  // a fresh block per length
    EXPECT_FALSE(decode(cut).ok);
  }
}

TEST(Png_codec, huge_dimensions_are_refused_before_inflating) {
  // A valid header for 100000 x 100000 pixels (40 GB of RGBA) and an empty body.
  Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const auto chunk = [&file](Bytes type_and_data) {
    const uint32_t n = uint32_t(type_and_data.size() - 4);
    const uint32_t crc = crc32(0, type_and_data.data(), uInt(type_and_data.size()));
    for (int s = 24; s >= 0; s -= 8) file.push_back(uint8_t(n >> s));
    file.insert(file.end(), type_and_data.begin(), type_and_data.end());
    for (int s = 24; s >= 0; s -= 8) file.push_back(uint8_t(crc >> s));
  };
  chunk({'I', 'H', 'D', 'R', 0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0});
  chunk({'I', 'D', 'A', 'T'});
  chunk({'I', 'E', 'N', 'D'});
  const Decoded d = decode(file);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.width, 100000);
  int w = 0, h = 0;
  EXPECT_FALSE(read_png_size(reinterpret_cast<const char*>(file.data()), int64_t(file.size()), w, h));
}
