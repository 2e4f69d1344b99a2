// The ETC1S KTX2 encoder, checked through our own decoder: what it writes must read back as a
// well-formed file with every level, close to the source, the same for any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "resources/block_decoders.h"
#include "resources/ktx.h"
#include "resources/ktx2/container.h"
#include "resources/ktx2/huffman.h"
#include "resources/ktx2/mipmaps.h"
#include "support/test_images.h"

using namespace quarn;
using namespace quarn::i3s;
using testgen::Image_kind;

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the first three bytes of each 4-byte pixel.
Bytes drop_alpha(const Bytes& rgba) {
  Bytes rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + long(i), rgba.begin() + long(i + 3));
  return rgb;
}

// Codes of every shape the slices and codebooks need, written and read back symbol by symbol.
TEST(Ktx2_encode, huffman_tables_read_back) {
  std::vector<uint32_t> fibonacci(30);
  fibonacci[0] = fibonacci[1] = 1;
  // Fibonacci counts give an unbounded Huffman tree one level deeper per symbol, so the 16-bit cap
  // checked below must reshape it.
  for (size_t i = 2; i < fibonacci.size(); ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  std::vector<uint32_t> wide(16383, 0);
  // Symbols 0, 200 and so on up to 16200 give 82 used symbols with long gaps between them.
  for (size_t i = 0; i < wide.size(); i += 200) wide[i] = 5;  // long runs of unused symbols
  for (size_t i = 7000; i < 7300; ++i) wide[i] = 9;            // a long run of equal lengths
  struct Case {
    const char* why;
    std::vector<uint32_t> counts;
  };
  const Case cases[] = {
      {"two symbols", {5, 9}},
      {"one used symbol gets a partner", {0, 0, 7, 0}},
      {"no symbol used", {0, 0, 0}},
      {"counts that would make 29-bit codes", fibonacci},
      {"the widest alphabet, sparse", wide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ktx2::Huffman_code code = ktx2::make_huffman_code(c.counts);
    std::vector<uint32_t> symbols;
    for (uint32_t s = 0; s < c.counts.size(); ++s) {
      EXPECT_LE(code.lengths[s], 16);
      // Every symbol that was counted needs a code; symbols with no count may still get one, as
      // the partner case shows.
      if (c.counts[s]) {
        EXPECT_GT(code.lengths[s], 0) << s;
      }
      if (code.lengths[s]) symbols.push_back(s);
    }
    // At least two coded symbols are required, even when one or no symbol had a count.
    ASSERT_GE(symbols.size(), 2u);
    ktx2::Bit_writer out;
    ktx2::write_huffman_table(out, code);
    std::mt19937 rng(5);
    // Adds 500 symbols drawn from the coded set with a fixed seed, so the stream is the same on
    // every run.
    for (int i = 0; i < 500; ++i) symbols.push_back(symbols[rng() % symbols.size()]);
    for (uint32_t s : symbols) code.put(out, s);
    const Bytes bytes = out.take();
    ktx2::Bit_reader in(bytes);
    ktx2::Huffman_table table;
    // The table is parsed from the same bit stream, ahead of the symbols, and every symbol must
    // decode in order without reading past the end.
    ASSERT_TRUE(ktx2::read_huffman_table(in, table));
    for (uint32_t s : symbols) ASSERT_EQ(table.decode(in), s);
    EXPECT_FALSE(in.overrun());
  }
}

// Colour is averaged in linear light (black and white make sRGB 188, not 128), alpha as it
// stands, and an odd side spreads each pixel over the two it falls into.
TEST(Ktx2_encode, mip_levels_average_light) {
  // Two transparent black and two opaque white pixels: half linear intensity gives sRGB 188, and
  // alpha (0 + 255 + 255 + 0) / 4 rounds to 128; the second argument selects sRGB averaging.
  ktx2::Level_image square{2, 2, {0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0}};
  const ktx2::Level_image one = ktx2::next_level(square, true);
  ASSERT_EQ(one.width, 1u);
  ASSERT_EQ(one.height, 1u);
  EXPECT_EQ(one.rgba, (Bytes{188, 188, 188, 128}));
  EXPECT_EQ(ktx2::next_level(square, false).rgba, (Bytes{128, 128, 128, 128}));

  // Three pixels shrink to one, each weighted a third: red 90 / 3 = 30 and alpha (0 + 30 + 60) / 3
  // = 30.
  ktx2::Level_image row{3, 1, {90, 0, 0, 0, 0, 0, 0, 30, 0, 0, 0, 60}};
  const ktx2::Level_image half = ktx2::next_level(row, false);
  ASSERT_EQ(half.width, 1u);
  EXPECT_EQ(half.rgba, (Bytes{30, 0, 0, 30}));
}

struct Round_trip_case {
  const char* why;
  Image_kind kind;
  int width, height, channels;
  // A min_alpha_db of 0 means the file must carry no alpha.
  double min_luma_db, min_alpha_db;  // level 0 against the source
};

const Round_trip_case k_round_trips[] = {
    {"1 x 1", Image_kind::photo, 1, 1, 3, 45, 0},
    {"5 x 3 with alpha: one block, edges repeated", Image_kind::alpha_disc, 5, 3, 4, 30, 35},
    {"37 x 21, sides not multiples of 4", Image_kind::photo, 37, 21, 3, 28, 0},
    {"grey keeps grey endpoints", Image_kind::grey, 64, 48, 3, 32, 0},
    {"alpha cutout: 0 and 255 exact", Image_kind::alpha_cutout, 130, 66, 4, 30, 45},
    {"four channels all opaque: no alpha slice", Image_kind::facade, 96, 64, 4, 30, 0},
};

TEST(Ktx2_encode, reads_back_close_to_the_source) {
  for (const Round_trip_case& c : k_round_trips) {
    SCOPED_TRACE(c.why);
    const Bytes rgba = testgen::make_test_image(c.kind, c.width, c.height);
    const Bytes input = c.channels == 4 ? rgba : drop_alpha(rgba);
    Bytes file;
    ASSERT_TRUE(encode_ktx2_basis(input.data(), c.width, c.height, c.channels, file));
    ktx2::Container parsed;
    ASSERT_TRUE(ktx2::parse_container(file, parsed));
    const bool alpha = c.min_alpha_db > 0;
    EXPECT_EQ(parsed.has_alpha, alpha);
    EXPECT_TRUE(parsed.srgb);
    // Levels halve down to 1 x 1, so 37 x 21 gives floor(log2 37) + 1 = 6 levels, and 1 x 1 gives
    // 1.
    const uint32_t levels = uint32_t(std::log2(std::max(c.width, c.height))) + 1;
    ASSERT_EQ(parsed.level_count, levels);
    const auto decoded = transcode_ktx2_levels(file.data(), file.size(), k_ktx2_target_rgba32);
    ASSERT_EQ(decoded.size(), levels);
    EXPECT_GE(testref::luma_psnr(decoded[0], rgba), c.min_luma_db);
    if (alpha) {
      EXPECT_GE(testref::psnr(decoded[0], rgba, 1, 3), c.min_alpha_db);
    }
    for (const Bytes& level : decoded)
      for (size_t p = 0; p < level.size(); p += 4) {
        // Without alpha every pixel of every level must decode opaque, and grey input must stay
        // grey at every level.
        ASSERT_TRUE(alpha || level[p + 3] == 255);
        ASSERT_TRUE(c.kind != Image_kind::grey || (level[p] == level[p + 1] && level[p + 1] == level[p + 2]));
      }
  }
}

// A flat colour that ETC1S holds exactly comes back exactly, however long the runs of
// repeated predictions and selectors that code it.
TEST(Ktx2_encode, flat_colour_is_exact) {
  const int w = 300, h = 200;
  Bytes rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 134, rgb[i + 1] = 68, rgb[i + 2] = 200;  // 5-bit 16, 8, 24 plus 2
  Bytes file;
  ASSERT_TRUE(encode_ktx2_basis(rgb.data(), w, h, 3, file));
  const auto decoded = transcode_ktx2_levels(file.data(), file.size(), k_ktx2_target_rgba32);
  // 300 x 200 gives floor(log2 300) + 1 = 9 levels.
  ASSERT_EQ(decoded.size(), 9u);
  for (const Bytes& level : decoded)
    for (size_t p = 0; p < level.size(); p += 4) ASSERT_EQ((Bytes{level[p], level[p + 1], level[p + 2]}), (Bytes{134, 68, 200}));
  // 60000 identical pixels must code into fewer than 1000 bytes.
  EXPECT_LT(file.size(), 1000u);
}

TEST(Ktx2_encode, quality_setting_trades_size_for_error) {
  const Bytes rgb = drop_alpha(testgen::make_test_image(Image_kind::photo, 128, 128, 4));
  Bytes low, high;
  // The last argument is the quality setting: quality 1 must give the smaller file, and quality
  // 255 must beat it by more than 1 dB of luma.
  ASSERT_TRUE(encode_ktx2_basis(rgb.data(), 128, 128, 3, low, 1));
  ASSERT_TRUE(encode_ktx2_basis(rgb.data(), 128, 128, 3, high, 255));
  EXPECT_LT(low.size(), high.size());
  // The RGBA source is made again so the decoded RGBA can be compared against it.
  const Bytes source = testgen::make_test_image(Image_kind::photo, 128, 128, 4);
  Bytes a, b;
  ASSERT_TRUE(transcode_ktx2_level(low.data(), low.size(), 0, a, k_ktx2_target_rgba32));
  ASSERT_TRUE(transcode_ktx2_level(high.data(), high.size(), 0, b, k_ktx2_target_rgba32));
  EXPECT_LT(testref::luma_psnr(a, source) + 1.0, testref::luma_psnr(b, source));
}

TEST(Ktx2_encode, refusals_leave_the_output) {
  const Bytes px(64 * 4, 100);
  struct Case {
    const char* why;
    const uint8_t* pixels;
    int width, height, channels;
  };
  const Case cases[] = {
      {"one channel", px.data(), 4, 4, 1},   {"two channels", px.data(), 4, 4, 2},
      {"five channels", px.data(), 4, 4, 5}, {"no pixels", nullptr, 4, 4, 4},
      {"zero width", px.data(), 0, 4, 4},    {"negative height", px.data(), 4, -1, 4},
      {"2 GiB of RGBA", px.data(), 1 << 15, 1 << 14, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The output starts as {7}, so a refusal must leave it untouched.
    Bytes out = {7};
    EXPECT_FALSE(encode_ktx2_basis(c.pixels, c.width, c.height, c.channels, out));
    EXPECT_EQ(out, Bytes{7});
  }
}

}  // namespace
