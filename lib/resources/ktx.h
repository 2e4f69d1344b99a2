#pragma once
#include <cstdint>
#include <vector>

namespace quarn::i3s {

// Reads width, height and level count from a KTX2 file holding Basis Universal data (format
// undefined, no or Basis supercompression). Every offset and length of the header and the level
// index is checked against the file before it is trusted. Each out is optional. False when the
// bytes are not such a file; posts nothing.
bool read_ktx2_info(const uint8_t* bytes, uint64_t count, int* width, int* height, int* levels);

// A KTX 1.1 file of ETC2 RGBA8 levels (largest first): the 64-byte header, then per level its
// uint32 byte count and its blocks, nothing else. False when a level is 4 GiB or more or the file
// cannot be allocated.
bool write_ktx1_etc2(const std::vector<std::vector<uint8_t>>& levels, int width, int height, int level_count,
                     std::vector<uint8_t>& out);

}  // namespace quarn::i3s
