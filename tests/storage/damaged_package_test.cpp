#include <gtest/gtest.h>

#include <random>

#include "package_fixture.h"
#include "package_reading.h"
#include "utl/file.h"

namespace quarn::utl {
namespace {

using namespace quarn::test;

// Every read of a damaged package ends in a clean failure or a correct entry; the sanitizer
// build turns any overrun, wild offset or huge allocation into a failure here.
std::string small_package(const Scratch_folder& dir) {
  const fs::path p = dir / "small.slpk";
  EXPECT_TRUE(write_package(p, {{"3dSceneLayer", "{\"a\":1}", 2, 1}, {"nodes/0/geometries/0", "geo", 4, 2},
                                {"metadata", "{}", 2, 1}}));
  return read_file(p);
}

TEST(Damaged_package, every_prefix_fails_cleanly) {
  Scratch_folder dir;
  const std::string whole = small_package(dir);
  ASSERT_FALSE(whole.empty());
  const fs::path p = dir / "prefix.slpk";
  for (size_t n = 0; n < whole.size(); ++n) {
    const std::string prefix = whole.substr(0, n);  // a fresh buffer per length
    ASSERT_TRUE(write_file(p, prefix.data(), prefix.size()));
    // Without the ZIP64 records nothing opens; the plain end record alone is not needed.
    const int good = read_everything(p);
    if (n < whole.size() - 22)
      EXPECT_EQ(good, 0) << n;
    else
      EXPECT_EQ(good, 6) << n;
  }
  ASSERT_TRUE(write_file(p, whole.data(), whole.size()));
  EXPECT_EQ(read_everything(p), 6);
}

TEST(Damaged_package, bit_flips_fail_cleanly) {
  Scratch_folder dir;
  const std::string whole = small_package(dir);
  const fs::path p = dir / "flipped.slpk";
  std::mt19937_64 random(20231206);
  for (int round = 0; round < 3000; ++round) {
    std::string b = whole;
    const int flips = 1 + int(random() % 3);
    for (int k = 0; k < flips; ++k) b[random() % b.size()] ^= char(1u << (random() % 8));
    ASSERT_TRUE(write_file(p, b.data(), b.size()));
    read_everything(p);
  }
}

// Counts and offsets that claim more than the file holds: refused before any allocation.
TEST(Damaged_package, hostile_counts_and_offsets) {
  Scratch_folder dir;
  const std::string whole = small_package(dir);
  const uint64_t zip64 = whole.size() - 22 - 20 - 56;
  struct Patch {
    uint64_t at;
    uint64_t value;
    const char* why;
  };
  const Patch patches[] = {
      {zip64 + 32, UINT64_MAX / 2, "total entries"},
      {zip64 + 40, UINT64_MAX - 10, "central directory size"},
      {zip64 + 48, UINT64_MAX - 100, "central directory offset"},
      {whole.size() - 22 - 20 + 8, UINT64_MAX - 60, "locator target"},
  };
  const fs::path p = dir / "hostile.slpk";
  for (const Patch& patch : patches) {
    SCOPED_TRACE(patch.why);
    std::string b = whole;
    std::memcpy(b.data() + patch.at, &patch.value, 8);
    ASSERT_TRUE(write_file(p, b.data(), b.size()));
    detail::Archive_index_impl index;
    EXPECT_FALSE(index.open(p) && index.is_mapped());
    read_everything(p);
  }
}

}  // namespace
}  // namespace quarn::utl
