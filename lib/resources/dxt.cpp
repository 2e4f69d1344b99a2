#include "resources/dxt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "resources/dds.h"

namespace quarn::i3s {

namespace {

constexpr int k_max_side = 32768;

struct Rgba {
  int c[4];
};

int stored_row_length(int width) { return (width + 3) / 4 * 4; }

uint64_t stored_bytes(int width, int height, bool padded) {
  const uint64_t rows = padded ? static_cast<uint64_t>((height + 3) / 4 * 4) : static_cast<uint64_t>(height);
  return static_cast<uint64_t>(stored_row_length(width)) * rows * 4;
}

bool is_power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Gathers a block's 16 pixels, four rows of four, from a level stored with `row_length` pixels.
void load_block(const uint8_t* pixels, int row_length, int bx, int by, uint8_t block[64]) {
  for (int r = 0; r < 4; ++r)
    std::memcpy(block + 16 * r, pixels + (static_cast<uint64_t>(by * 4 + r) * row_length + bx * 4) * 4, 16);
}

// Inset bounding box of the block's channels: shrinking by 1/16 of the range on each side
// moves the endpoints off outliers, which lowers the mean error of a min/max coder.
void dxt_color_alpha_range(const uint8_t block[64], Rgba& upper, Rgba& lower) {
  for (int ch = 0; ch < 4; ++ch) {
    int lo = 255, hi = 0;
    for (int p = 0; p < 16; ++p) {
      lo = std::min<int>(lo, block[4 * p + ch]);
      hi = std::max<int>(hi, block[4 * p + ch]);
    }
    const int inset = (hi - lo) >> 4;
    lower.c[ch] = std::min(255, lo + inset);
    upper.c[ch] = std::max(0, hi - inset);
  }
}

uint16_t rgb565(const Rgba& c) {
  return static_cast<uint16_t>((c.c[0] >> 3) << 11 | (c.c[1] >> 2) << 5 | (c.c[2] >> 3));
}

// Colour endpoints as the decoder will see them after the RGB565 round trip.
Rgba expand565(const Rgba& c) {
  return {{(c.c[0] & 0xF8) | (c.c[0] >> 5), (c.c[1] & 0xFC) | (c.c[1] >> 6), (c.c[2] & 0xF8) | (c.c[2] >> 5), 0}};
}

void emit_dxt_color_indices(const uint8_t block[64], const Rgba& upper, const Rgba& lower, uint8_t* out) {
  const uint16_t c0 = rgb565(upper), c1 = rgb565(lower);
  Rgba pal[4] = {expand565(upper), expand565(lower), {}, {}};
  for (int ch = 0; ch < 3; ++ch) {
    pal[2].c[ch] = (2 * pal[0].c[ch] + pal[1].c[ch]) / 3;
    pal[3].c[ch] = (pal[0].c[ch] + 2 * pal[1].c[ch]) / 3;
  }
  uint32_t indices = 0;
  for (int p = 0; p < 16; ++p) {
    int d[4];
    for (int k = 0; k < 4; ++k) {
      d[k] = 0;
      for (int ch = 0; ch < 3; ++ch) d[k] += std::abs(pal[k].c[ch] - block[4 * p + ch]);
    }
    // Branch-free choice of the nearest of the four entries; ties keep the lower entry.
    const uint32_t b0 = d[0] > d[3], b1 = d[1] > d[2], b2 = d[0] > d[2], b3 = d[1] > d[3], b4 = d[2] > d[3];
    const uint32_t index = (b0 & b4) | (((b1 & b2) | (b0 & b3)) << 1);
    indices |= index << (2 * p);
  }
  std::memcpy(out, &c0, 2);
  std::memcpy(out + 2, &c1, 2);
  std::memcpy(out + 4, &indices, 4);
}

void emit_dxt_alpha_indices(const uint8_t block[64], int a1, int a0, uint8_t* out) {
  const int mid = (a1 - a0) / 14;
  const int t[7] = {a0 + mid,
                    (6 * a1 + a0) / 7 + mid,
                    (5 * a1 + 2 * a0) / 7 + mid,
                    (4 * a1 + 3 * a0) / 7 + mid,
                    (3 * a1 + 4 * a0) / 7 + mid,
                    (2 * a1 + 5 * a0) / 7 + mid,
                    (a1 + 6 * a0) / 7 + mid};
  uint64_t bits = 0;
  for (int p = 0; p < 16; ++p) {
    const int a = block[4 * p + 3];
    int below = 0;
    for (int k = 0; k < 7; ++k) below += a <= static_cast<uint8_t>(t[k]);
    const int k = (below + 1) & 7;
    bits |= static_cast<uint64_t>(k ^ (k < 2 ? 1 : 0)) << (3 * p);
  }
  out[0] = static_cast<uint8_t>(a1);
  out[1] = static_cast<uint8_t>(a0);
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

template <bool alpha>
void encode_blocks(const uint8_t* pixels, uint8_t* out, int width, int height) {
  const int row_length = stored_row_length(width);
  const int bw = std::max(1, (width + 3) / 4), bh = std::max(1, (height + 3) / 4);
  uint8_t block[64];
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      load_block(pixels, row_length, bx, by, block);
      Rgba upper, lower;
      dxt_color_alpha_range(block, upper, lower);
      if constexpr (alpha) {
        emit_dxt_alpha_indices(block, upper.c[3], lower.c[3], out);
        out += 8;
      }
      emit_dxt_color_indices(block, upper, lower, out);
      out += 8;
    }
  }
}

bool reserve_pixels(Dxt_image& image, uint64_t bytes) {
  if (image.owns && image.capacity >= bytes) return true;
  release_dxt_source_image(image);
  const uint64_t rounded = std::max<uint64_t>(16, (bytes + 15) / 16 * 16);
  image.pixels = static_cast<uint8_t*>(std::aligned_alloc(16, rounded));
  if (!image.pixels) return false;
  image.owns = true;
  image.capacity = rounded;
  return true;
}

}  // namespace

Dxt_image make_dxt_source_image(int width, int height, const uint8_t* pixels, uint64_t byte_count) {
  Dxt_image image;
  if (width <= 0 || height <= 0) return image;
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 4;
  if (pixels && byte_count < bytes) return image;
  if (!reserve_pixels(image, bytes)) return Dxt_image{};
  image.width = width;
  image.height = height;
  if (pixels && byte_count > 0) std::memcpy(image.pixels, pixels, bytes);
  return image;
}

void release_dxt_source_image(Dxt_image& image) {
  if (image.owns) std::free(image.pixels);
  image.pixels = nullptr;
  image.owns = false;
  image.capacity = 0;
}

bool downsample_mip_level(const Dxt_image& source, Dxt_image& destination) {
  const int w = std::max(1, source.width / 2), h = std::max(1, source.height / 2);
  const bool padded = w < 4 || h < 4;
  if (!reserve_pixels(destination, stored_bytes(w, h, padded))) return false;
  const int src_row = stored_row_length(source.width), dst_row = stored_row_length(w);
  const uint8_t* s = source.pixels;
  uint8_t* d = destination.pixels;
  for (int y = 0; y < h; ++y) {
    const uint8_t* r0 = s + static_cast<uint64_t>(2 * y) * src_row * 4;
    const uint8_t* r1 = r0 + static_cast<uint64_t>(src_row) * 4;
    uint8_t* out = d + static_cast<uint64_t>(y) * dst_row * 4;
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < 4; ++ch)
        out[4 * x + ch] = static_cast<uint8_t>(
            (r0[8 * x + ch] + r0[8 * x + 4 + ch] + r1[8 * x + ch] + r1[8 * x + 4 + ch]) >> 2);
    for (int x = w; x < dst_row; ++x) std::memcpy(out + 4 * x, out + 4 * (w - 1), 4);
  }
  if (padded) {
    const uint8_t* last = d + static_cast<uint64_t>(h - 1) * dst_row * 4;
    for (int y = h; y < (h + 3) / 4 * 4; ++y) std::memcpy(d + static_cast<uint64_t>(y) * dst_row * 4, last, dst_row * 4);
  }
  destination.width = w;
  destination.height = h;
  destination.padded = padded;
  return true;
}

void encode_dxt1_blocks_scalar(const uint8_t* pixels, uint8_t* out, int width, int height) {
  encode_blocks<false>(pixels, out, width, height);
}

void encode_dxt5_blocks_scalar(const uint8_t* pixels, uint8_t* out, int width, int height) {
  encode_blocks<true>(pixels, out, width, height);
}

bool encode_dxt_with_mips(Dxt_image& source, bool has_alpha, utl::Buffer_view<const char>& out) {
  if (!source.pixels || !is_power_of_two(source.width) || !is_power_of_two(source.height) || source.width < 4 ||
      source.height < 4 || source.width > k_max_side || source.height > k_max_side)
    return false;
  utl::Buffer_view<const char> file;
  std::vector<uint64_t> offsets;
  if (!write_dds_dxt_header(source.width, source.height, file, offsets, has_alpha)) return false;
  uint8_t* base = reinterpret_cast<uint8_t*>(file.buffer->data);
  Dxt_image spare;
  Dxt_image* current = &source;
  Dxt_image* next = &spare;
  bool ok = true;
  for (size_t level = 0; level < offsets.size(); ++level) {
    if (has_alpha) encode_dxt5_blocks_scalar(current->pixels, base + offsets[level], current->width, current->height);
    else encode_dxt1_blocks_scalar(current->pixels, base + offsets[level], current->width, current->height);
    if (level + 1 == offsets.size()) break;
    if (!downsample_mip_level(*current, *next)) {
      ok = false;
      break;
    }
    std::swap(current, next);
  }
  // The caller's image must end up owning one of the two blocks and the spare the other.
  if (current != &source) std::swap(source, spare);
  release_dxt_source_image(spare);
  if (ok) out = std::move(file);
  return ok;
}

}  // namespace quarn::i3s
