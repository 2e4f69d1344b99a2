/*
 * Tests the KTX 2.0 header reader on generated ETC1S files, and the byte layout of the KTX 1.1
 * ETC2 writer. Header cases each patch one field, some so that an offset plus its length wraps 64
 * bits, and every truncation of a good file must fail too.
 */
#include "resources/ktx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/bytes.h"
#include "support/ktx2_writer.h"

using namespace quarn::i3s;

namespace {

using Bytes = std::vector<uint8_t>;
using quarn::testgen::patch;
using quarn::testgen::put;

uint32_t u32_at(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Keeps only the generated file and drops the expected pixels.
Bytes ktx2(uint32_t w, uint32_t h, uint32_t levels) {
  return quarn::testgen::make_etc1s_ktx2({.width = w, .height = h, .levels = levels}).file;
}

bool info(const Bytes& b, int& w, int& h, int& levels) { return read_ktx2_info(b.data(), b.size(), &w, &h, &levels); }

}  // namespace

TEST(Ktx, reads_the_ktx2_header) {
  int w = 0, h = 0, levels = 0;
  ASSERT_TRUE(info(ktx2(256, 128, 9), w, h, levels));
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 128);
  EXPECT_EQ(levels, 9);
  // Null out-pointers are accepted when only validity is wanted.
  EXPECT_TRUE(read_ktx2_info(ktx2(8, 8, 1).data(), ktx2(8, 8, 1).size(), nullptr, nullptr, nullptr));
}

TEST(Ktx, refuses_what_is_not_a_whole_basis_ktx2) {
  const Bytes good = ktx2(256, 128, 9);
  struct Case {
    const char* why;
    size_t at;
    uint64_t value;
    int width;  // 4 or 8 bytes
  };
  // 256 x 128 allows 9 levels, so 10 is refused; 80 + 24 x 8 is the offset field of level 8, the
  // last level.
  const Case cases[] = {
      {"KTX 1.1 identifier", 5, 0x31, 1},
      {"a Vulkan format: not Basis data", 12, 37, 4},
      {"zero width", 20, 0, 4},
      {"a 3-D texture", 28, 4, 4},
      {"more levels than the sides allow", 40, 10, 4},
      {"unknown supercompression", 44, 7, 4},
      {"format descriptor past the end", 48, 0xFFFFFFF0u, 4},
      {"global data wrapping around", 64, UINT64_MAX - 3, 8},
      {"level beyond the file", 80 + 24 * 8, good.size(), 8},
      {"level length wrapping around", 80 + 8, UINT64_MAX, 8},
  };
  int w, h, levels;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes b = good;
    if (c.width == 1) b[c.at] = uint8_t(c.value);
    else if (c.width == 4) patch<uint32_t>(b, c.at, uint32_t(c.value));
    else patch<uint64_t>(b, c.at, c.value);
    EXPECT_FALSE(info(b, w, h, levels));
  }
  for (size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + long(n));  // a fresh block per length
    EXPECT_FALSE(info(cut, w, h, levels)) << n;
  }
}

TEST(Ktx, ktx1_etc2_layout) {
  const std::vector<Bytes> levels = {Bytes(64, 1), Bytes(16, 2), Bytes(16, 3)};
  Bytes file;
  // Levels of 64, 16 and 16 bytes give a 64-byte header, three size words and 96 data bytes, 172
  // in all. The sizes sit at 64, 132 and 152, each before its level's bytes.
  ASSERT_TRUE(write_ktx1_etc2(levels, 8, 4, 3, file));
  ASSERT_EQ(file.size(), 64u + 3 * 4 + 96);
  const Bytes identifier = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 12), identifier);
  // The 13 header words follow the 12-byte identifier in KTX 1.1 order, with a level count of 3
  // and no key/value bytes.
  const uint32_t header[13] = {0x04030201, 0, 1, 0, 0x9278, 0x1908, 8, 4, 0, 0, 1, 3, 0};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(u32_at(file, 12 + 4 * i), header[i]) << "field " << i;
  EXPECT_EQ(u32_at(file, 64), 64u);
  EXPECT_EQ(file[68], 1);
  EXPECT_EQ(u32_at(file, 132), 16u);
  EXPECT_EQ(u32_at(file, 152), 16u);
  EXPECT_EQ(file.back(), 3);
}
