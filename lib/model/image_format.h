#pragma once
#include <cstdint>
#include <string>

namespace quarn::i3s {

// Texture formats, one bit each, so that a set of formats is their OR.
enum Image_format : int32_t {
  k_image_jpg = 1,
  k_image_png = 2,
  k_image_dds = 4,        // DXT1/DXT5 blocks with mip levels
  k_image_ktx_etc2 = 8,   // KTX 1.1 with ETC2 RGBA8 levels
  k_image_basis = 16,     // Basis Universal data in a KTX2 container
  k_image_raw_rgba8 = 32,
  k_image_raw_rgb8 = 64,
  k_image_ktx2 = 128,     // Basis Universal data in a KTX2 container
};

// The texture format name I3S documents use for one format bit ("jpg", "png", "dds", "ktx-etc2",
// "basis", "ktx2"); "" for raw pixels, no bit or several bits.
std::string image_format_to_name(int32_t format);

}  // namespace quarn::i3s
