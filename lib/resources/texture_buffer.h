#pragma once
#include <cstdint>

#include "model/image_format.h"
#include "resources/buffer.h"

namespace quarn::i3s {

// Alpha states of a texture. Not-classified, mask and blend count as having alpha; encoders
// that choose between an opaque and an alpha output take every state but opaque as alpha.
inline constexpr int32_t k_alpha_unclassified = -2;  // alpha present, values not looked at
inline constexpr int32_t k_alpha_undetermined = -1;
inline constexpr int32_t k_alpha_opaque = 0;
inline constexpr int32_t k_alpha_mask = 1;           // alpha values only 0 and 255
inline constexpr int32_t k_alpha_blend = 8;

// What a texture is for in its material; a material's texture bits are 1 << role, and the
// traversals keep one texture list per role.
enum class Texture_role : int32_t {
  base_color = 0,
  metallic_roughness = 1,
  unused = 2,  // a slot of the role lists that no texture lookup fills
  emissive = 3,
  normal = 4,
  occlusion = 5,
  none = 6,    // not set yet
};

// One texture, encoded or as raw pixels, as every texture codec and user exchanges it. A plain
// value: copies share the bytes. Raw pixels (formats 32 and 64) are rows top to bottom, packed,
// 4 bytes per pixel (R, G, B, A) or 3 (R, G, B).
struct Texture_buffer {
  utl::Buffer_view<const char> data;
  int32_t width = -1;
  int32_t height = -1;
  // 1 from the decoders; -1 from encoders whose container holds the count (DDS, KTX).
  int32_t level_count = 1;
  int32_t reserved1 = 0;
  int32_t alpha_state = k_alpha_undetermined;
  // 4, plus 1 when u repeats and 2 when v repeats, as the texture resource sets them.
  int32_t wrap_bits = 4;
  Image_format format{};
  int32_t atlas = 0;
  Texture_role role = Texture_role::none;  // as the texture resource sets it
};

// Alpha states that count as having alpha for the encoders (all but opaque).
constexpr bool encodes_with_alpha(int32_t alpha_state) { return alpha_state != k_alpha_opaque; }

}  // namespace quarn::i3s
