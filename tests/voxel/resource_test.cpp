/*
 * Tests the voxel resource types: Async_res polled with and without an executor, the fixed-state
 * resources, Brick_batch_request's buffer layout, and the initial bytes of new records. A counting
 * store makes each load take 2 ms and counts it. A deferred executor holds submitted jobs until
 * the test runs them, so each test decides when a load happens. Across these tests a resource is
 * expected to load at most once, however many times or from however many threads it is polled.
 */
#include "voxel/resource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quarn::vxl {
namespace {

// A store whose loads count themselves and take a little while, so that racing polls overlap.
struct Counting_store {
  std::atomic<int> loads{0};
  int32_t result = k_res_ready;
  // Always writes 42 and returns the configured state; the second argument is ignored. The sleep
  // keeps a load in progress long enough for concurrent polls to overlap it.
  int32_t load(int& value, int32_t) {
    ++loads;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    value = 42;
    return result;
  }
};

// Keeps jobs until run() is called, on the test's thread.
struct Deferred_executor final : Task_executor {
  std::vector<Executor_job> jobs;
  void submit_job(Executor_job job) override { jobs.push_back(std::move(job)); }
  // Plain submissions run at once, as worker 0.
  void submit(std::function<void(unsigned)> fn) override { fn(0); }
  void run() {
    for (auto& j : jobs) {
      // Runs every map index in order on worker 0, then the job's reduce if it has one.
      for (int32_t i = 0; i < j.count; ++i) j.map(i, 0);
      if (j.reduce) j.reduce();
    }
    jobs.clear();
  }
};

TEST(Async_res, first_poll_without_executor_loads_in_place_and_later_polls_only_read) {
  // Each of the four states is checked, so a pending, missing or failed answer is also remembered
  // rather than triggering a reload on the next poll.
  for (int32_t result : {k_res_ready, k_res_pending, k_res_missing, k_res_failed}) {
    auto store = std::make_shared<Counting_store>();
    store->result = result;
    // With a null executor the first poll performs the load itself, before it returns.
    auto res = std::make_shared<Async_res<int, Counting_store>>(store, nullptr);
    EXPECT_EQ(res->poll(), result);
    EXPECT_EQ(res->poll(), result);
    EXPECT_EQ(store->loads, 1);
  }
}

TEST(Async_res, racing_polls_start_one_load) {
  auto store = std::make_shared<Counting_store>();
  auto res = std::make_shared<Async_res<int, Counting_store>>(store, nullptr);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::atomic<int> ready_seen{0};
  for (int i = 0; i < 8; ++i) {
    // Every thread spins until go is set, so the eight first polls start together and race.
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      while (res->poll() != k_res_ready) std::this_thread::yield();
      if (res->value() == 42) ++ready_seen;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // Eight threads polled concurrently, yet the store saw exactly one load, and every thread read
  // 42.
  EXPECT_EQ(store->loads, 1);
  EXPECT_EQ(ready_seen, 8);
}

TEST(Async_res, loads_through_the_executor_and_fails_once_the_store_is_gone) {
  auto executor = std::make_shared<Deferred_executor>();
  auto store = std::make_shared<Counting_store>();
  auto res = std::make_shared<Async_res<int, Counting_store>>(store, executor);
  // With an executor the first poll only submits a job and answers pending, so no load has
  // happened yet.
  EXPECT_EQ(res->poll(), k_res_pending);
  EXPECT_EQ(store->loads, 0);
  executor->run();
  EXPECT_EQ(res->poll(), k_res_ready);
  EXPECT_EQ(store->loads, 1);

  auto orphan = std::make_shared<Async_res<int, Counting_store>>(store, nullptr);
  store.reset();
  // The test's pointer was the store's last shared owner, so poll is expected to fail: the
  // resource does not keep its store alive.
  EXPECT_EQ(orphan->poll(), k_res_failed);

  // A job whose resource was released does nothing.
  auto other = std::make_shared<Counting_store>();
  auto dropped = std::make_shared<Async_res<int, Counting_store>>(other, executor);
  dropped->poll();
  // The resource is released while its job is still queued, so running the job later must not
  // reach the store.
  dropped.reset();
  executor->run();
  EXPECT_EQ(other->loads, 0);
}

TEST(Trivial_resources, answer_their_fixed_state) {
  Missing_res<Tree_request> missing;
  Preloaded_res<i3s::Vxl_stats_desc> stats;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(missing.poll(), k_res_missing);
    EXPECT_EQ(stats.poll(), k_res_ready);
  }
}

TEST(Brick_batch, lays_out_one_buffer_and_refuses_slots_of_other_sizes) {
  std::vector<Brick_slot> slots(3);
  for (auto& s : slots) s.brick_bytes = 4096;
  Brick_batch_request batch;
  ASSERT_TRUE(batch.assign(slots));
  // Three slots of 4096 bytes give one buffer of 3 × 4096 = 12288 bytes.
  ASSERT_EQ(batch.data.size(), 12288u);
  // Slot i points at offset 4096 × i, so slot 1 is at 4096 and slot 2 is at 8192.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(batch.bricks[i].destination, batch.data.data() + 4096 * i);
  // Moving keeps the slots pointing into the batch's own buffer.
  Brick_batch_request moved = std::move(batch);
  EXPECT_EQ(moved.bricks[2].destination, moved.data.data() + 8192);

  struct Case {
    const char* name;
    std::vector<int32_t> sizes;
  };
  // Empty, zero, negative and mixed sizes are all refused, leaving the batch invalid and its
  // buffer empty.
  for (const Case& c : {Case{"empty", {}}, Case{"zero size", {0, 0}}, Case{"negative", {-8}},
                        Case{"second differs", {8, 16}}}) {
    SCOPED_TRACE(c.name);
    std::vector<Brick_slot> bad(c.sizes.size());
    for (size_t i = 0; i < bad.size(); ++i) bad[i].brick_bytes = c.sizes[i];
    Brick_batch_request b;
    EXPECT_FALSE(b.assign(bad));
    EXPECT_FALSE(b.valid());
    EXPECT_TRUE(b.data.empty());
  }
}

TEST(Records, new_records_hold_their_initial_values) {
  const Tree_node node;
  int32_t words[12];
  // The 48-byte node is read as 12 int32 words; only words 3 and 6 start at -1, and all the others
  // are 0.
  std::memcpy(words, &node, 48);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(words[i], i == 3 || i == 6 ? -1 : 0) << i;
  const Node_value_range range;
  uint32_t bits[2];
  std::memcpy(bits, &range, 8);
  // Raw bits are compared, so the exact stored bounds are checked, not only a float comparison.
  EXPECT_EQ(bits[0], 0x7f7fffffu);
  EXPECT_EQ(bits[1], 0xff7fffffu);
  EXPECT_TRUE(range.empty());
}

}  // namespace
}  // namespace quarn::vxl
