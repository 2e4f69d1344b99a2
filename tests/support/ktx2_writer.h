#pragma once
// A small writer of BasisLZ/ETC1S KTX2 files for the tests: fixed codebooks, a deterministic
// pattern of blocks, and the pixels every level must decode to, worked out from the ETC1S rules
// directly rather than through the decoder under test.
#include <cstdint>
#include <vector>

namespace quarn::testgen {

struct Etc1s_ktx2_spec {
  uint32_t width = 8;
  uint32_t height = 8;
  uint32_t levels = 1;  // written as the header's level count
  bool alpha = false;   // a second slice per level, whose green is the alpha
  bool srgb = true;
  uint32_t seed = 1;    // varies the block pattern
};

struct Etc1s_ktx2 {
  std::vector<uint8_t> file;
  std::vector<std::vector<uint8_t>> rgba;  // expected RGBA8 pixels per level, largest first
};

Etc1s_ktx2 make_etc1s_ktx2(const Etc1s_ktx2_spec& spec);

// Byte offsets inside a file from make_etc1s_ktx2, for tests that damage one part.
struct Etc1s_ktx2_layout {
  uint64_t dfd = 0, kvd = 0, sgd = 0;
  uint64_t endpoints = 0, selectors = 0, tables = 0;  // codebook and table sections
  uint64_t largest_level = 0;                         // the last bytes of the file
};
Etc1s_ktx2_layout etc1s_ktx2_layout(const std::vector<uint8_t>& file);

}  // namespace quarn::testgen
