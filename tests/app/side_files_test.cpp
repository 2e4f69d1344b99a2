#include "app/side_files.h"

#include <gtest/gtest.h>

#include "app/app_test_support.h"

namespace quarn::app {
namespace {
namespace fs = std::filesystem;

// Only side files that appeared after the snapshot go: one that was there before may belong to
// another run that still has it open.
TEST(Side_file_snapshot, removes_only_files_created_after_it) {
  test::Temp_folder tmp;
  const fs::path output = tmp.path() / "a_v19.slpk";
  const fs::path earlier = tmp.make_file("a_v19.slpk.pending");
  const Side_file_snapshot snapshot(output);
  const fs::path tmp_file = tmp.make_file("a_v19.slpk.tmp");
  const fs::path tmpx_file = tmp.make_file("a_v19.slpk.tmpx");

  test::Captured_console con;
  snapshot.remove_created(con.console);
  EXPECT_FALSE(fs::exists(tmp_file));
  EXPECT_FALSE(fs::exists(tmpx_file));
  EXPECT_TRUE(fs::exists(earlier));
  EXPECT_EQ(con.err_str(), "Removing: \"" + tmp_file.string() + "\"\nRemoving: \"" + tmpx_file.string() + "\"\n");
  EXPECT_FALSE(snapshot.remove_side_file("tmp", con.console));  // gone already: nothing printed
  EXPECT_FALSE(snapshot.remove_side_file("other", con.console));
}

TEST(Side_file_snapshot, a_replaced_file_is_a_new_file) {
  test::Temp_folder tmp;
  const fs::path output = tmp.path() / "b.slpk";
  const fs::path side = tmp.make_file("b.slpk.tmp");
  const Side_file_snapshot snapshot(output);
  fs::rename(side, tmp.path() / "keep");  // the old file lives on, so its inode is not reused
  tmp.make_file("b.slpk.tmp");
  test::Captured_console con;
  EXPECT_TRUE(snapshot.remove_side_file("tmp", con.console));
  EXPECT_FALSE(fs::exists(side));
}

}  // namespace
}  // namespace quarn::app
