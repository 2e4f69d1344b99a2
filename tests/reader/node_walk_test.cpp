// The sequential walk on generated layers: orders, what each node carries, the resources left out,
// the counts in the caller's tracker, and damaged trees that end without hanging.
#include "reader/node_walk.h"

#include <gtest/gtest.h>

#include <map>

#include "reader/generated_layers.h"
#include "reader/reader_test_support.h"
#include "reader/resource_loader_helper.h"
#include "reader/resource_tracker.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using testgen::Test_layer;
using test::Reading;

// Records every call the walk makes: the ids asked about children, the statistics indices and how
// many arrived loaded, each visit with its children's ids, the visited nodes and the number of
// ends. `wanted` is the answer to every children question.
class Recording_walker final : public Node_visitor {
 public:
  bool wants_children(const Node& node) override {
    asked.push_back(node.get_id());
    return wanted;
  }
  bool begin(std::shared_ptr<Base_layer>) override { return true; }
  bool visit_statistics(int32_t, int32_t index, std::shared_ptr<Stats_attribute> s) override {
    statistics.push_back(index);
    if (s) ++loaded_statistics;
    return visits.empty();  // statistics come before the first node
  }
  bool visit_node(std::shared_ptr<Loaded_node> node, const std::vector<std::shared_ptr<Loaded_node>>& children) override {
    nodes.push_back(node);
    std::vector<std::string> ids;
    for (const auto& c : children) ids.push_back(c->node->get_id());
    visits.emplace_back(node->node->get_id(), ids);
    return true;
  }
  bool end() override {
    ++ends;
    return true;
  }

  bool wanted = true;
  std::vector<std::string> asked;
  std::vector<int32_t> statistics;
  int loaded_statistics = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> visits;
  std::vector<std::shared_ptr<Loaded_node>> nodes;
  int ends = 0;
};

struct Walked {
  bool result = false;
  std::vector<utl::Tracker_message> messages;
  std::string counts;  // of 8091
};

// Opens the generated layer with a fresh reading and hands the caller's tracker to the walk
// through the options. Messages are read back from the reading's tracker, so `tracker` is only
// checked for its state.
Walked walk(Test_layer layer, Walk_options options, Node_visitor& visitor, Resource_tracker_impl& tracker) {
  Reading r;
  Resource_loader_helper loader;
  EXPECT_TRUE(loader.open(test::generated_layer_uri(layer), r.context));
  options.tracker = &tracker;
  Walked w;
  w.result = loader.traverse(&options, visitor);
  w.messages = r.tracker->messages();
  for (const auto& m : w.messages)
    if (m.id == msg::IDS_SLL_LOADED_RESOURCES) w.counts = m.arguments.at(0);
  return w;
}

// What the callers pass: depth-first, jpg and png, no legacy shared resources after 1.6.
Walk_options callers_options() {
  Walk_options o;
  o.excluded = k_exclude_shared_after_16;
  return o;
}

// The root has three children with two leaves each, so leaves come first and the root is visited
// tenth, at index 9 and depth 0, while the first node visited is at depth 2. All five statistics
// arrive loaded before any node.
TEST(Sequential_walk, depth_first_visits_children_first_with_their_resources) {
  Recording_walker v;
  Resource_tracker_impl tracker;
  const Walked w = walk(Test_layer::object_16, callers_options(), v, tracker);
  ASSERT_TRUE(w.result);
  EXPECT_EQ(v.ends, 1);
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"4", {}}, {"5", {}}, {"1", {"4", "5"}}, {"6", {}}, {"7", {}}, {"2", {"6", "7"}},
      {"8", {}}, {"9", {}}, {"3", {"8", "9"}}, {"root", {"1", "2", "3"}}};
  EXPECT_EQ(v.visits, expected);
  EXPECT_EQ(v.statistics, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(v.loaded_statistics, 5);
  const Loaded_node& root = *v.nodes.back();
  EXPECT_EQ(root.index, 9);
  EXPECT_EQ(root.depth, 0);
  EXPECT_EQ(v.nodes[0]->depth, 2);
  // Each node carries its geometry, its jpg texture, its attributes, material and legacy texts.
  for (const auto& n : v.nodes) {
    EXPECT_EQ(n->mesh.geometries.size(), 1u);
    EXPECT_EQ(n->mesh.material.textures[0].size(), 1u);
    ASSERT_EQ(n->mesh.attributes.size(), 5u);
    EXPECT_TRUE(n->mesh.attributes[4]);
    EXPECT_EQ(n->mesh.material.texture_bits, k_texture_bit_base_color);
    EXPECT_NE(n->mesh.shared_resource_json.find("materialDefinitions"), std::string::npos);
    EXPECT_NE(n->mesh.feature_data_json.find("\"id\""), std::string::npos);
  }
  // The 50 matches ten nodes with five attributes each, and the 5 matches the five statistics.
  EXPECT_EQ(w.counts, "1,10,10,10,50,10,5,10");
  EXPECT_TRUE(tracker.is_ok());
}

TEST(Sequential_walk, breadth_first_and_by_pages) {
  Recording_walker v;
  Resource_tracker_impl tracker;
  Walk_options o = callers_options();
  o.walk_order = k_walk_breadth_first;
  ASSERT_TRUE(walk(Test_layer::object_17, o, v, tracker).result);
  ASSERT_EQ(v.visits.size(), 10u);
  // The 1.7 layer names its root 0, and breadth-first visits it first with all three children.
  EXPECT_EQ(v.visits[0], (std::pair<std::string, std::vector<std::string>>{"0", {"1", "2", "3"}}));
  EXPECT_EQ(v.visits[1].first, "1");

  // By pages: bare nodes, no visits; a visitor that wants no children sees the root alone.
  for (bool wanted : {true, false}) {
    Recording_walker pages;
    pages.wanted = wanted;
    Resource_tracker_impl counted;
    o.walk_order = k_walk_by_pages;
    const Walked w = walk(Test_layer::object_17, o, pages, counted);
    EXPECT_TRUE(w.result);
    EXPECT_TRUE(pages.visits.empty());
    // A visitor that wants children is asked about all ten nodes. One that does not is asked about
    // the root alone, so only one page is loaded and the second count falls from 3 to 1.
    EXPECT_EQ(pages.asked.size(), wanted ? 10u : 1u);
    // Three pages, each loaded once.
    EXPECT_EQ(w.counts, wanted ? "1,3,0,0,0,0,0,0" : "1,1,0,0,0,0,0,0");
  }
}

// For 1.7, the sixth and eighth counts are zero whether or not shared resources are excluded, and
// no message besides the counts is posted. With every exclusion set, only the first two counts
// remain.
TEST(Sequential_walk, resources_left_out) {
  struct Case {
    const char* why;
    Test_layer layer;
    int32_t excluded;
    const char* counts;
  } const cases[] = {
      {"1.6 keeps its shared resources", Test_layer::object_16, k_exclude_shared_after_16, "1,10,10,10,50,10,5,10"},
      {"1.7 leaves them out", Test_layer::object_17, k_exclude_shared_after_16, "1,10,10,10,50,0,5,0"},
      {"1.7 without them asks quietly", Test_layer::object_17, 0, "1,10,10,10,50,0,5,0"},
      {"everything left out", Test_layer::object_16,
       k_exclude_geometry | k_exclude_textures | k_exclude_attributes | k_exclude_shared_with_textures |
           k_exclude_statistics | k_exclude_features | k_exclude_material,
       "1,10,0,0,0,0,0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Recording_walker v;
    Resource_tracker_impl tracker;
    Walk_options o;
    o.excluded = c.excluded;
    const Walked w = walk(c.layer, o, v, tracker);
    EXPECT_TRUE(w.result);
    EXPECT_EQ(w.counts, c.counts);
    // Any other message id fails the case and shows its text.
    for (const auto& m : w.messages) EXPECT_EQ(m.id, msg::IDS_SLL_LOADED_RESOURCES) << m.text;
  }
}

// Each damaged layer makes the walk answer false without calling end. Only the missing geometries
// leave the caller's tracker not ok.
TEST(Sequential_walk, damaged_trees_end_with_false) {
  struct Case {
    const char* why;
    Test_layer layer;
    int32_t message;  // one that must be there
    bool tracker_ok;
  } const cases[] = {
      {"a legacy child that is the root", Test_layer::broken_cycle_legacy, msg::IDS_I3S_WRONG_CHILD_LINK, true},
      {"a paged child that is the root", Test_layer::broken_cycle_paged, msg::IDS_I3S_WRONG_CHILD_LINK, true},
      {"ten geometries missing", Test_layer::broken_missing_geometry, msg::IDS_I3S_CONNECTION_ERROR, false},
      {"the root's page missing", Test_layer::broken_missing_root_page, msg::IDS_I3S_INTERNAL_ERROR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Recording_walker v;
    Resource_tracker_impl tracker;
    const Walked w = walk(c.layer, callers_options(), v, tracker);
    EXPECT_FALSE(w.result);
    EXPECT_EQ(v.ends, 0);
    EXPECT_EQ(tracker.is_ok(), c.tracker_ok);
    bool found = false;
    // The expected message may be anywhere among those posted.
    for (const auto& m : w.messages) found = found || m.id == c.message;
    EXPECT_TRUE(found);
    EXPECT_FALSE(w.counts.empty());  // the counts are reported in every case
  }
}

}  // namespace
}  // namespace quarn::i3s
