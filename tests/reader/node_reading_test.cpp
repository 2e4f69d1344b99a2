// Whole generated layers read node by node through Node::get_child, every resource decoded and
// compared with the numbers the generator wrote; damaged layers fail only the loads they damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "reader/attribute_buffer.h"
#include "reader/generated_layers.h"
#include "reader/geometry_buffer.h"
#include "reader/legacy_resources.h"
#include "reader/node.h"
#include "reader/node_content.h"
#include "reader/reader_test_support.h"
#include "reader/stats_resource_impl.h"
#include "reader/texture_resource_impl.h"
#include "support/layer_content.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using testgen::Test_layer;
using test::Reading;

// What a generated layer holds, as its generator made it.
struct Expected_layer {
  // Which generated layer this entry describes.
  Test_layer layer;
  // The node count passed to the tree generator and walked by the tests.
  int node_count;
  bool legacy;           // node documents named "root", "1", ...
  int64_t vertex_count;  // per node
  bool feature_ids;      // geometry carries the feature ids n * 10 + 1, n * 10 + 2, ...
  bool dds;              // a DDS texture beside the JPEG one
};

// The point cloud has four nodes of 16 points each; point layers have seven nodes of four
// vertices; meshes and objects have ten nodes of 12 vertices.
constexpr Expected_layer k_layers[] = {
    {Test_layer::object_17, 10, false, 12, true, true},   {Test_layer::object_16, 10, true, 12, true, true},
    {Test_layer::object_14, 10, true, 12, true, false},   {Test_layer::mesh_16, 10, true, 12, false, true},
    {Test_layer::mesh_18, 10, false, 12, true, true},     {Test_layer::point_16, 7, true, 4, true, false},
    {Test_layer::point_18, 7, false, 4, true, false},     {Test_layer::pointcloud_20, 4, false, 16, false, false},
};

// Maps a node id back to its generator number: the legacy root is "root", every other id is a
// decimal number.
int node_number(const Expected_layer& e, const std::string& id) {
  if (e.legacy && id == "root") return 0;
  return std::stoi(id);
}

// The id the reader should report for generator node n, in legacy or paged naming.
std::string node_id(const Expected_layer& e, size_t n) {
  return e.legacy ? testgen::detail::legacy_id(n) : std::to_string(n);
}

// The generator's tree in the order a depth-first walk meets it.
void preorder(const testgen::detail::Tree& t, size_t n, const Expected_layer& e, std::vector<std::string>& out) {
  // A node comes before its children, in child order, matching the order visit meets them.
  out.push_back(node_id(e, n));
  for (uint32_t c : t.children[n]) preorder(t, c, e, out);
}

// Walks one generated layer recursively through its node pages and checks every resource of every
// node against the generator's values.
class Layer_walk {
 public:
  Layer_walk(const Expected_layer& e, Reading& r) : e_(e), r_(r) {}

  // Opens the layer through the loader; false when opening fails or the layer is not a simple
  // layer.
  bool open(const std::string& uri) {
    if (!loader_.open(uri, r_.context)) return false;
    layer_ = loader_.layer()->as_simple_layer();
    return layer_ != nullptr;
  }

  // Walks the tree from the root, checking each node; the ids in the order met.
  std::vector<std::string> walk() {
    int32_t index = -1;
    // The root is returned as a page resource with the node's index within it in index.
    auto root = layer_->get_root_node(index);
    std::vector<std::string> ids;
    visit(root, index, ids);
    return ids;
  }

 private:
  // Returns void because gtest's ASSERT macros return from the enclosing function on failure; a
  // failed assertion stops only this branch of the walk.
  void visit(const std::shared_ptr<Node_page_resource>& page_resource, int32_t index, std::vector<std::string>& ids) {
    ASSERT_TRUE(page_resource);
    auto page = loader_.load_resource(*page_resource);
    ASSERT_TRUE(page) << page_resource->get_path();
    // Each node is taken from its loaded page by index, and its children are then followed by page
    // resource and index in the same way.
    auto node = page->get_node(index, nullptr);
    ASSERT_TRUE(node);
    ids.push_back(node->get_id());
    SCOPED_TRACE("node " + node->get_id());
    check_node(*node, node_number(e_, node->get_id()));
    for (size_t i = 0; i < node->get_child_count(); ++i) {
      int32_t child_index = -1;
      auto child = node->get_child(static_cast<int32_t>(i), child_index);
      visit(child, child_index, ids);
    }
  }

  void check_node(Node& node, int n) {
    ASSERT_TRUE(node.has_mesh());
    const Layer_type type = layer_->get_layer_type();
    // Point layers are excluded from the shared-resource check, and paged layers skip it.
    if (e_.legacy && type != Layer_type::point) {
      // Legacy textures and materials come from the shared resource, which loads first.
      auto shared = node.get_shared_resource();
      ASSERT_TRUE(shared);
      ASSERT_TRUE(loader_.load_resource(*shared));
      // The legacy shared description is only available once the shared resource above has been
      // loaded.
      ASSERT_TRUE(node.get_legacy_shared());
      auto features = node.get_feature_resource();
      ASSERT_TRUE(features);
      auto loaded = loader_.load_resource(*features);
      ASSERT_TRUE(loaded && loaded->valid);
      EXPECT_NE(loaded->desc->featureData.find("\"id\""), std::string::npos);
    }
    // First with every decoder allowed, so the best buffer is taken.
    check_geometry(node, n, k_decode_legacy | k_decode_draco | k_decode_lepcc);
    // Without Draco: the plain buffer of a mesh, the point feature document of a point node.
    if (!e_.legacy && type != Layer_type::point_cloud)
      check_geometry(node, n, type == Layer_type::point ? k_decode_point_features : k_decode_legacy);
    if (type == Layer_type::object3d || type == Layer_type::integrated_mesh) check_textures(node, n);
    check_attributes(node, n);
  }

  // kinds lists the decoders allowed; the node picks a geometry resource they can read.
  void check_geometry(Node& node, int n, int32_t kinds) {
    auto resource = node.get_geometry(kinds, 0);
    ASSERT_TRUE(resource);
    auto geometry = loader_.load_resource(*resource);
    ASSERT_TRUE(geometry) << resource->get_path();
    auto mesh = geometry->get_mesh();
    EXPECT_EQ(mesh->get_vertex_count(), e_.vertex_count);
    if (layer_->get_layer_type() == Layer_type::point) {
      EXPECT_EQ(mesh->get_geometry_kind(), k_geometry_points);
      // Without Draco a paged point node is read from its point feature document.
      if (!(kinds & k_decode_draco)) {
        EXPECT_EQ(geometry->get_kind(), k_decode_point_features);
      }
    }
    if (!e_.feature_ids) return;
    std::set<uint64_t> ids;
    const Mesh_attribute<uint64_t>& f = mesh->get_feature_ids();
    for (int64_t c = 0; c < f.count(); ++c) ids.insert(f.corner(c));
    std::set<uint64_t> expected;
    // Point nodes carry four feature ids, the others two: node 3 of a mesh should give exactly
    // {31, 32}.
    for (int64_t k = 0; k < (e_.vertex_count == 4 ? 4 : 2); ++k) expected.insert(uint64_t(n) * 10 + k + 1);
    EXPECT_EQ(ids, expected);
  }

  void check_textures(Node& node, int n) {
    Material_content material;
    ASSERT_TRUE(node.get_material(material, 0));
    EXPECT_EQ(material.texture_bits, k_texture_bit_base_color);
    int32_t format = 0;
    // The format actually chosen is returned through format; asking for JPEG only must give JPEG.
    auto jpg = node.get_texture(0, k_image_jpg, 0, &format, nullptr, 0);
    ASSERT_TRUE(jpg);
    EXPECT_EQ(format, k_image_jpg);
    auto texture = loader_.load_resource(*jpg);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->width, 32);
    EXPECT_EQ(texture->height, 32);
    EXPECT_EQ(texture->level_count, 1);
    // Decoded, the texture shows the node's own colour (blue = node number x 25).
    auto decoded = loader_.load_resource(*node.get_texture(0, k_image_jpg, k_texture_decode, nullptr, nullptr, 0));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->format, k_image_raw_rgba8);
    // Byte 2 of the first RGBA pixel is blue; the tolerance of 12 is under half of 25, so a
    // neighbouring node's texture cannot pass.
    EXPECT_NEAR(static_cast<uint8_t>(decoded->data.data[2]), n * 25, 12);  // nodes differ by 25
    auto dds = node.get_texture(0, k_image_dds, 0, nullptr, nullptr, 0);
    // Only layers marked dds carry the second texture, so a DDS request must fail on the others.
    EXPECT_EQ(dds != nullptr, e_.dds);
    if (dds) {
      auto loaded = loader_.load_resource(*dds);
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->format, k_image_dds);
      // The loaded DDS data starts with the four-byte "DDS " magic.
      EXPECT_EQ(std::string(loaded->data.data, 4), "DDS ");
    }
  }

  void check_attributes(Node& node, int n) {
    const auto& definitions = layer_->get_attribute_definitions();
    for (size_t i = 0; i < definitions.size(); ++i) {
      SCOPED_TRACE(definitions[i].name);
      auto resource = node.get_attribute(static_cast<int32_t>(i), 0, false);
      // Embedded-elevation attributes are stored in the geometry, so no attribute resource exists
      // for them.
      if (definitions[i].storage_encoding == Attribute_storage_encoding::embedded_elevation) {
        EXPECT_FALSE(resource);
        continue;
      }
      ASSERT_TRUE(resource);
      auto a = loader_.load_resource(*resource);
      ASSERT_TRUE(a) << resource->get_path();
      if (layer_->get_layer_type() == Layer_type::point_cloud) {
        ASSERT_EQ(a->get_count(), 16);
        if (definitions[i].name == "INTENSITY") {
          double sum = 0;
          for (int32_t k = 0; k < 16; ++k) sum += a->get_double(k);
          // Worked sum: 1 + 2 + ... + 16 = 136, so 16 points of 100 (o + 1) + n sum to 13600 + 16
          // n.
          EXPECT_EQ(sum, 100.0 * 136 + 16 * n);  // 100 (o + 1) + n for the points o = 0 .. 15
        }
        continue;
      }
      // Non-point-cloud nodes hold two features, and each attribute index has its own generator
      // formula below.
      ASSERT_EQ(a->get_count(), 2);
      for (int32_t k = 0; k < 2; ++k) {
        switch (i) {
          case 0: EXPECT_EQ(a->get_double(k), n * 10 + k + 1); break;
          case 1: EXPECT_EQ(a->get_double(k), 10.0 + n * 2.5 + k * 0.25); break;
          case 2: EXPECT_EQ(a->get_double(k), 1 + (n + k) % 7); break;
          case 3: EXPECT_EQ(a->get_string(k), "Bldg " + std::to_string(n * 10 + k + 1) + '\0'); break;
          default: EXPECT_EQ(a->get_string(k).size(), 21u);  // "2015-01-15T00:00:00Z" and its zero
        }
      }
    }
  }

  const Expected_layer& e_;
  Reading& r_;
  Resource_loader_helper loader_;
  std::shared_ptr<Simple_layer> layer_;
};

// Each layer is read both as a folder and as a package; the walk order must equal the generator's
// preorder, and no message may be posted at all.
TEST(Node_reading, walks_every_generated_layer_to_the_generators_values) {
  for (const Expected_layer& e : k_layers) {
    for (auto form : {testgen::Test_layer_form::folder, testgen::Test_layer_form::package}) {
      SCOPED_TRACE(testgen::test_layer_info(e.layer).name);
      Reading r;
      Layer_walk walk(e, r);
      ASSERT_TRUE(walk.open(test::generated_layer_uri(e.layer, form)));
      std::vector<std::string> expected;
      preorder(testgen::detail::make_tree(e.node_count), 0, e, expected);
      EXPECT_EQ(walk.walk(), expected);
      EXPECT_TRUE(r.tracker->is_ok());
      for (const auto& m : r.tracker->messages()) ADD_FAILURE() << m.text;
    }
  }
}

TEST(Node_reading, statistics_of_each_attribute) {
  Reading r;
  Resource_loader_helper loader;
  ASSERT_TRUE(loader.open(test::generated_layer_uri(Test_layer::object_17), r.context));
  auto layer = loader.layer()->as_simple_layer();
  // Statistics index 1 is the height attribute of the generator's formula 10 + 2.5 n + 0.25 k.
  auto heights = layer->get_statistics(1);
  ASSERT_TRUE(heights);
  auto stats = loader.load_resource(*heights);
  ASSERT_TRUE(stats);
  double min = 0, max = 0, stddev = 0, sum = 0, count = 0;
  stats->get_summary(min, max, stddev, sum, count);
  EXPECT_EQ(min, 10.0);
  // The largest height is node 9, feature 1: 10 + 22.5 + 0.25 = 32.75; ten nodes of two features
  // give a count of 20.
  EXPECT_EQ(max, 10.0 + 9 * 2.5 + 0.25);
  EXPECT_EQ(count, 20.0);
  EXPECT_EQ(stats->get_histogram_size(), 4u);
  // Text statistics: the most frequent values are texts, the date range is set.
  auto dates = loader.load_resource(*layer->get_statistics(4));
  ASSERT_TRUE(dates);
  // n goes in as the capacity of counts and texts and comes back as the number of values written.
  int32_t n = 10;
  std::vector<uint64_t> counts(10);
  std::vector<std::string> texts(10);
  // Numeric most-frequent values are refused for a text attribute; only the string form answers.
  EXPECT_FALSE(dates->get_most_frequent_values(n, counts.data(), nullptr));
  EXPECT_TRUE(dates->get_most_frequent_strings(n, counts.data(), texts.data()));
  EXPECT_EQ(n, 3);
  std::string first, last;
  EXPECT_TRUE(dates->get_time_range(&first, &last));
  EXPECT_LT(first, last);

  Reading cloud;
  Resource_loader_helper points;
  ASSERT_TRUE(points.open(test::generated_layer_uri(Test_layer::pointcloud_20), cloud.context));
  auto intensity = points.layer()->as_simple_layer()->get_statistics(1);
  ASSERT_TRUE(intensity);
  // In the point cloud, statistics index 1 maps to the path "statistics/2".
  EXPECT_EQ(intensity->get_path(), "statistics/2");
  ASSERT_TRUE(points.load_resource(*intensity));
}

// A child whose page or document is missing, and resources that are not there, fail their own
// loads (7035 naming them); every other node and resource of the layer still loads.
TEST(Node_reading, missing_children_and_resources_fail_only_their_loads) {
  struct Case {
    Test_layer layer;
    // Paths expected among the failed loads, after shared resources not listed here are filtered
    // out.
    std::vector<std::string> missing;  // paths whose loads fail
  };
  const Case cases[] = {
      {Test_layer::broken_missing_node,
       {"nodepages/3", "nodes/5/geometries/1", "nodes/5/textures/0", "nodes/5/attributes/f_0/0"}},
      {Test_layer::broken_missing_legacy_node,
       {"nodes/99/3dNodeIndexDocument", "nodes/5/shared/sharedResource", "nodes/5/geometries/0",
        "nodes/5/features/0", "nodes/5/attributes/f_0/0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testgen::test_layer_info(c.layer).name);
    Reading r;
    Resource_loader_helper loader;
    ASSERT_TRUE(loader.open(test::generated_layer_uri(c.layer), r.context));
    auto layer = loader.layer()->as_simple_layer();
    std::vector<std::shared_ptr<Node>> stack;
    int32_t index = -1;
    auto root = loader.load_resource(*layer->get_root_node(index));
    ASSERT_TRUE(root);
    stack.push_back(root->get_node(index, nullptr));
    std::set<std::string> failed, nodes;
    // Records a path only when the resource exists but its load fails; a null resource means the
    // node has none, not a failure.
    auto load = [&](auto resource) {
      if (resource && !loader.load_resource(*resource)) failed.insert(resource->get_path());
    };
    int missing_children = 0;
    // An explicit stack rather than recursion, so that a missing child does not stop the walk of
    // its siblings.
    while (!stack.empty()) {
      auto node = stack.back();
      stack.pop_back();
      nodes.insert(node->get_id());
      load(node->get_shared_resource());
      load(node->get_geometry(k_decode_legacy | k_decode_draco, 0));
      load(node->get_texture(0, k_image_jpg, 0, nullptr, nullptr, 0));
      load(node->get_feature_resource());
      load(node->get_attribute(0, 0, false));
      for (size_t i = 0; i < node->get_child_count(); ++i) {
        int32_t at = -1;
        auto page_resource = node->get_child(static_cast<int32_t>(i), at);
        auto page = page_resource ? loader.load_resource(*page_resource) : nullptr;
        auto child = page ? page->get_node(at, nullptr) : nullptr;
        if (!page) failed.insert(page_resource->get_path());
        // A child counts as missing when its page failed to load or has no node at the given
        // index.
        if (!child) ++missing_children;
        if (child) stack.push_back(child);
      }
    }
    // Ten nodes are still reached even though children are missing.
    EXPECT_EQ(nodes.size(), 10u);
    EXPECT_EQ(missing_children, c.layer == Test_layer::broken_missing_node ? 2 : 1);
    // The paged layer's shared resources are not part of it: only those of node 5 count here.
    std::set<std::string> expected(c.missing.begin(), c.missing.end());
    std::set<std::string> found;
    // Shared resource paths are kept only when expected, so those of the paged layer's other nodes
    // do not count.
    for (const std::string& p : failed)
      if (p.find("sharedResource") == std::string::npos || expected.count(p)) found.insert(p);
    EXPECT_EQ(found, expected);
    for (const auto& m : r.tracker->messages()) {
      // Every message must be a connection error whose second argument is the 404 status name.
      EXPECT_EQ(m.id, msg::IDS_I3S_CONNECTION_ERROR) << m.text;
      if (m.id == msg::IDS_I3S_CONNECTION_ERROR) {
        EXPECT_EQ(m.arguments.at(1), utl::http_status_name(404));
      }
    }
    // The tracker stays ok: these failures reach only the loads concerned, not the whole run.
    EXPECT_TRUE(r.tracker->is_ok());
  }
}

// Every node and resource of a layer another producer wrote loads and decodes.
TEST(Node_reading, reads_the_whole_peer_layer) {
  const auto package = test::peer_layer_path();
  // The test is skipped where the peer data is not installed.
  if (package.empty()) GTEST_SKIP() << "no peer test data";
  Reading r;
  Resource_loader_helper loader;
  ASSERT_TRUE(loader.open("file://" + package.generic_string(), r.context));
  auto layer = loader.layer()->as_simple_layer();
  std::vector<std::pair<std::shared_ptr<Node_page_resource>, int32_t>> stack;
  int32_t index = -1;
  stack.emplace_back(layer->get_root_node(index), index);
  int nodes = 0, meshes = 0;
  while (!stack.empty()) {
    auto [resource, at] = stack.back();
    stack.pop_back();
    auto page = loader.load_resource(*resource);
    ASSERT_TRUE(page) << resource->get_path();
    auto node = page->get_node(at, nullptr);
    ASSERT_TRUE(node);
    ++nodes;
    for (size_t i = 0; i < node->get_child_count(); ++i) {
      int32_t child = -1;
      auto next = node->get_child(static_cast<int32_t>(i), child);
      stack.emplace_back(next, child);
    }
    if (!node->has_mesh()) continue;
    ++meshes;
    auto shared = node->get_shared_resource();
    ASSERT_TRUE(shared);
    ASSERT_TRUE(loader.load_resource(*shared)) << shared->get_path();
    // Both the plain and the Draco geometry must decode to the vertex count that the node itself
    // reports.
    for (int32_t kinds : {k_decode_legacy, k_decode_draco}) {
      auto geometry = loader.load_resource(*node->get_geometry(kinds, 0));
      ASSERT_TRUE(geometry);
      EXPECT_GT(geometry->get_mesh()->get_vertex_count(), 0);
      int32_t vertices = 0;
      ASSERT_TRUE(node->get_count(k_count_vertices, vertices));
      EXPECT_EQ(geometry->get_mesh()->get_vertex_count(), vertices);
    }
    auto texture = node->get_texture(0, k_image_jpg, k_texture_decode, nullptr, nullptr, 0);
    ASSERT_TRUE(texture);
    auto pixels = loader.load_resource(*texture);
    ASSERT_TRUE(pixels);
    EXPECT_GT(pixels->width, 0);
    Material_content material;
    EXPECT_TRUE(node->get_material(material, 0));
  }
  // The peer layer has 22 nodes, of which 21 carry a mesh.
  EXPECT_EQ(nodes, 22);
  EXPECT_EQ(meshes, 21);
  for (const auto& m : r.tracker->messages()) ADD_FAILURE() << m.text;
}

}  // namespace
}  // namespace quarn::i3s
