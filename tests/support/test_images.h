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
  layer_texture,  // the generated layers' 32 x 32 node texture (node `seed`), whatever the size asked
};

// RGBA8 pixels, rows from the top; alpha is 255 for the kinds without alpha.
std::vector<uint8_t> make_test_image(Image_kind kind, int width, int height, uint32_t seed = 1);

// The images the texture encoder is compared on with the reference encoder, in the tests and
// the benchmark: photographs, a facade, the layer texture, alpha (soft and cut out), grey, the
// smallest image and sides that are not multiples of 4.
struct Codec_test_image {
  const char* name;
  Image_kind kind;
  int width, height;
  int channels;  // 3: given without alpha; 4: with
};
const std::vector<Codec_test_image>& codec_test_images();

}  // namespace quarn::testgen
