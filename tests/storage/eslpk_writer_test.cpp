#include "storage/eslpk_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "storage/package_fixture.h"
#include "utl/file.h"
#include "utl/parallel.h"

namespace quarn::utl {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class Eslpk_writer_test : public ::testing::Test {
 protected:
  bool append(Slpk_writer& w, const std::string& path, const std::string& data, uint32_t type = 1,
              uint32_t encoding = 1) {
    return w.append_file(path, data.data(), static_cast<int32_t>(data.size()), type, encoding);
  }
  test::Scratch_folder dir_;
  const fs::path root_ = dir_.path() / "layer.eslpk";
};

TEST_F(Eslpk_writer_test, files_land_at_their_paths_without_suffixes) {
  auto w = make_extracted_slpk_writer();
  EXPECT_FALSE(append(*w, "x", "closed"));
  ASSERT_TRUE(w->create(root_, 0));
  EXPECT_FALSE(fs::exists(root_));  // nothing on disk before the first entry
  EXPECT_TRUE(append(*w, "nodes/3/geometries/0", "geometry", 4, 2));
  EXPECT_TRUE(append(*w, "nodes\\3\\features\\0", "features"));
  EXPECT_TRUE(append(*w, "nodes/3/geometries/0", "again", 4, 2));  // truncates
  EXPECT_TRUE(append(*w, "empty", ""));
  EXPECT_FALSE(w->create_on_stream(nullptr));
  EXPECT_TRUE(w->save());
  EXPECT_EQ(read_file(root_ / "nodes/3/geometries/0"), "again");
  EXPECT_EQ(read_file(root_ / "nodes/3/features/0"), "features");
  EXPECT_TRUE(fs::is_regular_file(root_ / "empty"));
  EXPECT_FALSE(append(*w, "late", "after save"));
  EXPECT_TRUE(w->discard());  // closed: nothing to remove
  EXPECT_TRUE(fs::exists(root_ / "nodes/3/geometries/0"));
}

TEST_F(Eslpk_writer_test, discard_removes_and_destruction_keeps) {
  {
    auto w = make_extracted_slpk_writer();
    ASSERT_TRUE(w->create(root_, 0));
    ASSERT_TRUE(append(*w, "a/b", "kept"));
  }
  EXPECT_EQ(read_file(root_ / "a/b"), "kept");
  const fs::path other = dir_.path() / "other.eslpk";
  auto w = make_extracted_slpk_writer();
  ASSERT_TRUE(w->create(other, 0));
  ASSERT_TRUE(append(*w, "a/b", "gone"));
  EXPECT_TRUE(w->discard());
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(Eslpk_writer_test, destination_must_be_absent_or_empty_unless_resumed) {
  auto w = make_extracted_slpk_writer();
  fs::create_directories(root_);
  EXPECT_TRUE(w->create(root_, 0));  // empty folder
  ASSERT_TRUE(write_file(root_ / "old", "o", 1));
  EXPECT_FALSE(w->create(root_, 0));
  EXPECT_FALSE(append(*w, "x", "refused create leaves the writer closed"));
  EXPECT_TRUE(w->create(root_, k_slpk_resume));
  EXPECT_FALSE(w->create(root_ / "old", 0));  // a file, not a folder
  EXPECT_FALSE(w->create(root_ / "old", k_slpk_resume));
  EXPECT_FALSE(w->create("", 0));
}

TEST_F(Eslpk_writer_test, names_that_leave_the_root_touch_nothing) {
  auto w = make_extracted_slpk_writer();
  ASSERT_TRUE(w->create(root_, 0));
  for (const std::string& name : {"../x"s, "/tmp/h9_eslpk_abs"s, "a/../../b"s, "C:x"s, "a\0b"s, "a//b"s, ""s, "."s,
                                 "a/."s, "..\\x"s}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(append(*w, name, "evil"));
  }
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
  EXPECT_FALSE(fs::exists(dir_.path() / "b"));
  EXPECT_FALSE(fs::exists("/tmp/h9_eslpk_abs"));
}

TEST_F(Eslpk_writer_test, links_below_the_root_are_not_followed) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  ASSERT_TRUE(write_file(outside / "target", "original", 8));
  fs::create_directories(root_);
  fs::create_directory_symlink(outside, root_ / "dir_link");
  fs::create_symlink(outside / "target", root_ / "file_link");
  auto w = make_extracted_slpk_writer();
  ASSERT_TRUE(w->create(root_, k_slpk_resume));
  EXPECT_FALSE(append(*w, "dir_link/new", "evil"));
  EXPECT_FALSE(append(*w, "dir_link/target", "evil"));
  EXPECT_FALSE(append(*w, "file_link", "evil"));
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_EQ(read_file(outside / "target"), "original");
  // discard removes the links, never what they point at
  EXPECT_TRUE(w->discard());
  EXPECT_EQ(read_file(outside / "target"), "original");
}

TEST_F(Eslpk_writer_test, concurrent_appends_share_parent_folders) {
  auto w = make_extracted_slpk_writer();
  ASSERT_TRUE(w->create(root_, 0));
  std::atomic<int> failed{0};
  Stop_source stop;
  parallel_for(200, 8, stop, [&](uint64_t i) {
    const std::string path = "nodes/" + std::to_string(i % 5) + "/deep/" + std::to_string(i);
    if (!append(*w, path, std::to_string(i))) failed.fetch_add(1);
  });
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(read_file(root_ / "nodes/2/deep/147"), "147");
}

}  // namespace
}  // namespace quarn::utl
