#pragma once
#include <cstdint>
#include <vector>

namespace quarn::i3s {

// Target codes of the KTX2 transcoder.
inline constexpr int k_ktx2_target_bc1 = 1;     // BC1 RGB, 8 bytes per 4 x 4 block
inline constexpr int k_ktx2_target_bc3 = 2;     // BC3 RGBA, 16 bytes per block
inline constexpr int k_ktx2_target_bc7 = 3;     // BC7 RGBA, 16 bytes per block
inline constexpr int k_ktx2_target_rgba32 = 4;  // RGBA8 pixels, width x height x 4 bytes
inline constexpr int k_ktx2_target_etc2 = 5;    // ETC2 RGBA8 (EAC alpha), 16 bytes per block

// Quality setting of encode_ktx2_basis: 1 (smallest files) to 255 (best pixels).
inline constexpr int k_ktx2_default_quality = 128;

// Encodes width x height pixels of 3 (RGB) or 4 (RGBA) bytes each, rows from the top, into a
// KTX2 file of BasisLZ supercompressed ETC1S: sRGB, every level down to 1 x 1, an alpha slice
// when some alpha is below 255. The encode runs on the calling thread and at most threads - 1
// helpers at a time (0 counts as 1). The same input gives the same bytes whatever the thread
// count. False for channel counts other than 3 and 4, sides below 1, images of 2 GiB of RGBA
// or more, or a failed allocation; `out` is then left as it was. Posts nothing.
bool encode_ktx2_basis(const uint8_t* pixels, int width, int height, int channels, std::vector<uint8_t>& out,
                       int quality = k_ktx2_default_quality, unsigned threads = 1);

// Reads width, height and level count of a KTX2 file that this build can transcode: BasisLZ
// supercompressed ETC1S, with or without alpha, one 2-D image per level (no array, cube map,
// volume or animation). Every part of the container (header, level index, format descriptor,
// key/value data, global data and its image descriptors) is checked against the file in 64 bits.
// Each out is optional. False otherwise; posts nothing.
bool read_ktx2_info(const uint8_t* bytes, uint64_t count, int* width, int* height, int* levels);

// Transcodes level `level` (0 the largest) to `target`: RGBA8 pixels of the level's own sides,
// or its blocks in rows from the top, blocks past the edges included. False for a target outside
// the table, a file read_ktx2_info refuses, damaged data or a failed allocation; `out` is then
// left as it was. Posts nothing.
bool transcode_ktx2_level(const uint8_t* bytes, uint64_t count, uint32_t level, std::vector<uint8_t>& out,
                          int target);

// Every level, largest first; empty when any level fails (no partial result).
std::vector<std::vector<uint8_t>> transcode_ktx2_levels(const uint8_t* bytes, uint64_t count, int target);

// The whole KTX2 file as a DDS file with all its levels: BC3 ("DXT5") when `has_alpha`, else
// BC1 ("DXT1"). False, with `out` untouched, when any level fails.
bool ktx2_to_dds(const uint8_t* bytes, uint64_t count, std::vector<uint8_t>& out, bool has_alpha);

// The whole KTX2 file as a KTX 1.1 file of ETC2 RGBA8 levels (opaque alpha when the file has
// none). `has_alpha` does not change the file: its base format is always RGBA. False, with `out`
// untouched, when any level fails.
bool ktx2_to_ktx1_etc2(const uint8_t* bytes, uint64_t count, std::vector<uint8_t>& out, bool has_alpha);

// A KTX 1.1 file of ETC2 RGBA8 levels (largest first): the 64-byte header, then per level its
// uint32 byte count and its blocks, nothing else. False when a level is 4 GiB or more or the file
// cannot be allocated.
bool write_ktx1_etc2(const std::vector<std::vector<uint8_t>>& levels, int width, int height, int level_count,
                     std::vector<uint8_t>& out);

}  // namespace quarn::i3s
