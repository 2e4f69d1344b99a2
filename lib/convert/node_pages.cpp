#include "convert/node_pages.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>

#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

constexpr status_t k_not_a_tree = msg::IDS_I3S_INTERNAL_ERROR;

bool valid_index(uint32_t i, const std::vector<Node_desc_v17>& records) { return i < records.size(); }

// Hands `page` to the writer and starts the next one.
status_t flush_page(Node_page_desc_v17& page, uint64_t& number, const Page_writer& write) {
  const status_t s = write(page, number);
  ++number;
  page.nodes.clear();
  return s;
}

}  // namespace

status_t build_pages_breadth_first(uint32_t root, uint32_t page_size, const Page_writer& write,
                                   std::vector<Node_desc_v17>& records) {
  if (page_size == 0 || !valid_index(root, records)) return k_not_a_tree;
  // A record reached twice would be numbered twice and, on a cycle, forever.
  std::vector<bool> reached(records.size(), false);
  reached[root] = true;
  records[root].index = 0;
  std::deque<uint32_t> queue{root};
  Node_page_desc_v17 page;
  page.nodes.reserve(std::min<size_t>(page_size, records.size()));
  uint64_t page_number = 0;
  uint32_t next_index = 1;
  while (!queue.empty()) {
    const uint32_t x = queue.front();
    queue.pop_front();
    Node_desc_v17& node = records[x];
    for (uint32_t& c : node.children) {
      if (!valid_index(c, records) || reached[c]) return k_not_a_tree;
      reached[c] = true;
      records[c].index = next_index;
      records[c].parentIndex = node.index;
      queue.push_back(c);
      c = next_index++;
    }
    page.nodes.push_back(node);
    if (page.nodes.size() == page_size) {
      const status_t s = flush_page(page, page_number, write);
      if (s != k_status_success) return s;
    }
  }
  if (!page.nodes.empty()) return flush_page(page, page_number, write);
  return k_status_success;
}

namespace {

// One candidate list of the page filler: the nodes still to place, taken from the back.
struct Candidate {
  float priority = 0.0f;
  uint64_t sequence = 0;
  std::vector<uint32_t> nodes;
};
// Max-heap order: the larger priority first, on a tie the later candidate.
bool heap_less(const Candidate& a, const Candidate& b) {
  if (a.priority != b.priority) return a.priority < b.priority;
  return a.sequence < b.sequence;
}

float box_size(const Obb_abs& box) {
  const utl::Vec3f& h = box.halfSize;
  return std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
}

// Subtree sizes below `root`; false when a node is reached twice or a child is unknown.
bool subtree_sizes(uint32_t root, const std::vector<Node_desc_v17>& records, std::vector<uint64_t>& size,
                   uint64_t& reachable) {
  size.assign(records.size(), 0);
  std::vector<bool> reached(records.size(), false);
  std::vector<uint32_t> order;  // pre-order; sizes are summed in reverse
  std::vector<uint32_t> stack{root};
  reached[root] = true;
  while (!stack.empty()) {
    const uint32_t x = stack.back();
    stack.pop_back();
    order.push_back(x);
    for (uint32_t c : records[x].children) {
      if (!valid_index(c, records) || reached[c]) return false;
      reached[c] = true;
      stack.push_back(c);
    }
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    size[*it] += 1;
    const auto& children = records[*it].children;
    for (uint32_t c : children) size[*it] += size[c];
  }
  reachable = order.size();
  return true;
}

}  // namespace

namespace {

using Pages = std::vector<std::vector<uint32_t>>;

// Phase one: pages filled top-down from groups of at least a page of nodes, the children of the
// largest boxes first; the roots of groups too small for a page are marked in `small_root`.
Pages fill_pages_top_down(uint32_t root, uint64_t capacity, int32_t step_limit, const std::vector<uint64_t>& size,
                          const std::vector<Node_desc_v17>& records, std::vector<bool>& small_root) {
  Pages pages;
  std::deque<std::vector<uint32_t>> groups{{root}};
  uint64_t sequence = 0;
  while (!groups.empty()) {
    std::vector<uint32_t> group = std::move(groups.front());
    groups.pop_front();
    uint64_t sum = 0;
    for (uint32_t x : group) sum += size[x];
    if (sum < capacity) {
      for (uint32_t x : group) small_root[x] = true;
      continue;
    }
    std::vector<uint32_t> page;
    std::vector<Candidate> heap;
    heap.push_back({FLT_MAX, sequence++, std::move(group)});
    const auto drop_empty_tops = [&heap] {
      while (!heap.empty() && heap.front().nodes.empty()) {
        std::pop_heap(heap.begin(), heap.end(), heap_less);
        heap.pop_back();
      }
    };
    for (uint64_t k = 0; k < capacity; ++k) {
      drop_empty_tops();
      if (heap.empty()) break;
      // Taking from the back of the top's list leaves its key, and so the heap, as it was.
      const uint32_t x = heap.front().nodes.back();
      heap.front().nodes.pop_back();
      page.push_back(x);
      if (!records[x].children.empty()) {
        heap.push_back({box_size(records[x].obb), sequence++, records[x].children});
        std::push_heap(heap.begin(), heap.end(), heap_less);
      }
    }
    for (drop_empty_tops(); !heap.empty(); drop_empty_tops()) {
      std::vector<uint32_t>& rest = heap.front().nodes;
      std::vector<uint32_t> next;
      for (int32_t k = 0; k < step_limit && !rest.empty(); ++k) {
        next.push_back(rest.back());
        rest.pop_back();
      }
      groups.push_back(std::move(next));
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

// Phase two: the small subtrees, each in post-order, packed into further pages.
void pack_small_subtrees(uint32_t root, uint64_t capacity, const std::vector<Node_desc_v17>& records,
                         const std::vector<bool>& small_root, Pages& pages) {
  std::vector<uint32_t> current;
  struct Frame {
    uint32_t node;
    size_t next_child;
  };
  std::vector<Frame> stack{{root, 0}};
  int64_t run_depth = -1;  // stack depth of the small root whose run is on
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next_child == 0 && run_depth < 0 && small_root[f.node]) run_depth = static_cast<int64_t>(stack.size());
    if (f.next_child < records[f.node].children.size()) {
      const uint32_t c = records[f.node].children[f.next_child++];
      stack.push_back({c, 0});
      continue;
    }
    if (run_depth >= 0) {
      current.push_back(f.node);
      if (current.size() == capacity) {
        pages.push_back(std::move(current));
        current.clear();
      }
      if (static_cast<int64_t>(stack.size()) == run_depth) run_depth = -1;
    }
    stack.pop_back();
  }
  if (!current.empty()) pages.push_back(std::move(current));
}

bool pages_hold_the_tree(const Pages& pages, uint32_t root, uint32_t page_size, uint64_t node_count) {
  uint64_t total = 0;
  for (size_t k = 0; k < pages.size(); ++k) {
    const bool last = k + 1 == pages.size();
    if (pages[k].empty() || pages[k].size() > page_size || (!last && pages[k].size() != page_size)) return false;
    total += pages[k].size();
  }
  return !pages.empty() && pages[0][0] == root && total == node_count;
}

}  // namespace

status_t Page_builder_localsubtree::build_pages(uint64_t node_count, uint32_t root, uint32_t page_size,
                                                const Page_writer& write, std::vector<Node_desc_v17>& records) {
  if (page_size == 0 || !valid_index(root, records)) return k_not_a_tree;
  std::vector<uint64_t> size;
  uint64_t reachable = 0;
  if (!subtree_sizes(root, records, size, reachable) || reachable != node_count) return k_not_a_tree;
  // The capacity comes from the tree, not from the record slots: unwritten slots would make the
  // root's group look small and page 0 begin elsewhere.
  const uint64_t capacity = std::min<uint64_t>(reachable, page_size);
  std::vector<bool> small_root(records.size(), false);
  Pages pages = fill_pages_top_down(root, capacity, step_limit_, size, records, small_root);
  pack_small_subtrees(root, capacity, records, small_root, pages);
  if (!pages_hold_the_tree(pages, root, page_size, node_count)) return k_not_a_tree;

  std::vector<uint32_t> new_index(records.size(), UINT32_MAX);
  uint32_t next = 0;
  for (const auto& p : pages)
    for (uint32_t x : p) new_index[x] = next++;
  for (const auto& p : pages)
    for (uint32_t x : p) {
      records[x].index = new_index[x];
      for (uint32_t& c : records[x].children) {
        records[c].parentIndex = new_index[x];
        c = new_index[c];
      }
    }
  records[root].parentIndex = UINT32_MAX;
  Node_page_desc_v17 page;
  for (uint64_t k = 0; k < pages.size(); ++k) {
    page.nodes.clear();
    for (uint32_t x : pages[k]) page.nodes.push_back(records[x]);
    const status_t s = write(page, k);
    if (s != k_status_success) return s;
  }
  return k_status_success;
}

std::map<int32_t, int32_t> compact_geometry_definitions(const std::vector<int64_t>& counts,
                                                        std::vector<Node_desc_v17>& records) {
  std::map<int32_t, int32_t> map;
  for (int32_t d = 0; d < static_cast<int32_t>(counts.size()); ++d)
    if (counts[d] != 0) map.emplace(d, static_cast<int32_t>(map.size()));
  for (Node_desc_v17& r : records) {
    auto it = map.find(r.mesh.geometry.definition);
    if (it != map.end()) r.mesh.geometry.definition = it->second;
  }
  return map;
}

}  // namespace quarn::i3s
