/*
 * Tests parallel_for(count, threads, stop, body). body runs once per index in [0, count) whatever
 * the thread count, including 0. Once the Stop_source is requested no further index starts. An
 * exception thrown by body reaches the caller after the workers join, and stop is then found
 * requested.
 */
#include "utl/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quarn::utl {
namespace {

TEST(Parallel_for, runs_every_index_once) {
  for (const uint64_t count : {0u, 1u, 3u, 1000u}) {
    for (const unsigned threads : {0u, 1u, 4u, 64u}) {
      SCOPED_TRACE(testing::Message() << count << " indexes on " << threads << " threads");
      // The counters are atomic because bodies run at the same time on different threads.
      std::vector<std::atomic<int>> seen(count);
      Stop_source stop;
      parallel_for(count, threads, stop, [&](uint64_t i) { seen[i].fetch_add(1); });
      for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
    }
  }
}

TEST(Parallel_for, stop_keeps_later_indexes_from_starting) {
  Stop_source stop;
  std::atomic<uint64_t> ran{0};
  parallel_for(10000, 4, stop, [&](uint64_t i) {
    ran.fetch_add(1);
    if (i == 10) stop.request_stop();
    // Later indexes hold their thread until the flag is up, so none finishes before it.
    while (i > 10 && !stop.stop_requested()) std::this_thread::yield();
  });
  // Indexes go out in order: 0 to 10 all ran, and each other thread held at most one more.
  EXPECT_GE(ran.load(), 11u);
  // Indexes 0 to 10 make 11 runs, plus at most one held index for each of the other three threads.
  EXPECT_LE(ran.load(), 11u + 3u);
}

TEST(Parallel_for, a_stopped_source_starts_nothing) {
  Stop_source stop;
  stop.request_stop();
  std::atomic<int> ran{0};
  parallel_for(100, 4, stop, [&](uint64_t) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 0);
}

TEST(Parallel_for, first_exception_reaches_the_caller_after_join) {
  Stop_source stop;
  std::atomic<int> ran{0};
  EXPECT_THROW(parallel_for(1000, 4, stop,
                            [&](uint64_t i) {
                              ran.fetch_add(1);
                              if (i == 5) throw std::runtime_error("boom");
                              while (i > 5 && !stop.stop_requested()) std::this_thread::yield();
                            }),
               std::runtime_error);
  // The thrown exception requests stop, which releases the other bodies waiting in their loops.
  EXPECT_TRUE(stop.stop_requested());
  // Indexes 0 to 5 give 6 runs, plus at most one held index for each of the three other threads.
  EXPECT_LE(ran.load(), 6 + 3);
}

}  // namespace
}  // namespace quarn::utl
