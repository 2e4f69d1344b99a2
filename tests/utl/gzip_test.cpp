#include "utl/gzip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "utl/file.h"

namespace quarn::utl {
namespace {

namespace fs = std::filesystem;

// Text with long repeats and a pseudo-random stretch, so deflate uses both matches and literals.
std::string sample(size_t size) {
  std::string out;
  uint32_t x = 12345;
  while (out.size() < size) {
    out += "nodes/12/geometries/0 ";
    for (int i = 0; i < 16; ++i) out += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  }
  out.resize(size);
  return out;
}

std::string compressed(std::string_view input) {
  std::string gz;
  EXPECT_TRUE(gzip_compress(nullptr, input, gz));
  return gz;
}

TEST(Gzip, round_trip_with_and_without_buffers) {
  Gzip_context::Buffers buffers;
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{300000}}) {
    SCOPED_TRACE(size);
    const std::string input = sample(size);
    for (Gzip_context::Buffers* b : {static_cast<Gzip_context::Buffers*>(nullptr), &buffers}) {
      std::string gz;
      ASSERT_TRUE(gzip_compress(b, input, gz));
      EXPECT_EQ(gz.substr(0, 3), "\x1f\x8b\x08");
      std::string back;
      ASSERT_TRUE(gzip_decompress(gz, back));
      EXPECT_EQ(back, input);
    }
  }
}

// Capacity 0 sends everything to the heap and records the total; after that the arena holds
// all of zlib's memory, so the capacity stays where it is.
TEST(Gzip, buffers_grow_once_to_the_exact_need) {
  Gzip_context::Buffers buffers;
  EXPECT_EQ(buffers.capacity(), 0u);
  const std::string input = sample(100000);
  std::string first, second;
  ASSERT_TRUE(gzip_compress(&buffers, input, first));
  const size_t warmed = buffers.capacity();
  EXPECT_GT(warmed, 64u * 1024u);
  EXPECT_EQ(warmed % 16, 0u);
  ASSERT_TRUE(gzip_compress(&buffers, input, second));
  EXPECT_EQ(buffers.capacity(), warmed);
  EXPECT_EQ(first, second);
}

TEST(Gzip, decompress_refuses_what_is_not_one_whole_gzip_member) {
  const std::string input = sample(5000);
  const std::string gz = compressed(input);
  // Same deflate data behind a zlib header and trailer: only the gzip wrapper is accepted.
  const std::string raw = gz.substr(10, gz.size() - 18);
  uint32_t a = 1, b = 0;
  for (unsigned char c : input) a = (a + c) % 65521, b = (b + a) % 65521;
  const uint32_t adler = b << 16 | a;
  const std::string zlib_wrapped = "\x78\x9c" + raw + std::string{char(adler >> 24), char(adler >> 16),
                                                                  char(adler >> 8), char(adler)};
  std::string out = "kept";
  EXPECT_FALSE(gzip_decompress(zlib_wrapped, out));
  EXPECT_FALSE(gzip_decompress(raw, out));
  EXPECT_EQ(out, "kept");
  for (size_t length = 0; length < gz.size(); ++length) {
    const std::string prefix = gz.substr(0, length);  // its own buffer, for the sanitizer
    EXPECT_FALSE(gzip_decompress(prefix, out)) << length;
  }
  std::string damaged = gz;
  damaged[damaged.size() - 5] ^= 1;  // the CRC no longer matches
  EXPECT_FALSE(gzip_decompress(damaged, out));
  EXPECT_EQ(out, "kept");
}

TEST(Gzip, only_the_first_member_is_read) {
  std::string back;
  ASSERT_TRUE(gzip_decompress(compressed("first") + compressed("second"), back));
  EXPECT_EQ(back, "first");
}

TEST(Gzip, output_cap) {
  const std::string input(1 << 20, '\0');  // compresses about a thousandfold
  const std::string gz = compressed(input);
  std::string out;
  EXPECT_FALSE(gzip_decompress(gz, out, input.size() - 1));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(gzip_decompress(gz, out, input.size()));
  EXPECT_EQ(out.size(), input.size());
  out.clear();
  EXPECT_TRUE(gzip_decompress(compressed(""), out, 0));
  EXPECT_FALSE(gzip_decompress(compressed("x"), out, 0));
}

// Callers name the failure: no gzip at all, broken data, or more output than the cap (found
// while inflating, never by allocating what the input claims); bytes after the member are
// counted so a caller can warn about them.
TEST(Gzip, gunzip_says_why_and_counts_trailing_bytes) {
  const std::string input = sample(5000);
  const std::string gz = compressed(input);
  std::string damaged = gz;
  damaged[damaged.size() - 5] ^= 1;
  struct Case {
    std::string bytes;
    uint64_t cap;
    Gunzip_status status;
    uint64_t trailing;
    const char* why;
  };
  const Case cases[] = {
      {gz, 5000, Gunzip_status::ok, 0, "whole"},
      {gz + "JUNK", 5000, Gunzip_status::ok, 4, "bytes after the member"},
      {gz + compressed("x"), 5000, Gunzip_status::ok, compressed("x").size(), "a second member"},
      {"{\"not\": \"gzip\"}", 5000, Gunzip_status::not_gzip, 0, "plain text"},
      {"", 5000, Gunzip_status::not_gzip, 0, "nothing"},
      {damaged, 5000, Gunzip_status::damaged, 0, "CRC"},
      {gz.substr(0, gz.size() / 2), 5000, Gunzip_status::damaged, 0, "cut short"},
      {gz, 4999, Gunzip_status::too_large, 0, "one byte over the cap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string out = "kept";
    const Gunzip_result r = gunzip(c.bytes, c.cap, out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.trailing, c.trailing);
    EXPECT_EQ(out, c.status == Gunzip_status::ok ? "kept" + input : "kept");
  }
}

TEST(Gzip, decompress_to_buffer) {
  const std::string input = sample(10000);
  const std::string gz = compressed(input);
  std::string buffer(input.size() + 10, '?');
  size_t capacity = buffer.size();
  ASSERT_TRUE(gzip_decompress_to_buffer(gz, buffer.data(), capacity));
  EXPECT_EQ(capacity, input.size());
  EXPECT_EQ(buffer.substr(0, capacity), input);
  capacity = input.size();
  EXPECT_TRUE(gzip_decompress_to_buffer(gz, buffer.data(), capacity));  // exactly full
  EXPECT_EQ(capacity, input.size());
  capacity = input.size() - 1;
  EXPECT_FALSE(gzip_decompress_to_buffer(gz, buffer.data(), capacity));
  EXPECT_EQ(capacity, input.size() - 1);
  capacity = 0;
  EXPECT_TRUE(gzip_decompress_to_buffer(compressed(""), nullptr, capacity));
  EXPECT_EQ(capacity, 0u);
  capacity = buffer.size();
  EXPECT_FALSE(gzip_decompress_to_buffer(gz.substr(0, gz.size() - 1), buffer.data(), capacity));
}

// Our streams must satisfy the reference tool, and its streams must satisfy us.
TEST(Gzip, interoperates_with_the_gzip_tool) {
  if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gzip tool";
  const fs::path folder = make_temp_folder("quarn_gzip_test");
  ASSERT_FALSE(folder.empty());
  const std::string input = sample(200000);
  const std::string ours = compressed(input);
  ASSERT_TRUE(write_file(folder / "ours.gz", ours.data(), ours.size()));
  ASSERT_TRUE(write_file(folder / "plain", input.data(), input.size()));
  const std::string q = "'" + folder.native() + "'";
  EXPECT_EQ(std::system(("gzip -t " + q + "/ours.gz").c_str()), 0);
  ASSERT_EQ(std::system(("gzip -c " + q + "/plain > " + q + "/theirs.gz").c_str()), 0);
  std::string back;
  ASSERT_TRUE(gzip_decompress(read_file(folder / "theirs.gz"), back));
  EXPECT_EQ(back, input);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quarn::utl
