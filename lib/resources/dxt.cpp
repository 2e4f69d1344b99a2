/*
 * Compresses an RGBA8 image into a DDS file of DXT1 or DXT5 blocks, one per mip level the DDS
 * header writer lays out. `encode_dxt_with_mips` encodes the current level, box-filters it into a
 * second `Dxt_image`, and swaps the two, so two pixel buffers serve the whole chain. Each 4 x 4
 * block takes inset min/max endpoints. Colour indices go to the nearest palette entry by summed
 * absolute RGB difference, and alpha indices come from counting thresholds. The SSE2 forms mirror
 * the scalar ones step for step. Levels are stored with rows padded to whole blocks so block reads
 * stay inside the buffer.
 */
#include "resources/dxt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "resources/dds.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarn::i3s {

namespace {

// Largest side encode_dxt_with_mips accepts.
constexpr int k_max_side = 32768;

// Channel values in RGBA order, kept as int so palette arithmetic cannot wrap.
struct Rgba {
  int c[4];
};

// Pixels per stored row, rounded up to a whole block of 4: width 6 gives 8.
int stored_row_length(int width) { return (width + 3) / 4 * 4; }

// Bytes of a stored level at 4 bytes a pixel. Rows are rounded up to a multiple of 4 only when
// padded, so a padded 2 x 2 level takes 4 x 4 x 4 = 64 bytes.
uint64_t stored_bytes(int width, int height, bool padded) {
  const uint64_t rows = padded ? static_cast<uint64_t>((height + 3) / 4 * 4) : static_cast<uint64_t>(height);
  return static_cast<uint64_t>(stored_row_length(width)) * rows * 4;
}

bool is_power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Inset bounding box of the block's channels: shrinking by 1/16 of the range on each side
// moves the endpoints off outliers, which lowers the mean error of a min/max coder.
void dxt_color_alpha_range(const uint8_t block[64], Rgba& upper, Rgba& lower) {
  for (int ch = 0; ch < 4; ++ch) {
    int lo = 255, hi = 0;
    for (int p = 0; p < 16; ++p) {
      lo = std::min<int>(lo, block[4 * p + ch]);
      hi = std::max<int>(hi, block[4 * p + ch]);
    }
    // For lo 16 and hi 240 the range 224 gives an inset of 14, so lower is 30 and upper 226.
    const int inset = (hi - lo) >> 4;
    lower.c[ch] = std::min(255, lo + inset);
    upper.c[ch] = std::max(0, hi - inset);
  }
}

uint16_t rgb565(const Rgba& c) {
  // Keeps the top 5, 6 and 5 bits of red, green and blue, with red in the high bits.
  return static_cast<uint16_t>((c.c[0] >> 3) << 11 | (c.c[1] >> 2) << 5 | (c.c[2] >> 3));
}

// Colour endpoints as the decoder will see them after the RGB565 round trip.
Rgba expand565(const Rgba& c) {
  // Each channel's high bits fill its dropped low bits: red 200 keeps 200 in its top five bits and
  // gains 6, giving 206. Green 200 gives 203, and alpha is left 0.
  return {{(c.c[0] & 0xF8) | (c.c[0] >> 5), (c.c[1] & 0xFC) | (c.c[1] >> 6), (c.c[2] & 0xF8) | (c.c[2] >> 5), 0}};
}

// The four colours a decoder derives from the endpoints: both after the RGB565 round trip,
// then the two at one and two thirds between them.
void make_palette(const Rgba& upper, const Rgba& lower, Rgba pal[4]) {
  pal[0] = expand565(upper);
  pal[1] = expand565(lower);
  for (int ch = 0; ch < 3; ++ch) {
    // Integer division truncates; entry 2 lies nearer the upper endpoint and entry 3 nearer the
    // lower.
    pal[2].c[ch] = (2 * pal[0].c[ch] + pal[1].c[ch]) / 3;
    pal[3].c[ch] = (pal[0].c[ch] + 2 * pal[1].c[ch]) / 3;
  }
  pal[2].c[3] = pal[3].c[3] = 0;
}

// Branch-free choice of the nearest of the four entries; ties keep the lower entry.
uint32_t nearest_entry(const int d[4]) {
  // Each flag compares two distances; b0 and b4 give bit 0 and the other three give bit 1 of an
  // index in the 0 to 3 order of make_palette.
  const uint32_t b0 = d[0] > d[3], b1 = d[1] > d[2], b2 = d[0] > d[2], b3 = d[1] > d[3], b4 = d[2] > d[3];
  return (b0 & b4) | (((b1 & b2) | (b0 & b3)) << 1);
}

void write_color_block(const Rgba& upper, const Rgba& lower, uint32_t indices, uint8_t* out) {
  // upper is written as c0. Since upper is at least lower in every channel and rgb565 keeps that
  // order, c0 is at least c1.
  const uint16_t c0 = rgb565(upper), c1 = rgb565(lower);
  std::memcpy(out, &c0, 2);
  std::memcpy(out + 2, &c1, 2);
  // Two bits a pixel, pixel 0 in the lowest bits, copied in host byte order.
  std::memcpy(out + 4, &indices, 4);
}

void emit_dxt_color_indices(const uint8_t block[64], const Rgba& upper, const Rgba& lower, uint8_t* out) {
  Rgba pal[4];
  make_palette(upper, lower, pal);
  uint32_t indices = 0;
  for (int p = 0; p < 16; ++p) {
    int d[4];
    for (int k = 0; k < 4; ++k) {
      d[k] = 0;
      // Distance is the sum of absolute RGB differences, so alpha plays no part in colour choice.
      for (int ch = 0; ch < 3; ++ch) d[k] += std::abs(pal[k].c[ch] - block[4 * p + ch]);
    }
    indices |= nearest_entry(d) << (2 * p);
  }
  write_color_block(upper, lower, indices, out);
}

// Seven thresholds between the eight alpha levels of the interpolated palette.
void alpha_thresholds(int a1, int a0, uint8_t t[7]) {
  // mid is half a step of one seventh of the range, which puts each threshold halfway between
  // adjacent levels. For a1 255 and a0 0 the thresholds are 18, 236, 200, 163, 127, 90 and 54.
  const int mid = (a1 - a0) / 14;
  const int v[7] = {a0 + mid,
                    (6 * a1 + a0) / 7 + mid,
                    (5 * a1 + 2 * a0) / 7 + mid,
                    (4 * a1 + 3 * a0) / 7 + mid,
                    (3 * a1 + 4 * a0) / 7 + mid,
                    (2 * a1 + 5 * a0) / 7 + mid,
                    (a1 + 6 * a0) / 7 + mid};
  for (int k = 0; k < 7; ++k) t[k] = static_cast<uint8_t>(v[k]);
}

// `below` thresholds at or above the alpha give the index: 0 and 1 are the endpoints, 2 to 7
// the levels between them from the upper one down.
uint8_t alpha_index(int below) {
  // With a1 255 and a0 0, alpha 255 has no threshold at or above it, so k is 1 and the index 0,
  // the a1 endpoint. Alpha 0 has all seven, so k is 0 and the index 1. Alpha 230 has one, giving
  // index 2, the level (6 a1 + a0) / 7.
  const int k = (below + 1) & 7;
  return static_cast<uint8_t>(k ^ (k < 2 ? 1 : 0));
}

void write_alpha_block(int a1, int a0, const uint8_t index[16], uint8_t* out) {
  uint64_t bits = 0;
  for (int p = 0; p < 16; ++p) bits |= static_cast<uint64_t>(index[p]) << (3 * p);
  // a1, the upper alpha, goes first, which makes index 0 mean the upper endpoint.
  out[0] = static_cast<uint8_t>(a1);
  out[1] = static_cast<uint8_t>(a0);
  // The 16 three-bit indices fill 48 bits, written as six bytes from the lowest.
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

void emit_dxt_alpha_indices(const uint8_t block[64], int a1, int a0, uint8_t* out) {
  uint8_t t[7], index[16];
  alpha_thresholds(a1, a0, t);
  for (int p = 0; p < 16; ++p) {
    int below = 0;
    // Alpha is byte 3 of each pixel; a threshold equal to the alpha counts as at or above it.
    for (int k = 0; k < 7; ++k) below += block[4 * p + 3] <= t[k];
    index[p] = alpha_index(below);
  }
  write_alpha_block(a1, a0, index, out);
}

// Blocks of 4 x 4 pixels, rows of blocks from the top, blocks from the left; `encode_block`
// takes the four rows of a block and writes its bytes.
template <class Encode_block>
void for_each_block(const uint8_t* pixels, uint8_t* out, int width, int height, int block_bytes,
                    Encode_block encode_block) {
  const int row_length = stored_row_length(width);
  // At least one block each way. Every block reads 16 bytes from each of 4 stored rows, so the
  // level must be stored with rows and row length padded to multiples of 4.
  const int bw = std::max(1, (width + 3) / 4), bh = std::max(1, (height + 3) / 4);
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx, out += block_bytes) {
      const uint8_t* rows[4];
      // Row r of block (bx, by) starts at stored row 4 by + r and pixel 4 bx, with the products
      // taken in 64 bits.
      for (int r = 0; r < 4; ++r) rows[r] = pixels + (static_cast<uint64_t>(by * 4 + r) * row_length + bx * 4) * 4;
      encode_block(rows, out);
    }
}

template <bool alpha>
void encode_blocks(const uint8_t* pixels, uint8_t* out, int width, int height) {
  for_each_block(pixels, out, width, height, alpha ? 16 : 8, [](const uint8_t* const rows[4], uint8_t* dst) {
    uint8_t block[64];
    // The four 16-byte rows become one contiguous block of 16 pixels in row order.
    for (int r = 0; r < 4; ++r) std::memcpy(block + 16 * r, rows[r], 16);
    Rgba upper, lower;
    dxt_color_alpha_range(block, upper, lower);
    if constexpr (alpha) {
      // DXT5 writes the 8 alpha bytes of a block before its 8 colour bytes.
      emit_dxt_alpha_indices(block, upper.c[3], lower.c[3], dst);
      dst += 8;
    }
    emit_dxt_color_indices(block, upper, lower, dst);
  });
}

#if defined(__SSE2__)

// The vectorised forms handle a block's 16 pixels at once; they give exactly the bytes of the
// scalar forms above, which stay the reference.
Rgba lane_bytes(__m128i v) {
  // After the reduction lane 0 holds the extreme of every channel, read back byte by byte in RGBA
  // order.
  const uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  return {{static_cast<int>(w & 0xFF), static_cast<int>(w >> 8 & 0xFF), static_cast<int>(w >> 16 & 0xFF),
           static_cast<int>(w >> 24)}};
}

void dxt_color_alpha_range_sse2(const __m128i rows[4], Rgba& upper, Rgba& lower) {
  __m128i mn = _mm_min_epu8(_mm_min_epu8(rows[0], rows[1]), _mm_min_epu8(rows[2], rows[3]));
  __m128i mx = _mm_max_epu8(_mm_max_epu8(rows[0], rows[1]), _mm_max_epu8(rows[2], rows[3]));
  // The two shuffles fold lanes pairwise, so afterwards every 32-bit lane holds the per-channel
  // extreme over all 16 pixels.
  mn = _mm_min_epu8(mn, _mm_shuffle_epi32(mn, _MM_SHUFFLE(1, 0, 3, 2)));
  mx = _mm_max_epu8(mx, _mm_shuffle_epi32(mx, _MM_SHUFFLE(1, 0, 3, 2)));
  mn = _mm_min_epu8(mn, _mm_shuffle_epi32(mn, _MM_SHUFFLE(2, 3, 0, 1)));
  mx = _mm_max_epu8(mx, _mm_shuffle_epi32(mx, _MM_SHUFFLE(2, 3, 0, 1)));
  // The 16-bit shift lets the high byte's bits into each low byte's top nibble; masking with 0x0F
  // leaves each byte's range >> 4, the scalar inset.
  const __m128i inset = _mm_and_si128(_mm_srli_epi16(_mm_subs_epu8(mx, mn), 4), _mm_set1_epi8(0x0F));
  lower = lane_bytes(_mm_adds_epu8(mn, inset));  // saturates at 255
  upper = lane_bytes(_mm_subs_epu8(mx, inset));  // saturates at 0
}

void emit_dxt_color_indices_sse2(const __m128i rows[4], const Rgba& upper, const Rgba& lower, uint8_t* out) {
  Rgba pal[4];
  make_palette(upper, lower, pal);
  const __m128i rgb = _mm_set1_epi32(0x00FFFFFF), low_byte = _mm_set1_epi32(0xFF);
  __m128i entry[4];
  // Each entry broadcasts one palette colour packed as RGB with zero alpha, matching the masked
  // pixels.
  for (int k = 0; k < 4; ++k) entry[k] = _mm_set1_epi32(pal[k].c[0] | pal[k].c[1] << 8 | pal[k].c[2] << 16);
  uint32_t indices = 0;
  for (int r = 0; r < 4; ++r) {
    const __m128i px = _mm_and_si128(rows[r], rgb);  // alpha never counts
    __m128i d[4];
    for (int k = 0; k < 4; ++k) {
      // OR of the two saturating differences is the absolute difference per byte. Both alphas are
      // zero, so the shift by 16 leaves only blue, and the sum is at most 765.
      const __m128i ad = _mm_or_si128(_mm_subs_epu8(px, entry[k]), _mm_subs_epu8(entry[k], px));
      d[k] = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(ad, low_byte), _mm_and_si128(_mm_srli_epi32(ad, 8), low_byte)),
                           _mm_srli_epi32(ad, 16));
    }
    // Same comparisons as nearest_entry; the all-ones masks are turned into index bits 1 and 2
    // below.
    const __m128i b0 = _mm_cmpgt_epi32(d[0], d[3]), b1 = _mm_cmpgt_epi32(d[1], d[2]), b2 = _mm_cmpgt_epi32(d[0], d[2]);
    const __m128i b3 = _mm_cmpgt_epi32(d[1], d[3]), b4 = _mm_cmpgt_epi32(d[2], d[3]);
    const __m128i index =
        _mm_or_si128(_mm_and_si128(_mm_and_si128(b0, b4), _mm_set1_epi32(1)),
                     _mm_and_si128(_mm_or_si128(_mm_and_si128(b1, b2), _mm_and_si128(b0, b3)), _mm_set1_epi32(2)));
    alignas(16) uint32_t lane[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), index);
    // Lane i of row r is pixel 4r + i, so its two bits land at position 2 (4r + i).
    for (int i = 0; i < 4; ++i) indices |= lane[i] << (2 * (4 * r + i));
  }
  write_color_block(upper, lower, indices, out);
}

void emit_dxt_alpha_indices_sse2(const __m128i rows[4], int a1, int a0, uint8_t* out) {
  uint8_t t[7];
  alpha_thresholds(a1, a0, t);
  // Shifting right by 24 leaves each pixel's alpha alone in its lane. The two packs turn the 16
  // values into 16 bytes in pixel order, and none saturate because each is at most 255.
  const __m128i a = _mm_packus_epi16(_mm_packs_epi32(_mm_srli_epi32(rows[0], 24), _mm_srli_epi32(rows[1], 24)),
                                     _mm_packs_epi32(_mm_srli_epi32(rows[2], 24), _mm_srli_epi32(rows[3], 24)));
  __m128i below = _mm_setzero_si128();
  for (int k = 0; k < 7; ++k) {
    // min(a, t) == a is the unsigned test a <= t, as SSE2 has no unsigned byte comparison.
    const __m128i at_most = _mm_cmpeq_epi8(_mm_min_epu8(a, _mm_set1_epi8(static_cast<char>(t[k]))), a);
    below = _mm_sub_epi8(below, at_most);  // at_most is -1 where a <= t
  }
  // The same mapping as alpha_index, applied to all 16 counts at once.
  const __m128i k = _mm_and_si128(_mm_add_epi8(below, _mm_set1_epi8(1)), _mm_set1_epi8(7));
  const __m128i endpoint = _mm_cmpeq_epi8(_mm_min_epu8(k, _mm_set1_epi8(1)), k);  // k < 2
  alignas(16) uint8_t index[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_xor_si128(k, _mm_and_si128(endpoint, _mm_set1_epi8(1))));
  write_alpha_block(a1, a0, index, out);
}

template <bool alpha>
void encode_blocks_sse2(const uint8_t* pixels, uint8_t* out, int width, int height) {
  for_each_block(pixels, out, width, height, alpha ? 16 : 8, [](const uint8_t* const src[4], uint8_t* dst) {
    __m128i rows[4];
    for (int r = 0; r < 4; ++r) rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[r]));
    Rgba upper, lower;
    dxt_color_alpha_range_sse2(rows, upper, lower);
    if constexpr (alpha) {
      emit_dxt_alpha_indices_sse2(rows, upper.c[3], lower.c[3], dst);
      dst += 8;
    }
    emit_dxt_color_indices_sse2(rows, upper, lower, dst);
  });
}

#endif

bool reserve_pixels(Dxt_image& image, uint64_t bytes) {
  // An owned block that is large enough is kept, so the two buffers swapped between levels are
  // reused without reallocating.
  if (image.owns && image.capacity >= bytes) return true;
  // Owned memory is freed; a borrowed block is only dropped.
  release_dxt_source_image(image);
  // aligned_alloc takes a size that is a multiple of the alignment, so the size is rounded up to
  // 16, at least 16: 36 bytes become 48.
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
  // Taken in 64 bits from the unsigned sides so the product of two int sides and 4 cannot
  // overflow.
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 4;
  // Given pixels must cover the whole image; null pixels give an uninitialised block of the right
  // size.
  if (pixels && byte_count < bytes) return image;
  if (!reserve_pixels(image, bytes)) return Dxt_image{};
  image.width = width;
  image.height = height;
  // Rows are copied unpadded, width pixels a row, which matches stored_row_length only for widths
  // that are multiples of 4, as encode_dxt_with_mips requires.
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
  // Each side halves, never below 1.
  const int w = std::max(1, source.width / 2), h = std::max(1, source.height / 2);
  // A level narrower or shorter than a block gets padded storage so the 4 x 4 reads stay inside
  // it.
  const bool padded = w < 4 || h < 4;
  if (!reserve_pixels(destination, stored_bytes(w, h, padded))) return false;
  const int src_row = stored_row_length(source.width), dst_row = stored_row_length(w);
  const uint8_t* s = source.pixels;
  uint8_t* d = destination.pixels;
  for (int y = 0; y < h; ++y) {
    // Reads source rows 2y and 2y + 1. When the source has a single row, the second is a padding
    // row holding a copy of the first; pixel 2x + 1 of a one-pixel-wide row is likewise padding.
    const uint8_t* r0 = s + static_cast<uint64_t>(2 * y) * src_row * 4;
    const uint8_t* r1 = r0 + static_cast<uint64_t>(src_row) * 4;
    uint8_t* out = d + static_cast<uint64_t>(y) * dst_row * 4;
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < 4; ++ch)
        out[4 * x + ch] = static_cast<uint8_t>(
            (r0[8 * x + ch] + r0[8 * x + 4 + ch] + r1[8 * x + ch] + r1[8 * x + 4 + ch]) >> 2);
    // Columns out to the stored row length repeat the last real pixel.
    for (int x = w; x < dst_row; ++x) std::memcpy(out + 4 * x, out + 4 * (w - 1), 4);
  }
  if (padded) {
    const uint8_t* last = d + static_cast<uint64_t>(h - 1) * dst_row * 4;
    // Rows below h out to a multiple of 4 repeat the last real row.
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

void encode_dxt1_blocks_sse2(const uint8_t* pixels, uint8_t* out, int width, int height) {
#if defined(__SSE2__)
  encode_blocks_sse2<false>(pixels, out, width, height);
#else
  encode_blocks<false>(pixels, out, width, height);
#endif
}

void encode_dxt5_blocks_sse2(const uint8_t* pixels, uint8_t* out, int width, int height) {
#if defined(__SSE2__)
  encode_blocks_sse2<true>(pixels, out, width, height);
#else
  encode_blocks<true>(pixels, out, width, height);
#endif
}

bool encode_dxt_with_mips(Dxt_image& source, bool has_alpha, utl::Buffer_view<const char>& out) {
  // Sides must be powers of two from 4 to k_max_side, so the first level needs no padding and each
  // downsample halves exactly.
  if (!source.pixels || !is_power_of_two(source.width) || !is_power_of_two(source.height) || source.width < 4 ||
      source.height < 4 || source.width > k_max_side || source.height > k_max_side)
    return false;
  utl::Buffer_view<const char> file;
  std::vector<uint64_t> offsets;
  // The header writer lays out the file and returns the byte offset of each level in it.
  if (!write_dds_dxt_header(source.width, source.height, file, offsets, has_alpha)) return false;
  uint8_t* base = reinterpret_cast<uint8_t*>(file.buffer->data);
  // spare starts empty; downsample_mip_level allocates it on first use.
  Dxt_image spare;
  Dxt_image* current = &source;
  Dxt_image* next = &spare;
  bool ok = true;
  // current is the level being encoded; the downsample goes into next and the two pointers swap,
  // so two buffers serve every level.
  for (size_t level = 0; level < offsets.size(); ++level) {
    uint8_t* dst = base + offsets[level];
    // Both forms give the same bytes; the vectorised one is taken where the level is aligned
    // as the block buffers are, which DXT1 levels after an odd number of blocks are not.
    const bool aligned = reinterpret_cast<uintptr_t>(dst) % 16 == 0;
    const auto encode = has_alpha ? (aligned ? encode_dxt5_blocks_sse2 : encode_dxt5_blocks_scalar)
                                  : (aligned ? encode_dxt1_blocks_sse2 : encode_dxt1_blocks_scalar);
    encode(current->pixels, dst, current->width, current->height);
    // The last level stops before downsampling, so no unused level is computed.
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
  // out is set only on success; on failure the file is dropped and out keeps its old value.
  if (ok) out = std::move(file);
  return ok;
}

}  // namespace quarn::i3s
