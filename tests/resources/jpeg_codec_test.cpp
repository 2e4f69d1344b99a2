/*
 * Tests the JPEG wrappers. encode_jpeg_rgb writes a colour image, and decode_jpeg_rgba writes RGBA
 * into memory obtained from a caller's allocator callback. An optional alpha plane is read from a
 * zlib stream appended after the JPEG, found through a trailing int32 offset. The tests cover the
 * shapes of that block, refusals that still report width and height, every truncation of a file,
 * and 4-channel input losing its fourth channel.
 */
#include "resources/jpeg_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

using namespace quarn;
using namespace quarn::i3s;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the encoder's output view into owned bytes, so each call's result stands on its own.
Bytes encode(const Bytes& pixels, int w, int h, int channels = 3) {
  utl::Buffer_view<const char> out;
  EXPECT_EQ(encode_jpeg_rgb(w, h, pixels.data(), out, channels), k_jpeg_ok);
  return Bytes(out.data, out.data + out.size);
}

// A JPEG followed by a zlib stream of `alpha` and the int32 offset where the stream starts.
Bytes with_alpha(Bytes jpeg, const Bytes& alpha) {
  // compressBound gives the worst-case size, and compress then shrinks n to the real stream
  // length, which is all that gets appended before the 4-byte offset.
  uLongf n = compressBound(uLong(alpha.size()));
  Bytes z(n);
  compress(z.data(), &n, alpha.data(), uLong(alpha.size()));
  // The offset is where the zlib stream begins, which is the length of the JPEG on its own.
  const int32_t offset = int32_t(jpeg.size());
  jpeg.insert(jpeg.end(), z.begin(), z.begin() + long(n));
  jpeg.resize(jpeg.size() + 4);
  std::memcpy(jpeg.data() + jpeg.size() - 4, &offset, 4);
  return jpeg;
}

struct Decoded {
  int result = -1;
  int width = -1, height = -1;
  bool has_alpha = false;
  Bytes rgba;
};

// With allocate false the callback returns nullptr, which the decoder reports as k_jpeg_no_memory;
// limit is passed as the last argument, and with 4096 it refuses a 5000-pixel-wide image.
Decoded decode(const Bytes& file, int limit = INT_MAX, bool allocate = true) {
  Decoded d;
  // Sizes rgba to w * h * 4 and hands out its storage, so rgba stays empty when the decoder
  // refuses before asking for memory.
  Jpeg_pixel_allocator alloc = [&](int w, int h) -> uint8_t* {
    if (!allocate) return nullptr;
    d.rgba.resize(size_t(w) * h * 4);
    return d.rgba.data();
  };
  d.result = decode_jpeg_rgba(file.data(), file.size(), d.width, d.height, alloc, Jpeg_output::rgba, &d.has_alpha,
                              limit);
  return d;
}

Bytes alphas(const Bytes& rgba) {
  Bytes a;
  // Alpha is every fourth byte, starting at index 3.
  for (size_t i = 3; i < rgba.size(); i += 4) a.push_back(rgba[i]);
  return a;
}

// A grey JPEG through libjpeg directly: our encoder only writes colour.
Bytes grey_jpeg() {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  // One eight-pixel ramp row, written for all eight scanlines.
  unsigned char row[8] = {0, 30, 60, 90, 120, 150, 180, 210};
  while (c.next_scanline < 8) {
    JSAMPROW r = row;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes file(out, out + size);
  // The buffer from jpeg_mem_dest is allocated by libjpeg with malloc, so it is released with
  // std::free once it has been copied.
  std::free(out);
  return file;
}

// Close chroma: the encoder subsamples colour, so a 2 x 2 image keeps only its luminance.
const Bytes k_rgb_2x2 = {200, 40, 40, 180, 50, 40, 200, 40, 60, 220, 45, 45};

}  // namespace

TEST(Jpeg_codec, appended_alpha_block) {
  const Bytes jpeg = encode(k_rgb_2x2, 2, 2);
  Bytes inside = jpeg;  // trailing offset pointing into the JPEG data itself
  // The bytes 8, 0, 0, 0 read as offset 8 on a little-endian host, which points inside the JPEG,
  // so no alpha is taken and every alpha stays 255.
  for (int i = 0; i < 4; ++i) inside.push_back(i == 0 ? 8 : 0);
  struct Case {
    const char* why;
    Bytes file;
    bool has_alpha;
    Bytes alpha;
  };
  // With a block, alphas it does not cover come back 0, while with no block every alpha is 255.
  const Case cases[] = {
      {"whole block", with_alpha(jpeg, {0, 64, 128, 255}), true, {0, 64, 128, 255}},
      {"short block leaves 0", with_alpha(jpeg, {9, 10}), true, {9, 10, 0, 0}},
      {"offset inside the JPEG", inside, false, {255, 255, 255, 255}},
      {"no block", jpeg, false, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Decoded d = decode(c.file);
    ASSERT_EQ(d.result, k_jpeg_ok);
    EXPECT_EQ(d.width, 2);
    EXPECT_EQ(d.height, 2);
    EXPECT_EQ(d.has_alpha, c.has_alpha);
    EXPECT_EQ(alphas(d.rgba), c.alpha);
    for (size_t i = 0; i < 4; ++i)
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(d.rgba[4 * i + ch], k_rgb_2x2[3 * i + ch], 24) << i;
  }
}

TEST(Jpeg_codec, refusals_report_the_size) {
  const Decoded grey = decode(grey_jpeg());
  EXPECT_EQ(grey.result, k_jpeg_bad_components);
  Bytes wide_px(5000 * 8 * 3, 90);
  const Bytes wide = encode(wide_px, 5000, 8);
  const Decoded limited = decode(wide, 4096);
  EXPECT_EQ(limited.result, k_jpeg_too_large);
  EXPECT_EQ(limited.width, 5000);
  EXPECT_EQ(limited.height, 8);
  EXPECT_TRUE(limited.rgba.empty()) << "nothing allocated";
  const Decoded probe = decode(wide, INT_MAX, false);
  EXPECT_EQ(probe.result, k_jpeg_no_memory);
  EXPECT_EQ(probe.width, 5000);
  // A header claiming 65500 x 65500 pixels is refused whatever the limit, before decoding.
  Bytes huge = encode(k_rgb_2x2, 2, 2);
  for (size_t i = 0; i + 8 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      // After the FF C0 marker come a 2-byte length and a 1-byte precision, then height and width
      // as 2-byte big-endian values; both are set to 0xFFDC, which is 65500.
      huge[i + 5] = huge[i + 7] = 0xFF;
      huge[i + 6] = huge[i + 8] = 0xDC;
      break;
    }
  const Decoded bomb = decode(huge);
  EXPECT_EQ(bomb.result, k_jpeg_too_large);
  EXPECT_EQ(bomb.width, 65500);
  // Four bytes that are not a JPEG give the generic error.
  EXPECT_EQ(decode(Bytes{1, 2, 3, 4}).result, k_jpeg_error);
}

TEST(Jpeg_codec, every_truncation_ends_cleanly) {
  const Bytes jpeg = with_alpha(encode(k_rgb_2x2, 2, 2), {1, 2, 3, 4});
  // Every strict prefix must end in ok or in the generic error, never in any other code; prefixes
  // that only cut the appended alpha may still decode.
  for (size_t n = 1; n < jpeg.size(); ++n) {
    SCOPED_TRACE(n);
    const Decoded d = decode(Bytes(jpeg.begin(), jpeg.begin() + long(n)));
    EXPECT_TRUE(d.result == k_jpeg_ok || d.result == k_jpeg_error) << d.result;
  }
}

TEST(Jpeg_codec, four_channels_drop_the_fourth) {
  Bytes rgba;
  for (size_t i = 0; i < k_rgb_2x2.size(); i += 3) {
    rgba.insert(rgba.end(), k_rgb_2x2.begin() + long(i), k_rgb_2x2.begin() + long(i) + 3);
    rgba.push_back(uint8_t(i));
  }
  // A varying fourth byte must make no difference: the 4-channel file equals the 3-channel one
  // byte for byte.
  EXPECT_EQ(encode(rgba, 2, 2, 4), encode(k_rgb_2x2, 2, 2, 3));
  utl::Buffer_view<const char> out;
  EXPECT_EQ(encode_jpeg_rgb(2, 2, rgba.data(), out, 2), k_jpeg_bad_components);
}
