#pragma once
#include <cstdint>
#include <vector>

#include "resources/buffer.h"

namespace quarn::i3s {

inline constexpr uint32_t k_dds_header_size = 128;

// Number of levels of a full mip chain: floor(log2(max(width, height))) + 1.
int dxt_level_count(int width, int height);
// Byte size of level `level` of a width x height DXT texture: whole 4 x 4 blocks, a side of 0
// counting as one block. 8 bytes per block for DXT1, 16 for DXT5.
uint64_t dxt_level_size(int width, int height, int level, bool has_alpha);

// Allocates the whole DDS file (16-byte aligned) for a full mip chain, writes its header and
// fills `level_offsets` with the byte offset of each level. False when the sides are not
// positive or above 32768 (16 levels).
bool write_dds_dxt_header(int width, int height, utl::Buffer_view<const char>& out,
                          std::vector<uint64_t>& level_offsets, bool has_alpha);

// A DDS file of already compressed levels (largest first), "DXT5" with alpha, else "DXT1".
// The header names `level_count` levels; the blocks are appended as given.
std::vector<uint8_t> write_dds(const std::vector<std::vector<uint8_t>>& levels, int width, int height,
                               int level_count, bool has_alpha);

}  // namespace quarn::i3s
