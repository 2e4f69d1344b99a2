/*
 * Checks the package writer on the bytes it produces and on the side files it keeps next to the
 * target. End records are parsed directly from the file tail and compared against the ZIP64 and
 * classic fields. The create, append, flush, save and discard calls are driven through their
 * lifecycle: fresh creation, refused arguments, discard, resumable sessions with
 * k_slpk_keep_resumable and k_slpk_resume, and journals changed on disk. Concurrency, a
 * caller-supplied Output_stream, a file-size limit and a SIGKILLed child cover the failure paths.
 * Each result is read back with the reader and archive index from slpk_reader.
 */
#include "storage/slpk_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "package_fixture.h"
#include "storage/detail/archive_index.h"
#include "storage/slpk_reader.h"
#include "utl/file.h"

namespace quarn::utl {
namespace {

using namespace quarn::test;

// Reads a T at byte offset `at` through memcpy, so any alignment works; there is no bounds check.
template <class T>
T le_at(const std::string& bytes, uint64_t at) {
  T v{};
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// Fields from the ZIP64 end record and locator, in full 64-bit form, next to the classic end
// record's 16- and 32-bit copies.
struct End_records {
  uint64_t zip64_total = 0, cd_size = 0, cd_offset = 0, zip64_at = 0, locator_target = 0;
  uint16_t count16 = 0, total16 = 0;
  uint32_t cd_size32 = 0, cd_offset32 = 0;
};

// The three records at the end of a package written by us (no comment, fixed sizes).
End_records end_records(const std::string& b) {
  End_records r;
  // With no archive comment, the end record is the last 22 bytes, preceded by the 20-byte locator
  // and the 56-byte ZIP64 end record.
  const uint64_t end = b.size() - 22, locator = end - 20, zip64 = locator - 56;
  EXPECT_EQ(le_at<uint32_t>(b, end), 0x06054b50u);
  EXPECT_EQ(le_at<uint32_t>(b, locator), 0x07064b50u);
  EXPECT_EQ(le_at<uint32_t>(b, zip64), 0x06064b50u);
  // The size field counts the record minus its 4-byte signature and 8-byte size field: 56 - 12 =
  // 44.
  EXPECT_EQ(le_at<uint64_t>(b, zip64 + 4), 44u);
  // The entries on this disk must equal the total entries.
  EXPECT_EQ(le_at<uint64_t>(b, zip64 + 24), le_at<uint64_t>(b, zip64 + 32));
  // The total disk count is 1.
  EXPECT_EQ(le_at<uint32_t>(b, locator + 16), 1u);
  r.zip64_at = zip64;
  // The locator's offset of the ZIP64 end record, which must point to zip64_at.
  r.locator_target = le_at<uint64_t>(b, locator + 8);
  r.zip64_total = le_at<uint64_t>(b, zip64 + 32);
  r.cd_size = le_at<uint64_t>(b, zip64 + 40);
  r.cd_offset = le_at<uint64_t>(b, zip64 + 48);
  r.count16 = le_at<uint16_t>(b, end + 8);
  r.total16 = le_at<uint16_t>(b, end + 10);
  r.cd_size32 = le_at<uint32_t>(b, end + 12);
  r.cd_offset32 = le_at<uint32_t>(b, end + 16);
  return r;
}

void expect_no_side_files(const fs::path& target) {
  for (const char* suffix : {".pending", ".tmp", ".tmpx"}) {
    fs::path p = target;
    p += suffix;
    EXPECT_FALSE(fs::exists(p)) << p;
  }
}

// Builds the side-file path by appending the suffix to the full file name, "p.slpk" giving
// "p.slpk.pending", not by replacing the extension.
fs::path side(const fs::path& target, const char* suffix) {
  fs::path p = target;
  p += suffix;
  return p;
}

TEST(Slpk_writer, empty_and_one_entry_packages_are_valid_zips) {
  Scratch_folder dir;
  const fs::path empty = dir / "empty.slpk", one = dir / "one.slpk";
  ASSERT_TRUE(write_package(empty, {}));
  // A leading slash and backslashes in the path come out normalised as "nodes/1/features/0.json".
  ASSERT_TRUE(write_package(one, {{"/nodes\\1/features/0", "{\"a\":1}", 2, 1}}));
  expect_valid_zip(empty);
  expect_valid_zip(one);
  expect_no_side_files(empty);
  expect_no_side_files(one);

  const std::string e = read_file(empty);
  const End_records r = end_records(e);
  // Even an empty package holds one entry, the hash index.
  EXPECT_EQ(r.zip64_total, 1u);  // the hash index entry alone
  EXPECT_EQ(r.total16, 1u);
  EXPECT_EQ(r.locator_target, r.zip64_at);
  // The directory ends exactly where the ZIP64 end record starts, and the locator points there.
  EXPECT_EQ(r.cd_offset + r.cd_size, r.zip64_at);

  auto reader = open_slpk_sequential(one);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->entry_count(), 1u);
  Entry_info info;
  std::string data;
  EXPECT_EQ(reader->read_entry(0, &data, &info), k_read_ok);
  EXPECT_EQ(info.name, "nodes/1/features/0.json");
  EXPECT_EQ(data, "{\"a\":1}");
}

TEST(Slpk_writer, more_than_65535_entries_use_the_zip64_counts) {
  Scratch_folder dir;
  const fs::path p = dir / "big.slpk";
  std::vector<Fixture_entry> entries;
  // The names are distinct and the bodies cycle through a to z, one byte each, so the file stays
  // small while the count passes 65535.
  for (size_t i = 0; i < 70000; ++i) entries.push_back({"n/" + std::to_string(i), std::string(1, char('a' + i % 26))});
  ASSERT_TRUE(write_package(p, entries));
  expect_valid_zip(p);
  const std::string b = read_file(p);
  const End_records r = end_records(b);
  EXPECT_EQ(r.zip64_total, 70001u);
  // Above 65535 entries the classic 16-bit counts saturate at 0xFFFF, and only the ZIP64 total
  // holds 70001, index entry included.
  EXPECT_EQ(r.count16, 0xFFFFu);
  EXPECT_EQ(r.total16, 0xFFFFu);
  // Only the counts overflow here; the directory offset still fits 32 bits, so the classic field
  // keeps the real value.
  EXPECT_EQ(r.cd_offset32, r.cd_offset);  // small enough to stay in 32 bits
  EXPECT_EQ(r.locator_target, r.zip64_at);

  detail::Archive_index_impl index;
  ASSERT_TRUE(index.open(p));
  EXPECT_TRUE(index.is_mapped());
  // A mapped index counts only the stored records, 70000, which leaves the index entry out.
  EXPECT_EQ(index.record_count(), 70000u);
  auto reader = open_shared_slpk(p);
  ASSERT_TRUE(reader);
  // Every 997th entry is sampled, about 71 reads, so the test covers the whole range without
  // reading all 70000.
  for (size_t i = 0; i < entries.size(); i += 997) {
    std::string body;
    ASSERT_EQ(reader->read(entries[i].path, body), k_read_ok) << i;
    EXPECT_EQ(body, entries[i].data);
  }
}

TEST(Slpk_writer, refuses_bad_appends_and_closed_writers) {
  Scratch_folder dir;
  auto w = make_slpk_package_writer();
  const char data[] = "x";
  // Before create, append, save and flush fail, while discard succeeds with nothing to remove.
  EXPECT_FALSE(w->append_file("a", data, 1, 1, 1)) << "closed";
  EXPECT_FALSE(w->save());
  EXPECT_TRUE(w->discard());
  EXPECT_FALSE(w->flush());
  ASSERT_TRUE(w->create(dir / "a.slpk", 0));
  // An empty name, a size of zero or below, null data and a name longer than the 16-bit length
  // field are each refused.
  EXPECT_FALSE(w->append_file("", data, 1, 1, 1));
  EXPECT_FALSE(w->append_file("a", data, 0, 1, 1));
  EXPECT_FALSE(w->append_file("a", data, -5, 1, 1));
  EXPECT_FALSE(w->append_file("a", nullptr, 1, 1, 1));
  const std::string long_name(70000, 'n');
  EXPECT_FALSE(w->append_file(long_name, data, 1, 1, 1)) << "name beyond the 16-bit length";
  // flush needs k_slpk_keep_resumable, which a create with flags 0 lacks.
  EXPECT_FALSE(w->flush()) << "not resumable";
  // The refused appends leave the writer usable, so a valid append and save still give a valid
  // zip.
  EXPECT_TRUE(w->append_file("a", data, 1, 1, 1));
  ASSERT_TRUE(w->save());
  expect_valid_zip(dir / "a.slpk");
}

TEST(Slpk_writer, fresh_create_replaces_target_and_journal_and_discard_removes_all) {
  Scratch_folder dir;
  const fs::path p = dir / "p.slpk";
  ASSERT_TRUE(write_file(p, "old", 3));
  ASSERT_TRUE(write_file(side(p, ".tmpx"), "stale", 5));
  auto w = make_slpk_package_writer();
  // A fresh create removes an existing target and a stale .tmpx, then starts a .pending journal.
  ASSERT_TRUE(w->create(p, 0));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(fs::exists(side(p, ".tmpx")));
  EXPECT_TRUE(fs::exists(side(p, ".pending")));
  EXPECT_TRUE(w->append_file("a", "1", 1, 1, 1));
  EXPECT_TRUE(w->discard());
  EXPECT_FALSE(fs::exists(p));
  expect_no_side_files(p);
  // Destroying an open writer made without flag 2 discards too.
  {
    // Leaving this scope destroys the writer while it is open.
    auto w2 = make_slpk_package_writer();
    ASSERT_TRUE(w2->create(p, 0));
    EXPECT_TRUE(w2->append_file("a", "1", 1, 1, 1));
  }
  expect_no_side_files(p);
}

TEST(Slpk_writer, repeated_names_keep_a_complete_index_and_the_last_data) {
  Scratch_folder dir;
  const fs::path p = dir / "dup.slpk";
  ASSERT_TRUE(write_package(p, {{"a", "first"}, {"b", "bee"}, {"a", "second"}, {"c", "sea"}}));
  expect_valid_zip(p);
  const std::string b = read_file(p);
  // The index entry holds one record per distinct name.
  const End_records r = end_records(b);
  // The directory keeps both "a" entries: four appended entries plus the index gives 5.
  EXPECT_EQ(r.zip64_total, 5u);
  const std::string tail = b.substr(0, r.cd_offset);
  // The last occurrence before the directory is the index entry's local name.
  const size_t name_at = tail.rfind("@specialIndexFileHASH128@");
  ASSERT_NE(name_at, std::string::npos);
  // Offset 18 of a local header is the compressed size: 3 distinct names times 24-byte records
  // gives 72 bytes.
  EXPECT_EQ(le_at<uint32_t>(b, name_at - 30 + 18), 3u * 24u);

  detail::Archive_index_impl index;
  ASSERT_TRUE(index.open(p));
  // Three records against four data entries do not account for every entry, so lookups go through
  // the directory and return the later "a".
  EXPECT_FALSE(index.is_mapped()) << "records do not account for every entry";
  auto reader = open_shared_slpk(p);
  ASSERT_TRUE(reader);
  std::string body;
  EXPECT_EQ(reader->read("a", body), k_read_ok);
  EXPECT_EQ(body, "second");
  EXPECT_EQ(reader->read("c", body), k_read_ok);
  EXPECT_EQ(body, "sea");
}

TEST(Slpk_writer, flushed_package_resumes_and_saves_completely) {
  Scratch_folder dir;
  const fs::path p = dir / "r.slpk";
  const auto entries = numbered_entries(300);
  {
    auto w = make_slpk_package_writer();
    // k_slpk_keep_resumable lets flush keep the journal, and the writer is then dropped without
    // saving.
    ASSERT_TRUE(w->create(p, k_slpk_keep_resumable));
    for (size_t i = 0; i < 100; ++i)
      ASSERT_TRUE(w->append_file(entries[i].path, entries[i].data.data(), int32_t(entries[i].data.size()), 4, 2));
    ASSERT_TRUE(w->flush());
  }
  {
    // Flag 2 again: the destructor flushes the second batch instead of discarding it.
    auto w = make_slpk_package_writer();
    // k_slpk_resume continues from the side files left by the first session.
    ASSERT_TRUE(w->create(p, k_slpk_resume | k_slpk_keep_resumable));
    for (size_t i = 100; i < 200; ++i)
      ASSERT_TRUE(w->append_file(entries[i].path, entries[i].data.data(), int32_t(entries[i].data.size()), 4, 2));
  }
  // No session so far has saved, so the target does not exist yet; only save publishes it.
  EXPECT_FALSE(fs::exists(p));
  auto w = make_slpk_package_writer();
  ASSERT_TRUE(w->create(p, k_slpk_resume | k_slpk_keep_resumable));
  for (size_t i = 200; i < 300; ++i)
    ASSERT_TRUE(w->append_file(entries[i].path, entries[i].data.data(), int32_t(entries[i].data.size()), 4, 2));
  ASSERT_TRUE(w->save());
  expect_no_side_files(p);
  expect_valid_zip(p);
  detail::Archive_index_impl index;
  ASSERT_TRUE(index.open(p));
  // After resuming twice, the saved index covers all 300 entries and maps.
  EXPECT_TRUE(index.is_mapped());
  auto reader = open_shared_slpk(p);
  ASSERT_TRUE(reader);
  for (const Fixture_entry& e : entries) {
    std::string body;
    // Type 4 with encoding 2 gives the stored names a ".bin.gz" suffix.
    ASSERT_EQ(reader->read(e.path + ".bin.gz", body), k_read_ok) << e.path;
    EXPECT_EQ(body, e.data);
  }
}

TEST(Slpk_writer, resume_against_changed_side_files_fails_and_touches_nothing) {
  Scratch_folder dir;
  const fs::path p = dir / "r.slpk";
  {
    auto w = make_slpk_package_writer();
    ASSERT_TRUE(w->create(p, k_slpk_keep_resumable));
    ASSERT_TRUE(w->append_file("a", "1", 1, 1, 1));
    ASSERT_TRUE(w->flush());
  }
  std::string pending = read_file(side(p, ".pending"));
  // The journal grows by bytes the writer did not write.
  pending += "junk";
  ASSERT_TRUE(write_file(side(p, ".pending"), pending.data(), pending.size()));
  const std::string tmp = read_file(side(p, ".tmp")), tmpx = read_file(side(p, ".tmpx"));
  auto w = make_slpk_package_writer();
  // The refused resume must leave all three side files byte for byte as they were.
  EXPECT_FALSE(w->create(p, k_slpk_resume));
  EXPECT_EQ(read_file(side(p, ".pending")), pending);
  EXPECT_EQ(read_file(side(p, ".tmp")), tmp);
  EXPECT_EQ(read_file(side(p, ".tmpx")), tmpx);
  // With no side files for the path, resume has nothing to continue and fails.
  EXPECT_FALSE(w->create(dir / "none.slpk", k_slpk_resume)) << "nothing to resume";
}

// Bytes between the stored records and the trailer would be read back as records once a later
// flush appends after them: such a journal is refused like a changed one.
TEST(Slpk_writer, resume_refuses_a_journal_with_bytes_the_trailer_does_not_count) {
  Scratch_folder dir;
  const fs::path p = dir / "r.slpk";
  {
    auto w = make_slpk_package_writer();
    ASSERT_TRUE(w->create(p, k_slpk_keep_resumable));
    ASSERT_TRUE(w->append_file("a", "1", 1, 1, 1));
    ASSERT_TRUE(w->flush());
  }
  std::string tmpx = read_file(side(p, ".tmpx"));
  // After one entry, .tmpx holds one 24-byte record followed by a 32-byte trailer.
  ASSERT_EQ(tmpx.size(), 24u + 32u);
  // Inserting 24 bytes after the record makes the file look like two records while the trailer
  // still counts one.
  tmpx.insert(24, std::string(24, '\x5a'));
  ASSERT_TRUE(write_file(side(p, ".tmpx"), tmpx.data(), tmpx.size()));
  auto w = make_slpk_package_writer();
  EXPECT_FALSE(w->create(p, k_slpk_resume | k_slpk_keep_resumable));
  EXPECT_EQ(read_file(side(p, ".tmpx")), tmpx);
}

TEST(Slpk_writer, concurrent_appends_all_arrive) {
  Scratch_folder dir;
  const fs::path p = dir / "mt.slpk";
  auto w = make_slpk_package_writer();
  ASSERT_TRUE(w->create(p, 0));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Eight threads append 1000 distinct names each, 8000 entries in all, through one writer.
      for (int i = 0; i < 1000; ++i) {
        const std::string path = "t" + std::to_string(t) + "/" + std::to_string(i);
        const std::string data = entry_data(size_t(t) * 1000 + i);
        if (!w->append_file(path, data.data(), int32_t(data.size()), 2, 1)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(w->save());
  auto reader = open_shared_slpk(p);
  ASSERT_TRUE(reader);
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 1000; ++i) {
      std::string body;
      // Type 2 with encoding 1 gives the names a ".json" suffix.
      ASSERT_EQ(reader->read("t" + std::to_string(t) + "/" + std::to_string(i) + ".json", body), k_read_ok);
      ASSERT_EQ(body, entry_data(size_t(t) * 1000 + i));
    }
  }
}

// Collects the package in memory; can be told to fail at close, as a full remote disk would.
class Memory_stream final : public Output_stream {
 public:
  // Bytes accumulate in `bytes`, and position() is their count.
  explicit Memory_stream(bool fail_at_close) : fail_at_close_(fail_at_close) {}
  uint64_t position() const override { return bytes.size(); }
  // Close reports failure only when fail_at_close was set, modelling a write loss found only at
  // close.
  void close() override { bad_ = bad_ || fail_at_close_; }
  bool failed() const override { return bad_; }
  bool good() const override { return !bad_; }
  void write(const void* data, uint64_t size) override {
    bytes.append(static_cast<const char*>(data), size);
  }
  std::string bytes;

 private:
  bool fail_at_close_;
  bool bad_ = false;
};

TEST(Slpk_writer, writes_into_a_caller_stream_and_reports_its_failed_close) {
  Scratch_folder dir;
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    auto stream = std::make_shared<Memory_stream>(fail);
    auto w = make_slpk_package_writer();
    ASSERT_TRUE(w->create_on_stream(stream));
    for (const Fixture_entry& e : numbered_entries(20))
      ASSERT_TRUE(w->append_file(e.path, e.data.data(), int32_t(e.data.size()), e.type, e.encoding));
    // save must pass on the stream's failed close as a false result.
    EXPECT_EQ(w->save(), !fail);
    if (!fail) {
      const fs::path p = dir / "stream.slpk";
      ASSERT_TRUE(write_file(p, stream->bytes.data(), stream->bytes.size()));
      expect_valid_zip(p);
    }
  }
}

// A file-size limit stands in for a full disk: writes past it fail with EFBIG.
TEST(Slpk_writer, a_tail_lost_to_a_full_disk_leaves_no_package) {
  Scratch_folder dir;
  const fs::path p = dir / "full.slpk";
  // The child returns 10 when create fails, 11 when save succeeds, and 0 when an append or save
  // fails; only 0 passes.
  const int code = exit_code_under_file_size_limit(200000, [&] {
    auto w = make_slpk_package_writer();
    if (!w->create(p, 0)) return 10;
    // 190 kB of data fit under the limit and stay in the write buffer until save.
    const std::string data(1000, 'd');
    // 190 appends of 1000 bytes stay under the 200000-byte limit, so the failure comes only when
    // save writes the rest.
    for (int i = 0; i < 190; ++i) {
      if (!w->append_file("e/" + std::to_string(i), data.data(), int32_t(data.size()), 1, 1)) return 0;
    }
    return w->save() ? 11 : 0;
  });
  EXPECT_EQ(code, 0) << "save must fail";
  // A failed save must leave neither the target nor any side file.
  EXPECT_FALSE(fs::exists(p));
  expect_no_side_files(p);
}

TEST(Slpk_writer, a_writer_killed_while_appending_leaves_only_side_files) {
  Scratch_folder dir;
  const fs::path p = dir / "killed.slpk";
  // The pipe lets the child signal once it is well into appending, so the kill lands mid-write
  // rather than before create.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child appends forever and never returns into the test framework; it ends only through
  // SIGKILL.
  if (pid == 0) {
    close(ready[0]);
    auto w = make_slpk_package_writer();
    if (!w->create(p, 0)) _exit(1);
    const std::string data(100, 'k');
    for (uint64_t i = 0;; ++i) {
      w->append_file("e/" + std::to_string(i), data.data(), int32_t(data.size()), 1, 1);
      // The (void)! form silences the unused-result warning on write.
      if (i == 5000) (void)!write(ready[1], "r", 1);
    }
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // SIGKILL runs no destructors, so the writer gets no chance to discard or save.
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  // The target appears only at save, so the kill leaves it absent while the .pending and .tmp
  // files remain.
  EXPECT_FALSE(fs::exists(p));
  EXPECT_TRUE(fs::exists(side(p, ".pending")));
  EXPECT_TRUE(fs::exists(side(p, ".tmp")));
}

}  // namespace
}  // namespace quarn::utl
