/*
 * Builds the next mipmap level with a separable box filter in linear light. taps works out, per
 * output pixel on one axis, which source pixels it overlaps and by what share. next_level filters
 * each source row horizontally into float rows, then combines those rows vertically and converts
 * back to 8 bits. Each sRGB table is built once, on its first use.
 */
#include "resources/ktx2/mipmaps.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quarn::i3s::ktx2 {

namespace {

const std::array<float, 256>& to_linear() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      // The standard sRGB decoding curve, so that averaging works on light intensity rather than
      // on coded values.
      t[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table;
}

// Linear light to sRGB through a table fine enough that every 8-bit result rounds right.
uint8_t to_srgb(float linear) {
  static const std::array<uint8_t, 4097> table = [] {
    std::array<uint8_t, 4097> t{};
    for (int i = 0; i <= 4096; ++i) {
      const double l = i / 4096.0;
      const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      t[i] = static_cast<uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
    }
    return t;
  }();
  // After clamping to 0..1, the linear value picks the nearest of the 4097 table entries.
  return table[static_cast<int>(std::clamp(linear, 0.0f, 1.0f) * 4096 + 0.5f)];
}

// The source pixels an output pixel of a halved side covers, with their shares of it.
struct Taps {
  uint32_t first = 0;
  float weight[3] = {};
  int count = 0;
};

std::vector<Taps> taps(uint32_t in, uint32_t out) {
  std::vector<Taps> t(out);
  // 5 pixels into 2 give scale 2.5: output 0 covers [0, 2.5) with weights 0.4, 0.4, 0.2, and
  // output 1 covers [2.5, 5) with 0.2, 0.4, 0.4. Each output's weights sum to 1. With out = max(1,
  // in / 2), the scale is at most 3 (3 into 1), so three taps suffice.
  const double scale = double(in) / out;
  for (uint32_t i = 0; i < out; ++i) {
    const double lo = i * scale, hi = (i + 1) * scale;
    Taps& tap = t[i];
    tap.first = static_cast<uint32_t>(lo);
    for (uint32_t j = tap.first; j < in && j < hi && tap.count < 3; ++j)
      tap.weight[tap.count++] = static_cast<float>((std::min<double>(hi, j + 1) - std::max<double>(lo, j)) / scale);
  }
  return t;
}

}  // namespace

Level_image next_level(const Level_image& src, bool srgb) {
  Level_image dst;
  dst.width = std::max<uint32_t>(1, src.width / 2);
  dst.height = std::max<uint32_t>(1, src.height / 2);
  const std::vector<Taps> tx = taps(src.width, dst.width), ty = taps(src.height, dst.height);
  // Rows are filtered horizontally into linear floats first, then combined vertically.
  std::vector<float> rows(uint64_t{src.height} * dst.width * 4);
  const auto& lin = to_linear();
  for (uint32_t y = 0; y < src.height; ++y) {
    // 64-bit offsets keep row * width * 4 from overflowing 32 bits.
    const uint8_t* in = src.rgba.data() + uint64_t{y} * src.width * 4;
    float* out = rows.data() + uint64_t{y} * dst.width * 4;
    for (uint32_t x = 0; x < dst.width; ++x) {
      float acc[4] = {};
      for (int k = 0; k < tx[x].count; ++k) {
        const uint8_t* p = in + uint64_t{tx[x].first + k} * 4;
        for (int c = 0; c < 3; ++c) acc[c] += tx[x].weight[k] * (srgb ? lin[p[c]] : p[c] / 255.0f);
        acc[3] += tx[x].weight[k] * p[3];
      }
      std::copy(acc, acc + 4, out + uint64_t{x} * 4);
    }
  }
  dst.rgba.resize(uint64_t{dst.width} * dst.height * 4);
  for (uint32_t y = 0; y < dst.height; ++y) {
    for (uint32_t x = 0; x < dst.width; ++x) {
      float acc[4] = {};
      for (int k = 0; k < ty[y].count; ++k) {
        const float* p = rows.data() + (uint64_t{ty[y].first + k} * dst.width + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += ty[y].weight[k] * p[c];
      }
      uint8_t* o = dst.rgba.data() + (uint64_t{y} * dst.width + x) * 4;
      for (int c = 0; c < 3; ++c)
        o[c] = srgb ? to_srgb(acc[c]) : static_cast<uint8_t>(std::lround(std::clamp(acc[c] * 255.0f, 0.0f, 255.0f)));
      // Alpha was averaged in its stored 0..255 values, not through the sRGB curve.
      o[3] = static_cast<uint8_t>(std::lround(std::clamp(acc[3], 0.0f, 255.0f)));
    }
  }
  return dst;
}

}  // namespace quarn::i3s::ktx2
