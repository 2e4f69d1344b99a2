/*
 * Generates deterministic RGBA test images from a seed. An integer hash feeds lattice value noise,
 * which fractal sums over octaves; photo paints a sky, fields, trees and houses, and facade paints
 * brickwork with windows. make_test_image adds per-pixel grain and alpha by kind and writes 4
 * bytes per pixel, while codec_test_images lists fixed named cases of kind and size.
 */
#include "support/test_images.h"

#include <algorithm>
#include <cmath>

#include "support/layer_content.h"

namespace quarn::testgen {

namespace {

uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
  // Mixes the coordinates and the seed with multiplies and xor-shifts, so the same inputs always
  // give the same 32-bit value.
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  return h ^ (h >> 15);
}

// A lattice value in -1..1.
double lattice(int x, int y, uint32_t seed) {
  // Dividing by half of 2³² − 1 maps 0 to −1 and 2³² − 1 to 1.
  return hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) / 2147483647.5 - 1.0;
}

// Smoothly interpolated value noise of cells `cell` pixels wide.
double value_noise(double x, double y, double cell, uint32_t seed) {
  // floor keeps negative coordinates in the correct cell; at whole-cell positions the weights are
  // 0, so the result is exactly the corner's lattice value.
  const double fx = x / cell, fy = y / cell;
  const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
  auto smooth = [](double t) { return t * t * (3 - 2 * t); };
  const double tx = smooth(fx - ix), ty = smooth(fy - iy);
  const double a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
  const double c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

// Octaves from `cell` down to 2 pixels, each of `persistence` times the amplitude of the one
// above: the falling spectrum of natural scenes.
double fractal(double x, double y, double cell, double persistence, uint32_t seed) {
  double sum = 0, amplitude = 1, total = 0;
  // Stops once cell drops below 2 or after 12 octaves; a cell of 64 gives octaves 64, 32, 16, 8, 4
  // and 2. Dividing by total keeps the sum in −1..1, and a starting cell below 2 returns 0.
  for (int o = 0; cell >= 2 && o < 12; ++o, cell /= 2, amplitude *= persistence) {
    sum += amplitude * value_noise(x, y, cell, seed + 101u * o);
    total += amplitude;
  }
  return total > 0 ? sum / total : 0;
}

uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Sensor noise: a small random offset per pixel and channel.
double grain(int x, int y, int c, uint32_t seed) { return (hash(x * 3 + c, y, seed ^ 0x51u) >> 29) - 3.5; }

Rgb photo(int x, int y, int w, int h, uint32_t seed) {
  const double scale = std::max(w, h);
  // The horizon wanders between about 0.32 and 0.52 of the height along x.
  const double horizon = h * (0.42 + 0.1 * value_noise(x, 0, scale / 3, seed + 7));
  Rgb c;
  if (y < horizon) {  // sky: a smooth gradient with soft clouds
    // The floor of 1 keeps a horizon at or below 0 from dividing by zero.
    const double t = y / std::max(horizon, 1.0);
    c = mix({70, 120, 200}, {180, 205, 235}, t);
    const double cloud = std::max(0.0, fractal(x, y * 2.5, scale / 4, 0.55, seed + 11) * 1.8 - 0.2);
    c = mix(c, {245, 245, 250}, std::min(1.0, cloud));
  } else {  // ground: textured fields of a few colours
    const double field = fractal(x, y, scale / 5, 0.5, seed + 23);
    const double detail = fractal(x, y, scale / 40, 0.7, seed + 29);
    c = field > 0 ? mix({95, 120, 50}, {150, 140, 80}, std::min(1.0, field * 2)) : mix({95, 120, 50}, {60, 80, 40}, -field * 2);
    const double shade = 1 + 0.35 * detail;
    c = {c.r * shade, c.g * shade, c.b * shade};
  }
  // Objects with hard edges: houses and trees standing on the horizon.
  for (int i = 0; i < 9; ++i) {
    const double cx = (hash(i, 1, seed) % 1000) / 1000.0 * w, size = (0.04 + (hash(i, 2, seed) % 100) / 1000.0) * scale;
    const double base = horizon + (hash(i, 3, seed) % 100) / 1000.0 * h;
    if (i % 3 == 0) {  // a tree: a dark, textured disc
      const double d = std::hypot(x - cx, y - (base - size));
      if (d < size * (0.8 + 0.2 * value_noise(x, y, size / 3 + 1, seed + i))) {
        const double t = 0.5 + 0.5 * fractal(x, y, size / 2 + 2, 0.6, seed + 31 + i);
        c = mix({25, 55, 20}, {70, 110, 40}, t);
      }
    } else if (std::abs(x - cx) < size && y > base - 1.2 * size && y < base) {  // a house
      const bool window = (int(x - cx + size) / 6) % 3 == 1 && (int(y - base) / 7) % 3 == 1;
      c = window ? Rgb{40, 45, 60} : Rgb{200.0 - i * 9, 170.0 - i * 5, 140.0 + i * 4};
      if (y < base - 1.05 * size) c = {140, 50, 40};  // the roof
    }
  }
  return c;
}

Rgb facade(int x, int y, uint32_t seed) {
  // Bricks are 16 × 6 pixels with every second row shifted by 8; a window fills part of each 48 ×
  // 64 tile.
  const int row = y / 6, offset = (row % 2) * 8;
  const bool mortar = y % 6 == 0 || (x + offset) % 16 == 0;
  const double tone = 0.85 + 0.15 * lattice((x + offset) / 16, row, seed);
  Rgb c = mortar ? Rgb{190, 185, 175} : Rgb{160 * tone, 75 * tone, 55 * tone};
  const int wx = x % 48, wy = y % 64;
  if (wx >= 12 && wx < 36 && wy >= 14 && wy < 50) {  // a window with a frame and a reflection
    const bool frame = wx < 14 || wx >= 34 || wy < 16 || wy >= 48 || wx == 24;
    c = frame ? Rgb{235, 235, 230} : mix({50, 70, 95}, {150, 175, 200}, (wx + wy - 30) / 60.0);
  }
  // Brightness rises from 0.75 at the top to 1.0 at y = 256 and keeps rising below that.
  const double light = 0.75 + 0.25 * y / 256.0;
  return {c.r * light, c.g * light, c.b * light};
}

}  // namespace

std::vector<uint8_t> make_test_image(Image_kind kind, int width, int height, uint32_t seed) {
  // This kind ignores width and height and returns texture_pixels for the seed.
  if (kind == Image_kind::layer_texture) return detail::texture_pixels(static_cast<int>(seed), 4);
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * width + x) * 4];
      Rgb c{0, 0, 0};
      double a = 255;
      switch (kind) {
        case Image_kind::photo:
        case Image_kind::grey:
        case Image_kind::alpha_disc:
        case Image_kind::alpha_cutout: c = photo(x, y, width, height, seed); break;
        case Image_kind::facade: c = facade(x, y, seed); break;
        case Image_kind::layer_texture: break;
        case Image_kind::gradient: {
          const double gx = width > 1 ? x / (width - 1.0) : 0.5, gy = height > 1 ? y / (height - 1.0) : 0.25;
          c = {255 * gx, 255 * gy, 255 * (1 - gx) * (0.5 + 0.5 * gy)};
          break;
        }
      }
      // Grain is added to every kind except gradient, so gradient pixels follow the formula
      // exactly.
      if (kind != Image_kind::gradient) c = {c.r + grain(x, y, 0, seed), c.g + grain(x, y, 1, seed), c.b + grain(x, y, 2, seed)};
      // Rec. 709 luma weights.
      if (kind == Image_kind::grey) c.r = c.g = c.b = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
      if (kind == Image_kind::alpha_disc) {
        // d is the distance from the centre over half the shorter side; alpha is 255 up to d = 0.3
        // and fades to 0 at d = 1.3.
        const double d = std::hypot(x - width / 2.0, y - height / 2.0) / (std::min(width, height) / 2.0);
        a = 255 * std::clamp(1.3 - d, 0.0, 1.0);
      } else if (kind == Image_kind::alpha_cutout) {
        // Alpha is strictly 0 or 255, set by the sign of a noise field.
        a = fractal(x, y, std::max(width, height) / 6.0, 0.5, seed + 77) > -0.05 ? 255 : 0;
      }
      p[0] = to_byte(c.r), p[1] = to_byte(c.g), p[2] = to_byte(c.b), p[3] = to_byte(a);
    }
  }
  return px;
}

const std::vector<Codec_test_image>& codec_test_images() {
  // Built once on first call; the last value is 4 exactly for the alpha kinds.
  static const std::vector<Codec_test_image> k_images = {
      {"photo", Image_kind::photo, 256, 256, 3},
      {"facade", Image_kind::facade, 192, 128, 3},
      {"layer_texture", Image_kind::layer_texture, 32, 32, 3},
      {"alpha_disc", Image_kind::alpha_disc, 128, 128, 4},
      {"alpha_cutout", Image_kind::alpha_cutout, 130, 66, 4},
      {"grey", Image_kind::grey, 200, 150, 3},
      {"one_pixel", Image_kind::photo, 1, 1, 3},
      {"five_by_three_alpha", Image_kind::alpha_disc, 5, 3, 4},
      {"gradient_37_by_21", Image_kind::gradient, 37, 21, 3},
  };
  return k_images;
}

}  // namespace quarn::testgen
