#include "utl/parallel.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quarn::utl {

namespace {

struct Loop_state {
  uint64_t count;
  Stop_source& stop;
  const std::function<void(uint64_t)>& fn;
  std::atomic<uint64_t> next{0};
  std::mutex error_mutex;
  std::exception_ptr error;
};

void run_worker(Loop_state& s) {
  // Each pass takes a fresh index or leaves, so the loop ends after at most `count` passes.
  while (!s.stop.stop_requested()) {
    const uint64_t i = s.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= s.count) return;
    try {
      s.fn(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(s.error_mutex);
      if (!s.error) s.error = std::current_exception();
      s.stop.request_stop();
      return;
    }
  }
}

}  // namespace

void parallel_for(uint64_t count, unsigned threads, Stop_source& stop,
                  const std::function<void(uint64_t)>& fn) {
  if (count == 0) return;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const uint64_t helpers = std::min<uint64_t>(threads, count) - 1;
  Loop_state state{count, stop, fn, {}, {}, {}};
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (uint64_t t = 0; t < helpers; ++t) {
    try {
      pool.emplace_back(run_worker, std::ref(state));
    } catch (const std::system_error&) {
      break;  // the threads already running, and this one, share the rest
    }
  }
  run_worker(state);
  for (std::thread& worker : pool) worker.join();
  if (state.error) std::rethrow_exception(state.error);
}

}  // namespace quarn::utl
