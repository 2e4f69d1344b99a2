#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "package_fixture.h"
#include "package_reading.h"
#include "storage/detail/zip_format.h"
#include "storage/entry_name.h"
#include "utl/file.h"

namespace quarn::utl {
namespace {

using namespace quarn::test;

const std::vector<Fixture_entry> k_entries = {
    {"3dSceneLayer", "{\"a\":1}", 2, 1}, {"nodes/0/geometries/0", "geo", 4, 2}, {"metadata", "{}", 2, 1}};

std::string small_package(const Scratch_folder& dir) {
  const fs::path p = dir / "small.slpk";
  EXPECT_TRUE(write_package(p, k_entries));
  return read_file(p);
}

// The bytes every entry of `package` holds, by its name. The hash index counts too: a reader
// that cannot use it indexes the central directory, where it is an entry like any other.
std::map<std::string, std::string> expected_entries(const std::string& package) {
  std::map<std::string, std::string> m;
  for (const Fixture_entry& e : k_entries) m[make_entry_name(e.path, e.type, e.encoding)] = e.data;
  // Its local header comes before the central directory, so the name's first place is in it.
  const size_t name_at = package.find(detail::k_hash_index_name);
  const auto* header = reinterpret_cast<const uint8_t*>(package.data() + name_at - detail::k_local_header_size);
  const size_t data_at = name_at + detail::k_local_name_length.load(header) + detail::k_local_extra_length.load(header);
  m[detail::k_hash_index_name] = package.substr(data_at, detail::k_local_packed_size.load(header));
  return m;
}

// Each entry read in file order and again by name.
constexpr int k_all_reads = 2 * 3;

// A read answers the entry's bytes or one of the read failures; the sanitizer build turns any
// overrun, wild offset or huge allocation into a failure too.
const std::set<int> k_known_codes = {k_read_ok,         k_read_no_entry, k_read_failed, k_read_crc_mismatch,
                                     k_read_not_stored, k_read_mismatch, k_read_overlap};

TEST(Damaged_package, every_prefix_reads_nothing_until_the_end_records_are_whole) {
  Scratch_folder dir;
  const std::string whole = small_package(dir);
  ASSERT_FALSE(whole.empty());
  const auto expected = expected_entries(whole);
  const fs::path p = dir / "prefix.slpk";
  for (size_t n = 0; n < whole.size(); ++n) {
    const std::string prefix = whole.substr(0, n);  // a fresh buffer per length
    ASSERT_TRUE(write_file(p, prefix.data(), prefix.size()));
    // Without the ZIP64 records nothing opens; the plain end record alone is not needed.
    const Read_tally t = read_and_check(p, &expected);
    EXPECT_EQ(t.good, n < whole.size() - detail::k_end_size ? 0 : k_all_reads) << n;
    EXPECT_EQ(t.wrong, 0) << n;
  }
  ASSERT_TRUE(write_file(p, whole.data(), whole.size()));
  EXPECT_EQ(read_and_check(p, &expected).good, k_all_reads);
}

TEST(Damaged_package, bit_flips_answer_the_right_bytes_or_a_failure) {
  Scratch_folder dir;
  const std::string whole = small_package(dir);
  const auto expected = expected_entries(whole);
  const fs::path p = dir / "flipped.slpk";
  std::mt19937_64 random(20231206);
  int failed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string b = whole;
    const int flips = 1 + int(random() % 3);
    for (int k = 0; k < flips; ++k) b[random() % b.size()] ^= char(1u << (random() % 8));
    ASSERT_TRUE(write_file(p, b.data(), b.size()));
    const Read_tally t = read_and_check(p, &expected);
    EXPECT_EQ(t.wrong, 0) << "round " << round;
    for (int code : t.codes) EXPECT_TRUE(k_known_codes.count(code)) << code;
    failed += t.good < k_all_reads;
    // Whatever a flip does to names, offsets or sizes, an extract writes only inside its folder.
    if (round % 30 == 0) {
      EXPECT_TRUE(extract_stays_inside(p, dir / "scratch")) << "round " << round;
    }
  }
  EXPECT_GT(failed, 0) << "the flips must reach the records, not only spare bytes";
}

// Counts and offsets of the ZIP64 records that claim more than the file holds: refused before
// any allocation, and the package is read through its plain end record instead, in full.
TEST(Damaged_package, hostile_zip64_counts_and_offsets_fall_back_to_the_plain_end_record) {
  Scratch_folder dir;
  const std::string whole = small_package(dir);
  const auto expected = expected_entries(whole);
  const uint64_t locator = whole.size() - detail::k_end_size - detail::k_zip64_locator_size;
  const uint64_t zip64 = locator - detail::k_zip64_end_size;
  struct Patch {
    uint64_t at;
    uint64_t value;
    const char* why;
  };
  const Patch patches[] = {
      {zip64 + detail::k_zip64_end_total_entries.offset, UINT64_MAX / 2, "total entries"},
      {zip64 + detail::k_zip64_end_directory_size.offset, UINT64_MAX - 10, "central directory size"},
      {zip64 + detail::k_zip64_end_directory_offset.offset, UINT64_MAX - 100, "central directory offset"},
      {locator + detail::k_zip64_locator_end_offset.offset, UINT64_MAX - 60, "locator target"},
  };
  const fs::path p = dir / "hostile.slpk";
  for (const Patch& patch : patches) {
    SCOPED_TRACE(patch.why);
    std::string b = whole;
    std::memcpy(b.data() + patch.at, &patch.value, 8);
    ASSERT_TRUE(write_file(p, b.data(), b.size()));
    detail::Archive_index_impl index;
    ASSERT_TRUE(index.open(p));
    EXPECT_FALSE(index.is_mapped());
    const Read_tally t = read_and_check(p, &expected);
    // The plain directory also lists the hash index entry; the file-order view leaves it out.
    EXPECT_EQ(t.good, k_all_reads);
    EXPECT_EQ(t.codes, std::set<int>{k_read_ok});
  }
}

}  // namespace
}  // namespace quarn::utl
