#pragma once
#include <cstdint>

namespace quarn::i3s {

// Blending modes of blend_pixels_alpha_weighted.
inline constexpr int k_blend_alpha_weighted = 0;
inline constexpr int k_blend_plain = 1;

// out = P (1 - w) + Q w per channel, clamped to 0..255 and truncated. In the alpha-weighted mode
// (4 channels only) a transparent texel lends its neighbour's colour instead of its own, so that
// resizing does not bleed the colour hidden under transparent texels; alpha blends plainly.
void blend_pixels_alpha_weighted(double w, const uint8_t* p, const uint8_t* q, uint8_t* out, int channels, int mode);

// One pixel of a size-texel line of raw pixels (`channels` bytes each) at coordinate t in 0..1,
// texel i centred on (i + 0.5) / size.
void sample_linear_1d(int size, double t, const uint8_t* pixels, uint8_t* out, int channels);

// One pixel of a raw RGB8 (3 channels) or RGBA8 (4) image at (u, v) in 0..1 from the top left;
// reads and writes `channels` bytes per pixel only.
void sample_bilinear(int width, int height, double u, double v, const uint8_t* pixels, uint8_t* out, int channels);

}  // namespace quarn::i3s
