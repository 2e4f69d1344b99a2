/*
 * Tests read_metadata_node_count, which reads a layer's nodeCount, or a sublayer's, from its
 * metadata.json and hands it to the tracker as the progress total. A folder with a top-level count
 * and two sublayer files is written to a temporary folder. The test then checks what each call
 * returns and sets: a count, an empty sublayer document, a truncated one, and an absent sublayer.
 */
#include "reader/layer_metadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "utl/file.h"

namespace quarn::i3s {
namespace {

namespace fs = std::filesystem;

// Records the progress total it is given.
class Total_tracker : public utl::Basic_tracker {
 public:
  // The total is stored so that the test can see whether a call set it.
  void set_progress_total(int64_t t) override { total = t; }
  void report_progress(int64_t) override {}
  int32_t set_status(int32_t) override { return 0; }
  int32_t get_status() const override { return 0; }
  // Every log call is counted, so the test can check that failed reads post nothing.
  void log(int32_t, int32_t, uint64_t, const std::string*) override { ++posted; }
  int64_t total = -1;
  int posted = 0;
};

TEST(Metadata_node_count, reads_nodeCount_of_the_layer_or_a_sublayer) {
  const fs::path dir = utl::make_temp_folder("reader_test");
  const fs::path root = dir / "b.eslpk";
  fs::create_directories(root / "sublayers/3");
  fs::create_directories(root / "sublayers/4");
  const std::string top = R"({"folderPattern":"basic","nodeCount":42})";
  ASSERT_TRUE(utl::write_file(root / "metadata.json", top.data(), top.size()));
  ASSERT_TRUE(utl::write_file(root / "sublayers/3/metadata.json", "{}", 2));
  // Sublayer 4 holds 13 bytes that stop after the key, so its JSON does not parse.
  ASSERT_TRUE(utl::write_file(root / "sublayers/4/metadata.json", "{\"nodeCount\":", 13));
  const utl::Location location = utl::parse_location("file://" + root.string());
  auto tracker = std::make_shared<Total_tracker>();
  // Without a sublayer number the top-level file is read, giving 42.
  EXPECT_TRUE(read_metadata_node_count(location, tracker, std::nullopt));
  EXPECT_EQ(tracker->total, 42);
  // A sublayer document without nodeCount still counts as read and sets the total to 0.
  EXPECT_TRUE(read_metadata_node_count(location, tracker, 3u));
  EXPECT_EQ(tracker->total, 0);
  // The total is reset so that the failing calls can be seen not to touch it.
  tracker->total = -1;
  EXPECT_FALSE(read_metadata_node_count(location, tracker, 4u));  // does not parse
  EXPECT_FALSE(read_metadata_node_count(location, tracker, 5u));  // absent
  EXPECT_EQ(tracker->total, -1);
  // Neither failure logs anything: a missing or broken metadata file is reported only through the
  // return value.
  EXPECT_EQ(tracker->posted, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quarn::i3s
