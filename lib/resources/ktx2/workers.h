#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>

#include "utl/parallel.h"

namespace quarn::i3s::ktx2 {

// The threads one encode may use: the calling thread and, for each loop, up to threads - 1
// helpers that are joined before the loop returns, so an encode never runs more threads at
// once than it was given. One thread runs every loop inline.
class Workers {
 public:
  explicit Workers(unsigned threads) : threads_(std::max(1u, threads)) {}
  unsigned threads() const { return threads_; }

  // fn(begin, end) over [0, count) in chunks of at most `grain` items. Results must not depend
  // on which thread runs a chunk, so the encoder's output is the same for any thread count.
  void run(uint64_t count, uint64_t grain, const std::function<void(uint64_t, uint64_t)>& fn) const {
    if (count == 0) return;
    grain = std::max<uint64_t>(1, grain);
    const uint64_t chunks = (count + grain - 1) / grain;
    if (threads_ == 1 || chunks == 1) {
      fn(0, count);
      return;
    }
    utl::Stop_source stop;
    utl::parallel_for(chunks, threads_, stop, [&](uint64_t c) { fn(c * grain, std::min(count, (c + 1) * grain)); });
  }

 private:
  unsigned threads_;
};

}  // namespace quarn::i3s::ktx2
