#pragma once
// A voxel source held in memory, and the executors the pipeline tests run batches on.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/data_connection_factory.h"
#include "utl/md5.h"
#include "voxel/pipeline.h"

namespace quarn::vxl::test {

// One variable of size x · y · z (· steps along the fourth axis), stored x fastest in its own
// sample type. Reads outside the volume are refused; a read never writes past the given bytes.
class Memory_source final : public Voxel_store_connection {
 public:
  Memory_source(std::string name, std::array<int32_t, 3> size, i3s::Vxl_format_desc format, int32_t steps = 1)
      : steps_(steps) {
    info_.name = std::move(name);
    info_.volume_size = size;
    info_.format = format;
    bytes_ = size_t(sample_bytes(sample_type_of(format.type)));
    data_.resize(size_t(size[0]) * size_t(size[1]) * size_t(size[2]) * size_t(steps) * bytes_);
  }

  // Sets sample (x, y, z, t) from a value of the variable's own type.
  template <class T>
  void set(int32_t x, int32_t y, int32_t z, T v, int32_t t = 0) {
    std::memcpy(data_.data() + index(x, y, z, t) * bytes_, &v, std::min(sizeof(T), bytes_));
  }
  template <class T>
  T get(int32_t x, int32_t y, int32_t z, int32_t t = 0) const {
    T v{};
    std::memcpy(&v, data_.data() + index(x, y, z, t) * bytes_, std::min(sizeof(T), bytes_));
    return v;
  }

  void get(utl::Connection_request& r) override { r.status = 404; }
  const utl::Md5_digest& uid() const override { return uid_; }
  const Voxel_variable_info& get_variable_info() const override { return info_; }
  bool read_samples(const std::array<int32_t, 4>& o, const std::array<int32_t, 3>& s, void* buffer,
                    uint64_t bytes) override {
    ++reads;
    {
      std::lock_guard lock(log_mutex_);
      read_log.push_back({o[0], o[1], o[2], o[3], s[0], s[1], s[2]});
    }
    const auto& v = info_.volume_size;
    for (int a = 0; a < 3; ++a) {
      if (s[a] < 0 || o[a] < 0 || int64_t(o[a]) + s[a] > v[a]) return false;
    }
    if (o[3] < 0 || o[3] >= steps_) return false;
    const uint64_t need = uint64_t(s[0]) * uint64_t(s[1]) * uint64_t(s[2]) * bytes_;
    if (need > bytes) return false;
    auto* out = static_cast<std::byte*>(buffer);
    for (int32_t z = 0; z < s[2]; ++z) {
      for (int32_t y = 0; y < s[1]; ++y) {
        std::memcpy(out, data_.data() + index(o[0], o[1] + y, o[2] + z, o[3]) * bytes_, size_t(s[0]) * bytes_);
        out += size_t(s[0]) * bytes_;
      }
    }
    return true;
  }

  std::atomic<int> reads{0};
  std::vector<std::array<int32_t, 7>> read_log;  // origin (4), size (3); read after the batch

 private:
  size_t index(int32_t x, int32_t y, int32_t z, int32_t t) const {
    const auto& v = info_.volume_size;
    return size_t(x) + size_t(v[0]) * (size_t(y) + size_t(v[1]) * (size_t(z) + size_t(v[2]) * size_t(t)));
  }

  std::mutex log_mutex_;
  Voxel_variable_info info_;
  int32_t steps_;
  size_t bytes_;
  std::vector<std::byte> data_;
  utl::Md5_digest uid_{};
};

// Answers `source` for the locations "<anything>?variable=<its name>", counting its calls and
// recording the options it was given.
struct Source_creator {
  std::shared_ptr<Memory_source> source;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<cmn::Connection_options> last_options = std::make_shared<cmn::Connection_options>();
  void add_to(cmn::Data_connection_factory& factory) const {
    factory.add_creator([*this](const utl::Location& location, const cmn::Connection_options& options)
                            -> std::shared_ptr<utl::Data_connection> {
      ++*calls;
      *last_options = options;
      const std::string suffix = "?variable=" + source->get_variable_info().name;
      if (!location.text.ends_with(suffix)) return nullptr;
      return source;
    });
  }
};

// Maps every item, then reduces, on the submitting thread.
struct Inline_executor final : Task_executor {
  void submit_job(Executor_job job) override {
    for (int32_t i = 0; i < job.count; ++i) job.map(i, 0);
    if (job.reduce) job.reduce();
  }
  void submit(std::function<void(unsigned)> fn) override { fn(0); }
};

// A pool of at most 4 threads; the reduce step of a job runs after its last map step, on the
// thread that finished it. Resources keep their executor alive, so the last reference may go
// on one of its own workers: that worker is detached, the others joined, and the queue lives as
// long as any worker does.
class Pool_executor final : public Task_executor {
 public:
  explicit Pool_executor(unsigned threads) {
    threads = std::clamp(threads, 1u, 4u);
    for (unsigned w = 0; w < threads; ++w) workers_.emplace_back([state = state_, w] { run(*state, w); });
  }
  ~Pool_executor() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->stop = true;
    }
    state_->wake.notify_all();
    for (auto& t : workers_) {
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
      } else {
        t.join();
      }
    }
  }
  void submit_job(Executor_job job) override {
    auto shared = std::make_shared<Executor_job>(std::move(job));
    if (shared->count <= 0) {
      if (shared->reduce) shared->reduce();
      return;
    }
    auto left = std::make_shared<std::atomic<int32_t>>(shared->count);
    std::lock_guard lock(state_->mutex);
    for (int32_t i = 0; i < shared->count; ++i) {
      state_->tasks.push_back([shared, left, i](unsigned w) {
        shared->map(i, w);
        if (left->fetch_sub(1, std::memory_order_acq_rel) == 1 && shared->reduce) shared->reduce();
      });
    }
    state_->wake.notify_all();
  }
  void submit(std::function<void(unsigned)> fn) override {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(fn));
    state_->wake.notify_one();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void(unsigned)>> tasks;
    bool stop = false;
  };
  static void run(State& state, unsigned worker) {
    for (;;) {
      std::function<void(unsigned)> task;
      {
        std::unique_lock lock(state.mutex);
        state.wake.wait(lock, [&] { return state.stop || !state.tasks.empty(); });
        if (state.tasks.empty()) return;
        task = std::move(state.tasks.front());
        state.tasks.pop_front();
      }
      task(worker);
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::thread> workers_;
};

// Polls until the resource leaves the pending state.
template <class R>
int32_t wait_for(R& resource) {
  int32_t s;
  while ((s = resource.poll()) == k_res_pending) std::this_thread::yield();
  return s;
}

}  // namespace quarn::vxl::test
