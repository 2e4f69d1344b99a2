// Node records and legacy node documents on small synthetic trees: how parents take their
// children, which nodes are dropped, and the folders and documents each node is written to.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/convert_test_support.h"
#include "reader/attribute_buffer.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using test::Scratch_folder;

// An Int32 attribute buffer of the given values.
class Int32_buffer final : public Attribute_buffer {
 public:
  // The buffer is a 4-byte count followed by each value as 4 bytes, copied in host byte order; for
  // the values {7, 9} that is 12 bytes: the count 2, then 7, then 9.
  explicit Int32_buffer(std::vector<int32_t> values) : values_(std::move(values)) {
    std::string bytes(4 + 4 * values_.size(), '\0');
    const uint32_t count = static_cast<uint32_t>(values_.size());
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, values_.data(), 4 * values_.size());
    view_ = utl::make_buffer_copy(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  // Hands out the copy made in the constructor, so the bytes stay valid for as long as this object
  // lives.
  const utl::Buffer_view<const char>& get_values() const override { return view_; }
  int32_t get_definition_index() const override { return 0; }
  Value_type get_value_type() const override { return Value_type::int32; }
  int32_t get_count() const override { return static_cast<int32_t>(values_.size()); }
  std::string get_string(int32_t) const override { return {}; }
  // Uses at(), so an index outside the values throws std::out_of_range instead of reading past the
  // vector.
  double get_double(int32_t i) const override { return values_.at(static_cast<size_t>(i)); }
  std::shared_ptr<Attribute_buffer_filtered> get_filtered(const std::vector<std::string>&) const override {
    return nullptr;
  }

 private:
  // Kept beside the byte copy because get_count and get_double read the values from here, not from
  // the bytes.
  std::vector<int32_t> values_;
  utl::Buffer_view<const char> view_;
};

// A quad of two triangles at (x, y).
Node_content quad(Layer_writer& writer, double x, double y, int32_t level) {
  // The six corners are two triangles sharing the diagonal from (x, y) to (x + 2, y + 2), a 2 by 2
  // square at z = 0; quad(w, 10, 0, 0) spans x 10 to 12.
  Node_content c;
  const double p[] = {x, y, 0, x + 2, y, 0, x + 2, y + 2, 0, x, y, 0, x + 2, y + 2, 0, x, y + 2, 0};
  Raw_mesh mesh;
  mesh.vertex_count = 6;
  // The mesh points at the local array, so the geometry buffer must be created before this
  // function returns and the array goes away.
  mesh.positions = p;
  // EXPECT rather than ASSERT, since an ASSERT cannot return from a function that returns a value.
  EXPECT_EQ(writer.create_geometry_buffer(mesh, c), k_status_success);
  c.level = level;
  return c;
}

using Fixture = test::Writer_fixture;

// The empty node's box has zero half sizes: its resources still save, and it is only the record
// step that drops it.
TEST(Node_records, a_node_without_a_box_is_dropped_and_its_parent_goes_on) {
  Fixture f;
  f.w.builder->layer_semantic = 1;  // a leaf without geometry but with a box is kept as a label
  Node_content empty;
  empty.level = 1;
  empty.obb.halfSize = {0.0f, 0.0f, 0.0f};
  ASSERT_EQ(f.writer->save_node_resources(empty, 0), k_status_success);
  // The message carries the dropped node's index as text, here "0".
  EXPECT_EQ(f.writer->save_node_record(empty, 0), msg::IDS_I3S_EMPTY_LEAF_NODE);
  const auto* m = f.w.find(msg::IDS_I3S_EMPTY_LEAF_NODE);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->arguments, std::vector<std::string>{"0"});
  // The upgrader then lists the dropped child as -1: no 7004.
  Node_content leaf = quad(*f.writer, 0, 0, 1);
  ASSERT_EQ(f.save(leaf, 1), k_status_success);
  Node_content root = quad(*f.writer, 10, 0, 0);
  // The parent lists the dropped child as -1 next to a real child, and the check after save_layer
  // expects no topology message for it.
  root.children = {-1, 1};
  ASSERT_EQ(f.save(root, 2), k_status_success);
  ASSERT_EQ(f.writer->save_layer(nullptr), k_status_success);
  EXPECT_EQ(f.w.find(msg::IDS_I3S_INVALID_TREE_TOPOLOGY), nullptr);
  const auto entries = test::package_entries(f.dir.path() / "n.slpk");
  // The dropped node leaves no document behind, while the leaf at index 1 gets one.
  EXPECT_EQ(entries.count("nodes/0/3dNodeIndexDocument.json.gz"), 0u);
  EXPECT_EQ(entries.count("nodes/1/3dNodeIndexDocument.json.gz"), 1u);
  // Only the two kept nodes, leaf and root, are counted.
  EXPECT_NE(entries.at("metadata.json").find("\"nodeCount\": 2"), std::string::npos);
}

// Without a box and without the label semantic, the leaf is already dropped at the resources step,
// with one message naming index 5.
TEST(Node_records, an_empty_leaf_is_dropped_when_its_resources_are_saved) {
  Fixture f;
  Node_content empty;
  empty.level = 1;
  EXPECT_EQ(f.writer->save_node_resources(empty, 5), msg::IDS_I3S_EMPTY_LEAF_NODE);
  ASSERT_EQ(f.w.tracker->messages().size(), 1u);
  EXPECT_EQ(f.w.tracker->messages()[0].arguments, std::vector<std::string>{"5"});
  // Nothing of it stays: a parent listing it fails.
  Node_content root = quad(*f.writer, 0, 0, 0);
  root.children = {5};
  // The parent fails at its own resources step, because index 5 was never kept.
  EXPECT_EQ(f.writer->save_node_resources(root, 6), msg::IDS_I3S_INVALID_TREE_TOPOLOGY);
}

// The children are set only after the resources are saved, so it is the record step that finds the
// unknown index 99.
TEST(Node_records, a_child_never_saved_fails_with_7004_and_the_parent_stays_pending) {
  Fixture f;
  Node_content root = quad(*f.writer, 0, 0, 0);
  ASSERT_EQ(f.writer->save_node_resources(root, 3), k_status_success);
  root.children = {99};
  EXPECT_EQ(f.writer->save_node_record(root, 3), msg::IDS_I3S_INVALID_TREE_TOPOLOGY);
  const auto* m = f.w.find(msg::IDS_I3S_INVALID_TREE_TOPOLOGY);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->arguments, std::vector<std::string>{"99"});
  // The parent is still the one pending node: the layer can be saved with it as root.
  root.children.clear();
  EXPECT_EQ(f.writer->save_layer(nullptr), k_status_success);
}

// Both quads are saved under index 0; the second call still reports success.
TEST(Node_records, a_second_save_of_a_pending_index_changes_nothing) {
  Fixture f;
  Node_content a = quad(*f.writer, 0, 0, 1);
  Node_content b = quad(*f.writer, 50, 50, 1);
  ASSERT_EQ(f.writer->save_node_resources(a, 0), k_status_success);
  EXPECT_EQ(f.writer->save_node_resources(b, 0), k_status_success);
  Node_content root;
  root.level = 0;
  root.children = {0};
  // The root has no geometry, so it is made with the f.save helper from its child list alone.
  ASSERT_EQ(f.save(root, 1), k_status_success);
  ASSERT_EQ(f.writer->save_layer(nullptr), k_status_success);
  const auto entries = test::package_entries(f.dir.path() / "n.slpk");
  // The root has no geometry of its own: its box comes from its child, the first one saved.
  const std::string doc = test::entry_text(entries, "nodes/0/3dNodeIndexDocument.json.gz");
  // A centre of 1, 1 is the middle of quad a (0 to 2); quad b would have given 51, 51, so the
  // second save did not replace the first.
  EXPECT_NE(doc.find("\"center\" : [1, 1,"), std::string::npos) << doc;
}

// The fixture's argument 3 puts every entry of this layer under "sublayers/3/", as the paths
// checked below show.
TEST(Node_records, folders_of_the_root_and_of_a_sublayer) {
  Fixture f(3);
  f.w.builder->nested = 1;  // the caller completes the package
  Node_content leaf = quad(*f.writer, 0, 0, 1);
  // The middle buffer is null, so attribute 1 must get no file while attributes 0 and 2 do.
  leaf.mesh.attributes = {std::make_shared<Int32_buffer>(std::vector<int32_t>{7}), nullptr,
                          std::make_shared<Int32_buffer>(std::vector<int32_t>{9})};
  Attribute_definition d;
  d.name = "a";
  d.value_type = Value_type::int32;
  // One definition for each of the three buffer slots, all with the same name and type.
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(f.writer->define_attribute(i, d, 0), k_status_success);
  ASSERT_EQ(f.save(leaf, 17), k_status_success);
  Node_content root;
  root.level = 0;
  root.children = {17};
  ASSERT_EQ(f.save(root, 40), k_status_success);
  Extent_box extent;
  ASSERT_EQ(f.writer->save_layer(&extent), k_status_success);
  EXPECT_EQ(extent.xmin, 0.0);
  // The extent comes from the leaf's quad alone (x 0 to 2), since the root adds no geometry.
  EXPECT_EQ(extent.xmax, 2.0);
  const auto entries = f.entries();
  const std::string leaf_path = "sublayers/3/nodes/17/";
  for (const char* name : {"geometries/0.bin.gz", "geometries/1.bin.gz", "attributes/f_0/0.bin.gz",
                           "attributes/f_2/0.bin.gz", "3dNodeIndexDocument.json.gz", "features/0.json.gz",
                           "shared/sharedResource.json.gz"})
    EXPECT_EQ(entries.count(leaf_path + name), 1u) << name;
  EXPECT_EQ(entries.count(leaf_path + "attributes/f_1/0.bin.gz"), 0u);
  const std::string doc = test::entry_text(entries, leaf_path + "3dNodeIndexDocument.json.gz");
  EXPECT_NE(doc.find("\"./attributes/f_0/0\""), std::string::npos);
  EXPECT_NE(doc.find("\"./attributes/f_2/0\""), std::string::npos);
  // The root has no geometry: its index folder gets nothing, "root" its document only.
  size_t root_entries = 0;
  // Nothing may be written under the root's index 40, and exactly one entry, its document, goes
  // under "root".
  for (const auto& [name, bytes] : entries) {
    EXPECT_FALSE(name.starts_with("sublayers/3/nodes/40/")) << name;
    root_entries += name.starts_with("sublayers/3/nodes/root/");
  }
  EXPECT_EQ(root_entries, 1u);
  for (const char* name : {"sublayers/3/nodepages/0.json.gz", "sublayers/3/3dSceneLayer.json.gz",
                           "sublayers/3/metadata.json"})
    EXPECT_EQ(entries.count(name), 1u) << name;
}

// A root that has geometry gets its geometry files under both its index and "root", but its
// document, features and shared resource only under "root".
TEST(Node_records, a_root_with_geometry_is_written_under_its_index_and_as_root) {
  Fixture f;
  Node_content root = quad(*f.writer, 0, 0, 0);
  ASSERT_EQ(f.save(root, 40), k_status_success);
  ASSERT_EQ(f.writer->save_layer(nullptr), k_status_success);
  const auto entries = test::package_entries(f.dir.path() / "n.slpk");
  for (const char* folder : {"nodes/40/", "nodes/root/"})
    for (const char* name : {"geometries/0.bin.gz", "geometries/1.bin.gz"})
      EXPECT_EQ(entries.count(std::string(folder) + name), 1u) << folder << name;
  for (const char* name : {"3dNodeIndexDocument.json.gz", "features/0.json.gz", "shared/sharedResource.json.gz"}) {
    EXPECT_EQ(entries.count(std::string("nodes/40/") + name), 0u) << name;
    EXPECT_EQ(entries.count(std::string("nodes/root/") + name), 1u) << name;
  }
}

TEST(Node_records, page_size_and_mode_are_checked_before_any_page_is_written) {
  // Modes 3 and -1 are both rejected; the node itself still saves, and the failure only shows at
  // save_layer.
  for (int32_t mode : {3, -1}) {
    Fixture f;
    f.w.builder->page_mode = mode;
    Node_content root = quad(*f.writer, 0, 0, 0);
    ASSERT_EQ(f.save(root, 0), k_status_success);
    EXPECT_EQ(f.writer->save_layer(nullptr), msg::IDS_I3S_INTERNAL_ERROR);
    // The check runs before any page is written, so no "nodepages" entry may exist.
    for (const auto& [name, bytes] : f.entries()) EXPECT_FALSE(name.starts_with("nodepages")) << name;
  }
  Fixture f;
  // A page size of zero is rejected in the same way, with an internal-error message posted.
  f.w.builder->page_size = 0;
  Node_content root = quad(*f.writer, 0, 0, 0);
  ASSERT_EQ(f.save(root, 0), k_status_success);
  EXPECT_EQ(f.writer->save_layer(nullptr), msg::IDS_I3S_INTERNAL_ERROR);
  EXPECT_TRUE(f.w.find(msg::IDS_I3S_INTERNAL_ERROR));
}

}  // namespace
}  // namespace quarn::i3s
