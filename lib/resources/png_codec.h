#pragma once
#include <cstdint>
#include <vector>

#include "resources/buffer.h"

namespace quarn::i3s {

// Input of the PNG decoder: the file bytes and the read position (-1 after a failed read).
struct Png_read_state {
  utl::Buffer_view<const char> bytes;
  int64_t position = 0;
};

// Decodes a PNG file to RGBA8 (4 x width bytes per row, rows top to bottom, no gaps), whatever
// its colour type and bit depth. `has_alpha` is true for grey+alpha and RGBA files and for
// palette files with transparency. Without `pixels` only the header is read (size probe).
// The dimensions are checked right after the header, before anything is inflated: a side of 0
// or an image of 2^31 bytes of RGBA or more is refused. False on any damage; posts nothing.
bool decode_png_rgba(Png_read_state& state, utl::Buffer_view<const char>* pixels, int* width, int* height,
                     bool* has_alpha);

// The same over bytes the caller keeps alive for the duration of the call (nothing is copied).
bool decode_png_buffer(const char* bytes, int64_t count, utl::Buffer_view<const char>& pixels, int& width,
                       int& height, bool& has_alpha);
bool read_png_size(const char* bytes, int64_t count, int& width, int& height);

// Writes 8-bit RGBA (has_alpha) or RGB rows, packed, as a PNG file into `out` (cleared first).
bool encode_png_rgba(const uint8_t* pixels, int width, int height, bool has_alpha, std::vector<uint8_t>& out);

}  // namespace quarn::i3s
