#pragma once
// Ordering a written layer's node records into node pages. The records come indexed by the
// writer's node numbers; a builder puts them into pages, renumbers index, parentIndex and
// children to page order, and hands each page to a page writer.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "convert/layer_writer.h"
#include "model/node_page_desc.h"

namespace quarn::i3s {

// Writes one page; its number counts from 0. Anything but k_status_success stops the builder,
// which then answers that status.
using Page_writer = std::function<status_t(const Node_page_desc_v17& page, uint64_t page_number)>;

// Page mode 0: the nodes reachable from `root`, breadth-first, children in list order; the root
// gets index 0 and every page holds `page_size` nodes but the last. Answers 8009 (nothing
// posted) when the records do not form a tree below `root` (a repeated or unknown child) or the
// page size is 0; pages already handed over stay written.
status_t build_pages_breadth_first(uint32_t root, uint32_t page_size, const Page_writer& write,
                                   std::vector<Node_desc_v17>& records);

// The page builders of the other modes. Instances live on the caller's stack.
class Page_builder {
 public:
  // `node_count`: the number of nodes written (the records may hold unwritten slots).
  virtual status_t build_pages(uint64_t node_count, uint32_t root, uint32_t page_size, const Page_writer& write,
                               std::vector<Node_desc_v17>& records) = 0;

 protected:
  ~Page_builder() = default;
};

// Fills pages top-down with the children of the nodes of the largest boxes first, then packs the
// subtrees too small for a page of their own, each in post-order, into the remaining pages.
// `step_limit` nodes left over from a filled page form one group (1: each its own group).
// Answers 8009 (nothing posted, no page written) when the records do not form a tree of
// `node_count` nodes below `root`.
class Page_builder_localsubtree final : public Page_builder {
 public:
  explicit Page_builder_localsubtree(int32_t step_limit) : step_limit_(step_limit < 1 ? 1 : step_limit) {}
  status_t build_pages(uint64_t node_count, uint32_t root, uint32_t page_size, const Page_writer& write,
                       std::vector<Node_desc_v17>& records) override;

 private:
  int32_t step_limit_;
};

// Renumbers the geometry definitions of the records to the used ones: the indices d whose count
// is not 0 get 0, 1, 2, ... in increasing order of d; answers that map (old to new).
std::map<int32_t, int32_t> compact_geometry_definitions(const std::vector<int64_t>& counts,
                                                        std::vector<Node_desc_v17>& records);

}  // namespace quarn::i3s
