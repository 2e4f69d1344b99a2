/*
 * Tests the KTX 2.0 reader and transcoders on ETC1S files from make_etc1s_ktx2, which returns the
 * file and the RGBA pixels expected for each level. Decode tests compare RGBA output with those
 * pixels exactly. They judge ETC2, BC1 and BC3 blocks by decoding them with the testref reference
 * decoders and scoring PSNR. Container tests check that the KTX 1.1 and DDS writers place each
 * level's blocks after their headers, as single-level transcodes give them. Refusal tests patch
 * fields located through etc1s_ktx2_layout, cut the file at every length and flip random bits,
 * expecting false or empty results and, where checked, an output buffer left as it was; the last
 * test builds Huffman tables from code lengths and decodes a hand-made bit stream.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "resources/block_decoders.h"
#include "resources/ktx.h"
#include "resources/ktx2/huffman.h"
#include "support/bytes.h"
#include "support/ktx2_writer.h"

using namespace quarn;
using namespace quarn::i3s;

namespace {

using Bytes = std::vector<uint8_t>;
using testgen::Etc1s_ktx2_spec;
using testgen::make_etc1s_ktx2;

// Reads four bytes at `at` in host byte order, which matches the file's little-endian fields on a
// little-endian host; there is no bounds check, so callers keep at + 4 within b.
uint32_t u32_at(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Side of a mip level, halved per level and never below 1: side(37, 6) is 1 because 37 >> 6 is 0.
uint32_t side(uint32_t s, uint32_t level) { return std::max<uint32_t>(1, s >> level); }
// Counts 4 x 4 blocks with each side rounded up, so 5 x 3 at level 0 gives 2 x 1 = 2 blocks; the
// product is taken in 64 bits.
uint64_t blocks(uint32_t w, uint32_t h, uint32_t level) {
  return uint64_t{(side(w, level) + 3) / 4} * ((side(h, level) + 3) / 4);
}

// `why` labels failures through SCOPED_TRACE, and `spec` feeds make_etc1s_ktx2.
struct Decode_case {
  const char* why;
  Etc1s_ktx2_spec spec;
};
const Decode_case k_decode[] = {
    {"1 x 1, one level", {.width = 1, .height = 1, .levels = 1, .seed = 1}},
    {"5 x 3 with alpha: edge blocks cropped", {.width = 5, .height = 3, .levels = 1, .alpha = true, .seed = 2}},
    {"37 x 21, linear, levels down to 1 x 1", {.width = 37, .height = 21, .levels = 6, .srgb = false, .seed = 3}},
    {"256 x 128, 9 levels, alpha", {.width = 256, .height = 128, .levels = 9, .alpha = true, .seed = 4}},
    {"a level count of 0 means the base level alone", {.width = 8, .height = 4, .levels = 0, .seed = 5}},
};

TEST(Ktx2_decode, every_level_to_rgba_pixels) {
  for (const Decode_case& c : k_decode) {
    SCOPED_TRACE(c.why);
    const auto fixture = make_etc1s_ktx2(c.spec);
    int w = 0, h = 0, levels = 0;
    // The header must report the spec's sides and as many levels as the fixture has pixel sets,
    // which for a level count of 0 is one.
    ASSERT_TRUE(read_ktx2_info(fixture.file.data(), fixture.file.size(), &w, &h, &levels));
    EXPECT_EQ(w, int(c.spec.width));
    EXPECT_EQ(h, int(c.spec.height));
    ASSERT_EQ(size_t(levels), fixture.rgba.size());
    // Decodes every level at once to RGBA32; each level must equal the generator's pixels byte for
    // byte.
    const auto decoded = transcode_ktx2_levels(fixture.file.data(), fixture.file.size(), k_ktx2_target_rgba32);
    ASSERT_EQ(decoded.size(), fixture.rgba.size());
    for (size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i], fixture.rgba[i]) << "level " << i;
  }
  // Bytes after the last level are not part of any level.
  auto padded = make_etc1s_ktx2(k_decode[1].spec);
  // Appends 13 bytes of 0xEE after the last level; level 0 must still decode to the same pixels,
  // so the trailing bytes are ignored.
  padded.file.resize(padded.file.size() + 13, 0xEE);
  Bytes px;
  ASSERT_TRUE(transcode_ktx2_level(padded.file.data(), padded.file.size(), 0, px, k_ktx2_target_rgba32));
  EXPECT_EQ(px, padded.rgba[0]);
}

// ETC1S colour is an ETC1 block as it stands, so ETC2 colour is exact; EAC alpha, BC1 and BC3
// approximate the ETC1S values closely.
TEST(Ktx2_decode, gpu_blocks_decode_to_the_pixels) {
  for (const Decode_case& c : k_decode) {
    SCOPED_TRACE(c.why);
    const auto fixture = make_etc1s_ktx2(c.spec);
    const Bytes& file = fixture.file;
    // Transcodes the same file to three block formats; ETC2 with EAC alpha and BC3 take 16 bytes a
    // block, and BC1 takes 8.
    const auto etc2 = transcode_ktx2_levels(file.data(), file.size(), k_ktx2_target_etc2);
    const auto bc1 = transcode_ktx2_levels(file.data(), file.size(), k_ktx2_target_bc1);
    const auto bc3 = transcode_ktx2_levels(file.data(), file.size(), k_ktx2_target_bc3);
    ASSERT_EQ(etc2.size(), fixture.rgba.size());
    ASSERT_EQ(bc1.size(), fixture.rgba.size());
    ASSERT_EQ(bc3.size(), fixture.rgba.size());
    for (uint32_t i = 0; i < fixture.rgba.size(); ++i) {
      SCOPED_TRACE("level " + std::to_string(i));
      const uint32_t w = side(c.spec.width, i), h = side(c.spec.height, i);
      const Bytes& want = fixture.rgba[i];
      ASSERT_EQ(etc2[i].size(), blocks(c.spec.width, c.spec.height, i) * 16);
      ASSERT_EQ(bc1[i].size(), blocks(c.spec.width, c.spec.height, i) * 8);
      ASSERT_EQ(bc3[i].size(), blocks(c.spec.width, c.spec.height, i) * 16);
      int unsupported = 0;
      // The reference ETC2 decoder counts blocks in modes it cannot handle, and none may appear.
      const Bytes e = testref::decode_etc2_rgba(etc2[i].data(), w, h, &unsupported);
      EXPECT_EQ(unsupported, 0);
      // Over three colour channels the ETC2 result must score the full 99.0 that exact colour
      // gives; with alpha counted it needs 45 dB, and BC1 and BC3 need only 22 dB.
      EXPECT_EQ(testref::psnr(e, want, 3), 99.0);
      EXPECT_GE(testref::psnr(e, want, 4), 45.0);
      EXPECT_GE(testref::psnr(testref::decode_bc1(bc1[i].data(), w, h), want, 3), 22.0);
      EXPECT_GE(testref::psnr(testref::decode_bc3(bc3[i].data(), w, h), want, 4), 22.0);
      // When the source has no alpha, every fourth byte from index 3 in both the ETC2 and BC3
      // output must be 255.
      if (!c.spec.alpha) {  // opaque output
        for (size_t p = 3; p < e.size(); p += 4) ASSERT_EQ(e[p], 255);
        const Bytes b3 = testref::decode_bc3(bc3[i].data(), w, h);
        for (size_t p = 3; p < b3.size(); p += 4) ASSERT_EQ(b3[p], 255);
      }
    }
  }
}

// A 256 x 128 texture with 9 levels holds 2048 + 512 + 128 + 32 + 8 + 2 + 1 + 1 + 1 blocks.
constexpr uint64_t k_blocks_256x128 = 2733;

TEST(Ktx2_containers, ktx1_etc2_and_dds_of_every_level) {
  const auto fixture = make_etc1s_ktx2({.width = 256, .height = 128, .levels = 9, .alpha = true, .seed = 9});
  const Bytes& file = fixture.file;
  Bytes ktx1;
  ASSERT_TRUE(ktx2_to_ktx1_etc2(file.data(), file.size(), ktx1, true));
  // Nine levels from 256 x 128 give 64 header bytes, a 4-byte size per level and 2733 blocks of 16
  // bytes.
  ASSERT_EQ(ktx1.size(), 64 + 9 * 4 + k_blocks_256x128 * 16);
  // KTX 1.1 header words sit at 12 + 4 x field: 28 is the internal format, 36 and 40 are width and
  // height, and 56 is the level count.
  EXPECT_EQ(u32_at(ktx1, 28), 0x9278u);
  EXPECT_EQ(u32_at(ktx1, 36), 256u);
  EXPECT_EQ(u32_at(ktx1, 40), 128u);
  EXPECT_EQ(u32_at(ktx1, 56), 9u);
  const auto etc2 = transcode_ktx2_levels(file.data(), file.size(), k_ktx2_target_etc2);
  // Walks the level list, where each level is its 4-byte size followed by its blocks; those blocks
  // must equal that level's own ETC2 transcode.
  uint64_t at = 64;
  for (const Bytes& level : etc2) {  // each level as its own transcode gives it
    ASSERT_EQ(u32_at(ktx1, at), level.size());
    EXPECT_TRUE(std::equal(level.begin(), level.end(), ktx1.begin() + long(at + 4)));
    at += 4 + level.size();
  }

  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "DXT5" : "DXT1");
    Bytes dds;
    // A DDS file is a 128-byte header (4-byte magic plus 124) followed by blocks. Offsets 12, 16
    // and 28 hold height, width and mip count, and 84 holds the four-character code. Only level 0
    // is compared, right after the header, against BC3 for DXT5 or BC1 for DXT1.
    ASSERT_TRUE(ktx2_to_dds(file.data(), file.size(), dds, alpha));
    ASSERT_EQ(dds.size(), 128 + k_blocks_256x128 * (alpha ? 16 : 8));
    EXPECT_EQ(std::string(dds.begin() + 84, dds.begin() + 88), alpha ? "DXT5" : "DXT1");
    EXPECT_EQ(u32_at(dds, 12), 128u);
    EXPECT_EQ(u32_at(dds, 16), 256u);
    EXPECT_EQ(u32_at(dds, 28), 9u);
    Bytes first;
    ASSERT_TRUE(transcode_ktx2_level(file.data(), file.size(), 0, first, alpha ? k_ktx2_target_bc3 : k_ktx2_target_bc1));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), dds.begin() + 128));
  }
}

TEST(Ktx2_refusals, other_bytes_and_targets) {
  const Bytes good = make_etc1s_ktx2({.width = 16, .height = 8, .levels = 2}).file;
  Bytes ktx1;
  // A one-level 4 x 4 KTX 1.1 file from the writer itself: a real container, but of the wrong
  // version.
  ASSERT_TRUE(write_ktx1_etc2({Bytes(16, 1)}, 4, 4, 1, ktx1));
  const Bytes png_signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  // Empty input, a PNG signature, KTX 1.1 and 200 zero bytes must fail every entry point and leave
  // `out` holding its sentinel 7.
  for (const Bytes& bytes : {Bytes{}, png_signature, ktx1, Bytes(200, 0)}) {
    Bytes out = {7};
    EXPECT_FALSE(read_ktx2_info(bytes.data(), bytes.size(), nullptr, nullptr, nullptr));
    EXPECT_FALSE(ktx2_to_dds(bytes.data(), bytes.size(), out, false));
    EXPECT_FALSE(ktx2_to_ktx1_etc2(bytes.data(), bytes.size(), out, false));
    EXPECT_TRUE(transcode_ktx2_levels(bytes.data(), bytes.size(), k_ktx2_target_rgba32).empty());
    EXPECT_EQ(out, Bytes{7});
  }
  // A null pointer with a nonzero size must be refused.
  EXPECT_FALSE(read_ktx2_info(nullptr, 100, nullptr, nullptr, nullptr));
  // 3 is BC7, which this build does not produce.
  for (const int target : {0, 3, 6, -1}) {
    SCOPED_TRACE(target);
    Bytes out = {7};
    // A bad target fails both the single-level and all-level transcodes without writing to `out`.
    EXPECT_FALSE(transcode_ktx2_level(good.data(), good.size(), 0, out, target));
    EXPECT_TRUE(transcode_ktx2_levels(good.data(), good.size(), target).empty());
    EXPECT_EQ(out, Bytes{7});
  }
  Bytes out;
  EXPECT_FALSE(transcode_ktx2_level(good.data(), good.size(), 2, out, k_ktx2_target_rgba32));  // no third level
}

TEST(Ktx2_refusals, container_fields) {
  const Bytes good = make_etc1s_ktx2({.width = 16, .height = 8, .levels = 3, .alpha = true}).file;
  const auto at = testgen::etc1s_ktx2_layout(good);
  // The first descriptor block follows the descriptor's 4-byte total size, and the first image
  // descriptor follows the 20-byte head of the global data that holds the counts and section
  // lengths.
  const uint64_t block = at.dfd + 4, image0 = at.sgd + 20;
  struct Case {
    const char* why;
    uint64_t offset;
    uint64_t value;
    int width;  // bytes written
  };
  // Offsets below 80 are KTX 2.0 header fields; 80 + 24 x level starts a level's offset, length
  // and uncompressed length. 16 x 8 allows 5 levels, so 6 is too many. A width of 1 << 26 with
  // height 8 at 4 bytes a pixel is 2^31 bytes of RGBA.
  const Case cases[] = {
      {"a Vulkan format", 12, 37, 4},
      {"UASTC data", block + 8, 166, 1},
      {"Zstandard supercompression", 44, 2, 4},
      {"no supercompression", 44, 0, 4},
      {"a cube map", 36, 6, 4},
      {"an array", 32, 1, 4},
      {"a volume", 28, 1, 4},
      {"zero height", 24, 0, 4},
      {"sides of 2 GiB of pixels", 20, 1u << 26, 4},
      {"more levels than the sides allow", 40, 6, 4},
      {"descriptor size differs from its length", at.dfd, 61, 4},
      {"descriptor block longer than the descriptor", block + 4, (2u | 200u << 16), 4},
      {"blocks other than 4 x 4", block + 12, 7, 1},
      {"a second sample that is not alpha", block + 24 + 16 + 3, 1, 1},
      {"key/value pair longer than its section", at.kvd, 1000, 4},
      {"animation frames", at.kvd + 4, 0x6D696E61, 4},  // "KTXorientation" becomes "KTXanim..."
      {"global data one byte short", 72, good.size(), 8},
      {"global data past the end", 64, good.size() - 10, 8},
      {"codebook sections longer than the global data", at.sgd + 4, 1000, 4},
      {"no endpoints", at.sgd, 0, 2},
      {"a P-frame", image0, 2, 4},
      {"colour slice past its level", image0 + 4, 1000, 4},
      {"empty colour slice", image0 + 8, 0, 4},
      {"alpha slice missing", image0 + 16, 0, 4},
      {"level past the end of the file", 80 + 8, good.size(), 8},
      {"empty level", 80 + 24 + 8, 0, 8},
  };
  // Each case patches one field of a valid 16 x 8, 3-level alpha file at its offset and width, and
  // both read_ktx2_info and ktx2_to_dds must reject the result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes b = good;
    if (c.width == 1) b[c.offset] = uint8_t(c.value);
    else if (c.width == 2) testgen::patch<uint16_t>(b, c.offset, uint16_t(c.value));
    else if (c.width == 4) testgen::patch<uint32_t>(b, c.offset, uint32_t(c.value));
    else testgen::patch<uint64_t>(b, c.offset, c.value);
    // The 4-byte patch changes only the start of the key, so this rewrites the whole key,
    // including its terminating zero, for the animation case.
    if (std::string(c.why) == "animation frames") std::memcpy(b.data() + at.kvd + 4, "KTXanimData", 12);
    EXPECT_FALSE(read_ktx2_info(b.data(), b.size(), nullptr, nullptr, nullptr));
    Bytes out;
    EXPECT_FALSE(ktx2_to_dds(b.data(), b.size(), out, true));
  }
  // The descriptor's qualifiers and plane sizes do not matter: older writers leave them out.
  Bytes lax = good;
  lax[block + 24 + 16 + 3] = 15;  // alpha sample without the linear qualifier
  // Zeroes the block's eight plane-size bytes.
  std::memset(lax.data() + block + 16, 0, 8);
  EXPECT_TRUE(read_ktx2_info(lax.data(), lax.size(), nullptr, nullptr, nullptr));
}

// Damage that only the codebooks or a slice show: the header reads, the transcode fails.
TEST(Ktx2_refusals, codebooks_and_slices) {
  const Bytes good = make_etc1s_ktx2({.width = 16, .height = 8, .levels = 3, .alpha = true}).file;
  const auto at = testgen::etc1s_ktx2_layout(good);
  struct Case {
    const char* why;
    uint64_t offset;
    uint8_t xor_mask;
  };
  // Each case flips bits in a byte the header checks do not examine: the high byte of the endpoint
  // or selector count, the first byte of the selector section, or the first byte of the largest
  // level.
  const Case cases[] = {
      {"more endpoints than the section's bits can hold", at.sgd + 1, 0xF0},
      {"more selectors than the section's bits can hold", at.sgd + 3, 0xF0},
      {"selector section's reserved bits set", at.selectors, 0x01},
      {"endpoint prediction from the left on the first block", at.largest_level, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes b = good;
    b[c.offset] ^= c.xor_mask;
    // The header still parses, so only the conversion may fail, and it must leave `out` unchanged.
    EXPECT_TRUE(read_ktx2_info(b.data(), b.size(), nullptr, nullptr, nullptr));
    Bytes out = {7};
    EXPECT_FALSE(ktx2_to_ktx1_etc2(b.data(), b.size(), out, true));
    EXPECT_EQ(out, Bytes{7});
  }
}

// One damaged level fails the whole file: no partial DDS or KTX 1.1, no partial level list.
TEST(Ktx2_refusals, one_bad_level_discards_all) {
  const auto fixture = make_etc1s_ktx2({.width = 16, .height = 8, .levels = 4});
  Bytes b = fixture.file;
  const auto at = testgen::etc1s_ktx2_layout(b);
  b[at.tables + u32_at(b, at.sgd + 12)] ^= 1;  // the smallest level comes first after the global data
  Bytes dds = {7}, ktx1 = {7};
  EXPECT_FALSE(ktx2_to_dds(b.data(), b.size(), dds, false));
  EXPECT_FALSE(ktx2_to_ktx1_etc2(b.data(), b.size(), ktx1, false));
  EXPECT_EQ(dds, Bytes{7});
  EXPECT_EQ(ktx1, Bytes{7});
  // The all-level transcode returns nothing rather than the three undamaged levels.
  EXPECT_TRUE(transcode_ktx2_levels(b.data(), b.size(), k_ktx2_target_bc1).empty());
  Bytes level0;
  // Asked for alone, undamaged level 0 still transcodes and matches its pixels.
  ASSERT_TRUE(transcode_ktx2_level(b.data(), b.size(), 0, level0, k_ktx2_target_rgba32));
  EXPECT_EQ(level0, fixture.rgba[0]);
}

TEST(Ktx2_refusals, every_truncation_and_random_damage_end_cleanly) {
  const Bytes good = make_etc1s_ktx2({.width = 13, .height = 9, .levels = 3, .alpha = true, .seed = 7}).file;
  // Every proper prefix must fail, from the empty file up to one byte short.
  for (size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + long(n));  // a fresh block per length
    Bytes out;
    ASSERT_FALSE(read_ktx2_info(cut.data(), cut.size(), nullptr, nullptr, nullptr)) << n;
    ASSERT_FALSE(ktx2_to_dds(cut.data(), cut.size(), out, true)) << n;
  }
  // Flipped bytes may decode to other pixels or fail; under the sanitizers they must do no more.
  std::mt19937 rng(27);
  // 3000 rounds flip 1, 2 or 3 random bits (1 + round % 3), and the fixed seed 27 replays the same
  // damage on every run. Results are ignored, so only a crash or a sanitizer report fails the
  // test.
  for (int round = 0; round < 3000; ++round) {
    Bytes b = good;
    for (int k = 0; k < 1 + round % 3; ++k) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
    for (const int target : {k_ktx2_target_rgba32, k_ktx2_target_bc3, k_ktx2_target_etc2})
      (void)transcode_ktx2_levels(b.data(), b.size(), target);
  }
}

TEST(Ktx2_huffman, code_lengths) {
  using ktx2::Huffman_table;
  struct Case {
    const char* why;
    std::vector<uint8_t> lengths;
    bool ok;
  };
  // Code lengths pass when they fill the code space exactly: {2,2,2,2} sums to 4 x 1/4 = 1, while
  // {1,2} reaches only 3/4 and {1,1,1} reaches 3/2. One used symbol and an all-zero list also
  // pass, and any length above 16 fails.
  const Case cases[] = {
      {"complete", {2, 2, 2, 2}, true},
      {"complete, unequal", {1, 0, 2, 3, 3}, true},
      {"one symbol", {0, 0, 5}, true},
      {"none used: an empty table", {0, 0}, true},
      {"incomplete", {1, 2}, false},
      {"over-subscribed", {1, 1, 1}, false},
      {"a length above 16", {1, 17}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Huffman_table t;
    EXPECT_EQ(t.build(c.lengths), c.ok);
  }
  // Codes 0, 10, 110, 111 for symbols 1, 0, 3, 4 (lengths 2, 1, 0, 3, 3): sent from their
  // first bit, which the reader takes from each byte's lowest bit first.
  Huffman_table t;
  ASSERT_TRUE(t.build(std::vector<uint8_t>{2, 1, 0, 3, 3}));
  // 0 | 10 | 110 | 111 | 111 | 0... as bits in reading order.
  const uint8_t bits[] = {0b11011010, 0b00000111 | 0b1000};
  ktx2::Bit_reader in(bits);
  for (uint32_t want : {1u, 0u, 3u, 4u, 4u, 1u}) EXPECT_EQ(t.decode(in), want);
  // Six symbols use 13 of the 16 bits, so no read went past the array.
  EXPECT_FALSE(in.overrun());
  Huffman_table empty;
  ASSERT_TRUE(empty.build(std::vector<uint8_t>{0, 0}));
  ktx2::Bit_reader again(bits);
  // A table with no used symbol decodes to k_no_symbol.
  EXPECT_EQ(empty.decode(again), ktx2::k_no_symbol);
}

}  // namespace
