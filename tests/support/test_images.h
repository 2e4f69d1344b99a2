#pragma once
// Source images for the texture codec tests and benchmarks, made from fixed seeds: photograph-like
// scenes (fractal noise with objects, edges and sensor noise), gradients, grey and alpha images.
#include <cstdint>
#include <vector>

namespace quarn::testgen {

enum class Image_kind {
  photo,        // a landscape-like scene: smooth sky, textured ground, objects with hard edges
  facade,       // a building front: brick-like texture, windows in a grid, shading
  gradient,     // smooth ramps in three channels
  grey,         // a photo made grey (R = G = B)
  alpha_disc,   // a coloured photo under a soft round alpha mask
  alpha_cutout, // a photo with alpha 0 or 255 in a leaf-like pattern
};

// RGBA8 pixels, rows from the top; alpha is 255 for the kinds without alpha.
std::vector<uint8_t> make_test_image(Image_kind kind, int width, int height, uint32_t seed = 1);

}  // namespace quarn::testgen
