// Node records ordered into pages: breadth-first numbering, the local-subtree builders, and the
// compaction of geometry definitions.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "convert/node_pages.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

// Records of a tree whose node `i` has children `children[i]`; the record index is the node's
// number. Each node gets a box of its own size, which tells the nodes apart after renumbering.
std::vector<Node_desc_v17> records_of(const std::vector<std::vector<uint32_t>>& children) {
  std::vector<Node_desc_v17> records(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    records[i].index = static_cast<uint32_t>(i);
    records[i].children = children[i];
    records[i].obb.halfSize = {float(10 + i), 1.0f, 1.0f};
  }
  return records;
}

// A tree of `count` nodes numbered in post-order, each inner node with up to `fanout` children.
std::vector<std::vector<uint32_t>> post_order_tree(uint32_t count, uint32_t fanout) {
  // Breadth-first shape first, then post-order numbers.
  std::vector<std::vector<uint32_t>> bfs(count);
  for (uint32_t i = 1; i < count; ++i) bfs[(i - 1) / fanout].push_back(i);
  std::vector<uint32_t> number(count);
  uint32_t next = 0;
  std::function<void(uint32_t)> walk = [&](uint32_t n) {
    for (uint32_t c : bfs[n]) walk(c);
    number[n] = next++;
  };
  walk(0);
  std::vector<std::vector<uint32_t>> out(count);
  for (uint32_t n = 0; n < count; ++n)
    for (uint32_t c : bfs[n]) out[number[n]].push_back(number[c]);
  return out;
}

struct Collected {
  std::vector<Node_page_desc_v17> pages;
  Page_writer writer() {
    return [this](const Node_page_desc_v17& page, uint64_t n) {
      EXPECT_EQ(n, pages.size());
      pages.push_back(page);
      return k_status_success;
    };
  }
  std::vector<Node_desc_v17> all() const {
    std::vector<Node_desc_v17> out;
    for (const auto& p : pages) out.insert(out.end(), p.nodes.begin(), p.nodes.end());
    return out;
  }
};

// Every node's index is its place in the page sequence and every parent and child link agrees.
void expect_consistent(const std::vector<Node_desc_v17>& nodes) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    ASSERT_EQ(nodes[i].index, i);
    for (uint32_t c : nodes[i].children) {
      ASSERT_LT(c, nodes.size());
      EXPECT_EQ(nodes[c].parentIndex, i);
    }
  }
  EXPECT_EQ(nodes[0].parentIndex, UINT32_MAX);
}

TEST(Node_pages, breadth_first_pages_of_64) {
  const uint32_t count = 130;
  auto records = records_of(post_order_tree(count, 4));
  const uint32_t root = count - 1;
  const std::vector<uint32_t> root_children = records[root].children;
  Collected c;
  ASSERT_EQ(build_pages_breadth_first(root, 64, c.writer(), records), k_status_success);
  ASSERT_EQ(c.pages.size(), 3u);
  EXPECT_EQ(c.pages[0].nodes.size(), 64u);
  EXPECT_EQ(c.pages[1].nodes.size(), 64u);
  EXPECT_EQ(c.pages[2].nodes.size(), 2u);
  const auto nodes = c.all();
  expect_consistent(nodes);
  // The root's children come next, in the order of its list.
  EXPECT_EQ(nodes[0].children, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(nodes[1].obb, records[root_children[0]].obb);
  EXPECT_EQ(nodes[4].obb, records[root_children[3]].obb);
  // Breadth-first: a node's children all come after every node of the level above.
  for (size_t i = 1; i < nodes.size(); ++i) EXPECT_LT(nodes[i].parentIndex, i);
}

TEST(Node_pages, single_node_and_broken_trees) {
  auto one = records_of({{}});
  Collected c;
  ASSERT_EQ(build_pages_breadth_first(0, 64, c.writer(), one), k_status_success);
  ASSERT_EQ(c.pages.size(), 1u);
  ASSERT_EQ(c.pages[0].nodes.size(), 1u);
  EXPECT_EQ(c.pages[0].nodes[0].index, 0u);
  EXPECT_EQ(c.pages[0].nodes[0].parentIndex, UINT32_MAX);

  struct Case {
    std::vector<std::vector<uint32_t>> children;
    uint32_t root, page_size;
    const char* why;
  };
  const Case cases[] = {{{{1}, {0}}, 0, 64, "a cycle"},
                        {{{1, 1}, {}}, 0, 64, "a child listed twice"},
                        {{{7}}, 0, 64, "an unknown child"},
                        {{{}}, 0, 0, "page size 0"},
                        {{{}}, 3, 64, "an unknown root"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    auto records = records_of(k.children);
    Collected sink;
    EXPECT_EQ(build_pages_breadth_first(k.root, k.page_size, sink.writer(), records), msg::IDS_I3S_INTERNAL_ERROR);
    Collected sink2;
    auto again = records_of(k.children);
    EXPECT_EQ(Page_builder_localsubtree(1).build_pages(again.size(), k.root, k.page_size, sink2.writer(), again),
              msg::IDS_I3S_INTERNAL_ERROR);
    EXPECT_TRUE(sink2.pages.empty());
  }
}

TEST(Node_pages, local_subtree_builders_keep_the_page_invariants) {
  for (int32_t limit : {1, INT32_MAX}) {
    for (uint32_t count : {1u, 5u, 64u, 65u, 130u, 300u}) {
      for (uint32_t fanout : {2u, 4u, 9u}) {
        SCOPED_TRACE(std::to_string(limit) + " " + std::to_string(count) + " " + std::to_string(fanout));
        auto records = records_of(post_order_tree(count, fanout));
        Collected c;
        ASSERT_EQ(Page_builder_localsubtree(limit).build_pages(count, count - 1, 64, c.writer(), records),
                  k_status_success);
        ASSERT_FALSE(c.pages.empty());
        for (size_t k = 0; k + 1 < c.pages.size(); ++k) EXPECT_EQ(c.pages[k].nodes.size(), 64u);
        EXPECT_LE(c.pages.back().nodes.size(), 64u);
        const auto nodes = c.all();
        ASSERT_EQ(nodes.size(), count);
        expect_consistent(nodes);
        std::set<double> boxes;
        for (const auto& n : nodes) boxes.insert(n.obb.halfSize.x);
        EXPECT_EQ(boxes.size(), count);  // every node once
      }
    }
  }
  // A page larger than the tree: one page, the root first.
  auto records = records_of(post_order_tree(10, 3));
  Collected c;
  ASSERT_EQ(Page_builder_localsubtree(1).build_pages(10, 9, 64, c.writer(), records), k_status_success);
  ASSERT_EQ(c.pages.size(), 1u);
  EXPECT_EQ(c.pages[0].nodes.size(), 10u);
  EXPECT_EQ(c.pages[0].nodes[0].obb.halfSize.x, 19.0f);
}

TEST(Node_pages, unwritten_slots_do_not_shrink_the_first_page) {
  // Records 0 to 4 form the tree (root 4); slots 5 to 99 were never written.
  auto records = records_of(post_order_tree(5, 2));
  records.resize(100);
  Collected c;
  ASSERT_EQ(Page_builder_localsubtree(1).build_pages(5, 4, 3, c.writer(), records), k_status_success);
  ASSERT_EQ(c.pages.size(), 2u);
  EXPECT_EQ(c.pages[0].nodes.size(), 3u);
  EXPECT_EQ(c.pages[0].nodes[0].index, 0u);
  EXPECT_EQ(c.pages[0].nodes[0].parentIndex, UINT32_MAX);
}

TEST(Node_pages, used_geometry_definitions_are_compacted) {
  std::vector<Node_desc_v17> records(4);
  records[0].mesh.geometry.definition = 2;
  records[1].mesh.geometry.definition = 5;
  records[2].mesh.geometry.definition = -1;
  records[3].mesh.geometry.definition = 5;
  std::vector<int64_t> counts(64, 0);
  counts[2] = 1;
  counts[5] = 2;
  const auto map = compact_geometry_definitions(counts, records);
  EXPECT_EQ(map, (std::map<int32_t, int32_t>{{2, 0}, {5, 1}}));
  EXPECT_EQ(records[0].mesh.geometry.definition, 0);
  EXPECT_EQ(records[1].mesh.geometry.definition, 1);
  EXPECT_EQ(records[2].mesh.geometry.definition, -1);
  EXPECT_EQ(records[3].mesh.geometry.definition, 1);
}

}  // namespace
}  // namespace quarn::i3s
