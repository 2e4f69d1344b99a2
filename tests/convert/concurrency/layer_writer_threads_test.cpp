// The layer writer fed from eight threads at once (run under ThreadSanitizer too): a generated
// layer, and a wider synthetic tree whose nodes finish concurrently in many places.
#include <gtest/gtest.h>

#include "convert/concurrent_upgrader.h"
#include "convert/convert_test_support.h"
#include "reader/generated_layers.h"
#include "support/test_layers.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

// A tree of `count` nodes numbered in post-order (fan-out 5); every node has a small quad.
test::Source_layer synthetic_layer(Layer_writer& writer, uint32_t count) {
  test::Source_layer layer;
  layer.properties.layer_type = Layer_type::object3d;
  layer.properties.name = "synthetic";
  layer.properties.spatial_reference.wkid = 3857;
  writer.set_layer_properties(layer.properties, nullptr, {});
  // Children lists in breadth-first numbering: node i's parent is (i - 1) / 5, so node 0 holds
  // 1..5 and node 1 holds 6..10.
  std::vector<std::vector<uint32_t>> bfs(count);
  for (uint32_t i = 1; i < count; ++i) bfs[(i - 1) / 5].push_back(i);
  std::vector<int64_t> number(count);
  std::vector<int32_t> level(count, 0);
  // A parent's breadth-first index is always below its child's, so its level is already set; 300
  // nodes give 1, 5, 25, 125 and 144 nodes on levels 0 to 4.
  for (uint32_t i = 1; i < count; ++i) level[i] = level[(i - 1) / 5] + 1;
  int64_t next = 0;
  // Children are numbered before their parent, so every parent outnumbers its children and the
  // root gets count - 1; with 6 nodes, children 1..5 become 0..4 and the root 5.
  std::function<void(uint32_t)> walk = [&](uint32_t n) {
    for (uint32_t c : bfs[n]) walk(c);
    number[n] = next++;
  };
  walk(0);
  layer.nodes.resize(count);
  for (uint32_t n = 0; n < count; ++n) {
    test::Source_node& s = layer.nodes[static_cast<size_t>(number[n])];
    // Quads sit 1000 apart on x, so no two nodes overlap.
    const double x = 1000.0 * n;
    // Two triangles, six vertices of three coordinates, which is why vertex_count is 6.
    const double p[] = {x, 0, 0, x + 8, 0, 0, x + 8, 8, 1, x, 0, 0, x + 8, 8, 1, x, 8, 1};
    Raw_mesh mesh;
    mesh.vertex_count = 6;
    mesh.positions = p;
    EXPECT_EQ(writer.create_geometry_buffer(mesh, s.content), k_status_success);
    s.content.level = level[n];
    // The threshold grows with depth: 100 at the root, 200 on level 1.
    s.content.lod_threshold = 100.0 * (level[n] + 1);
    for (uint32_t c : bfs[n]) {
      s.children.push_back(number[c]);
      // Parents and children are both stored as post-order numbers, the form feed_writer expects.
      layer.nodes[static_cast<size_t>(number[c])].parent = number[n];
    }
  }
  return layer;
}

TEST(Layer_writer_threads, eight_threads_write_every_node_once) {
  test::Scratch_folder dir;
  {
    test::Source_layer source;
    ASSERT_TRUE(test::load_source_layer(test::generated_layer_uri(testgen::Test_layer::mesh_18), source));
    test::Writing w;
    auto writer = make_layer_writer(w.builder, test::package_at(dir.path() / "mesh.slpk"), -1);
    // Seven extra threads plus the calling one.
    EXPECT_EQ(test::feed_writer(*writer, source, 8), k_status_success);
    EXPECT_TRUE(w.tracker->is_ok());
  }
  test::Writing w;
  auto writer = make_layer_writer(w.builder, test::package_at(dir.path() / "wide.slpk"), -1);
  // 144 leaves on the deepest level are ready at once, so many threads finish nodes side by side.
  test::Source_layer source = synthetic_layer(*writer, 300);
  ASSERT_EQ(test::feed_writer(*writer, source, 8), k_status_success);
  const auto entries = test::package_entries(dir.path() / "wide.slpk");
  EXPECT_EQ(entries.at("metadata.json"), "{\n  \"I3SVersion\": \"1.9\",\n  \"nodeCount\": 300\n}");
  // 300 nodes in pages of 64: five pages, the last of 44.
  for (int p = 0; p < 5; ++p) EXPECT_EQ(entries.count("nodepages/" + std::to_string(p) + ".json.gz"), 1u);
  EXPECT_EQ(entries.count("nodepages/5.json.gz"), 0u);
  size_t documents = 0;
  // The bool from ends_with adds 0 or 1.
  for (const auto& [name, bytes] : entries) documents += name.ends_with("3dNodeIndexDocument.json.gz");
  EXPECT_EQ(documents, 300u);
}

// The whole conversion: traversal workers feeding the writer.
TEST(Layer_writer_threads, eight_traversal_workers_upgrade_a_layer) {
  test::Scratch_folder dir;
  for (auto layer : {testgen::Test_layer::object_16, testgen::Test_layer::point_18}) {
    test::Writing w;
    // Eight workers for the traversal that upgrade_layer runs with this builder.
    w.builder->context->thread_count = 8;
    const std::string uri = test::generated_layer_uri(layer, testgen::Test_layer_form::package);
    const auto out = dir.path() / (std::string(testgen::test_layer_info(layer).name) + ".slpk");
    EXPECT_TRUE(upgrade_layer(utl::parse_location(uri), out.string(), w.builder, {}, nullptr));
    EXPECT_TRUE(w.tracker->is_ok());
  }
}

}  // namespace
}  // namespace quarn::i3s
