#pragma once
#include <cstdint>
#include <vector>

namespace quarn::i3s::ktx2 {

struct Encoder_settings {
  int quality = 128;     // 1..255: codebook sizes, and how many bits are spent to lower the error
  unsigned threads = 1;  // threads in all, the calling thread included
};

// Encodes width x height pixels of 3 (RGB) or 4 (RGBA) bytes, rows from the top, into an ETC1S
// KTX2 file with BasisLZ supercompression: sRGB, levels down to 1 x 1, an alpha slice when some
// alpha is below 255. False for other channel counts, empty sides, images of 2^31 RGBA bytes or
// more, or when memory runs out; `out` is then left as it was.
bool encode_etc1s(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                  const Encoder_settings& settings, std::vector<uint8_t>& out);

}  // namespace quarn::i3s::ktx2
