/*
 * Builds DDS files of DXT1 or DXT5 blocks. Level count and per-level size define a full mip chain,
 * and one header writer serves two paths: write_dds_dxt_header allocates the whole file so that an
 * encoder can fill each level at the offsets it returns, while write_dds appends levels that are
 * already compressed after the header.
 */
#include "resources/dds.h"

#include <algorithm>
#include <cstring>

namespace quarn::i3s {

namespace {

// At this side a DXT5 top level is 8192 x 8192 x 16 bytes, which is 1 GiB, so the linear size
// still fits its uint32 header field.
constexpr int k_max_side = 32768;

// memcpy permits an unaligned write; the value is stored in host byte order.
void put_u32(uint8_t* p, uint32_t offset, uint32_t v) { std::memcpy(p + offset, &v, 4); }

// For example, side 10 at level 1 is 5, giving (5 + 3) / 4 = 2 blocks; side 1 at level 3 shifts to
// 0 and is raised to 1 block.
uint64_t blocks_across(int side, int level) { return std::max<uint64_t>(1, ((side >> level) + 3) / 4); }

// The 128-byte header: caps, height, width, pixel format, mip count and linear size are set.
void fill_header(uint8_t* p, int width, int height, int level_count, bool has_alpha) {
  // Zeroing the header first leaves every field that is not set below at 0.
  std::memset(p, 0, k_dds_header_size);
  std::memcpy(p, "DDS ", 4);
  put_u32(p, 4, 124);
  put_u32(p, 8, 0xA1007);
  put_u32(p, 12, static_cast<uint32_t>(height));
  put_u32(p, 16, static_cast<uint32_t>(width));
  // The linear size field holds the size of the top level only.
  put_u32(p, 20, static_cast<uint32_t>(dxt_level_size(width, height, 0, has_alpha)));
  put_u32(p, 28, static_cast<uint32_t>(level_count));
  put_u32(p, 76, 32);
  put_u32(p, 80, 4);
  std::memcpy(p + 84, has_alpha ? "DXT5" : "DXT1", 4);
  put_u32(p, 108, 0x401008);
}

}  // namespace

int dxt_level_count(int width, int height) {
  int levels = 1;
  // For example, a 10 x 6 texture steps through 10, 5, 2 and 1, giving 4 levels.
  for (int side = std::max(width, height); side > 1; side >>= 1) ++levels;
  return levels;
}

uint64_t dxt_level_size(int width, int height, int level, bool has_alpha) {
  return blocks_across(width, level) * blocks_across(height, level) * (has_alpha ? 16 : 8);
}

bool write_dds_dxt_header(int width, int height, utl::Buffer_view<const char>& out,
                          std::vector<uint64_t>& level_offsets, bool has_alpha) {
  if (width <= 0 || height <= 0 || width > k_max_side || height > k_max_side) return false;
  const int levels = dxt_level_count(width, height);
  level_offsets.clear();
  // The offsets start after the 128-byte header; for example, an 8 x 8 DXT1 texture has levels of
  // 32, 8, 8 and 8 bytes at offsets 128, 160, 168 and 176, for 184 bytes in all.
  uint64_t total = k_dds_header_size;
  for (int i = 0; i < levels; ++i) {
    level_offsets.push_back(total);
    total += dxt_level_size(width, height, i, has_alpha);
  }
  // With a null source the level bytes are left uninitialised until the encoder writes them.
  auto block = std::make_shared<utl::Buffer>(nullptr, static_cast<int64_t>(total), utl::k_buffer_aligned, 16);
  fill_header(reinterpret_cast<uint8_t*>(block->data), width, height, levels, has_alpha);
  out.data = block->data;
  // The data and size are read before the block is moved into the view.
  out.size = out.capacity = block->size;
  out.buffer = std::move(block);
  return true;
}

std::vector<uint8_t> write_dds(const std::vector<std::vector<uint8_t>>& levels, int width, int height,
                               int level_count, bool has_alpha) {
  std::vector<uint8_t> file(k_dds_header_size);
  fill_header(file.data(), width, height, level_count, has_alpha);
  // Level sizes are not checked against the header; the blocks are appended in the order given.
  for (const auto& level : levels) file.insert(file.end(), level.begin(), level.end());
  return file;
}

}  // namespace quarn::i3s
