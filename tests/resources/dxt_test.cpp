#include "resources/dxt.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "resources/dds.h"
#include "resources/png_codec.h"

using namespace quarn;
using namespace quarn::i3s;

namespace {

using Block = std::vector<uint8_t>;

// A 4 x 4 RGBA block from a per-pixel function.
template <class F>
Block make_block(F f) {
  Block b(64);
  for (int p = 0; p < 16; ++p) {
    const std::array<uint8_t, 4> px = f(p % 4, p / 4);
    std::memcpy(b.data() + 4 * p, px.data(), 4);
  }
  return b;
}

Block encode1(const Block& pixels) {
  Block out(8);
  encode_dxt1_blocks_scalar(pixels.data(), out.data(), 4, 4);
  return out;
}

Block encode5(const Block& pixels) {
  Block out(16);
  encode_dxt5_blocks_scalar(pixels.data(), out.data(), 4, 4);
  return out;
}

uint32_t u32_at(const uint8_t* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}

// Top two rows white and opaque, bottom two rows black and transparent.
const Block k_split = make_block([](int, int y) -> std::array<uint8_t, 4> {
  return y < 2 ? std::array<uint8_t, 4>{255, 255, 255, 255} : std::array<uint8_t, 4>{0, 0, 0, 0};
});

}  // namespace

TEST(Dxt, golden_blocks) {
  // Inset endpoints 240 and 15 as RGB565 (0xF79E, 0x0861); white takes entry 0, black entry 1.
  EXPECT_EQ(encode1(k_split), (Block{0x9E, 0xF7, 0x61, 0x08, 0x00, 0x00, 0x55, 0x55}));
  // Alpha endpoints 240 then 15; index 0 for alpha 255, index 1 for alpha 0 in the lower half.
  EXPECT_EQ(encode5(k_split),
            (Block{0xF0, 0x0F, 0x00, 0x00, 0x00, 0x49, 0x92, 0x24, 0x9E, 0xF7, 0x61, 0x08, 0x00, 0x00, 0x55, 0x55}));
  const Block uniform = make_block([](int, int) { return std::array<uint8_t, 4>{200, 100, 50, 77}; });
  const uint16_t c565 = (200 >> 3) << 11 | (100 >> 2) << 5 | (50 >> 3);
  EXPECT_EQ(encode1(uniform), (Block{uint8_t(c565), uint8_t(c565 >> 8), uint8_t(c565), uint8_t(c565 >> 8), 0, 0, 0, 0}));
  // A single alpha value: both endpoints equal it and every index is 1.
  const Block uniform5 = encode5(uniform);
  EXPECT_EQ(Block(uniform5.begin(), uniform5.begin() + 8),
            (Block{77, 77, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24}));
  const Block red_ramp = make_block([](int x, int y) {
    return std::array<uint8_t, 4>{static_cast<uint8_t>(17 * (4 * y + x)), 0, 0, 255};
  });
  const Block ramp = encode1(red_ramp);
  EXPECT_EQ((ramp[1] >> 3), 240 >> 3) << "upper red 240";
  EXPECT_EQ((ramp[3] >> 3), 15 >> 3) << "lower red 15";
}

// The vectorised encoders must give the scalar bytes on any input: random blocks, blocks of few
// distinct values (ties in every comparison) and the extremes.
TEST(Dxt, vectorised_blocks_equal_scalar_blocks) {
  std::mt19937 rng(99);
  const int w = 64, h = 64;
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    const int levels = round % 4 == 0 ? 256 : round % 4 == 1 ? 2 : round % 4 == 2 ? 5 : 3;
    for (uint8_t& b : px) b = uint8_t(levels == 256 ? rng() : (rng() % levels) * (255 / (levels - 1)));
    for (bool alpha : {false, true}) {
      const size_t bytes = size_t(w / 4) * (h / 4) * (alpha ? 16 : 8);
      std::vector<uint8_t> scalar(bytes), vector(bytes);
      (alpha ? encode_dxt5_blocks_scalar : encode_dxt1_blocks_scalar)(px.data(), scalar.data(), w, h);
      (alpha ? encode_dxt5_blocks_sse2 : encode_dxt1_blocks_sse2)(px.data(), vector.data(), w, h);
      ASSERT_EQ(scalar, vector) << "round " << round << (alpha ? " DXT5" : " DXT1");
    }
  }
  const Block golden5 = encode5(k_split);
  Block vector5(16);
  encode_dxt5_blocks_sse2(k_split.data(), vector5.data(), 4, 4);
  EXPECT_EQ(vector5, golden5);
}

TEST(Dxt, dds_layout_of_small_images) {
  struct Case {
    int w, h;
    bool alpha;
    int levels;
    uint64_t size;
  };
  for (const Case& c : {Case{4, 4, false, 3, 128 + 8 + 8 + 8}, Case{16, 4, true, 5, 128 + 16 * (4 + 2 + 1 + 1 + 1)}}) {
    SCOPED_TRACE(c.w);
    std::vector<uint8_t> px(size_t(c.w) * c.h * 4, 128);
    Dxt_image img = make_dxt_source_image(c.w, c.h, px.data(), px.size());
    utl::Buffer_view<const char> dds;
    ASSERT_TRUE(encode_dxt_with_mips(img, c.alpha, dds));
    release_dxt_source_image(img);
    ASSERT_EQ(uint64_t(dds.size), c.size);
    const auto* p = reinterpret_cast<const uint8_t*>(dds.data);
    EXPECT_EQ(std::string(dds.data, 4), "DDS ");
    EXPECT_EQ(u32_at(p, 8), 0xA1007u);
    EXPECT_EQ(u32_at(p, 12), uint32_t(c.h));
    EXPECT_EQ(u32_at(p, 16), uint32_t(c.w));
    EXPECT_EQ(u32_at(p, 20), dxt_level_size(c.w, c.h, 0, c.alpha));
    EXPECT_EQ(u32_at(p, 28), uint32_t(c.levels));
    EXPECT_EQ(std::string(dds.data + 84, 4), c.alpha ? "DXT5" : "DXT1");
    EXPECT_EQ(u32_at(p, 108), 0x401008u);
  }
  EXPECT_EQ(dxt_level_size(4, 4, 0, false), 8u);
  // The transcoding path hands over finished levels: the header names the given level count.
  const std::vector<uint8_t> file = write_dds({std::vector<uint8_t>(16, 1), std::vector<uint8_t>(8, 2)}, 8, 4, 9, false);
  ASSERT_EQ(file.size(), 128u + 24);
  EXPECT_EQ(u32_at(file.data(), 20), 16u);
  EXPECT_EQ(u32_at(file.data(), 28), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()) + 84, 4), "DXT1");
  EXPECT_EQ(file[128], 1);
  EXPECT_EQ(file.back(), 2);
}

TEST(Dxt, refuses_bad_sides_and_short_pixels) {
  std::vector<uint8_t> px(8 * 6 * 4, 0);
  Dxt_image img = make_dxt_source_image(8, 6, px.data(), px.size());
  utl::Buffer_view<const char> dds;
  EXPECT_FALSE(encode_dxt_with_mips(img, false, dds));
  EXPECT_EQ(dds.size, 0);
  release_dxt_source_image(img);
  EXPECT_EQ(make_dxt_source_image(8, 8, px.data(), 8 * 8 * 4 - 1).pixels, nullptr);
  EXPECT_EQ(make_dxt_source_image(0, 8, px.data(), px.size()).pixels, nullptr);
  Dxt_image two = make_dxt_source_image(2, 2, px.data(), 16);
  EXPECT_FALSE(encode_dxt_with_mips(two, false, dds)) << "a side below 4";
  release_dxt_source_image(two);
}

TEST(Dxt, padded_level_repeats_last_pixel_and_row) {
  // 4 x 4 source whose 2 x 2 averages are 10, 20 / 30, 40 in red.
  std::vector<uint8_t> px(64, 255);
  const int red[2][2] = {{10, 20}, {30, 40}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) px[4 * (4 * y + x)] = static_cast<uint8_t>(red[y / 2][x / 2]);
  Dxt_image src = make_dxt_source_image(4, 4, px.data(), px.size());
  Dxt_image dst;
  ASSERT_TRUE(downsample_mip_level(src, dst));
  EXPECT_TRUE(dst.padded);
  EXPECT_EQ(dst.width, 2);
  const int expected[4][4] = {{10, 20, 20, 20}, {30, 40, 40, 40}, {30, 40, 40, 40}, {30, 40, 40, 40}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.pixels[4 * (4 * y + x)], expected[y][x]) << x << "," << y;
  release_dxt_source_image(src);
  release_dxt_source_image(dst);
}

namespace {

std::filesystem::path temp_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("quarn_dxt_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

std::string tool(const char* name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
    const std::string path = std::string(dir) + name;
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// Smooth colours and, for alpha, a smooth ramp: what textures look like to a block coder.
std::vector<uint8_t> gradient(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[4 * (size_t(y) * w + x)];
      p[0] = uint8_t(255 * x / (w - 1));
      p[1] = uint8_t(255 * y / (h - 1));
      p[2] = uint8_t(128 + 100 * std::sin(x * 0.2) * std::cos(y * 0.15));
      p[3] = uint8_t(255 - 200 * (x + y) / (w + h - 2));
    }
  return px;
}

double psnr(const std::vector<uint8_t>& a, const uint8_t* b, size_t n, int channels) {
  double se = 0;
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) {
      const double d = double(a[4 * i + c]) - b[4 * i + c];
      se += d * d;
    }
  return 10 * std::log10(255.0 * 255.0 / (se / double(n * channels)));
}

}  // namespace

// Our DDS files must be readable by another decoder: ImageMagick reads size, format and levels
// and decodes the top level close to the source.
TEST(Dxt, imagemagick_reads_our_dds_files) {
  const std::string identify = tool("identify"), convert = tool("convert");
  if (identify.empty() || convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  const auto dir = temp_dir();
  const int w = 64, h = 32;
  const std::vector<uint8_t> px = gradient(w, h);
  std::vector<uint8_t> source_png;
  ASSERT_TRUE(encode_png_rgba(px.data(), w, h, true, source_png));
  const auto source = dir / "source.png";
  std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(source_png.data()), source_png.size());
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "DXT5" : "DXT1");
    Dxt_image img = make_dxt_source_image(w, h, px.data(), px.size());
    utl::Buffer_view<const char> dds;
    ASSERT_TRUE(encode_dxt_with_mips(img, alpha, dds));
    release_dxt_source_image(img);
    const auto file = dir / (alpha ? "a.dds" : "o.dds");
    std::ofstream(file, std::ios::binary).write(dds.data, dds.size);
    const std::string info = run(identify + " -format '%m %w %h %C|' '" + file.string() + "' 2>&1");
    EXPECT_NE(info.find(std::string("DDS 64 32 ") + (alpha ? "DXT5" : "DXT1")), std::string::npos) << info;
    // ImageMagick reads no mip levels, but it writes them: its own DDS of the same image must
    // have our size, level count and header fields.
    const auto reference = dir / "reference.dds";
    run(convert + " '" + source.string() + "' -define dds:compression=" + (alpha ? "dxt5 '" : "dxt1 '") +
        reference.string() + "' 2>&1");
    std::ifstream ref_in(reference, std::ios::binary);
    const std::string ref((std::istreambuf_iterator<char>(ref_in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(ref.size(), size_t(dds.size));
    EXPECT_EQ(ref.substr(0, 32), std::string(dds.data, 32)) << "flags, sides, linear size, level count 7";
    EXPECT_EQ(ref.substr(76, 52), std::string(dds.data + 76, 52)) << "pixel format and caps";
    const auto png = dir / (alpha ? "a.png" : "o.png");
    run(convert + " '" + file.string() + "[0]' 'PNG32:" + png.string() + "' 2>&1");
    std::ifstream in(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    utl::Buffer_view<const char> decoded;
    int dw = 0, dh = 0;
    bool has_alpha = false;
    ASSERT_TRUE(decode_png_buffer(bytes.data(), int64_t(bytes.size()), decoded, dw, dh, has_alpha));
    ASSERT_EQ(dw, w);
    ASSERT_EQ(dh, h);
    const double db = psnr(px, reinterpret_cast<const uint8_t*>(decoded.data), size_t(w) * h, alpha ? 4 : 3);
    EXPECT_GT(db, 30.0);
  }
  std::filesystem::remove_all(dir);
}
