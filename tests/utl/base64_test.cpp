#include "utl/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::utl {
namespace {

struct Base64_case { std::string bytes; std::string text; };

TEST(Base64, rfc4648_vectors_both_ways) {
  const Base64_case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                               {"foobar", "Zm9vYmFy"}};
  for (const Base64_case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(base64_encode(c.bytes.data(), c.bytes.size()), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
}

TEST(Base64, every_byte_value_round_trips_and_uses_plus_and_slash) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  const std::string text = base64_encode(bytes.data(), bytes.size());
  EXPECT_EQ(base64_decode(text), bytes);
  EXPECT_EQ(base64_encode("\xfb\xff", 2), "+/8=");
}

TEST(Base64, decoding_stops_at_the_first_non_digit) {
  const Base64_case cases[] = {
      {"fo", "Zm8"},            // three digits without padding give two bytes
      {"", "Z"},                // one digit gives nothing
      {"f", "Zg== Zm9v"},       // digits after "=" are ignored
      {"foo", "Zm9v Zm9v"},     // a blank ends the data
      {"foo", "Zm9v\nYmFy"},    // so does a line break
      {"", "-_"},               // the URL-safe digits are not ours
  };
  for (const Base64_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
}

}  // namespace
}  // namespace quarn::utl
