/*
 * Tests is_safe_relative_path. Per the cases, it accepts a non-empty relative path of non-empty
 * segments separated by slash or backslash, and rejects a leading separator, a drive prefix, "."
 * or ".." segments, and control bytes such as NUL, newline and DEL. Dots inside a segment are
 * ordinary characters.
 */
#include "utl/safe_path.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::utl {
namespace {

using namespace std::string_literals;

struct Name_case {
  std::string name;
  bool safe;
  // why labels the case in the trace output, since several names differ only by one byte.
  const char* why;
};

TEST(Safe_path, names_that_stay_under_their_root) {
  // Only whole "." or ".." segments count as relative steps: "a..b" and ".hidden" are accepted. A
  // trailing separator counts as an empty last segment.
  const Name_case cases[] = {
      {"nodes/3/geometries/0.bin.gz", true, "ordinary entry"},
      {"3dSceneLayer.json.gz", true, "single segment"},
      {"a..b/.hidden/x.", true, "dots inside a segment are plain names"},
      {"a\\b", true, "backslash separated"},
      {"", false, "empty"},
      {"/abs", false, "absolute"},
      {"\\abs", false, "absolute with a backslash"},
      {"C:x", false, "drive prefix"},
      {"c:/x", false, "drive root"},
      {"../x", false, "parent first"},
      {"a/../../b", false, "parent in the middle"},
      {"a\\..\\b", false, "parent between backslashes"},
      {"a/..", false, "parent last"},
      {"./a", false, "current folder"},
      {"a//b", false, "empty segment"},
      {"a/", false, "trailing separator"},
      {"a\0b"s, false, "NUL"},
      {"a\nb", false, "control character"},
      {"a\x7f", false, "DEL"},
  };
  for (const Name_case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(is_safe_relative_path(c.name), c.safe);
  }
}

}  // namespace
}  // namespace quarn::utl
