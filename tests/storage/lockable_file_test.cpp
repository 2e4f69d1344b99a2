/*
 * Tests Lockable_file_posix, a file handle with positioned reads and writes, resizing, create-only
 * opening and byte-range locks. The tests check that every operation fails without an open file,
 * that offsets are bounds-checked and that writes past the end grow the file. They also check that
 * create_new never replaces an existing file, leaves no partial file on failure, and opens
 * read-only when write access is missing. Locks are checked across two objects, across another
 * descriptor being closed, and across processes. Each test works in its own Scratch_folder.
 */
#include "storage/lockable_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "storage/blob_store_fixture.h"
#include "storage/package_fixture.h"
#include "utl/file.h"

namespace quarn::utl {
namespace {

using test::byte0_is_free;
using test::Scratch_folder;
namespace fs = std::filesystem;

// Only bare names are collected, so tests can count the files left behind, including any temporary
// file.
std::vector<fs::path> folder_entries(const fs::path& dir) {
  std::vector<fs::path> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename());
  return v;
}

TEST(Lockable_file, without_a_file_every_operation_fails) {
  Lockable_file_posix f;
  char b[4] = {};
  EXPECT_FALSE(f.lock(1, 0, 1));
  EXPECT_FALSE(f.unlock(1, 0, 1));
  EXPECT_FALSE(f.flush());
  // Even a zero-length read is expected to fail without an open file.
  EXPECT_FALSE(f.read_at(0, b, 0));
  EXPECT_FALSE(f.write_at(0, b, 1));
  EXPECT_FALSE(f.resize_by(0));
  EXPECT_EQ(f.size(), 0u);
  EXPECT_FALSE(f.is_writable());
  Scratch_folder dir;
  EXPECT_FALSE(f.open(dir / "missing"));
  EXPECT_FALSE(f.open(dir.path())) << "a folder is no file";
}

TEST(Lockable_file, reads_writes_and_resizes_at_offsets) {
  Scratch_folder dir;
  const fs::path p = dir / "f";
  Lockable_file_posix f;
  ASSERT_TRUE(f.create_new_with_data(p, "0123456789", 10));
  EXPECT_TRUE(f.is_writable());
  EXPECT_EQ(f.size(), 10u);
  char b[8] = {};
  EXPECT_TRUE(f.read_at(6, b, 4));
  EXPECT_EQ(std::string(b, 4), "6789");
  // 8 + 3 = 11 is past the size of 10, so the read fails and reads nothing short.
  EXPECT_FALSE(f.read_at(8, b, 3)) << "past the end";
  // UINT64_MAX - 1 + 2 wraps to 0, so a check on the summed end alone would wrongly accept this
  // read.
  EXPECT_FALSE(f.read_at(UINT64_MAX - 1, b, 2)) << "offset + size wraps";
  // Writing at 12 on a 10-byte file grows it to 14, and bytes 10 and 11 read back as zeros.
  EXPECT_TRUE(f.write_at(12, "ab", 2));
  EXPECT_EQ(f.size(), 14u);
  EXPECT_TRUE(f.read_at(10, b, 4));
  EXPECT_EQ(std::string(b, 4), std::string("\0\0ab", 4));
  EXPECT_TRUE(f.resize_by(-4));
  EXPECT_EQ(f.size(), 10u);
  EXPECT_TRUE(f.resize_by(6));
  EXPECT_EQ(f.size(), 16u);
  // 16 - 17 would be -1. Both failed resizes leave the size at 16.
  EXPECT_FALSE(f.resize_by(-17)) << "below zero";
  EXPECT_FALSE(f.resize_by(INT64_MIN));
  EXPECT_EQ(f.size(), 16u);
  EXPECT_TRUE(f.flush());
}

TEST(Lockable_file, create_new_never_replaces_and_leaves_no_temporary_file) {
  Scratch_folder dir;
  const fs::path p = dir / "f";
  ASSERT_TRUE(write_file(p, "old", 3));
  Lockable_file_posix f;
  int calls = 0;
  const std::string fresh = "new content";
  // On an existing file create_new opens it with its old content and may skip the producer, so at
  // most one call is allowed.
  ASSERT_TRUE(f.create_new(p, [&] {
    ++calls;
    return std::as_bytes(std::span(fresh));
  }));
  EXPECT_EQ(read_file(p), "old");
  EXPECT_EQ(f.size(), 3u);
  EXPECT_LE(calls, 1);

  const fs::path q = dir / "g";
  Lockable_file_posix g;
  ASSERT_TRUE(g.create_new(q, [&] { return std::as_bytes(std::span(fresh)); }));
  EXPECT_EQ(read_file(q), fresh);
  // A null producer creates an empty file.
  ASSERT_TRUE(g.create_new(dir / "empty", nullptr));
  EXPECT_EQ(g.size(), 0u);
  // Any temporary file used while creating would show up here as a fourth entry.
  EXPECT_EQ(folder_entries(dir.path()).size(), 3u) << "f, g and empty only";
}

// A file-size limit stands in for a full disk: the new file must not appear, even in part.
TEST(Lockable_file, create_new_that_cannot_write_its_content_leaves_nothing) {
  Scratch_folder dir;
  const fs::path p = dir / "big";
  // 100000 bytes exceed the 4096-byte limit, so the write must fail. The lambda returns 1 on
  // success, which makes the expected exit code 0.
  const int code = test::exit_code_under_file_size_limit(4096, [&] {
    const std::vector<std::byte> content(100000, std::byte{7});
    Lockable_file_posix f;
    return f.create_new(p, [&] { return std::span(content); }) ? 1 : 0;
  });
  EXPECT_EQ(code, 0) << "create_new must fail";
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

// Runs as another user when the test runs as root, so that access rights apply.
TEST(Lockable_file, a_file_without_write_access_opens_read_only) {
  Scratch_folder dir;
  const fs::path p = dir / "ro";
  ASSERT_TRUE(write_file(p, "data", 4));
  // The directory stays traversable (0755) so that the unprivileged child can reach the file.
  ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Root ignores file modes, so the child switches to nobody. Exit code 20 reports that the
    // switch failed.
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) _exit(20);
    }
    Lockable_file_posix f;
    char b[4];
    if (!f.open(p)) _exit(1);
    if (f.is_writable()) _exit(2);
    if (!f.read_at(0, b, 4) || f.write_at(0, b, 1) || f.resize_by(1)) _exit(3);
    if (!f.lock(0, 0, 1) || !f.unlock(0, 0, 1)) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Two objects of one process exclude each other, as two processes would.
TEST(Lockable_file, locks_of_two_objects_conflict_within_one_process) {
  Scratch_folder dir;
  const fs::path p = dir / "f";
  Lockable_file_posix a, b;
  ASSERT_TRUE(a.create_new_with_data(p, "x", 1));
  ASSERT_TRUE(b.open(p));
  ASSERT_TRUE(a.lock(0, 0, 1));
  ASSERT_TRUE(b.lock(0, 0, 1)) << "shared locks coexist";
  ASSERT_TRUE(b.unlock(0, 0, 1));
  ASSERT_TRUE(a.unlock(0, 0, 1));

  // a takes kind 1 on the range, so b's lock in the thread must block. The 100 ms sleep is the
  // window in which it must not be granted.
  ASSERT_TRUE(a.lock(1, 0, 1));
  std::atomic<bool> granted{false};
  std::thread waiter([&] {
    granted = b.lock(1, 0, 1);
    b.unlock(1, 0, 1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(granted) << "b got the range while a held it";
  ASSERT_TRUE(a.unlock(1, 0, 1));
  waiter.join();
  EXPECT_TRUE(granted);
}

// With classic per-process record locks, closing any descriptor of the file drops all of the
// process's locks. This checks that neither the other object's close nor the raw close releases
// a's lock.
TEST(Lockable_file, closing_another_descriptor_keeps_the_lock) {
  Scratch_folder dir;
  const fs::path p = dir / "f";
  Lockable_file_posix a;
  ASSERT_TRUE(a.create_new_with_data(p, "x", 1));
  ASSERT_TRUE(a.lock(1, 0, 1));
  {
    Lockable_file_posix other;
    ASSERT_TRUE(other.open(p));
  }
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  ::close(fd);
  EXPECT_FALSE(byte0_is_free(p));
  ASSERT_TRUE(a.unlock(1, 0, 1));
  EXPECT_TRUE(byte0_is_free(p));
}

TEST(Lockable_file, a_lock_held_by_another_process_is_waited_for) {
  Scratch_folder dir;
  const fs::path p = dir / "f";
  Lockable_file_posix a;
  ASSERT_TRUE(a.create_new_with_data(p, "x", 1));
  // ready tells the parent that the child holds the lock, and release lets the child go on. The
  // child writes 'c' only after 50 ms, so reading 'c' proves the parent's lock waited until the
  // child exited.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Lockable_file_posix c;
    if (!c.open(p) || !c.lock(1, 0, 1)) _exit(1);
    char x = 'r';
    (void)!write(ready[1], &x, 1);
    (void)!read(release[0], &x, 1);
    // The lock is still held here; the parent's write to the file shows it waited.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!c.write_at(0, "c", 1)) _exit(2);
    _exit(0);  // exiting releases the lock
  }
  char x = 0;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  ASSERT_EQ(write(release[1], &x, 1), 1);
  ASSERT_TRUE(a.lock(1, 0, 1));
  char b = 0;
  ASSERT_TRUE(a.read_at(0, &b, 1));
  EXPECT_EQ(b, 'c');
  ASSERT_TRUE(a.unlock(1, 0, 1));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // All four pipe ends are still open in the parent, so they are closed only after the child has
  // been reaped.
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace quarn::utl
