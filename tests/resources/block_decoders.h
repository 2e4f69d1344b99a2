#pragma once
// Reference decoders of the GPU block formats the KTX2 transcoder writes, written from the
// formats' public definitions, to check its output (and the oracle encoder's) by their pixels.
#include <cstdint>
#include <vector>

namespace quarn::testref {

// Each decodes width x height RGBA8 pixels from blocks in rows from the top; blocks past the
// edges are cropped. BC1 and ETC2 RGB give alpha 255.
std::vector<uint8_t> decode_bc1(const uint8_t* blocks, uint32_t width, uint32_t height);
std::vector<uint8_t> decode_bc3(const uint8_t* blocks, uint32_t width, uint32_t height);
// ETC2 RGBA8 with EAC alpha. Only the ETC1 modes of the colour block are read (individual and
// differential without overflow); `unsupported` counts the blocks in the T, H or planar mode,
// which are left black.
std::vector<uint8_t> decode_etc2_rgba(const uint8_t* blocks, uint32_t width, uint32_t height, int* unsupported);

// Peak signal-to-noise ratio over `channels` channels from `first` of two RGBA8 images; 99 when
// they are equal there.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int channels, int first = 0);
// The same over the luma of the colour (Rec. 709 weights).
double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace quarn::testref
