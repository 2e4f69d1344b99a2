/*
 * The three paths of the pool: allocate pops the free list first, then carves the current block,
 * and only when that block is used up takes a fresh aligned block from operator new whose item
 * count doubles up to k_max_block_items. release threads the item onto the free list in place, and
 * the destructor returns every block at once.
 */
#include "clip/node_pool.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>

namespace quarn::msh {

namespace {

constexpr size_t k_max_block_items = 8192;

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

// Under AddressSanitizer the bytes of items that are not handed out are poisoned, so a sweep
// that touches a node after giving it back stops at once instead of reading a reused node.
Node_pool::Node_pool(size_t item_size, size_t alignment, size_t first_block_items)
    : alignment_(alignment < alignof(Free) ? alignof(Free) : alignment),
      item_size_(round_up(item_size < sizeof(Free) ? sizeof(Free) : item_size, alignment_)),
      block_items_(first_block_items ? first_block_items : 1) {}

Node_pool::~Node_pool() {
  for (const Block& b : blocks_) {
    // Free items and the unused tail of a block are still poisoned, so each block is unpoisoned
    // before it goes back to the heap.
    ASAN_UNPOISON_MEMORY_REGION(b.bytes, b.size);
    ::operator delete(b.bytes, b.size, std::align_val_t{alignment_});
  }
}

void* Node_pool::allocate() {
  if (free_list_) {
    Free* item = free_list_;
    free_list_ = item->next;
    ASAN_UNPOISON_MEMORY_REGION(item, item_size_);
    ++live_count_;
    return item;
  }
  if (items_left_ == 0) {
    const size_t size = block_items_ * item_size_;
    void* bytes = ::operator new(size, std::align_val_t{alignment_});
    // If recording the block throws, the fresh memory is returned before rethrowing, so no block
    // is lost.
    try {
      blocks_.push_back({bytes, size});
    } catch (...) {
      ::operator delete(bytes, size, std::align_val_t{alignment_});
      throw;
    }
    ASAN_POISON_MEMORY_REGION(bytes, size);
    next_item_ = static_cast<std::byte*>(bytes);
    items_left_ = block_items_;
    // With the default start, blocks hold 32, 64, 128 and so on up to 8192 items; every later
    // block stays at 8192.
    if (block_items_ < k_max_block_items) block_items_ = std::min(block_items_ * 2, k_max_block_items);
  }
  void* item = next_item_;
  next_item_ += item_size_;
  --items_left_;
  ++live_count_;
  ASAN_UNPOISON_MEMORY_REGION(item, item_size_);
  return item;
}

void Node_pool::release(void* item) {
  free_list_ = ::new (item) Free{free_list_};
  // The link itself stays unpoisoned so the free list can be walked; only the bytes behind it are
  // poisoned.
  ASAN_POISON_MEMORY_REGION(static_cast<std::byte*>(item) + sizeof(Free), item_size_ - sizeof(Free));
  --live_count_;
}

}  // namespace quarn::msh
