/*
 * Checks the benchmark layer writer on a small layer of seven nodes. A package written by one
 * thread must have the same bytes as one written by three. A folder form must reach the last
 * node's texture. The writer must refuse a folder that is not empty, and must refuse zeroed
 * options without leaving a file. The scaled options must multiply the node count.
 */
#include "support/bench_layer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "utl/file.h"

namespace quarn::testgen {
namespace {

namespace fs = std::filesystem;

// The nodes are made by several threads and written in node order: the bytes must not depend on
// the threads. Bad options are refused before anything is written.
TEST(Bench_layer, same_bytes_whatever_the_threads_and_bad_options_refused) {
  const fs::path dir = utl::make_temp_folder("bench_layer");
  ASSERT_FALSE(dir.empty());
  Bench_layer_options o;
  o.node_count = 7;
  o.triangles_per_node = 300;
  o.texture_size = 32;
  o.threads = 1;
  ASSERT_TRUE(write_bench_layer(o, dir / "one.slpk", Test_layer_form::package));
  o.threads = 3;
  ASSERT_TRUE(write_bench_layer(o, dir / "three.slpk", Test_layer_form::package));
  const std::string one = utl::read_file(dir / "one.slpk");
  // A floor on the package size: seven nodes must average more than 1000 bytes each.
  EXPECT_GT(one.size(), 7u * 1000u);
  EXPECT_EQ(one, utl::read_file(dir / "three.slpk"));
  ASSERT_TRUE(write_bench_layer(o, dir / "folder", Test_layer_form::folder));
  EXPECT_TRUE(fs::exists(dir / "folder" / "nodes" / "6" / "textures" / "0.jpg"));
  EXPECT_FALSE(write_bench_layer(o, dir / "folder", Test_layer_form::folder)) << "a folder that is not empty";

  // Each pass zeroes just one of the three checked options through a pointer to member and keeps
  // the others valid, so each refusal comes from that option alone.
  for (auto bad : {&Bench_layer_options::node_count, &Bench_layer_options::triangles_per_node,
                   &Bench_layer_options::texture_size}) {
    Bench_layer_options b = o;
    b.*bad = 0;
    EXPECT_FALSE(write_bench_layer(b, dir / "bad.slpk", Test_layer_form::package));
    // A refused call must not leave a partial package behind.
    EXPECT_FALSE(fs::exists(dir / "bad.slpk"));
  }
  // With a scale of 4 the default node count is multiplied, 80 becoming 320.
  EXPECT_EQ(bench_layer_options(4).node_count, 4 * Bench_layer_options().node_count);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace quarn::testgen
