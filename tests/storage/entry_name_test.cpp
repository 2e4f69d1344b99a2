/*
 * Checks how make_entry_name turns a path, a type bit and an encoding bit into an entry name, and
 * how type_from_suffix reads a type back from a name.
 */
#include "storage/entry_name.h"

#include <gtest/gtest.h>

namespace quarn::utl {
namespace {

TEST(Entry_name, suffixes_and_normalisation) {
  struct Case {
    const char* path;
    uint32_t type, encoding;
    const char* name;
  };
  // Type 4 with encoding 2 adds ".bin" then ".gz". Backslashes become '/' and one leading '/' is
  // dropped, so "//x" keeps one. Types 1 and 0 add nothing.
  const Case cases[] = {
      {"nodes/12/geometries/0", 4, 2, "nodes/12/geometries/0.bin.gz"},
      {"a", 1, 1, "a"},
      {"a", 0, 0, "a"},
      {"t", 64, 2, "t.bin.dds.gz"},
      {"t", 512 | 4, 16, "t.ktx2.pccint"},
      {"t", 1024, 32, "t"},
      {"/nodes\\1/features/0", 1, 1, "nodes/1/features/0"},
      {"//x", 2, 1, "/x.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(make_entry_name(c.path, c.type, c.encoding), c.name);
  }
}

TEST(Entry_name, type_from_suffix) {
  // Names whose suffix is unknown, not last, or without a stem answer 1; a dot in a folder name
  // does not count.
  const std::pair<const char*, uint32_t> cases[] = {
      {"a/b.json.gz", 2}, {"a/b.png", 16},  {"a/b.bin.dds", 32}, {"a/b.bin.ktx", 4},
      {"a/b.xyz", 1},     {".json", 1},     {"a.b/c", 1},        {"a/b.jpg.gz.x", 1},
      {"t.ktx2", 512},    {"t.basis", 256}, {"x.j", 1},          {"a\\b.dds", 32},
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(type_from_suffix(name), type);
  }
}

}  // namespace
}  // namespace quarn::utl
