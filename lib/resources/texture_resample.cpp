/*
 * Samples raw 8-bit pixel lines and images with linear or bilinear filtering. axis_position maps a
 * 0..1 coordinate to a texel pair and a weight, and blend_pixels_alpha_weighted mixes that pair.
 * sample_bilinear blends two rows horizontally, then blends the two results vertically.
 */
#include "resources/texture_resample.h"

#include <algorithm>
#include <cmath>

namespace quarn::i3s {

namespace {

// Clamping comes before truncation, so 255.7 gives 255, 12.9 gives 12 and -3 gives 0.
uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

struct Axis_position {
  int k;     // first texel of the pair
  double f;  // weight of the second
};

// Coordinates left of the first texel centre or right of the last one take that texel.
Axis_position axis_position(int n, double t) {
  // With n 4 and t 0.5, x is 1.5, so texels 1 and 2 are blended at weight 0.5; with t 0.05, x is
  // -0.3 and k is -1, so texel 0 is taken alone.
  const double x = t * n - 0.5;
  const double k = std::floor(x);
  if (k < 0) return {0, 0.0};
  // At the right edge, the pair n-2, n-1 at weight 1 yields the last texel; for n 1 it becomes
  // texel 0 and texel 1 at weight 1.
  if (k >= n - 1) return {std::max(0, n - 2), 1.0};
  return {static_cast<int>(k), x - k};
}

}  // namespace

void blend_pixels_alpha_weighted(double w, const uint8_t* p, const uint8_t* q, uint8_t* out, int channels, int mode) {
  if (mode != k_blend_alpha_weighted || channels != 4) {
    for (int c = 0; c < channels; ++c) out[c] = to_byte(p[c] * (1 - w) + q[c] * w);
    return;
  }
  // When p is fully transparent (a = 0), its side of the mix takes q's colour, and likewise for q
  // when b = 0.
  const double a = p[3] / 255.0, b = q[3] / 255.0;
  for (int c = 0; c < 3; ++c)
    out[c] = to_byte(((1 - a) * q[c] + a * p[c]) * (1 - w) + ((1 - b) * p[c] + b * q[c]) * w);
  out[3] = to_byte(p[3] * (1 - w) + q[3] * w);
}

void sample_linear_1d(int size, double t, const uint8_t* pixels, uint8_t* out, int channels) {
  // A line of one texel, or an empty one, copies the first texel as it is.
  if (size <= 1) {
    std::copy(pixels, pixels + channels, out);
    return;
  }
  const Axis_position a = axis_position(size, t);
  blend_pixels_alpha_weighted(a.f, pixels + a.k * channels, pixels + (a.k + 1) * channels, out, channels,
                              channels == 4 ? k_blend_alpha_weighted : k_blend_plain);
}

void sample_bilinear(int width, int height, double u, double v, const uint8_t* pixels, uint8_t* out, int channels) {
  if (width == 1) return sample_linear_1d(height, v, pixels, out, channels);
  if (height == 1) return sample_linear_1d(width, u, pixels, out, channels);
  const Axis_position x = axis_position(width, u), y = axis_position(height, v);
  const int mode = channels == 4 ? k_blend_alpha_weighted : k_blend_plain;
  const auto texel = [&](int i, int j) { return pixels + (static_cast<int64_t>(j) * width + i) * channels; };
  uint8_t upper[4], lower[4];
  blend_pixels_alpha_weighted(x.f, texel(x.k, y.k), texel(x.k + 1, y.k), upper, channels, mode);
  blend_pixels_alpha_weighted(x.f, texel(x.k, y.k + 1), texel(x.k + 1, y.k + 1), lower, channels, mode);
  // The vertical step blends the two row results plainly.
  blend_pixels_alpha_weighted(y.f, upper, lower, out, channels, k_blend_plain);
}

}  // namespace quarn::i3s
