/*
 * A version packs the major number in the high byte and the minor number in the low byte, so "1.7"
 * parses to 256 + 7 = 263, and formatting reverses this.
 */
#include "model/i3s_version.h"

#include <gtest/gtest.h>

namespace quarn::i3s {
namespace {

TEST(I3s_version, parse) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t version;
  };
  // An empty text is 0, and a missing part counts as 0 (".5" is 5). Leading zeros are allowed. A
  // part over 255, a third part, a sign or a space fails. 4294967297 is 2^32 + 1, so the test also
  // checks that a part is not truncated to 32 bits before the 255 check.
  const Case cases[] = {
      {"", true, 0},          {"1.7", true, 263},      {"1", true, 256},      {"1.", true, 256},
      {".5", true, 5},        {"2.0", true, 512},      {"255.255", true, 65535}, {"01.07", true, 263},
      {"1.7.0", false, 0},    {"1.a", false, 0},       {"256.0", false, 0},   {"1.256", false, 0},
      {"4294967297.7", false, 0}, {"1.4294967303", false, 0}, {" 1.7", false, 0}, {"-1.7", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t out = 12345;
    EXPECT_EQ(parse_i3s_version(c.text, out), c.ok);
    EXPECT_EQ(out, c.ok ? c.version : 12345u);  // untouched on failure
  }
}

TEST(I3s_version, format) {
  // The minor part is always printed, so 0 formats as "0.0".
  EXPECT_EQ(format_i3s_version(263), "1.7");
  EXPECT_EQ(format_i3s_version(512), "2.0");
  EXPECT_EQ(format_i3s_version(0), "0.0");
  EXPECT_EQ(format_i3s_version(65535), "255.255");
}

}  // namespace
}  // namespace quarn::i3s
