/*
 * Checks how create_slpk_writer picks a writer from a location. kind_of_writer runs each writer
 * through create, one append and save, then reads the disk to tell a folder writer from a package
 * writer. A second test registers a counting factory under a new scheme and checks that the first
 * registration wins and that scheme lookup ignores case.
 */
#include "storage/writer_registry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "storage/package_fixture.h"

namespace quarn::utl {
namespace {

namespace fs = std::filesystem;

enum class Made { none, folder, package };

// What a writer made for `location` leaves at `target` after one append and a save.
Made kind_of_writer(std::string_view location, const fs::path& target) {
  // A null writer means no writer serves this location, so nothing is created on disk.
  std::unique_ptr<Slpk_writer> w = create_slpk_writer(location);
  if (!w) return Made::none;
  EXPECT_TRUE(w->create(target, 0));
  EXPECT_TRUE(w->append_file("a/b", "xy", 2, 4, 2));
  EXPECT_TRUE(w->save());
  // A folder writer leaves the entry as its own file under target. A package writer leaves target
  // itself as one regular file.
  if (fs::is_regular_file(target / "a" / "b")) return Made::folder;
  return fs::is_regular_file(target) ? Made::package : Made::none;
}

TEST(Writer_registry, local_locations_choose_by_exact_extension) {
  test::Scratch_folder dir;
  const std::string root = dir.path().string();
  struct Case {
    std::string location;
    Made made;
  } const cases[] = {
      {root + "/out.eslpk", Made::folder},
      {"file://" + root + "/out.eslpk", Made::folder},
      {root + "/out.ESLPK", Made::package},
      {root + "/out.slpk", Made::package},
      {"FILE://" + root + "/x.slpk", Made::package},
      {"ftp://host/out.slpk", Made::none},
  };
  // Each case writes to its own t0, t1, … target, so an earlier case's output never changes what a
  // later case finds.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(kind_of_writer(c.location, dir.path() / ("t" + std::to_string(n++))), c.made);
  }
}

// Counts the writers it makes and always hands back a package writer, so the test can see whether
// its factory was the one used.
class Counting_factory : public Slpk_writer_factory {
 public:
  std::unique_ptr<Slpk_writer> create(std::string_view) override {
    ++calls;
    return make_slpk_package_writer();
  }
  int calls = 0;
};

TEST(Writer_registry, registration_keeps_the_first_and_schemes_ignore_case) {
  // The registry lives for the process: a fresh scheme per run keeps repeated runs apart.
  static int run = 0;
  const std::string scheme = "testscheme" + std::to_string(run++);
  std::string upper = scheme;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto mine = std::make_shared<Counting_factory>();
  // Registration fails for "file" and for a null factory. A second factory for the same scheme is
  // refused and the first stays registered.
  EXPECT_FALSE(register_slpk_writer_factory("file", mine));
  EXPECT_FALSE(register_slpk_writer_factory(scheme, nullptr));
  EXPECT_TRUE(register_slpk_writer_factory(scheme, mine));
  EXPECT_FALSE(register_slpk_writer_factory(scheme, std::make_shared<Counting_factory>()));
  EXPECT_NE(create_slpk_writer(upper + "://bucket/key"), nullptr);
  // A plain path does not go through the custom factory, so the count remains 1 from the uppercase
  // lookup alone.
  EXPECT_NE(create_slpk_writer("/tmp/x.slpk"), nullptr);
  EXPECT_EQ(mine->calls, 1);
}

}  // namespace
}  // namespace quarn::utl
