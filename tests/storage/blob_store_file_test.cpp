/*
 * Tests the store file's layout and its page commit and recovery. A new file is checked byte for
 * byte against the layout. Paged_file_shadow holds page images until commit_pages writes them
 * through a journal. replay_journal and lock_and_recover are run on complete, torn, damaged and
 * foreign files, and the tests check which lock they leave. Most tests run on a Memory_file, whose
 * crash_at makes it fail from the k-th change on and whose current, durable and survivor images
 * show what a power loss may leave.
 */
#include "storage/blob_store_file.h"

#include <zlib.h>

#include "storage/blob_store_fixture.h"
#include "storage/package_fixture.h"
#include "storage/paged_file.h"
#include "storage/simple_blob_store2.h"
#include "support/bytes.h"
#include "utl/file.h"

namespace quarn::utl::sbs {
namespace {

using test::Bytes;
using test::field;
using test::Memory_file;
using test::Scratch_folder;
using testgen::patch;
using testgen::put;

// A new file as the layout describes it, built field by field.
Bytes expected_new_file(uint32_t page_size, uint64_t user_value) {
  // A 32-byte header and 258 records of 256 bytes take 66080 bytes, rounded up to whole pages: 17
  // pages of 4096 (69632) or 122 pages of 544 (66368).
  const uint64_t pages = (258 * 256 + 32 + page_size - 1) / page_size;
  Bytes b(pages * page_size);
  patch<uint32_t>(b, 0, 0x53425300);
  patch<uint32_t>(b, 8, page_size);
  patch<uint64_t>(b, 24, user_value);
  // A record holds its id in three 32-bit words and its size at +16, then 29 run slots of 8 bytes
  // from +24 that fill the 256 bytes and are all ones when unused; a one-run record's first slot
  // gives start page 0 and the page count.
  auto record = [&](size_t at, uint32_t id, int64_t size, bool one_run) {
    for (int w = 0; w < 3; ++w) patch<uint32_t>(b, at + 4 * w, id);
    patch<int64_t>(b, at + 16, size);
    for (int s = 0; s < 29; ++s) patch<uint64_t>(b, at + 24 + 8 * s, UINT64_MAX);
    if (one_run) {
      patch<uint32_t>(b, at + 24, 0);
      patch<uint32_t>(b, at + 28, static_cast<uint32_t>(pages));
    }
  };
  // The first record is one run over every page of the new file with size 544; the second has size
  // 0 and no runs.
  record(32, 0xFFFFFFFE, 544, true);
  record(288, 0xFFFFFFFD, 0, false);
  return b;
}

TEST(Blob_store_file, a_new_file_has_the_documented_bytes) {
  struct Case { uint32_t asked, used; uint64_t bytes; };
  // Asked page sizes are clamped to 544 .. 16777216: 100 becomes 544 and 1 << 30 becomes 16777216,
  // where a single page already holds the 66080 bytes.
  const Case cases[] = {{4096, 4096, 69632}, {100, 544, 66368}, {544, 544, 66368}, {1u << 30, 16777216, 16777216}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    const Bytes got = new_store_content(c.asked, 0x1122334455667788);
    EXPECT_EQ(got.size(), c.bytes);
    EXPECT_TRUE(got == expected_new_file(c.used, 0x1122334455667788));
  }
  Scratch_folder dir;
  auto store = create_blob_store(dir / "s.vxc1", 3, nullptr, 42);
  ASSERT_TRUE(store);
  const std::string on_disk = read_file(dir / "s.vxc1");
  const Bytes want = expected_new_file(4096, 42);
  ASSERT_EQ(on_disk.size(), want.size());
  EXPECT_EQ(std::memcmp(on_disk.data(), want.data(), want.size()), 0);
  // Offset 48 is the first record (at 32) plus 16.
  EXPECT_EQ(field<int64_t>(want, 48), 544) << "the directory size field";
}

TEST(Paged_file_shadow, reads_its_images_until_the_commit_writes_them) {
  Memory_file file(new_store_content(4096, 0));
  const Bytes before = file.current();
  Paged_file_shadow shadow(&file, 4096);
  // 10 bytes before the end of page 3 and 10 into page 4: two images.
  const std::string text = "0123456789abcdefghij";
  ASSERT_TRUE(shadow.write(4 * 4096 - 10, text.data(), text.size()));
  std::string got(20, '?');
  ASSERT_TRUE(shadow.read(4 * 4096 - 10, got.data(), got.size()));
  EXPECT_EQ(got, text);
  EXPECT_TRUE(file.current() == before) << "nothing reaches the file before the commit";
  ASSERT_TRUE(shadow.commit_pages());
  EXPECT_EQ(file.page_hooks, 2u);
  EXPECT_EQ(file.current().size(), before.size()) << "the journal is cut away";
  EXPECT_TRUE(file.unflushed().empty()) << "the cut is made durable";
  ASSERT_TRUE(file.read_at(4 * 4096 - 10, got.data(), got.size()));
  EXPECT_EQ(got, text);
  // Reading from 10 bytes earlier: the first 10 bytes are ones the write never touched, and the
  // last 10 are the start of the text.
  ASSERT_TRUE(shadow.read(4 * 4096 - 20, got.data(), got.size()));
  EXPECT_EQ(got.substr(10), "0123456789");
}

TEST(Paged_file_shadow, a_file_of_no_whole_pages_cannot_be_committed) {
  Bytes content = new_store_content(4096, 0);
  // The file now ends 100 bytes past its last whole page, so the commit refuses and the file keeps
  // every byte.
  content.resize(content.size() + 100);
  Memory_file file(content);
  Paged_file_shadow shadow(&file, 4096);
  ASSERT_TRUE(shadow.write(0, "x", 1));
  EXPECT_FALSE(shadow.commit_pages());
  EXPECT_TRUE(file.current() == content);
}

// The commit of pages 0 and 5 stopped at every change it makes, with the unflushed changes
// lost or kept: recovery always gives back the old pages or the new ones, never a mix. A stop
// after the file grew for the journal but before its trailer leaves whole spare pages at the end.
TEST(Paged_file_shadow, a_commit_stopped_anywhere_recovers_whole) {
  const Bytes old_file = new_store_content(4096, 0);
  const Bytes marks(4096, std::byte{0x5A});
  Bytes new_file = old_file;
  std::copy(marks.begin(), marks.end(), new_file.begin() + 5 * 4096);
  // Page 0 changes too, so each commit journals pages 0 and 5.
  std::copy(marks.begin(), marks.begin() + 8, new_file.begin() + 16);  // header bytes 16..23
  int with_tail = 0;
  // k rises until a commit completes, so every change the commit makes is reached once as the
  // failing one.
  for (int64_t k = 0;; ++k) {
    SCOPED_TRACE(k);
    Memory_file file(old_file);
    file.crash_at = k;
    Paged_file_shadow shadow(&file, 4096);
    ASSERT_TRUE(shadow.write(5 * 4096, marks.data(), marks.size()));
    ASSERT_TRUE(shadow.write(16, marks.data(), 8));
    const bool done = shadow.commit_pages();
    const size_t n = file.unflushed().size();
    // Three results of the stop: every change kept, only the flushed ones kept, and all but the
    // last unflushed change kept.
    for (const Bytes& image : {file.current(), file.durable(), file.survivor([n](size_t i) { return i + 1 < n; })}) {
      if (image.size() > old_file.size()) ++with_tail;
      Memory_file after(image);
      uint32_t p = 0;
      ASSERT_TRUE(lock_and_recover(after, k_lock_exclusive, p).ok());
      const Bytes& got = after.current();
      ASSERT_GE(got.size(), old_file.size());
      EXPECT_EQ(got.size() % 4096, 0u);
      // Recovery may leave spare journal pages past the old end, so only the old length is
      // compared.
      const Bytes data(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(old_file.size()));
      EXPECT_TRUE(data == old_file || data == new_file);
      if (done) {
        EXPECT_TRUE(got == new_file);
      }
    }
    if (done) break;
  }
  EXPECT_GT(with_tail, 0);
}

// The bytes of a file whose commit of pages 0 and 5 stopped just before the first page write.
Bytes journaled_file(Bytes& old_file) {
  old_file = new_store_content(4096, 0);
  for (int64_t k = 0;; ++k) {
    Memory_file file(old_file);
    file.crash_at = k;
    Paged_file_shadow shadow(&file, 4096);
    shadow.write(5 * 4096 + 7, "new", 3);
    shadow.write(100, "new", 3);
    shadow.commit_pages();
    if (file.page_hooks > 0) return file.current();
  }
}

TEST(Blob_store_file, recovery_plays_back_a_complete_journal_and_drops_a_torn_one) {
  Bytes old_file;
  const Bytes journaled = journaled_file(old_file);
  // The journal ends the file: the two page numbers, then the two page images, then a 20-byte
  // trailer; the data CRC in the next test covers the same 8 + 2 * 4096 bytes.
  const uint64_t journal_start = journaled.size() - (2 * (4096 + 4) + 20);
  EXPECT_EQ(field<uint32_t>(journaled, journal_start), 0u) << "page numbers ascending";
  EXPECT_EQ(field<uint32_t>(journaled, journal_start + 4), 5u);
  EXPECT_EQ(field<uint32_t>(journaled, journaled.size() - 20), 0x53425357u);

  // Complete: both pages restored, the file ends at the old data end.
  Bytes changed = journaled;
  // Page 5 and 32 bytes of page 0 are overwritten, as a half-done page write would leave them;
  // replay restores both from the journal and cuts it away.
  std::fill_n(changed.begin() + 5 * 4096, 4096, std::byte{1});
  std::fill_n(changed.begin() + 64, 32, std::byte{1});
  Memory_file complete(changed);
  ASSERT_TRUE(replay_journal(complete));
  EXPECT_TRUE(complete.current() == old_file);

  // A wrong data CRC: the journal goes, the data pages stay as they are.
  Bytes torn = changed;
  // A bit flipped 100 bytes into the first page image makes the data CRC fail, so the journal is
  // cut off and the changed pages stay as found.
  torn[journal_start + 8 + 100] ^= std::byte{1};
  Memory_file dropped(torn);
  ASSERT_TRUE(replay_journal(dropped));
  EXPECT_EQ(dropped.current().size(), old_file.size());
  EXPECT_TRUE(std::equal(dropped.current().begin(), dropped.current().end(), changed.begin()));
}

TEST(Blob_store_file, a_journal_naming_pages_outside_the_data_is_refused_untouched) {
  Bytes old_file;
  Bytes damaged = journaled_file(old_file);
  const uint64_t start = damaged.size() - (2 * (4096 + 4) + 20);
  // The second page number is set to 1000, and the data CRC in the trailer's last word is
  // recomputed so the journal is believed; it must still be refused and the file left as it was.
  patch<uint32_t>(damaged, start + 4, 1000);
  const uint32_t crc = static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(damaged.data() + start), 8 + 2 * 4096));
  patch<uint32_t>(damaged, damaged.size() - 4, crc);
  Memory_file file(damaged);
  EXPECT_FALSE(replay_journal(file));
  uint32_t p = 0;
  EXPECT_FALSE(lock_and_recover(file, k_lock_shared, p).ok());
  EXPECT_TRUE(file.current() == damaged);
}

TEST(Blob_store_file, recovery_cuts_a_torn_tail_back_to_whole_pages) {
  Bytes content = new_store_content(4096, 0);
  const size_t clean = content.size();
  // Three whole spare pages and 100 more bytes, with no trailer: recovery keeps the whole pages,
  // drops the 100 bytes and flushes the cut.
  content.resize(clean + 3 * 4096 + 100, std::byte{0x33});  // grown for a journal, no trailer yet
  Memory_file file(content);
  uint32_t p = 0;
  {
    Lock_guard guard = lock_and_recover(file, k_lock_shared, p);
    ASSERT_TRUE(guard.ok());
  }
  EXPECT_EQ(file.current().size(), clean + 3 * 4096);
  EXPECT_TRUE(file.unflushed().empty());
  // p was set by lock_and_recover to the page size read from the header.
  Paged_file_shadow shadow(&file, p);
  ASSERT_TRUE(shadow.write(24, "u", 1));
  EXPECT_TRUE(shadow.commit_pages());
}

TEST(Blob_store_file, lock_and_recover_refuses_what_is_not_a_store_and_keeps_no_lock) {
  struct Case { size_t at; uint32_t value; const char* why; };
  // Each case breaks one header field of a good file: the magic word, the reserved bits at offset
  // 4, or a page size just outside 544 .. 16777216.
  const Case cases[] = {{0, 0x53425301, "magic"},
                        {4, 1, "reserved 16 bits"},
                        {8, 543, "page size below the least"},
                        {8, 16777217, "page size above the most"}};
  Scratch_folder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes b = new_store_content(4096, 9);
    patch<uint32_t>(b, c.at, c.value);
    const auto path = dir / "bad";
    ASSERT_TRUE(write_file(path, b.data(), b.size()));
    Lockable_file_posix f;
    ASSERT_TRUE(f.open(path));
    uint32_t p = 0;
    EXPECT_FALSE(lock_and_recover(f, k_lock_exclusive, p).ok());
    // A refused file must not keep the lock, which the helper sees as byte 0 being free.
    EXPECT_TRUE(test::byte0_is_free(path));
  }
  const Bytes good = new_store_content(4096, 9);
  const auto path = dir / "good";
  ASSERT_TRUE(write_file(path, good.data(), good.size()));
  Lockable_file_posix f;
  ASSERT_TRUE(f.open(path));
  uint32_t p = 0;
  uint64_t user = 0;
  // A shared lock on a good file reports its page size through p and its user value through user.
  Lock_guard guard = lock_and_recover(f, k_lock_shared, p, &user);
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ(p, 4096u);
  EXPECT_EQ(user, 9u);
  EXPECT_FALSE(test::byte0_is_free(path)) << "the guard holds the lock";
  guard.release();
  EXPECT_TRUE(test::byte0_is_free(path));
}

}  // namespace
}  // namespace quarn::utl::sbs
