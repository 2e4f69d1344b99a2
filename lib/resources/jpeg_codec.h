#pragma once
#include <cstdint>
#include <functional>

#include "resources/buffer.h"

namespace quarn::i3s {

// Results of decode_jpeg_rgba and encode_jpeg_rgb.
inline constexpr int k_jpeg_ok = 0;
inline constexpr int k_jpeg_no_memory = 1;        // the allocator gave no block (also: size probe)
inline constexpr int k_jpeg_error = 2;            // library error, no valid header
inline constexpr int k_jpeg_bad_components = 3;   // not a 3-component image; or a bad channel count
inline constexpr int k_jpeg_too_large = 4;        // a side above the limit

enum class Jpeg_output { rgb, rgba };

// Gives the block the decoder writes into: width x height x 4 bytes (RGBA) or x 3 (RGB); null
// means no memory.
using Jpeg_pixel_allocator = std::function<uint8_t*(int width, int height)>;

// Decodes a JPEG to RGB or RGBA. For RGBA, an alpha block stored after the JPEG data (a zlib
// stream followed by the int32 offset where it starts) is applied when it is whole; otherwise
// the image is opaque. `width` and `height` are set as soon as the header is read. The sides
// are checked against `size_limit` right after the header, before any decompression; an image
// of 2^31 bytes of RGBA or more counts as too large whatever the limit. `has_alpha` (optional)
// is true only when an alpha block was applied.
int decode_jpeg_rgba(const uint8_t* bytes, uint64_t count, int& width, int& height,
                     const Jpeg_pixel_allocator& allocate, Jpeg_output mode, bool* has_alpha, int size_limit);

// Encodes rows of 3 or 4 channels (the fourth is dropped) as a baseline JPEG at quality 75 into
// a new block viewed by `out`.
int encode_jpeg_rgb(int width, int height, const uint8_t* pixels, utl::Buffer_view<const char>& out,
                    int channels);

}  // namespace quarn::i3s
