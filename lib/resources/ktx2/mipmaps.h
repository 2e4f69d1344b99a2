#pragma once
#include <cstdint>
#include <vector>

namespace quarn::i3s::ktx2 {

// One level of RGBA8 pixels, rows from the top.
struct Level_image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// The next smaller level (each side halved, at least 1): every pixel the area average of the
// pixels it covers, colour averaged in linear light (the pixels are sRGB coded when `srgb`),
// alpha as it stands.
Level_image next_level(const Level_image& src, bool srgb);

}  // namespace quarn::i3s::ktx2
