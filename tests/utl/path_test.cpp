/*
 * Tests normalize_path, which edits a path in place, and join_path, which returns a new one. The
 * cases resolve "." and "..", turn backslashes into slashes, and drop leading, doubled and
 * trailing separators. A ".." that climbs past the start simply disappears. Joining keeps a
 * leading double separator such as "//srv", but a single leading slash is dropped.
 */
#include "utl/path.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::utl {
namespace {

using namespace std::string_literals;

TEST(Path, normalize) {
  struct Case { std::string in, out; };
  // Each ".." that has nothing left to remove is dropped: "a/b/../../.." becomes "". A drive such
  // as "C:" stays as the first segment, and names made only of dots other than "." and ".." are
  // kept.
  const Case cases[] = {
      {"a/./b/../c", "a/c"}, {"/a//b/", "a/b"},   {"..\\a", "a"},        {"a/b/../../..", ""},
      {"C:\\x\\..\\y", "C:/y"}, {"a/.../b", "a/.../b"}, {".x/y.", ".x/y."}, {"", ""},
      {"a/b\0/../c"s, "a/b"},  // only the text before a zero byte counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string path = c.in;
    normalize_path(path);
    EXPECT_EQ(path, c.out);
  }
}

TEST(Path, join) {
  struct Case { const char* first; const char* second; const char* out; };
  // A bare "//" with no server name gives no prefix, and excess ".." in the second part stops at
  // the start: "a/b" joined with "../../../c" gives "c".
  const Case cases[] = {
      {"nodes/12", "geometries/0", "nodes/12/geometries/0"},
      {"//srv/share/layer", "x", "//srv/share/layer/x"},
      {"\\\\srv\\share\\layer", "x", "//srv/share/layer/x"},
      {"/data", "x", "data/x"},
      {"//", "x", "x"},
      {"a/", "/b/", "a/b"},
      {"", "b", "b"},
      {"a/b", "../../../c", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " + " + c.second);
    EXPECT_EQ(join_path(c.first, c.second), c.out);
  }
}

}  // namespace
}  // namespace quarn::utl
