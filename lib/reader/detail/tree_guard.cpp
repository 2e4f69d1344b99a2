/*
 * Remembers which node ids a traversal has already seen. An id that parses wholly as an unsigned
 * decimal sets one bit in a block of 512 indices kept in a hashed map. Any other id, including an
 * empty one, is reduced to a nonzero 64-bit hash and kept in a linear-probing table that doubles
 * before it gets half full. count_ grows on every true answer of either path.
 */
#include "reader/detail/tree_guard.h"

#include <charconv>
#include <functional>
#include <string>

namespace quarn::i3s::detail {
namespace {

// Spreads the key's bits before the mask keeps only the low ones, so keys that differ only in
// their high bits can still land apart.
uint64_t mix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  return k;
}

}  // namespace

bool Node_tree_guard::first_visit(std::string_view node_id) {
  uint64_t n = 0;
  const auto r = std::from_chars(node_id.data(), node_id.data() + node_id.size(), n);
  // The number must run to the end of the id: "12" goes to the bitmap, while "12a" or "-3" go to
  // the hash table.
  if (!node_id.empty() && r.ec == std::errc() && r.ptr == node_id.data() + node_id.size()) return insert_index(n);
  // Never 0, the empty slot.
  return insert_hash(std::hash<std::string_view>{}(node_id) | 1);
}

bool Node_tree_guard::insert_index(uint64_t index) {
  // Example: index 1000 lives in block 1, word 7, bit 40; operator[] makes a zeroed block the
  // first time a block is touched.
  std::array<uint64_t, 8>& block = index_blocks_[index / 512];
  uint64_t& word = block[index / 64 % 8];
  const uint64_t bit = uint64_t{1} << (index % 64);
  if (word & bit) return false;
  word |= bit;
  ++count_;
  return true;
}

bool Node_tree_guard::insert_hash(uint64_t key) {
  // Keeps the table at most half full. With 64 slots the 33rd key first doubles it to 128, so a
  // probe always meets an empty slot.
  if ((hashed_ + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {  // the table is never full
    if (slots_[i] == key) return false;
    if (slots_[i] == 0) {
      slots_[i] = key;
      ++hashed_;
      ++count_;
      return true;
    }
  }
}

void Node_tree_guard::grow() {
  std::vector<uint64_t> old = std::move(slots_);
  // The first call makes 64 slots. Old keys are probed in again because their slots depend on the
  // new mask.
  slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (uint64_t key : old) {
    if (key == 0) continue;
    size_t i = mix(key) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = key;
  }
}

}  // namespace quarn::i3s::detail
