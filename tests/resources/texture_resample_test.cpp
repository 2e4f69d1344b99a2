/*
 * Tests bilinear sampling at a (u, v) position. The sample helper leaves guard bytes after the
 * written pixel to catch any write past the channel count.
 */
#include "resources/texture_resample.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quarn::i3s;

namespace {

using Px = std::vector<uint8_t>;

Px sample(int w, int h, double u, double v, const Px& src, int channels) {
  Px out(5, 0xEE);  // one guard byte past the widest pixel
  sample_bilinear(w, h, u, v, src.data(), out.data(), channels);
  return out;
}

}  // namespace

TEST(Texture_resample, transparent_texels_lend_their_neighbours_colour) {
  const Px src = {255, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  // At the centre all four texels weigh 1/4, so alpha is 3 * 255 / 4 = 191. The colour comes only
  // from the three opaque blue texels, so the transparent red adds nothing.
  EXPECT_EQ(sample(2, 2, 0.5, 0.5, src, 4), (Px{0, 0, 255, 191, 0xEE}));
}

TEST(Texture_resample, positions_at_and_beyond_texel_centres) {
  const Px rgba = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255};
  EXPECT_EQ(sample(2, 2, 0.75, 0.25, rgba, 4), (Px{40, 50, 60, 255, 0xEE})) << "centre of texel (1, 0)";
  const Px row = {0, 0, 0, 200, 100, 50};
  struct Case {
    double u;
    Px expected;
  };
  // Upscaling 2 x 1 to 8 x 1: samples at (j + 0.5) / 8.
  for (const Case& c : {Case{0.5 / 8, {0, 0, 0, 0xEE, 0xEE}}, Case{7.5 / 8, {200, 100, 50, 0xEE, 0xEE}},
                        Case{0.5, {100, 50, 25, 0xEE, 0xEE}}}) {
    SCOPED_TRACE(c.u);
    EXPECT_EQ(sample(2, 1, c.u, 0.9, row, 3), c.expected) << "3 channels never touch a fourth byte";
  }
  const Px column = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(sample(1, 2, 0.9, 0.0, column, 3), (Px{1, 2, 3, 0xEE, 0xEE})) << "one pixel wide: v only";
  EXPECT_EQ(sample(1, 2, 0.0, 1.0, column, 3), (Px{4, 5, 6, 0xEE, 0xEE}));
  const Px single = {9, 8, 7, 6};
  EXPECT_EQ(sample(1, 1, 0.3, 0.8, single, 4), (Px{9, 8, 7, 6, 0xEE}));
}
