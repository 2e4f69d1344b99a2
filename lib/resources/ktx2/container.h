#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace quarn::i3s::ktx2 {

// One level's slices, as byte ranges of the file (already checked against it).
struct Level_slices {
  uint64_t rgb_offset = 0;
  uint64_t rgb_length = 0;
  uint64_t alpha_offset = 0;  // 0 and 0 without alpha
  uint64_t alpha_length = 0;
};

// The parts of a KTX2 file holding one 2-D ETC1S image with its levels (level 0 the largest).
struct Container {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t level_count = 0;  // at least 1
  bool has_alpha = false;    // two slices per image; the alpha is the second slice's green
  bool srgb = false;         // the descriptor names the sRGB transfer function
  std::vector<Level_slices> levels;
  // The BasisLZ global data past the image descriptors: codebook and table sections, with
  // their lengths as the global header gives them (their sum was checked).
  uint32_t endpoint_count = 0;
  uint32_t selector_count = 0;
  std::span<const uint8_t> endpoints;
  std::span<const uint8_t> selectors;
  std::span<const uint8_t> tables;
};

// Pixels of a level: the base sides halved `level` times, at least 1.
inline uint32_t level_side(uint32_t side, uint32_t level) { return level >= 32 ? 1 : (side >> level ? side >> level : 1); }

// Parses and checks every part of the container that decoding relies on: identifier, header,
// level index, data format descriptor, key/value data, the BasisLZ global header and image
// descriptors, each offset and length in 64 bits against the file. Only what this decoder
// handles passes: BasisLZ supercompression of ETC1S data, one 2-D image per level (no array,
// cube map, depth or animation frames), sides whose RGBA8 image stays below 2 GiB. The spans
// point into `file`. False otherwise; posts nothing.
bool parse_container(std::span<const uint8_t> file, Container& out);

// What a writer puts into a file of one 2-D ETC1S image with its levels.
struct Container_parts {
  uint32_t width = 0, height = 0;
  bool has_alpha = false;
  bool srgb = true;
  uint32_t endpoint_count = 0, selector_count = 0;
  std::vector<uint8_t> endpoints, selectors, tables;
  struct Level {
    std::vector<uint8_t> rgb, alpha;  // the slices; alpha empty without alpha
  };
  std::vector<Level> levels;  // level 0 (the largest) first
};

// The file: header, level index, a descriptor naming what the slices hold, the writer's name as
// key/value data, the BasisLZ global data, and the levels, smallest first without padding.
std::vector<uint8_t> write_container(const Container_parts& parts);

}  // namespace quarn::i3s::ktx2
