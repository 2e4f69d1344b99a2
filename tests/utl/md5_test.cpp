/*
 * Tests the MD5 functions against known digests. md5_digest hashes a buffer in one call.
 * md5_update feeds an Md5_context piece by piece, and md5_final writes the digest and leaves the
 * context ready for the next message. hex renders the 16 digest bytes as lowercase text for
 * comparison.
 */
#include "utl/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::utl {
namespace {

std::string hex(const Md5_digest& d) {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two characters, high nibble first: 0x9f gives "9f".
  for (uint8_t b : d) out += {k_digits[b >> 4], k_digits[b & 15]};
  return out;
}

struct Md5_case { const char* input; const char* digest; };
constexpr Md5_case k_rfc1321_suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, rfc1321_suite_one_shot) {
  for (const Md5_case& c : k_rfc1321_suite) {
    SCOPED_TRACE(c.input);
    Md5_digest d;
    md5_digest(c.input, std::char_traits<char>::length(c.input), d);
    EXPECT_EQ(hex(d), c.digest);
  }
}

// Every split point exercises the partial-block path, and the context is reused after each
// final to show that final resets it.
TEST(Md5, pieces_and_reuse_give_the_one_shot_digest) {
  Md5_context ctx;
  for (const Md5_case& c : k_rfc1321_suite) {
    const std::string text = c.input;
    // split 0 makes the first update empty and split == size makes the second empty, so
    // zero-length updates are covered too.
    for (size_t split = 0; split <= text.size(); ++split) {
      SCOPED_TRACE(text + " split " + std::to_string(split));
      md5_update(ctx, text.data(), split);
      md5_update(ctx, text.data() + split, text.size() - split);
      Md5_digest d;
      md5_final(ctx, d);
      EXPECT_EQ(hex(d), c.digest);
    }
  }
}

// Lengths around the 56-byte padding boundary need the extra block; unaligned input too.
TEST(Md5, padding_boundaries_and_unaligned_input) {
  // With MD5 padding, 55 bytes leave room in one 64-byte block for the 0x80 marker and the 8-byte
  // length, while 56 and 57 need a second block. 64 fills a block exactly, and 1000 spans many
  // blocks with a partial tail.
  struct Case { size_t length; const char* digest; };
  const Case cases[] = {{55, "ef1772b6dff9a122358552954ad0df65"},
                        {56, "3b0c8ac703f828b04c6c197006d17218"},
                        {57, "652b906d60af96844ebd21b674f35e93"},
                        {64, "014842d480b571495a4a0363793f7367"},
                        {1000, "cabe45dcc9ae5b66ba86600cca6b8ba8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Starting one byte into a longer buffer gives md5_digest a data pointer that is off by one
    // from the allocation's start.
    std::string buf(c.length + 1, 'a');
    Md5_digest d;
    md5_digest(buf.data() + 1, c.length, d);
    EXPECT_EQ(hex(d), c.digest);
  }
}

}  // namespace
}  // namespace quarn::utl
