#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

namespace quarn::utl {

// A cancellation flag shared by the workers of one loop: once set, no further index starts.
class Stop_source {
 public:
  void request_stop() { stop_.store(true, std::memory_order_release); }
  bool stop_requested() const { return stop_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> stop_{false};
};

// Runs fn(i) for every i in [0, count) on up to `threads` threads, the calling thread being one
// of them (0 means the hardware thread count). Indexes are handed out in ascending order; once
// `stop` is set no further index starts, while calls already running finish. Every thread is
// joined before the return. When fn throws, the loop stops and the first exception is rethrown
// here. A thread that cannot be started leaves its share to the others.
void parallel_for(uint64_t count, unsigned threads, Stop_source& stop,
                  const std::function<void(uint64_t)>& fn);

}  // namespace quarn::utl
