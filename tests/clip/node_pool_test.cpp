#include "clip/node_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

using namespace quarn::msh;

namespace {

struct Small {
  int32_t a;
};
struct alignas(64) Wide {
  double v[3];
};

}  // namespace

TEST(Node_pool, item_size_holds_a_link_and_keeps_the_alignment) {
  EXPECT_EQ(Node_pool(3).item_size(), sizeof(void*));
  EXPECT_EQ(Node_pool(9, 8).item_size(), 16u);
  EXPECT_EQ(Node_pool(24, 64).item_size(), 64u);
  EXPECT_EQ(Node_pool(8, 2).alignment(), alignof(void*));
}

// Blocks hold 32, 64, 128, ... items up to 8192 and then keep that size.
TEST(Node_pool, blocks_grow_to_8192_items) {
  Node_pool pool(sizeof(Small));
  const size_t sizes[] = {32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 8192, 8192};
  size_t handed_out = 0;
  for (size_t b = 0; b < std::size(sizes); ++b) {
    for (size_t i = 0; i < sizes[b]; ++i) pool.allocate();
    handed_out += sizes[b];
    ASSERT_EQ(pool.block_count(), b + 1);
    ASSERT_EQ(pool.live_count(), handed_out);
    ASSERT_EQ(pool.next_block_items(), b + 1 < 8 ? sizes[b] * 2 : 8192);
  }
  // The pool keeps its blocks (they go when it does): a freed item is reused without a new block.
  const size_t blocks = pool.block_count();
  void* p = pool.allocate();
  EXPECT_EQ(pool.block_count(), blocks + 1);
  pool.release(p);
  EXPECT_EQ(pool.allocate(), p);
  EXPECT_EQ(pool.block_count(), blocks + 1);
}

// Typed nodes are distinct and aligned; freed ones come back first (last freed first); the live
// count returns to 0, and the blocks are released with the pool (the leak checker of the
// sanitizer build sees any that is not).
TEST(Typed_pool, hands_out_aligned_distinct_nodes_and_counts_them) {
  Typed_pool<Wide> pool;
  std::vector<Wide*> nodes;
  std::set<Wide*> distinct;
  for (int i = 0; i < 5000; ++i) {
    Wide* w = pool.make(Wide{{double(i), 0, 0}});
    ASSERT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
    ASSERT_TRUE(distinct.insert(w).second);
    nodes.push_back(w);
  }
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(nodes[i]->v[0], double(i));  // no overlap between items
  EXPECT_EQ(pool.live_count(), 5000u);
  pool.free(nodes[10]);
  pool.free(nodes[20]);
  EXPECT_EQ(pool.make(), nodes[20]);
  EXPECT_EQ(pool.make(), nodes[10]);
  for (Wide* w : nodes) pool.free(w);
  pool.free(nullptr);
  EXPECT_EQ(pool.live_count(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// A node touched after it was given back stops the program at once.
TEST(Node_pool_death, a_released_item_is_poisoned) {
  EXPECT_DEATH(
      {
        Typed_pool<Wide> pool;
        Wide* w = pool.make();
        pool.free(w);
        w->v[2] = 1;
      },
      "use-after-poison");
}
#endif
