/*
 * Checks the file helpers against the real file system. write_file and read_file move whole
 * contents, and read_file answers an empty string for a missing file, a folder or a FIFO.
 * pread_all and pwrite_all do positioned I/O that fails on short transfers. make_temp_folder
 * creates new, private folders named from a prefix and a timestamp. Each fixture test works in its
 * own folder from make_temp_folder.
 */
#include "utl/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quarn::utl {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A scratch folder of its own per test, removed afterwards.
class File_test : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = make_temp_folder("quarn_file_test");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(folder_, ec);
  }
  fs::path folder_;
};

TEST_F(File_test, write_then_read_whole_content) {
  std::string bytes = "first\0second"s;
  // The content exceeds 65,536 bytes and holds a zero byte after first, which must come back too.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7);
  const fs::path path = folder_ / "data.bin";
  ASSERT_TRUE(write_file(path, bytes.data(), bytes.size()));
  EXPECT_EQ(read_file(path), bytes);
  ASSERT_TRUE(write_file(path, "ab", 2));  // an existing file is truncated
  EXPECT_EQ(read_file(path), "ab");
}

TEST_F(File_test, empty_missing_and_unwritable) {
  const fs::path empty = folder_ / "empty";
  ASSERT_TRUE(write_file(empty, "", 0));
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_EQ(read_file(empty), "");
  EXPECT_EQ(read_file(folder_ / "missing"), "");
  EXPECT_EQ(read_file(folder_), "");  // a folder has no content
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_file(fifo), "");  // answers at once instead of waiting for a writer
  EXPECT_FALSE(write_file(folder_ / "no_such_folder" / "x", "a", 1));
}

TEST_F(File_test, positioned_reads_and_writes_leave_the_shared_offset) {
  const fs::path path = folder_ / "positioned.bin";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(pwrite_all(fd, 4, "tail", 4));
  // The file now reads headtail, so offset 2 for 6 bytes gives adtail.
  EXPECT_TRUE(pwrite_all(fd, 0, "head", 4));
  char got[8] = {};
  EXPECT_TRUE(pread_all(fd, 2, got, 6));
  EXPECT_EQ(std::string(got, 6), "adtail");
  EXPECT_FALSE(pread_all(fd, 6, got, 3)) << "the file ends after two of the three bytes";
  // A zero-length read succeeds even at the end of the file.
  EXPECT_TRUE(pread_all(fd, 8, got, 0));
  // Neither the positioned writes nor the reads moved the descriptor's own offset, which stays 0.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  ::close(fd);
  EXPECT_FALSE(pread_all(-1, 0, got, 1));
  EXPECT_FALSE(pwrite_all(-1, 0, "x", 1));
}

TEST_F(File_test, temp_folders_are_new_private_and_stamped) {
  const fs::path first = make_temp_folder("slpk_writer");
  const fs::path second = make_temp_folder("slpk_writer");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  for (const fs::path& p : {first, second}) {
    struct stat info {};
    ASSERT_EQ(::stat(p.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(p));
  }
  // "slpk_writer" + "YYYY-mm-dd-HH-MM-SS"; within one second the second call adds "_0".
  const std::string name = first.filename().native();
  ASSERT_EQ(name.size(), std::string("slpk_writer").size() + 19);
  EXPECT_EQ(name.rfind("slpk_writer", 0), 0u);
  // The 11-character prefix is followed by the 4-digit year at indexes 11 to 14, so the first dash
  // lands at index 15.
  EXPECT_EQ(name[15], '-');
  if (second.filename().native().size() != name.size()) {
    EXPECT_EQ(second.native(), first.native() + "_0");
  }
  fs::remove(first);
  fs::remove(second);
}

TEST(Temp_folder, refuses_names_that_leave_the_temp_folder) {
  // Each name is empty, a dot entry, or contains a slash.
  for (const char* name : {"", ".", "..", "../escape", "/tmp/abs", "sub/name"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(make_temp_folder(name).empty());
  }
}

}  // namespace
}  // namespace quarn::utl
