/*
 * Tests the writer that puts each appended entry at its path under a root folder. Entries first go
 * into a staging folder named after the root plus ".incomplete-", below its "tree" subfolder, and
 * nothing exists on disk until the first accepted entry. save puts them at the root only while the
 * root is absent or empty, discard removes the staging folder, and a writer destroyed unsaved
 * leaves it behind. Tests cover the create, append and save order, names and links that would
 * leave the root, concurrent appends, two writers of one target, killed writers and the system's
 * failure reasons.
 */
#include "storage/eslpk_writer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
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
  // The size is narrowed to int32_t, which is enough for the small test data; type and encoding
  // default to 1.
  bool append(Slpk_writer& w, const std::string& path, const std::string& data, uint32_t type = 1,
              uint32_t encoding = 1) {
    return w.append_file(path, data.data(), static_cast<int32_t>(data.size()), type, encoding);
  }
  test::Scratch_folder dir_;
  // Declared after dir_, so dir_ already exists when this initialiser calls dir_.path().
  const fs::path root_ = dir_.path() / "layer.eslpk";
};

TEST_F(Eslpk_writer_test, files_land_at_their_paths_without_suffixes) {
  auto w = make_extracted_slpk_writer();
  // Before create the writer is closed, so every append fails.
  EXPECT_FALSE(append(*w, "x", "closed"));
  ASSERT_TRUE(w->create(root_, 0));
  EXPECT_FALSE(fs::exists(root_));  // nothing on disk before the first entry
  EXPECT_TRUE(append(*w, "nodes/3/geometries/0", "geometry", 4, 2));
  // Backslashes separate folders, so this lands at nodes/3/features/0.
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

// Staging folders of `root_`, found by name.
std::vector<fs::path> staging_folders(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(root.parent_path()))
    if (e.path().filename().string().starts_with(root.filename().string() + ".incomplete-")) found.push_back(e.path());
  return found;
}

TEST_F(Eslpk_writer_test, discard_removes_and_destruction_keeps_the_staging_folder) {
  {
    auto w = make_extracted_slpk_writer();
    ASSERT_TRUE(w->create(root_, 0));
    ASSERT_TRUE(append(*w, "a/b", "kept"));
  }
  // Left as a killed run leaves it: marked incomplete, never at the target's name.
  EXPECT_FALSE(fs::exists(root_));
  // The destroyed writer's entry sits below "tree" in its staging folder, and the target was never
  // created.
  const std::vector<fs::path> staged = staging_folders(root_);
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(read_file(staged[0] / "tree/a/b"), "kept");
  const fs::path other = dir_.path() / "other.eslpk";
  auto w = make_extracted_slpk_writer();
  ASSERT_TRUE(w->create(other, 0));
  ASSERT_TRUE(append(*w, "a/b", "gone"));
  EXPECT_TRUE(w->discard());
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(staging_folders(other).empty());
}

TEST_F(Eslpk_writer_test, destination_must_be_absent_or_empty_unless_resumed) {
  auto w = make_extracted_slpk_writer();
  fs::create_directories(root_);
  // An existing empty folder is accepted. Once it holds a file, only k_slpk_resume is accepted,
  // and a file at the path or an empty path is refused either way.
  EXPECT_TRUE(w->create(root_, 0));  // empty folder
  ASSERT_TRUE(write_file(root_ / "old", "o", 1));
  EXPECT_FALSE(w->create(root_, 0));
  // A refused create closes the writer even though an earlier create on it succeeded.
  EXPECT_FALSE(append(*w, "x", "refused create leaves the writer closed"));
  EXPECT_TRUE(w->create(root_, k_slpk_resume));
  EXPECT_FALSE(w->create(root_ / "old", 0));  // a file, not a folder
  EXPECT_FALSE(w->create(root_ / "old", k_slpk_resume));
  EXPECT_FALSE(w->create("", 0));
}

TEST_F(Eslpk_writer_test, names_that_leave_the_root_touch_nothing) {
  auto w = make_extracted_slpk_writer();
  ASSERT_TRUE(w->create(root_, 0));
  // Covers parent and current-folder segments, absolute and drive-like names, an embedded NUL, a
  // doubled '/', and the empty name.
  for (const std::string& name : {"../x"s, "/tmp/h9_eslpk_abs"s, "a/../../b"s, "C:x"s, "a\0b"s, "a//b"s, ""s, "."s,
                                 "a/."s, "..\\x"s}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(append(*w, name, "evil"));
  }
  // Every name was refused, so not even a staging folder was made.
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_TRUE(staging_folders(root_).empty());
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
  // Resuming keeps the existing links below the root. Appends through a folder link or onto a file
  // link are refused, so nothing outside changes.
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
  // 200 entries on 8 threads share five parent folders. For example i = 147 goes to
  // nodes/2/deep/147, since 147 % 5 = 2.
  parallel_for(200, 8, stop, [&](uint64_t i) {
    const std::string path = "nodes/" + std::to_string(i % 5) + "/deep/" + std::to_string(i);
    if (!append(*w, path, std::to_string(i))) failed.fetch_add(1);
  });
  EXPECT_EQ(failed.load(), 0);
  ASSERT_TRUE(w->save());
  EXPECT_EQ(read_file(root_ / "nodes/2/deep/147"), "147");
}

// Two writers of one target (two extracts of different layers under one name): the first to
// finish wins, the other fails and leaves nothing; the folder never mixes their files.
TEST_F(Eslpk_writer_test, two_writers_of_one_target_never_mix) {
  auto a = make_extracted_slpk_writer();
  auto b = make_extracted_slpk_writer();
  ASSERT_TRUE(a->create(root_, 0));
  ASSERT_TRUE(b->create(root_, 0));  // both see no target yet
  ASSERT_TRUE(append(*a, "nodes/0/a", "from a"));
  ASSERT_TRUE(append(*b, "nodes/0/b", "from b"));
  // A name ending in '/' is accepted as a folder entry. After b's failed save it is gone too, with
  // none of b's staging left.
  ASSERT_TRUE(append(*b, "folder/", ""));
  EXPECT_TRUE(a->save());
  EXPECT_FALSE(b->save());
  EXPECT_EQ(b->failure_reason(), "the destination folder exists and is not empty");
  EXPECT_EQ(read_file(root_ / "nodes/0/a"), "from a");
  EXPECT_FALSE(fs::exists(root_ / "nodes/0/b"));
  EXPECT_FALSE(fs::exists(root_ / "folder"));
  EXPECT_TRUE(staging_folders(root_).empty());
}

// A writer killed half way leaves only its staging folder. clear_interrupted_extracts removes
// that one, and leaves a live writer's folder and a folder that is not ours.
TEST_F(Eslpk_writer_test, interrupted_writers_are_told_from_live_and_foreign_ones) {
  // The child reports over the pipe once its entry is written, so the parent kills it at a known
  // point. pause keeps it alive until SIGKILL, so the writer is never saved or destroyed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto w = make_extracted_slpk_writer();
    const bool ok = w->create(root_, 0) && append(*w, "nodes/0/a", "half way");
    const char byte = ok ? 1 : 0;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_FALSE(fs::exists(root_));
  const std::vector<fs::path> killed = staging_folders(root_);
  ASSERT_EQ(killed.size(), 1u);

  // This folder has a staging folder's name but was not made by a writer, and it must be reported
  // as not ours and left in place.
  const fs::path foreign = root_.string() + ".incomplete-abcdef";
  fs::create_directories(foreign / "tree");
  auto live = make_extracted_slpk_writer();
  ASSERT_TRUE(live->create(root_, 0));
  ASSERT_TRUE(append(*live, "x", "live"));

  std::map<fs::path, Interrupted_extract> found;
  // One record per staging folder: the killed one (ours, removed), the foreign one, and the live
  // writer's (ours, in use, kept). The live writer then still saves normally.
  for (const Interrupted_extract& e : clear_interrupted_extracts(root_)) found[e.path] = e;
  ASSERT_EQ(found.size(), 3u);
  EXPECT_TRUE(found[killed[0]].ours && found[killed[0]].removed);
  EXPECT_FALSE(fs::exists(killed[0]));
  EXPECT_TRUE(!found[foreign].ours && !found[foreign].removed);
  EXPECT_TRUE(fs::exists(foreign));
  int live_ones = 0;
  for (const auto& [path, e] : found) live_ones += e.ours && e.in_use && !e.removed && fs::exists(path);
  EXPECT_EQ(live_ones, 1);
  EXPECT_TRUE(live->save());
  EXPECT_EQ(read_file(root_ / "x"), "live");
}

// A refused write says why, in the system's words.
TEST_F(Eslpk_writer_test, failed_writes_give_the_reason) {
  auto w = make_extracted_slpk_writer();
  ASSERT_TRUE(w->create(root_, 0));
  // A 300-byte folder name is more than the file system allows, and the reason is the system's
  // message for that error.
  EXPECT_FALSE(append(*w, "nodes/" + std::string(300, 'n'), "long"));
  EXPECT_EQ(w->failure_reason(), "File name too long");
  w->discard();

  // A file size limit: the write fails with EFBIG instead of the signal killing the process.
  const int code = test::exit_code_under_file_size_limit(1000, [&] {
    auto limited = make_extracted_slpk_writer();
    // create succeeds and the 5000-byte append runs into the 1000-byte limit. The lambda returns 0
    // only when the reason is the system's "File too large".
    const bool refused = limited->create(root_, 0) && !append(*limited, "big", std::string(5000, 'b'));
    return refused && limited->failure_reason() == "File too large" ? 0 : 1;
  });
  EXPECT_EQ(code, 0);

  // Permission checks do not stop root, so this case would not fail as expected.
  if (geteuid() == 0) {
    std::printf("[   NOTE   ] running as root: the permission case is not checked\n");
    return;
  }
  fs::create_directories(dir_.path() / "locked");
  // Owner can read and enter the folder but not create in it. create still succeeds, because
  // nothing is written until the first append.
  fs::permissions(dir_.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto denied = make_extracted_slpk_writer();
  ASSERT_TRUE(denied->create(dir_.path() / "locked/out.eslpk", 0));
  EXPECT_FALSE(append(*denied, "a", "denied"));
  EXPECT_EQ(denied->failure_reason(), "Permission denied");
  // Write permission is restored so the scratch folder can be removed afterwards.
  fs::permissions(dir_.path() / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace quarn::utl
