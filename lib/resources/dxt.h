#pragma once
#include <cstdint>

#include "resources/buffer.h"

namespace quarn::i3s {

// One level of the DXT source: RGBA8 pixels in a 16-byte aligned block. A padded level (a side
// below 4) stores whole 4 x 4 blocks: each row is continued by its last pixel up to a multiple
// of 4 and the last row is repeated; every stored row is `width` rounded up to 4 pixels.
struct Dxt_image {
  int width = 0;
  int height = 0;
  uint8_t* pixels = nullptr;
  bool owns = false;
  bool padded = false;
  uint64_t capacity = 0;  // bytes
};

// Copies `byte_count` bytes of width x height RGBA8 pixels into a new aligned block; with no
// pixels the block is left uninitialised. Answers an empty image (no pixels) when a side is not
// positive, when pixels are given with fewer than width x height x 4 bytes, or when the
// allocation fails.
Dxt_image make_dxt_source_image(int width, int height, const uint8_t* pixels, uint64_t byte_count);
void release_dxt_source_image(Dxt_image& image);

// The next mip level of `source` into `destination` (its block is reused when large enough):
// each pixel is the truncated average of a 2 x 2 square. False when the allocation fails.
bool downsample_mip_level(const Dxt_image& source, Dxt_image& destination);

// Compresses `source` (power-of-two sides, both at least 4) with its whole mip chain into a DDS
// file: DXT5 when `has_alpha`, else DXT1. `source` becomes a mip level on the way and stays
// owned by the caller. False for other sides or when a level cannot be allocated; `out` is only
// set on success.
bool encode_dxt_with_mips(Dxt_image& source, bool has_alpha, utl::Buffer_view<const char>& out);

// Block encoders over one stored level (row length `width` rounded up to 4): rows of 4 x 4
// blocks from the top, blocks from the left, written one after another.
void encode_dxt1_blocks_scalar(const uint8_t* pixels, uint8_t* out, int width, int height);
void encode_dxt5_blocks_scalar(const uint8_t* pixels, uint8_t* out, int width, int height);
// Vectorised forms (SSE2 where the target has it), byte for byte equal to the scalar ones.
void encode_dxt1_blocks_sse2(const uint8_t* pixels, uint8_t* out, int width, int height);
void encode_dxt5_blocks_sse2(const uint8_t* pixels, uint8_t* out, int width, int height);

}  // namespace quarn::i3s
