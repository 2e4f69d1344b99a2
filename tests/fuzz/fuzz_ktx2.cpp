// libFuzzer target: the bytes are taken as a KTX2 file and transcoded the ways the texture
// reader and the converters ask for: the header, every level to RGBA8, BC1, BC3 and ETC2, and
// the DDS and KTX 1.1 files. Seeds: the "ktx2" folder of make_fuzz_seeds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "resources/ktx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn::i3s;
  int width = 0, height = 0, levels = 0;
  if (!read_ktx2_info(data, size, &width, &height, &levels)) return 0;
  // Large sides are valid but slow to decode; the fuzzer learns more from many small files.
  if (uint64_t(width) * uint64_t(height) > (1u << 20)) return 0;
  for (const int target : {k_ktx2_target_rgba32, k_ktx2_target_bc1, k_ktx2_target_bc3, k_ktx2_target_etc2})
    (void)transcode_ktx2_levels(data, size, target);
  std::vector<uint8_t> out;
  (void)ktx2_to_dds(data, size, out, true);
  (void)ktx2_to_ktx1_etc2(data, size, out, false);
  return 0;
}
