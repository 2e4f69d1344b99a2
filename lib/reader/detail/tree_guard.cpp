#include "reader/detail/tree_guard.h"

#include <charconv>
#include <functional>
#include <string>

namespace quarn::i3s::detail {
namespace {

// Node indices go up to 2^32; hashed ids start above, so the two never meet.
constexpr uint64_t k_hashed = uint64_t{1} << 63;

uint64_t key_of(std::string_view id) {
  uint64_t n = 0;
  const auto r = std::from_chars(id.data(), id.data() + id.size(), n);
  if (r.ec == std::errc() && r.ptr == id.data() + id.size() && !id.empty() && n < k_hashed) return n;
  return std::hash<std::string_view>{}(id) | k_hashed;
}

uint64_t mix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  return k;
}

}  // namespace

bool Node_tree_guard::first_visit(std::string_view node_id) { return insert(key_of(node_id)); }

bool Node_tree_guard::insert(uint64_t key) {
  if (key == 0) {
    if (has_zero_) return false;
    has_zero_ = true;
    ++count_;
    return true;
  }
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {  // the table is never full
    if (slots_[i] == key) return false;
    if (slots_[i] == 0) {
      slots_[i] = key;
      ++count_;
      return true;
    }
  }
}

void Node_tree_guard::grow() {
  std::vector<uint64_t> old = std::move(slots_);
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
