/*
 * Reference pixel decoders for BC1, BC3 and ETC2 RGBA block data, and PSNR measures to compare
 * decoded images. A shared template walks the 4x4 blocks in rows from the top. It hands each
 * block's bytes to a per-format callback that fills a 16-pixel RGBA scratch, then copies only the
 * pixels inside the image into packed RGBA8 output. BC3 joins the BC1 colour routine to the 3-bit
 * alpha routine. ETC2 RGBA joins an ETC1-only colour routine to EAC alpha and counts the colour
 * blocks it cannot read. The PSNR functions compare two RGBA8 buffers pixel by pixel over their
 * common length.
 */
#include "resources/block_decoders.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarn::testref {

namespace {

// Keeps the sums of base values and signed ETC1 or EAC offsets inside a byte.
int clamp255(int v) { return std::clamp(v, 0, 255); }

// The callback gets one block's bytes and fills px in row-major order, pixel (i, j) at px[j * 4 +
// i].
template <class Block>  // Block(const uint8_t* block, uint8_t px[16][4])
std::vector<uint8_t> decode_blocks(const uint8_t* blocks, uint32_t width, uint32_t height, uint32_t block_size,
                                   Block block) {
  // The size is computed in 64 bits so that width * height * 4 cannot wrap in 32 bits for large
  // images.
  std::vector<uint8_t> out(uint64_t{width} * height * 4);
  // Block counts round up: a width of 10 needs 3 block columns, and the last one is only half
  // inside the image.
  const uint32_t bx = (width + 3) / 4, by = (height + 3) / 4;
  for (uint32_t y = 0; y < by; ++y)
    for (uint32_t x = 0; x < bx; ++x) {
      // Zeroed for every block, so any channel a callback leaves unwritten comes out as 0.
      uint8_t px[16][4] = {};
      // Blocks are packed back to back in row-major order, block_size bytes each, with no padding
      // between rows.
      block(blocks + (uint64_t{y} * bx + x) * block_size, px);
      // These bounds crop the edge blocks: with height 6, the second block row copies only j = 0
      // and 1.
      for (uint32_t j = 0; j < 4 && y * 4 + j < height; ++j)
        for (uint32_t i = 0; i < 4 && x * 4 + i < width; ++i)
          std::memcpy(&out[((uint64_t{y} * 4 + j) * width + x * 4 + i) * 4], px[j * 4 + i], 4);
    }
  return out;
}

// With four_colour_always false, the order of the two endpoints picks the mode, as in plain BC1.
// With it true, the four-colour mode is always used.
void bc1_colours(const uint8_t* b, uint8_t px[16][4], bool four_colour_always) {
  uint16_t c[2];
  // The two RGB565 endpoints are copied in host byte order, which matches the little-endian layout
  // of the block only on little-endian hosts.
  std::memcpy(c, b, 4);
  int pal[4][4];
  for (int k = 0; k < 2; ++k) {
    const int r = c[k] >> 11, g = (c[k] >> 5) & 63, bl = c[k] & 31;
    // Bits are widened by repeating their top bits, so the maximum 5-bit value 31 becomes 248 | 7
    // = 255 and the maximum 6-bit value 63 becomes 252 | 3 = 255.
    pal[k][0] = (r << 3) | (r >> 2), pal[k][1] = (g << 2) | (g >> 4), pal[k][2] = (bl << 3) | (bl >> 2);
    pal[k][3] = 255;
  }
  for (int ch = 0; ch < 4; ++ch) {
    // The raw 16-bit endpoints are compared. When they are equal or c[0] is smaller, index 3
    // becomes transparent black, because ch also covers alpha.
    if (c[0] > c[1] || four_colour_always) {
      pal[2][ch] = (2 * pal[0][ch] + pal[1][ch]) / 3;
      pal[3][ch] = (pal[0][ch] + 2 * pal[1][ch]) / 3;
    } else {
      pal[2][ch] = (pal[0][ch] + pal[1][ch]) / 2;
      pal[3][ch] = 0;
    }
  }
  uint32_t idx;
  // Pixel p takes the 2-bit index at bits 2p..2p+1 of this little-endian word.
  std::memcpy(&idx, b + 4, 4);
  for (int p = 0; p < 16; ++p)
    for (int ch = 0; ch < 4; ++ch) px[p][ch] = static_cast<uint8_t>(pal[(idx >> (2 * p)) & 3][ch]);
}

// Writes only the alpha channel, so it must run after the colour routine, which sets alpha to 255.
void bc4_alpha(const uint8_t* b, uint8_t px[16][4]) {
  const int a0 = b[0], a1 = b[1];
  int pal[8] = {a0, a1};
  // Eight-value mode with rounding. For a0 = 255 and a1 = 0, pal[2] = (6 * 255 + 3) / 7 = 219.
  // Otherwise there are six interpolated values, then 0 and 255.
  if (a0 > a1) {
    for (int i = 2; i < 8; ++i) pal[i] = ((8 - i) * a0 + (i - 1) * a1 + 3) / 7;
  } else {
    for (int i = 2; i < 6; ++i) pal[i] = ((6 - i) * a0 + (i - 1) * a1 + 2) / 5;
    pal[6] = 0, pal[7] = 255;
  }
  uint64_t bits = 0;
  // The 48 index bits are assembled little-endian, and pixel p takes bits 3p..3p+2.
  for (int i = 0; i < 6; ++i) bits |= uint64_t{b[2 + i]} << (8 * i);
  for (int p = 0; p < 16; ++p) px[p][3] = static_cast<uint8_t>(pal[(bits >> (3 * p)) & 7]);
}

constexpr int k_etc1_tables[8][4] = {{2, 8, -2, -8},      {5, 17, -5, -17},    {9, 29, -9, -29},
                                     {13, 42, -13, -42},  {18, 60, -18, -60},  {24, 80, -24, -80},
                                     {33, 106, -33, -106}, {47, 183, -47, -183}};
constexpr int k_eac[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

// ETC and EAC blocks are read as one 64-bit word, most significant byte first.
uint64_t big_endian64(const uint8_t* b) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

// False for the T, H and planar modes.
bool etc1_colours(const uint8_t* b, uint8_t px[16][4]) {
  const uint64_t w = big_endian64(b);
  int base[2][3];
  // Bit 33 chooses differential mode and bit 32 chooses whether the block is split top and bottom
  // instead of left and right.
  const bool diff = (w >> 33) & 1, flip = (w >> 32) & 1;
  for (int c = 0; c < 3; ++c) {
    const int shift = 59 - 8 * c;  // R at bits 63.., G at 55.., B at 47..
    if (diff) {
      const int c5 = (w >> shift) & 31;
      // The 3-bit delta is signed: 4..7 stand for -4..-1.
      int d = (w >> (shift - 3)) & 7;
      if (d >= 4) d -= 8;
      const int c5b = c5 + d;
      // The early return leaves px untouched, so the colour stays 0 from the zeroed scratch.
      if (c5b < 0 || c5b > 31) return false;
      base[0][c] = (c5 << 3) | (c5 >> 2);
      base[1][c] = (c5b << 3) | (c5b >> 2);
    } else {
      // Individual mode keeps 4 bits per channel and multiplies by 17, so 15 becomes 255.
      base[0][c] = ((w >> (shift + 1)) & 15) * 17;
      base[1][c] = ((w >> (shift - 3)) & 15) * 17;
    }
  }
  // Each half of the block picks its own row of offsets from these two 3-bit fields.
  const int table[2] = {int((w >> 37) & 7), int((w >> 34) & 7)};
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) {
      // Index bits run column by column (i = x * 4 + y), while px is stored row by row (y * 4 +
      // x).
      const int i = x * 4 + y;
      // The high bit of the 2-bit index is at bit 16 + i and the low bit at bit i.
      const int index = int(((w >> (16 + i)) & 1) << 1 | ((w >> i) & 1));
      const int sub = flip ? (y >= 2) : (x >= 2);
      for (int c = 0; c < 3; ++c) px[y * 4 + x][c] = static_cast<uint8_t>(clamp255(base[sub][c] + k_etc1_tables[table[sub]][index]));
      px[y * 4 + x][3] = 255;
    }
  return true;
}

// Alpha is the base plus a table offset times the multiplier, clamped to 0..255. A multiplier of 0
// gives the base for all pixels.
void eac_alpha(const uint8_t* b, uint8_t px[16][4]) {
  const uint64_t w = big_endian64(b);
  const int base = int(w >> 56), mult = int((w >> 52) & 15), table = int((w >> 48) & 15);
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) {
      // The 3-bit indices run from bit 45 downwards, column by column.
      const int index = int((w >> (45 - 3 * (4 * x + y))) & 7);
      px[y * 4 + x][3] = static_cast<uint8_t>(clamp255(base + k_eac[table][index] * mult));
    }
}

}  // namespace

std::vector<uint8_t> decode_bc1(const uint8_t* blocks, uint32_t width, uint32_t height) {
  // BC1 blocks are 8 bytes, and the BC1 colour mode is chosen per block by its endpoints.
  return decode_blocks(blocks, width, height, 8, [](const uint8_t* b, uint8_t px[16][4]) { bc1_colours(b, px, false); });
}

std::vector<uint8_t> decode_bc3(const uint8_t* blocks, uint32_t width, uint32_t height) {
  return decode_blocks(blocks, width, height, 16, [](const uint8_t* b, uint8_t px[16][4]) {
    bc1_colours(b + 8, px, true);  // the colour block of BC3 always has four colours
    // This must come second: bc1_colours writes alpha 255 into every pixel, and this call replaces
    // it.
    bc4_alpha(b, px);
  });
}

std::vector<uint8_t> decode_etc2_rgba(const uint8_t* blocks, uint32_t width, uint32_t height, int* unsupported) {
  int others = 0;
  // The first 8 bytes hold EAC alpha and the last 8 hold the colour block. The counter is captured
  // by reference, so it totals over all blocks.
  auto out = decode_blocks(blocks, width, height, 16, [&others](const uint8_t* b, uint8_t px[16][4]) {
    if (!etc1_colours(b + 8, px)) ++others;
    eac_alpha(b, px);
  });
  // A null `unsupported` is allowed and simply skips the report.
  if (unsupported) *unsupported = others;
  return out;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int channels, int first) {
  double sum = 0;
  uint64_t n = 0;
  // The loop steps one 4-byte pixel at a time and stops at the shorter buffer. n counts samples,
  // not pixels. channels and first must keep first + channels within 4.
  for (size_t p = 0; p + 3 < a.size() && p + 3 < b.size(); p += 4)
    for (int c = first; c < first + channels; ++c, ++n) sum += (double(a[p + c]) - b[p + c]) * (double(a[p + c]) - b[p + c]);
  // Also returns 99 when nothing was compared, so empty inputs read as equal.
  if (n == 0 || sum == 0) return 99.0;
  // The mean squared error is sum / n. One sample off by 255 gives 10 * log10(255 * 255 * 1 /
  // 65025) = 0 dB.
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  uint64_t n = 0;
  // Luma uses Rec. 709 weights on R, G and B; alpha takes no part.
  auto luma = [](const uint8_t* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; };
  for (size_t p = 0; p + 3 < a.size() && p + 3 < b.size(); p += 4, ++n) {
    const double d = luma(&a[p]) - luma(&b[p]);
    sum += d * d;
  }
  if (n == 0 || sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace quarn::testref
