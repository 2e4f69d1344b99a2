#pragma once
// Fixed-size node allocation for the clipping sweeps: items come from blocks of growing size
// (32 items at first, doubling up to 8192) and freed items are reused first, so that a sweep
// never allocates its nodes one by one. All blocks are released together with the pool.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarn::msh {

class Node_pool {
 public:
  // `item_size` is raised to hold a free-list link and rounded up to a multiple of `alignment`
  // (itself raised to a link's alignment; a power of two).
  explicit Node_pool(size_t item_size, size_t alignment = 8, size_t first_block_items = 32);
  ~Node_pool();
  Node_pool(const Node_pool&) = delete;
  Node_pool& operator=(const Node_pool&) = delete;

  // One item of item_size() bytes, uninitialised: a freed item first, else the next one of the
  // current block, else one of a new block. Throws std::bad_alloc like operator new.
  void* allocate();
  // Gives an item of this pool back; it is handed out again before any new one.
  void release(void* item);

  size_t item_size() const { return item_size_; }
  size_t alignment() const { return alignment_; }
  uint64_t live_count() const { return live_count_; }
  size_t block_count() const { return blocks_.size(); }
  // Items of the block that the next exhausted block will be replaced by.
  size_t next_block_items() const { return block_items_; }

 private:
  // What a free item holds: the link to the next free item.
  struct Free {
    Free* next;
  };
  struct Block {
    void* bytes;
    size_t size;
  };

  size_t alignment_;
  size_t item_size_;
  std::vector<Block> blocks_;
  Free* free_list_ = nullptr;
  uint64_t live_count_ = 0;
  std::byte* next_item_ = nullptr;
  size_t items_left_ = 0;
  size_t block_items_;
};

// A pool of one node type. Nodes are never destroyed one by one (their blocks go with the pool),
// so pooled types must be trivially destructible.
template <class T>
class Typed_pool {
  static_assert(std::is_trivially_destructible_v<T>, "pooled nodes are released without running destructors");

 public:
  explicit Typed_pool(size_t first_block_items = 32)
      : pool_(sizeof(T), alignof(T) > 8 ? alignof(T) : 8, first_block_items) {}

  template <class... Args>
  T* make(Args&&... args) {
    return ::new (pool_.allocate()) T{std::forward<Args>(args)...};
  }
  void free(T* node) {
    if (node) pool_.release(node);
  }
  uint64_t live_count() const { return pool_.live_count(); }
  const Node_pool& pool() const { return pool_; }

 private:
  Node_pool pool_;
};

}  // namespace quarn::msh
