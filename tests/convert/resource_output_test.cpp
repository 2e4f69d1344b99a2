// How resources leave the layer writer: entry names and suffixes, what is gzipped, pooled gzip
// buffers, refused entries and names.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

#include "convert/convert_test_support.h"
#include "convert/resource_output.h"
#include "convert/unique_entry_writer.h"
#include "utl/gzip.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using test::Scratch_folder;

// Each resource type picks the file suffix and whether the entry is gzipped; the 5000-byte payload
// compresses, so a gzipped entry can never equal it.
TEST(Resource_output, names_suffixes_and_compression_follow_the_type) {
  struct Case {
    const char* name;
    uint32_t type;
    const char* entry;
    bool gzipped;
  };
  const Case cases[] = {
      {"3dNodeIndexDocument", utl::k_type_json, "nodes/3/3dNodeIndexDocument.json.gz", true},
      {"textures/0", utl::k_type_jpg, "nodes/3/textures/0.jpg", false},
      {"textures/1", utl::k_type_png, "nodes/3/textures/1.bin", false},
      {"textures/0_0_1", utl::k_type_dds, "nodes/3/textures/0_0_1.bin.dds.gz", true},
      {"textures/0_0_2", utl::k_type_bin_ktx, "nodes/3/textures/0_0_2.bin.ktx.gz", true},
      {"textures/4", utl::k_type_ktx2, "nodes/3/textures/4.ktx2", false},
      {"textures/2", utl::k_type_basis, "nodes/3/textures/2.basis", false},
      {"geometries/0", utl::k_type_bin, "nodes/3/geometries/0.bin.gz", true},
  };
  Scratch_folder dir;
  auto writer = test::package_at(dir.path() / "a.slpk");
  ASSERT_TRUE(writer);
  Gzip_buffer_pool pool;
  const std::string payload(5000, 'x');
  for (const Case& c : cases) {
    std::string data = payload;
    int64_t written = 0;
    EXPECT_EQ(write_resource(nullptr, *writer, c.name, "nodes/3/", data, c.type, pool, &written), k_status_success);
    // The count written is compared with data as it stands after the call.
    EXPECT_EQ(written, static_cast<int64_t>(data.size()));
  }
  ASSERT_TRUE(writer->save());
  const auto entries = test::package_entries(dir.path() / "a.slpk");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ASSERT_EQ(entries.count(c.entry), 1u);
    // The raw entry equals the payload only when it is not gzipped, while entry_text must give
    // back the payload in every case.
    EXPECT_EQ(entries.at(c.entry) == payload, !c.gzipped);
    EXPECT_EQ(test::entry_text(entries, c.entry), payload);
  }
}

TEST(Resource_output, paths_join_and_normalise) {
  // Folder and name are joined with one slash; "./" and repeated slashes are dropped, and
  // "../root/x" from the root folder comes back into that same folder.
  EXPECT_EQ(resource_path("nodes/3/", "geometries/0"), "nodes/3/geometries/0");
  EXPECT_EQ(resource_path("nodes/3/", "./features/0"), "nodes/3/features/0");
  EXPECT_EQ(resource_path("nodes/3", "a//b"), "nodes/3/a/b");
  EXPECT_EQ(resource_path("sublayers/3/nodes/root/", "../root/x"), "sublayers/3/nodes/root/x");
  EXPECT_EQ(resource_path("", "3dSceneLayer"), "3dSceneLayer");
}

// An output that refuses everything, and one that counts what it receives.
class Refusing_writer final : public utl::Slpk_writer {
 public:
  bool create(const std::filesystem::path&, int) override { return true; }
  bool create_on_stream(std::shared_ptr<utl::Output_stream>) override { return true; }
  // Counts every entry it is offered and refuses each one; calls is atomic so threads can share
  // it.
  bool append_file(std::string_view, const void*, int32_t, uint32_t, uint32_t) override {
    ++calls;
    return false;
  }
  bool save() override { return false; }
  bool discard() override { return true; }
  bool flush() override { return false; }
  std::atomic<int> calls{0};
};

TEST(Resource_output, a_refused_entry_or_an_oversized_one_posts_8007_with_its_path) {
  auto tracker = std::make_shared<utl::Log_tracker>();
  Refusing_writer out;
  const std::string bytes = "abc";
  EXPECT_EQ(put_resource(tracker, out, "geometries/0", "nodes/3/", bytes.data(), bytes.size(), utl::k_type_bin,
                         utl::k_encoding_gz),
            msg::IDS_I3S_IO_WRITE_FAILED);
  ASSERT_EQ(tracker->messages().size(), 1u);
  EXPECT_EQ(tracker->messages()[0].arguments, std::vector<std::string>{"SLPK://nodes/3/geometries/0"});
  // A size past the 32-bit field fails before the output sees it (no bytes are read).
  EXPECT_EQ(put_resource(tracker, out, "geometries/0", "nodes/4/", bytes.data(), uint64_t{INT32_MAX} + 1,
                         utl::k_type_bin, utl::k_encoding_gz),
            msg::IDS_I3S_IO_WRITE_FAILED);
  // Still 1: the oversized entry never reached append_file, so the 3-byte buffer was never read
  // past its end.
  EXPECT_EQ(out.calls.load(), 1);
  ASSERT_EQ(tracker->messages().size(), 2u);
  EXPECT_NE(tracker->messages()[1].arguments.at(0).find("SLPK://nodes/4/geometries/0"), std::string::npos);
}

TEST(Gzip_buffer_pool, concurrent_compressions_take_their_own_buffers_and_return_them) {
  Gzip_buffer_pool pool;
  std::string text;
  for (int i = 0; i < 200000; ++i) text += std::to_string(i % 97);
  // inside counts the compressions running at a given moment; most keeps the largest count seen.
  std::atomic<int> inside{0}, most{0};
  auto compress = [&] {
    for (int k = 0; k < 20; ++k) {
      std::string data = text;
      const int now = ++inside;
      int seen = most.load();
      // Raises most to now only if now is larger; a failed compare_exchange_weak reloads seen, and
      // the loop tries again.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      ASSERT_TRUE(pool.compress(data));
      // Decremented before decompressing, so only time spent inside compress is counted.
      --inside;
      std::string back;
      ASSERT_TRUE(utl::gzip_decompress(data, back));
      ASSERT_EQ(back, text);
    }
  };
  std::thread a(compress), b(compress);
  a.join();
  b.join();
  EXPECT_GE(pool.free_count(), 1u);
  // Each buffer set goes back to the pool, and the pool never holds more sets than were in use at
  // once.
  EXPECT_LE(pool.free_count(), static_cast<size_t>(most.load()));
  // Sequential use keeps reusing one buffer set.
  Gzip_buffer_pool one;
  for (int k = 0; k < 5; ++k) {
    std::string data = text;
    ASSERT_TRUE(one.compress(data));
  }
  // Calls made one after another keep taking the same single set back.
  EXPECT_EQ(one.free_count(), 1u);
}

TEST(Unique_entry_writer, refuses_a_repeated_name_and_names_that_leave_the_root) {
  Scratch_folder dir;
  auto out = make_unique_entry_writer(test::package_at(dir.path() / "a.slpk"));
  ASSERT_TRUE(out);
  // Wrapping an already wrapped writer returns that same writer.
  EXPECT_EQ(make_unique_entry_writer(out), out);  // wrapped once
  const char data[] = "data";
  EXPECT_TRUE(out->append_file("nodes/1/geometries/0", data, 4, utl::k_type_bin, utl::k_encoding_gz));
  // The same entry name, however the path was spelled.
  EXPECT_FALSE(out->append_file("nodes\\1\\geometries\\0", data, 4, utl::k_type_bin, utl::k_encoding_gz));
  EXPECT_NE(out->failure_reason().find("written twice"), std::string::npos);
  // Another suffix is another entry.
  EXPECT_TRUE(out->append_file("nodes/1/geometries/0", data, 4, utl::k_type_bin, utl::k_encoding_none));
  // Refused names: ones that climb out with "..", a "." segment, a drive letter, and a control
  // character.
  for (const char* bad : {"../escape", "nodes/../../x", "a/./b", "C:/x", "nodes/\x01/x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(out->append_file(bad, data, 4, utl::k_type_none, utl::k_encoding_none));
    EXPECT_NE(out->failure_reason().find("not allowed"), std::string::npos);
  }
  ASSERT_TRUE(out->save());
  const auto entries = test::package_entries(dir.path() / "a.slpk");
  // Only the first entry and its uncompressed twin were accepted.
  EXPECT_EQ(entries.size(), 2u);
}

}  // namespace
}  // namespace quarn::i3s
