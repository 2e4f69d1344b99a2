#pragma once
// What the traversals keep to walk a node tree they do not trust: every node is walked once (a
// child seen before, through a cycle or a second parent, counts as missing), and the depth and the
// number of nodes are capped.
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn::i3s::detail {

class Node_tree_guard {
 public:
  // Far beyond real layers (a few dozen levels, some millions of nodes); a document tree that
  // goes further is broken or hostile.
  static constexpr int32_t k_max_depth = 1024;
  static constexpr uint64_t k_max_nodes = uint64_t{1} << 27;

  // True the first time a node with this id comes by. Paged node ids are their indices, kept
  // exactly in bitmaps of 512 neighbouring indices (pages fill them densely: a few bits per
  // node); other ids by a 64-bit hash in an open-addressing table (eight to sixteen bytes each).
  bool first_visit(std::string_view node_id);
  uint64_t count() const { return count_; }

 private:
  bool insert_index(uint64_t index);
  bool insert_hash(uint64_t key);
  void grow();

  std::unordered_map<uint64_t, std::array<uint64_t, 8>> index_blocks_;  // by index / 512
  std::vector<uint64_t> slots_;  // open addressing; 0 is an empty slot
  uint64_t hashed_ = 0;          // keys in the table
  uint64_t count_ = 0;           // all nodes
};

}  // namespace quarn::i3s::detail
