// The layer writer end to end on generated layers (fed bottom-up from several threads, read back
// through our reader), and its node records and legacy documents on small synthetic trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include "convert/convert_test_support.h"
#include "reader/attribute_buffer.h"
#include "reader/generated_layers.h"
#include "reader/geometry_buffer.h"
#include "reader/resource_loader_helper.h"
#include "resources/ktx.h"
#include "support/test_layers.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using test::Scratch_folder;
using testgen::Test_layer;

// What a node carries that a conversion must keep.
struct Node_summary {
  // Vertex count and the set of distinct feature ids; keeping ids in a set means their order and
  // repeats across corners do not matter.
  int64_t vertices = 0;
  std::set<uint64_t> feature_ids;
  // Ordering by vertices and then ids lets summaries sit in a multiset, so two layers compare as
  // bags of nodes whatever numbering the writer chose.
  bool operator<(const Node_summary& o) const {
    return std::tie(vertices, feature_ids) < std::tie(o.vertices, o.feature_ids);
  }
  bool operator==(const Node_summary&) const = default;
};

// Builds a node's summary from the mesh's vertex count and the feature id at every corner.
Node_summary summary_of(const Mesh_abstract& mesh) {
  Node_summary s;
  s.vertices = mesh.get_vertex_count();
  const Mesh_attribute<uint64_t>& f = mesh.get_feature_ids();
  // An id repeated over many corners goes into the set once.
  for (int64_t i = 0; i < f.count(); ++i) s.feature_ids.insert(f.corner(i));
  return s;
}

// Only nodes with at least one geometry contribute, and only the first geometry of each is
// summarised, matching read_back, which skips nodes without a mesh.
std::multiset<Node_summary> source_summaries(const test::Source_layer& layer) {
  std::multiset<Node_summary> out;
  for (const auto& n : layer.nodes)
    if (!n.content.mesh.geometries.empty()) out.insert(summary_of(*n.content.mesh.geometries[0]->get_mesh()));
  return out;
}

// Walks a written layer through our reader: every node, its geometry read both ways (Draco and
// the plain buffer or point features) and its attributes. Node count through `count`.
std::multiset<Node_summary> read_back(const std::filesystem::path& package, size_t& count, bool& clean) {
  // The tracker gathers every message raised while reading; the walk is clean only if it ends with
  // none.
  auto tracker = std::make_shared<utl::Log_tracker>();
  Context_options options;
  options.geometry_read_formats = 3;
  options.texture_read_formats = 7;
  options.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
  auto context = make_context(options);
  context->tracker = tracker;
  Resource_loader_helper loader;
  std::multiset<Node_summary> out;
  // Count and clean are reset before anything can fail, so any early return reports a short count
  // and clean false.
  count = 0;
  clean = false;
  // A package that will not open gives an empty result with count 0.
  if (!loader.open("file://" + package.generic_string(), context)) return out;
  auto layer = loader.layer()->as_simple_layer();
  const bool point = layer->get_layer_type() == Layer_type::point;
  // Depth-first walk with an explicit stack of (page resource, index within that page) pairs,
  // seeded with the root's; visiting order is irrelevant because the result is a multiset.
  std::vector<std::pair<std::shared_ptr<Node_page_resource>, int32_t>> stack;
  int32_t at = -1;
  auto root = layer->get_root_node(at);
  stack.emplace_back(root, at);
  while (!stack.empty()) {
    auto [resource, index] = stack.back();
    stack.pop_back();
    // A null resource, page or node ends the walk at once, leaving the count short and clean
    // false, so the caller's checks fail.
    auto page = resource ? loader.load_resource(*resource) : nullptr;
    auto node = page ? page->get_node(index, nullptr) : nullptr;
    if (!node) return out;
    ++count;
    for (size_t i = 0; i < node->get_child_count(); ++i) {
      int32_t child = -1;
      // get_child fills `child` with the child's index inside the page resource it returns.
      auto next = node->get_child(static_cast<int32_t>(i), child);
      stack.emplace_back(next, child);
    }
    // Nodes without a mesh still add to the count but give no summary.
    if (!node->has_mesh()) continue;
    std::vector<Node_summary> both;
    // Each geometry is read twice: Draco-decoded, then as point features for a point layer or as
    // the legacy buffer otherwise.
    for (int32_t kinds : {k_decode_draco, point ? k_decode_point_features : k_decode_legacy}) {
      auto g = loader.load_resource(*node->get_geometry(kinds, 0));
      if (!g) return out;
      both.push_back(summary_of(*g->get_mesh()));
    }
    // The two readings must agree; only the first one goes into the result.
    EXPECT_EQ(both[0], both[1]) << "node " << node->get_id();
    out.insert(both[0]);
    // Every attribute the layer defines is loaded for the node; an absent one is skipped, but one
    // that fails to load ends the walk.
    for (size_t i = 0; i < layer->get_attribute_definitions().size(); ++i) {
      auto a = node->get_attribute(static_cast<int32_t>(i), 0, false);
      if (a && !loader.load_resource(*a)) return out;
    }
  }
  clean = tracker->is_ok() && tracker->messages().empty();
  // Any message at all fails the test, even when the tracker reports ok.
  for (const auto& m : tracker->messages()) ADD_FAILURE() << m.text;
  return out;
}

struct Layer_case {
  Test_layer layer;
  size_t nodes;
};
// Seven generated layers; the point layers' sources have 7 nodes and the others 10.
constexpr Layer_case k_layers[] = {{Test_layer::object_17, 10}, {Test_layer::object_16, 10}, {Test_layer::object_14, 10},
                                   {Test_layer::mesh_16, 10},   {Test_layer::mesh_18, 10},   {Test_layer::point_16, 7},
                                   {Test_layer::point_18, 7}};

// For each generated layer: load its package form, feed it to a new writer from eight threads,
// then require the read-back summaries, node count and metadata node count to match the source.
TEST(Layer_writer, writes_every_generated_layer_from_eight_threads_and_reads_back_node_for_node) {
  for (const Layer_case& c : k_layers) {
    SCOPED_TRACE(testgen::test_layer_info(c.layer).name);
    test::Source_layer source;
    ASSERT_TRUE(test::load_source_layer(test::generated_layer_uri(c.layer, testgen::Test_layer_form::package), source));
    ASSERT_EQ(source.nodes.size(), c.nodes);
    const auto expected = source_summaries(source);
    Scratch_folder dir;
    const auto out = dir.path() / "out.slpk";
    test::Writing w;
    auto writer = make_layer_writer(w.builder, test::package_at(out), -1);
    ASSERT_TRUE(writer);
    // The last argument of feed_writer is the number of feeding threads.
    EXPECT_EQ(test::feed_writer(*writer, source, 8), k_status_success);
    // Messages about missing attribute statistics are tolerated; any other message fails the test.
    for (const auto& m : w.tracker->messages())
      if (m.id != msg::IDS_I3S_MISSING_ATTRIBUTE_STATS) ADD_FAILURE() << m.text;
    EXPECT_TRUE(w.tracker->is_ok());
    size_t count = 0;
    bool clean = false;
    // Compared as multisets, so the writer may renumber nodes as long as each node's content
    // survives.
    EXPECT_EQ(read_back(out, count, clean), expected);
    EXPECT_EQ(count, c.nodes);
    EXPECT_TRUE(clean);
    const auto entries = test::package_entries(out);
    EXPECT_NE(test::entry_text(entries, "metadata.json").find("\"nodeCount\": " + std::to_string(c.nodes)),
              std::string::npos);
  }
}

// The entries one mesh node gets, under its index and, for the root, under "root" too.
TEST(Layer_writer, entry_names_suffixes_and_compression_of_a_mesh_layer) {
  test::Source_layer source;
  ASSERT_TRUE(test::load_source_layer(test::generated_layer_uri(Test_layer::object_17), source));
  Scratch_folder dir;
  test::Writing w;
  auto writer = make_layer_writer(w.builder, test::package_at(dir.path() / "o.slpk"), -1);
  ASSERT_EQ(test::feed_writer(*writer, source, 2), k_status_success);
  const auto entries = test::package_entries(dir.path() / "o.slpk");
  // The root is the last source node, so with 10 nodes its numbered folder is "nodes/9/".
  const std::string root = std::to_string(source.nodes.size() - 1);
  for (const std::string& folder : {std::string("nodes/0/"), "nodes/" + root + "/", std::string("nodes/root/")}) {
    SCOPED_TRACE(folder);
    for (const char* name : {"textures/0.jpg", "textures/0_0_1.bin.dds.gz", "geometries/0.bin.gz",
                             "geometries/1.bin.gz", "attributes/f_0/0.bin.gz", "attributes/f_4/0.bin.gz"})
      EXPECT_EQ(entries.count(folder + name), 1u) << name;
    // The root's numbered folder holds the binary resources but no documents; node 0 and
    // "nodes/root/" hold both.
    const bool documents = folder != "nodes/" + root + "/";
    for (const char* name : {"3dNodeIndexDocument.json.gz", "shared/sharedResource.json.gz", "features/0.json.gz"})
      EXPECT_EQ(entries.count(folder + name), documents ? 1u : 0u) << name;
  }
  // JPEG textures are stored as they came, never gzipped; everything else but metadata is.
  for (const auto& [name, bytes] : entries) {
    if (name.ends_with(".jpg")) {
      // The entry starts with the JPEG start-of-image marker, so it was not gzipped.
      EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
    }
    if (name.ends_with(".gz")) {
      // Every gzipped entry must give non-empty text through entry_text.
      EXPECT_FALSE(test::entry_text(entries, name).empty()) << name;
    }
  }
  EXPECT_EQ(entries.count("nodepages/0.json.gz"), 1u);
  EXPECT_EQ(entries.count("3dSceneLayer.json.gz"), 1u);
  EXPECT_EQ(entries.count("statistics/f_1/0.json.gz"), 1u);
  // metadata.json is stored uncompressed and compared byte for byte, including a nodeCount of 10.
  EXPECT_EQ(entries.at("metadata.json"), "{\n  \"I3SVersion\": \"1.9\",\n  \"nodeCount\": 10\n}");
  // Children are named "../" and their index; a child of the root names "../root" as its parent.
  const std::string root_doc = test::entry_text(entries, "nodes/root/3dNodeIndexDocument.json.gz");
  // The root is the last source node; its first listed child is the one checked.
  const int64_t first_child = source.nodes.back().children.front();
  EXPECT_NE(root_doc.find("\"../" + std::to_string(first_child) + "\""), std::string::npos) << root_doc;
  const std::string child_doc =
      test::entry_text(entries, "nodes/" + std::to_string(first_child) + "/3dNodeIndexDocument.json.gz");
  EXPECT_NE(child_doc.find("\"../root\""), std::string::npos) << child_doc;
}

// Writing the same source with one thread, twice, must give byte-identical packages.
TEST(Layer_writer, one_thread_writes_the_same_bytes_twice) {
  std::string first;
  for (int run = 0; run < 2; ++run) {
    test::Source_layer source;
    ASSERT_TRUE(test::load_source_layer(test::generated_layer_uri(Test_layer::object_16), source));
    source.properties.last_update = 1700000000000;  // else the document says when it was written
    Scratch_folder dir;
    test::Writing w;
    auto writer = make_layer_writer(w.builder, test::package_at(dir.path() / "d.slpk"), -1);
    ASSERT_EQ(test::feed_writer(*writer, source, 1), k_status_success);
    std::ifstream in(dir.path() / "d.slpk", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty());
    if (run == 0)
      first = bytes;
    else
      EXPECT_TRUE(bytes == first);
  }
}

// Luma PSNR (Rec. 709) of RGBA8 pixels against others.
double luma_psnr(const uint8_t* a, const uint8_t* b, size_t pixels) {
  double sum = 0;
  for (size_t i = 0; i < pixels; ++i, a += 4, b += 4) {
    // Weighted difference of R, G and B only; alpha is ignored, and the weights sum to 1.
    const double d = 0.2126 * (a[0] - b[0]) + 0.7152 * (a[1] - b[1]) + 0.0722 * (a[2] - b[2]);
    sum += d * d;
  }
  // Identical images give 99 instead of infinity; otherwise 10·log10(255²·pixels / Σd²), so a mean
  // squared luma difference of 1 gives about 48.1.
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(pixels) / sum);
}

// What the convert command asks of the writer with -k: KTX2 textures beside the JPEG and DDS
// ones in every texture set, each a whole file of the texture's sides with every level, whose
// pixels are those of the JPEG it was made from, give or take the compression.
TEST(Layer_writer, ktx2_textures_beside_jpeg_and_dds_when_asked) {
  test::Source_layer source;
  ASSERT_TRUE(test::load_source_layer(test::generated_layer_uri(Test_layer::object_17), source));
  Scratch_folder dir;
  // The writing context is asked for DDS and KTX2 textures.
  test::Writing w(k_image_dds | k_image_ktx2);
  ASSERT_TRUE(w.builder->encode_ktx2);
  auto writer = make_layer_writer(w.builder, test::package_at(dir.path() / "k.slpk"), -1);
  ASSERT_EQ(test::feed_writer(*writer, source, 4), k_status_success);
  EXPECT_TRUE(w.tracker->is_ok());
  const auto entries = test::package_entries(dir.path() / "k.slpk");
  const std::string layer = test::entry_text(entries, "3dSceneLayer.json.gz");
  // The layer document must list a texture set entry named "1" with format ktx2.
  EXPECT_NE(layer.find("\"name\" : \"1\",\n\"format\" : \"ktx2\""), std::string::npos) << layer;
  EXPECT_NE(layer.find("image/ktx2"), std::string::npos);
  size_t jpegs = 0, ktx2s = 0;
  for (const auto& [name, bytes] : entries) {
    // JPEG base textures are counted so that the end can require one KTX2 file per JPEG.
    jpegs += name.ends_with("/textures/0.jpg");
    if (!name.ends_with("/textures/1.ktx2")) continue;
    SCOPED_TRACE(name);
    ++ktx2s;
    // Dropping the six characters of "1.ktx2" and appending "0.jpg" gives the JPEG in the same
    // textures folder.
    const std::string& jpeg = entries.at(name.substr(0, name.size() - 6) + "0.jpg");
    Texture_buffer original;
    ASSERT_TRUE(w.builder->context->decode_jpeg(
        utl::make_buffer_wrapping(jpeg.data(), static_cast<int64_t>(jpeg.size())), &original));
    const auto* file = reinterpret_cast<const uint8_t*>(bytes.data());
    int width = 0, height = 0, levels = 0;
    ASSERT_TRUE(read_ktx2_info(file, bytes.size(), &width, &height, &levels));
    EXPECT_EQ(width, original.width);
    EXPECT_EQ(height, original.height);
    // A full mip chain down to one pixel: for example, 256 x 128 gives log2(256)+1 = 9 levels.
    EXPECT_EQ(levels, int(std::log2(std::max(width, height))) + 1);
    const auto decoded = transcode_ktx2_levels(file, bytes.size(), k_ktx2_target_rgba32);
    ASSERT_EQ(decoded.size(), size_t(levels));
    // Only the top level is compared with the source JPEG, and it must reach at least 35.
    EXPECT_GE(luma_psnr(decoded[0].data(), reinterpret_cast<const uint8_t*>(original.data.data),
                        size_t(width) * size_t(height)),
              35.0);
  }
  // At least one KTX2 file must exist, so the equality below cannot pass on zero.
  EXPECT_GT(ktx2s, 0u);
  EXPECT_EQ(ktx2s, jpegs);
}

}  // namespace
}  // namespace quarn::i3s
