#include "storage/extract.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <set>
#include <sstream>
#include <string>

#include "storage/package_fixture.h"
#include "storage/zip_builder.h"
#include "storage/writer_registry.h"
#include "utl/file.h"
#include "utl/gzip.h"
#include "utl/message_ids.h"
#include "utl/text.h"

namespace quarn::utl {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::run_quietly;

constexpr int32_t k_write_failed = msg::IDS_I3S_IO_WRITE_FAILED;
constexpr int32_t k_read_failed = msg::IDS_I3S_IO_READ_FAILED;

bool make_test_zip(const fs::path& out, const std::string& names) {
  const fs::path script = fs::path(QUARN_STORAGE_TEST_DIR) / "make_test_zip.py";
  return run_quietly("python3 " + quoted(script) + " " + quoted(out) + " " + names);
}

// Extracts `package` into a new folder writer at `dest` with a fresh tracker.
struct Extract_run {
  bool ok = false;
  std::shared_ptr<Log_tracker> tracker = make_log_tracker();
  Extract_run(const fs::path& package, const fs::path& dest) {
    std::shared_ptr<Slpk_writer> writer = create_slpk_writer(dest.string());
    EXPECT_TRUE(writer && writer->create(dest, 0));
    Cloud_store_writer sink(writer);
    ok = extract_slpk_from_file(package, sink, tracker);
    writer->save();
  }
};

TEST(Extract, copy_equals_unzip) {
  test::Scratch_folder dir;
  std::string layer;
  ASSERT_TRUE(gzip_compress(nullptr, R"({"id":0,"layerType":"3DObject"})", layer));
  std::vector<test::Fixture_entry> entries = test::numbered_entries(300);
  entries.push_back({"3dSceneLayer", layer, 2, 2});
  entries.push_back({"nodes/0/textures/0_0_1", test::entry_data(9, 70000), 64, 1});
  entries.push_back({"nodes/1/textures/0_0_1", test::entry_data(11, (9 << 20) + 3), 64, 1});  // three pieces
  entries.push_back({"metadata", R"({"nodeCount":300})", 2, 1});
  const fs::path package = dir / "layer.slpk";
  ASSERT_TRUE(test::write_package(package, entries));

  Extract_run run(package, dir / "layer.eslpk");
  EXPECT_TRUE(run.ok);
  EXPECT_TRUE(run.tracker->messages().empty());
  EXPECT_TRUE(fs::is_regular_file(dir / "layer.eslpk/3dSceneLayer.json.gz"));
  ASSERT_TRUE(run_quietly("unzip -qq " + quoted(package) + " -d " + quoted(dir / "unzipped")));
  fs::remove(dir / "unzipped/@specialIndexFileHASH128@");
  EXPECT_TRUE(run_quietly("diff -r " + quoted(dir / "unzipped") + " " + quoted(dir / "layer.eslpk")));
}

TEST(Extract, empty_and_single_entry_packages) {
  test::Scratch_folder dir;
  ASSERT_TRUE(test::write_package(dir / "empty.slpk", {}));
  Extract_run empty(dir / "empty.slpk", dir / "empty.eslpk");
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(fs::is_directory(dir / "empty.eslpk"));
  EXPECT_TRUE(fs::is_empty(dir / "empty.eslpk"));

  ASSERT_TRUE(test::write_package(dir / "one.slpk", test::numbered_entries(1)));
  Extract_run one(dir / "one.slpk", dir / "one.eslpk");
  EXPECT_TRUE(one.ok);
  EXPECT_EQ(read_file(dir / "one.eslpk/nodes/0/geometries/0.bin.gz"), test::entry_data(0));

  Extract_run missing(dir / "absent.slpk", dir / "absent.eslpk");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.tracker->messages().empty());  // the command reports an unopened package
}

struct Bad_package_case {
  const char* entries;     // for make_test_zip.py
  const char* shown_name;  // the name the message carries, then ": " and why
  int32_t message;
  const char* why;
};

TEST(Extract, hostile_or_broken_entries_fail_and_stay_inside) {
  const Bad_package_case cases[] = {
      {"ok1 ../x ok2", "../x", k_write_failed, "parent segment"},
      {"a/../../b", "a/../../b", k_write_failed, "climbs out through a folder"},
      {"//tmp/h9_extract_abs", "//tmp/h9_extract_abs", k_write_failed, "absolute after the leading '/' is dropped"},
      {"ok1 /h9_lead", "/h9_lead", k_write_failed, "absolute as stored"},
      {"a/./b", "a/./b", k_write_failed, "current-folder segment"},
      {"nodes/1=deflate", "nodes/1", k_read_failed, "compressed entry"},
      {"'bad\\x1b[2J\\x07name'", "bad\\x1b[2J\\x07name", k_write_failed, "control characters, shown escaped"},
  };
  for (const Bad_package_case& c : cases) {
    SCOPED_TRACE(c.why);
    test::Scratch_folder dir;
    const fs::path package = dir / "bad.slpk";
    ASSERT_TRUE(make_test_zip(package, c.entries));
    Extract_run run(package, dir / "sub" / "out.eslpk");
    EXPECT_FALSE(run.ok);
    ASSERT_FALSE(run.tracker->messages().empty());
    EXPECT_EQ(run.tracker->messages().front().id, c.message);
    ASSERT_EQ(run.tracker->messages().front().arguments.size(), 1u);
    const std::string& argument = run.tracker->messages().front().arguments[0];
    EXPECT_TRUE(argument.starts_with(std::string(c.shown_name) + ": ")) << argument;
    EXPECT_EQ(printable(argument), argument) << "no control character reaches a message";
    EXPECT_FALSE(run.tracker->is_ok());
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "sub" / "x"));
    EXPECT_FALSE(fs::exists(dir / "b"));
    EXPECT_FALSE(fs::exists(dir / "sub" / "b"));
    EXPECT_FALSE(fs::exists("/tmp/h9_extract_abs"));
    EXPECT_FALSE(fs::exists("/h9_lead"));
    EXPECT_FALSE(fs::exists(dir / "sub" / "out.eslpk" / "h9_lead"));
  }
}

TEST(Extract, progress_ends_at_the_entry_count) {
  test::Scratch_folder dir;
  const fs::path package = dir / "five.slpk";
  ASSERT_TRUE(test::write_package(package, test::numbered_entries(5)));
  std::ostringstream shown;
  Console_stream console(shown);
  auto tracker = std::make_shared<Log_tracker>(&console);
  std::shared_ptr<Slpk_writer> writer = create_slpk_writer((dir / "five.eslpk").string());
  ASSERT_TRUE(writer && writer->create(dir / "five.eslpk", 0));
  Cloud_store_writer sink(writer);
  ASSERT_TRUE(extract_slpk_from_file(package, sink, tracker));
  EXPECT_NE(shown.str().find("Completed: 5 / 5"), std::string::npos);
  EXPECT_EQ(shown.str().find("Completed: 6 / 5"), std::string::npos);
}

TEST(Extract, crc_mismatch_names_the_entry) {
  test::Scratch_folder dir;
  const fs::path package = dir / "crc.slpk";
  std::vector<test::Fixture_entry> entries = test::numbered_entries(20);
  entries.push_back({"victim", "UNIQUE-PAYLOAD-TO-DAMAGE", 1, 1});
  ASSERT_TRUE(test::write_package(package, entries));
  std::string bytes = read_file(package);
  const size_t at = bytes.find("UNIQUE-PAYLOAD");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  ASSERT_TRUE(write_file(package, bytes.data(), bytes.size()));
  Extract_run run(package, dir / "crc.eslpk");
  EXPECT_FALSE(run.ok);
  ASSERT_EQ(run.tracker->messages().size(), 1u);
  EXPECT_EQ(run.tracker->messages()[0].id, k_read_failed);
  EXPECT_EQ(run.tracker->messages()[0].arguments,
            std::vector<std::string>{"victim: its data do not match their CRC-32"});
}

// Refuses the entry named `refuse` and records the entries it was given.
// With `hold_others`, every other entry waits until the refused one has been handed over (make it
// the first in file order), so the test does not depend on which thread the scheduler runs first.
class Refusing_sink : public Abstract_i3s_writer {
 public:
  bool put(std::string_view path, const void*, int32_t, uint32_t type, uint32_t encoding) override {
    if (path == refuse) refused = true;
    for (int i = 0; hold_others && !refused && i < 10000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> lock(mutex);
    seen.insert(std::string(path));
    if (path == "3dSceneLayer.json.gz") {
      EXPECT_EQ(type * 10 + encoding, 22u);
    }
    return path != refuse;
  }
  std::string refuse;
  bool hold_others = false;
  std::atomic<bool> refused{false};
  bool is_cloud() const override { return true; }
  bool is_package() const override { return false; }
  std::mutex mutex;
  std::set<std::string> seen;
};

TEST(Extract, refused_write_stops_with_8007) {
  test::Scratch_folder dir;
  const fs::path package = dir / "layer.slpk";
  std::string layer;
  ASSERT_TRUE(gzip_compress(nullptr, "{}", layer));
  std::vector<test::Fixture_entry> entries = test::numbered_entries(2000);
  entries.push_back({"3dSceneLayer.json.gz", layer, 1, 1});
  ASSERT_TRUE(test::write_package(package, entries));
  Refusing_sink sink;
  sink.refuse = "nodes/0/geometries/0.bin.gz";
  sink.hold_others = true;
  auto tracker = make_log_tracker();
  EXPECT_FALSE(extract_slpk_from_file(package, sink, tracker));
  ASSERT_EQ(tracker->messages().size(), 1u);
  EXPECT_EQ(tracker->messages()[0].id, k_write_failed);
  EXPECT_EQ(tracker->messages()[0].arguments, std::vector<std::string>{"nodes/0/geometries/0.bin.gz"});
  EXPECT_LT(sink.seen.size(), entries.size());  // later entries were not started
}

// A stored package of one entry of `size` bytes whose data are a hole of the file: a huge entry
// that costs no disk space. CRC 0 (unchecked) keeps the data unread by the fixture.
bool write_sparse_package(const fs::path& path, const std::string& name, uint32_t size) {
  const uint64_t name_length = name.size(), cd_at = 30 + name_length + size, cd_size = 46 + name_length;
  std::string local(30, '\0'), central(46, '\0'), end(22, '\0');
  const auto put = [](std::string& b, size_t at, auto v) { std::memcpy(b.data() + at, &v, sizeof v); };
  put(local, 0, uint32_t{0x04034b50});
  put(local, 4, uint16_t{45});
  put(local, 18, size);
  put(local, 22, size);
  put(local, 26, static_cast<uint16_t>(name_length));
  put(central, 0, uint32_t{0x02014b50});
  put(central, 4, uint16_t{45});
  put(central, 6, uint16_t{45});
  put(central, 20, size);
  put(central, 24, size);
  put(central, 28, static_cast<uint16_t>(name_length));
  put(end, 0, uint32_t{0x06054b50});
  put(end, 8, uint16_t{1});
  put(end, 10, uint16_t{1});
  put(end, 12, static_cast<uint32_t>(cd_size));
  put(end, 16, static_cast<uint32_t>(cd_at));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const std::string head = local + name, tail = central + name + end;
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
            std::fseek(f, static_cast<long>(cd_at), SEEK_SET) == 0 &&
            std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
  return std::fclose(f) == 0 && ok;
}

// The sink takes at most 2 GiB - 1 bytes: a larger entry is refused from its header, before its
// bytes are read into memory. Outside the sanitizer builds a 1 GiB address-space limit in a child
// process shows that nothing of its size is allocated.
TEST(Extract, entry_over_2_gib_is_refused_unread) {
  test::Scratch_folder dir;
  const fs::path package = dir / "huge.slpk";
  ASSERT_TRUE(write_sparse_package(package, "huge.bin", uint32_t{1} << 31));
  const auto refused_cleanly = [&package] {
    Refusing_sink sink;
    auto tracker = make_log_tracker();
    const bool ok = extract_slpk_from_file(package, sink, tracker);
    return !ok && sink.seen.empty() && tracker->messages().size() == 1 &&
           tracker->messages()[0].id == k_write_failed &&
           tracker->messages()[0].arguments == std::vector<std::string>{"huge.bin: it is larger than 2 GiB"};
  };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_TRUE(refused_cleanly());
#else
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    setrlimit(RLIMIT_AS, &limit);
    try {
      _exit(refused_cleanly() ? 0 : 1);
    } catch (...) {
      _exit(2);  // an allocation of the entry's size failed
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
#endif
}

// Takes entries in pieces and keeps nothing of them: counts the bytes, the largest piece and the
// threads that wrote.
class Piece_counting_sink : public Abstract_i3s_writer {
 public:
  class Counted : public Output_file {
   public:
    explicit Counted(Piece_counting_sink& sink) : sink_(sink) {}
    bool write(const void*, uint64_t size) override {
      sink_.bytes += size;
      uint64_t largest = sink_.largest.load();
      while (size > largest && !sink_.largest.compare_exchange_weak(largest, size)) {
      }
      return true;
    }
    bool finish() override { return true; }

   private:
    Piece_counting_sink& sink_;
  };
  bool put(std::string_view, const void*, int32_t, uint32_t, uint32_t) override { return true; }
  bool is_cloud() const override { return false; }
  bool is_package() const override { return false; }
  bool writes_in_pieces() const override { return true; }
  std::unique_ptr<Output_file> begin_file(std::string_view) override {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    return std::make_unique<Counted>(*this);
  }
  std::atomic<uint64_t> bytes{0}, largest{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
};

// A sink that writes in pieces takes entries of any size (here just over 2 GiB, read from a hole
// of the file; smaller under the slower sanitizer builds) a few MiB at a time: the process grows
// by far less than the entry.
TEST(Extract, entries_of_any_size_go_in_bounded_pieces) {
  test::Scratch_folder dir;
  const fs::path package = dir / "huge.slpk";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const uint32_t size = (uint32_t{1} << 28) + 1;
#else
  const uint32_t size = (uint32_t{1} << 31) + 4096;
#endif
  ASSERT_TRUE(write_sparse_package(package, "huge.bin", size));
  const auto copied_in_pieces = [&package, size] {
    Piece_counting_sink sink;
    const bool ok = extract_slpk_from_file(package, sink, make_log_tracker(), 2);
    return ok && sink.bytes == size && sink.largest <= (uint64_t{4} << 20);
  };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_TRUE(copied_in_pieces());
#else
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const bool ok = copied_in_pieces();
    getrusage(RUSAGE_SELF, &after);
    _exit(!ok ? 1 : after.ru_maxrss - before.ru_maxrss > 64 * 1024 ? 2 : 0);  // kilobytes
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (2: memory grew)";
#endif
}

// The copy runs on as many threads as it is given.
TEST(Extract, thread_count_is_kept) {
  test::Scratch_folder dir;
  ASSERT_TRUE(test::write_package(dir / "layer.slpk", test::numbered_entries(3000)));
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    Piece_counting_sink sink;
    ASSERT_TRUE(extract_slpk_from_file(dir / "layer.slpk", sink, make_log_tracker(), threads));
    EXPECT_LE(sink.threads.size(), threads);
    if (threads == 1) {
      EXPECT_EQ(*sink.threads.begin(), std::this_thread::get_id());
    }
  }
}

TEST(Extract, cancel_by_tracker_stops_the_copy) {
  test::Scratch_folder dir;
  ASSERT_TRUE(test::write_package(dir / "layer.slpk", test::numbered_entries(500)));
  Refusing_sink sink;
  auto tracker = make_log_tracker();
  tracker->cancel();
  EXPECT_FALSE(extract_slpk_from_file(dir / "layer.slpk", sink, tracker));
  EXPECT_LT(sink.seen.size(), 500u);
  EXPECT_TRUE(tracker->messages().empty());
}

// Counts what reaches the sink, and keeps nothing.
class Counting_sink : public Abstract_i3s_writer {
 public:
  bool put(std::string_view, const void*, int32_t, uint32_t, uint32_t) override {
    ++puts;
    return true;
  }
  bool is_cloud() const override { return true; }
  bool is_package() const override { return false; }
  std::atomic<int> puts{0};
};

// Stores the 32-bit stored size of the local header at `at` (both size fields).
void set_local_size(std::string& b, uint64_t at, uint32_t size) {
  detail::k_local_packed_size.store(reinterpret_cast<uint8_t*>(b.data() + at), size);
  detail::k_local_size.store(reinterpret_cast<uint8_t*>(b.data() + at), size);
  detail::k_local_crc.store(reinterpret_cast<uint8_t*>(b.data() + at), 0);  // unchecked
}

struct Lying_directory {
  const char* why;
  std::string package;
  const char* problem;  // the refusal's argument
};

std::vector<Lying_directory> lying_directories() {
  std::vector<Lying_directory> cases;
  {
    test::Zip_builder z;
    const auto a = z.add("a", "alpha");
    auto b = z.add("b", "beta", false);
    b.offset = a.offset;
    z.list(b);
    cases.push_back({"a record pointing at another entry's header", z.finish(), "a: its local header is also that of entry b"});
  }
  {
    test::Zip_builder z;
    auto a = z.add("a", std::string(100, 'a'), false);
    z.add("b", "beta");
    a.size = 100 + 30 + 1 + 4;  // the data would swallow b's header and data
    a.crc = 0;
    set_local_size(z.bytes(), a.offset, static_cast<uint32_t>(a.size));
    z.list(a);
    cases.push_back({"data spanning the next header", z.finish(), "a: its data overlap entry b"});
  }
  {
    test::Zip_builder z;
    z.add("a", "alpha");
    auto b = z.add("b", std::string(10, 'b'), false);
    b.size = 10 + 46;  // runs into the directory's first record
    b.crc = 0;
    set_local_size(z.bytes(), b.offset, static_cast<uint32_t>(b.size));
    z.list(b);
    cases.push_back({"data running into the directory", z.finish(), "b: its data run into the central directory"});
  }
  {
    // Scaled down from a package whose thousands of records all named one large entry, which
    // the copy then wrote once per record.
    test::Zip_builder z;
    const auto big = z.add("big", std::string(64 << 10, 'x'), false);
    for (int i = 0; i < 1000; ++i) {
      auto r = big;
      r.name = "n" + std::to_string(i);
      z.list(r);
    }
    cases.push_back({"a thousand records at one entry", z.finish(), "n0: its local header is also that of entry n1"});
  }
  return cases;
}

TEST(Extract, directories_that_share_or_overlap_entries_are_refused_unwritten) {
  for (const Lying_directory& c : lying_directories()) {
    SCOPED_TRACE(c.why);
    test::Scratch_folder dir;
    const fs::path package = dir / "lying.slpk";
    ASSERT_TRUE(write_file(package, c.package.data(), c.package.size()));
    Counting_sink sink;
    auto tracker = make_log_tracker();
    EXPECT_FALSE(extract_slpk_from_file(package, sink, tracker));
    EXPECT_EQ(sink.puts.load(), 0);
    ASSERT_EQ(tracker->messages().size(), 1u);
    EXPECT_EQ(tracker->messages()[0].id, k_read_failed);
    EXPECT_EQ(tracker->messages()[0].arguments, std::vector<std::string>{c.problem});
  }
}

// A stored index whose records all point at the first entry: the copy follows the central
// directory and writes every entry once, and says the index was not used.
TEST(Extract, walks_the_directory_whatever_the_hash_index_says) {
  test::Scratch_folder dir;
  const fs::path package = dir / "zeros.slpk";
  const std::vector<test::Fixture_entry> entries = test::numbered_entries(45);
  ASSERT_TRUE(test::write_package(package, entries));
  std::string b = read_file(package);
  const test::Stored_index_span index = test::stored_index_of(b);
  ASSERT_EQ(index.count, entries.size());
  for (uint64_t i = 0; i < index.count; ++i) std::memset(b.data() + index.at + i * 24 + 16, 0, 8);
  ASSERT_TRUE(write_file(package, b.data(), b.size()));
  Extract_run run(package, dir / "zeros.eslpk");
  EXPECT_TRUE(run.ok);
  ASSERT_EQ(run.tracker->messages().size(), 1u);
  EXPECT_TRUE(run.tracker->messages()[0].text.starts_with("Warning : The hash index of the package does not agree"));
  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(read_file(dir / "zeros.eslpk" / ("nodes/" + std::to_string(i) + "/geometries/0.bin.gz")), entries[i].data);
}

// Folder entries, as zip tools write them, become folders; the hash index entry is never
// written, also when the index is read as an ordinary directory record; an entry whose local
// header cannot be read is named from the directory.
TEST(Extract, folder_entries_index_entry_and_unreadable_headers) {
  test::Scratch_folder dir;
  ASSERT_TRUE(make_test_zip(dir / "folders.zip", "somedir/ somedir/a empty/ @specialIndexFileHASH128@"));
  Extract_run folders(dir / "folders.zip", dir / "folders.eslpk");
  EXPECT_TRUE(folders.ok) << (folders.tracker->messages().empty() ? "" : folders.tracker->messages()[0].text);
  EXPECT_TRUE(fs::is_directory(dir / "folders.eslpk/empty"));
  EXPECT_TRUE(read_file(dir / "folders.eslpk/somedir/a").starts_with("data:somedir/a"));
  EXPECT_FALSE(fs::exists(dir / "folders.eslpk/@specialIndexFileHASH128@"));

  test::Zip_builder z;
  z.add("nodes/2", "two");
  const auto three = z.add("nodes/3", "three");
  std::string bytes = z.finish();
  detail::k_local_name_length.store(reinterpret_cast<uint8_t*>(bytes.data() + three.offset), 3000);
  ASSERT_TRUE(write_file(dir / "header.zip", bytes.data(), bytes.size()));
  Extract_run header(dir / "header.zip", dir / "header.eslpk");
  EXPECT_FALSE(header.ok);
  ASSERT_FALSE(header.tracker->messages().empty());
  EXPECT_EQ(header.tracker->messages()[0].arguments,
            std::vector<std::string>{"nodes/3: its local header does not match its central directory record"});
}

}  // namespace
}  // namespace quarn::utl
