#include "resources/ktx.h"

#include <cstring>
#include <new>

namespace quarn::i3s {

namespace {

constexpr uint8_t k_ktx2_identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t k_ktx1_identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint64_t k_ktx2_header_size = 80;
constexpr uint64_t k_ktx2_level_record = 24;
constexpr uint32_t k_supercompression_zstd = 2;
constexpr uint32_t k_gl_compressed_rgba8_etc2_eac = 0x9278;
constexpr uint32_t k_gl_rgba = 0x1908;

constexpr bool fits(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

template <class T>
T field(const uint8_t* p, uint64_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof(T));
  return v;
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}

}  // namespace

bool read_ktx2_info(const uint8_t* bytes, uint64_t count, int* width, int* height, int* levels) {
  if (!bytes || count < k_ktx2_header_size || std::memcmp(bytes, k_ktx2_identifier, 12) != 0) return false;
  const uint32_t vk_format = field<uint32_t>(bytes, 12);
  const uint32_t w = field<uint32_t>(bytes, 20), h = field<uint32_t>(bytes, 24), depth = field<uint32_t>(bytes, 28);
  const uint32_t faces = field<uint32_t>(bytes, 36), level_count = field<uint32_t>(bytes, 40);
  const uint32_t scheme = field<uint32_t>(bytes, 44);
  // Basis data is stored with an undefined format, as a 2-D texture or cube map.
  if (vk_format != 0 || scheme > k_supercompression_zstd || w == 0 || h == 0 || depth != 0 || (faces != 1 && faces != 6))
    return false;
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
  uint32_t max_levels = 1;
  for (uint32_t side = w > h ? w : h; side > 1; side >>= 1) ++max_levels;
  const uint64_t n = level_count == 0 ? 1 : level_count;
  if (n > max_levels || !fits(k_ktx2_header_size, n * k_ktx2_level_record, count)) return false;
  const uint64_t ranges[3][2] = {{field<uint32_t>(bytes, 48), field<uint32_t>(bytes, 52)},
                                 {field<uint32_t>(bytes, 56), field<uint32_t>(bytes, 60)},
                                 {field<uint64_t>(bytes, 64), field<uint64_t>(bytes, 72)}};
  for (const auto& r : ranges)
    if (!fits(r[0], r[1], count)) return false;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t at = k_ktx2_header_size + i * k_ktx2_level_record;
    if (!fits(field<uint64_t>(bytes, at), field<uint64_t>(bytes, at + 8), count)) return false;
  }
  if (width) *width = static_cast<int>(w);
  if (height) *height = static_cast<int>(h);
  if (levels) *levels = static_cast<int>(n);
  return true;
}

bool write_ktx1_etc2(const std::vector<std::vector<uint8_t>>& levels, int width, int height, int level_count,
                     std::vector<uint8_t>& out) {
  uint64_t total = 64;
  for (const auto& level : levels) {
    if (level.size() > UINT32_MAX) return false;
    total += 4 + level.size();
  }
  try {
    out.clear();
    out.reserve(total);
  } catch (const std::bad_alloc&) {
    return false;
  }
  out.insert(out.end(), k_ktx1_identifier, k_ktx1_identifier + 12);
  put_u32(out, 0x04030201);
  put_u32(out, 0);  // glType: compressed
  put_u32(out, 1);  // glTypeSize
  put_u32(out, 0);  // glFormat: compressed
  put_u32(out, k_gl_compressed_rgba8_etc2_eac);
  // The base format must match the internal format, which always carries alpha; naming RGB for
  // opaque textures makes strict loaders refuse the file.
  put_u32(out, k_gl_rgba);
  put_u32(out, static_cast<uint32_t>(width));
  put_u32(out, static_cast<uint32_t>(height));
  put_u32(out, 0);  // depth
  put_u32(out, 0);  // array elements
  put_u32(out, 1);  // faces
  put_u32(out, static_cast<uint32_t>(level_count));
  put_u32(out, 0);  // key/value bytes
  for (const auto& level : levels) {
    put_u32(out, static_cast<uint32_t>(level.size()));
    out.insert(out.end(), level.begin(), level.end());
  }
  return true;
}

}  // namespace quarn::i3s
