#pragma once
// Voxel data is handed out as resources that load on their first poll: through the store's
// executor when it has one, else at once on the polling thread. A resource holds its store
// weakly, so it may outlive it and then fails.
#include <array>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "model/voxel_tree_desc.h"
#include "model/voxel_value_desc.h"

namespace quarn::vxl {

static_assert(std::endian::native == std::endian::little, "voxel records are read and written as stored");

// The state word of every resource.
enum Resource_state : int32_t {
  k_res_ready = 0,        // the value is loaded
  k_res_pending = 1,      // a load runs, or the source asked to be asked again later
  k_res_missing = 2,      // the resource does not exist for this store
  k_res_failed = 3,       // the load failed, or the store no longer exists
  k_res_not_started = 4,  // no poll yet
};

// The summary of the values of one brick (or tree node): a float range and the set of 8-bit codes
// present. 72 bytes, stored as is in trees and cache files.
struct Node_value_range {
  float min = FLT_MAX;
  float max = -FLT_MAX;
  std::array<uint64_t, 8> codes{};  // bit k of the first 256 bits: code k occurs

  bool has_code(unsigned k) const { return (codes[k >> 6] >> (k & 63)) & 1u; }
  void set_code(unsigned k) { codes[k >> 6] |= uint64_t{1} << (k & 63); }
  void clear_code(unsigned k) { codes[k >> 6] &= ~(uint64_t{1} << (k & 63)); }
  bool has_codes() const {
    for (uint64_t w : codes) {
      if (w != 0) return true;
    }
    return false;
  }
  // Nothing seen: no value range and no code.
  bool empty() const { return min > max && !has_codes(); }
};
static_assert(sizeof(Node_value_range) == 72);

// Where one brick lies in a cache file's brick blob. Length field: bits 0-23 the stored length,
// 24-27 the encoding (0 raw, 1 gzip), 28-31 written as 0xF. (0, 0) means no brick.
struct Brick_location {
  uint64_t position = 0;
  uint32_t length_field = 0;

  uint32_t stored_length() const { return length_field & 0xFFFFFFu; }
  uint32_t encoding() const { return (length_field >> 24) & 0xFu; }
  bool operator==(const Brick_location&) const = default;
};

// One node of a voxel tree, 48 bytes as stored in tree resources and cache files. Fields the
// system does not interpret are carried unchanged.
struct Tree_node {
  std::array<int32_t, 3> brick_key{};  // the node's brick position in the brick grid
  int32_t no_brick = -1;               // non-zero: the node has no brick of its own
  std::array<int32_t, 2> reserved_16{};
  int32_t reserved_24 = -1;
  int32_t reserved_28 = 0;
  uint64_t brick_position = 0;  // Brick_location, filled by the cache writer
  uint32_t brick_length = 0;
  uint32_t reserved_44 = 0;

  Brick_location location() const { return {brick_position, brick_length}; }
  void set_location(const Brick_location& l) {
    brick_position = l.position;
    brick_length = l.length_field;
  }
};
static_assert(sizeof(Tree_node) == 48 && offsetof(Tree_node, brick_position) == 32 &&
              offsetof(Tree_node, reserved_24) == 24);

// One brick asked of a store. The caller fills it; the stores read and complete it.
struct Brick_slot {
  int32_t tag = -1;
  std::array<int32_t, 2> tags2{-1, -1};
  std::array<int32_t, 3> voxel_origin{-1, -1, -1};  // first voxel of the brick, apron included
  int32_t fourth_index = 0;                         // index along the fourth dimension
  std::array<int32_t, 3> brick_key{-1, -1, -1};
  int32_t tree_index = 0;
  std::byte* destination = nullptr;  // set by the batch
  int32_t brick_bytes = 0;
  Node_value_range range;
  Brick_location location;  // the cache store reads from here; the I3S store marks delivery
  std::array<int32_t, 2> last_tags{-1, 0};
};

// The position value the I3S store puts in a slot's location once the brick was copied, so that
// a later read of the same batch skips it.
inline constexpr uint64_t k_brick_delivered = 0xfafbfccf10ull;

// A batch of bricks and the one buffer they are delivered into: slot i's destination is at
// i times the first slot's size. Move-only: the slots point into the batch's own buffer.
class Brick_batch_request {
 public:
  Brick_batch_request() = default;
  Brick_batch_request(const Brick_batch_request&) = delete;
  Brick_batch_request& operator=(const Brick_batch_request&) = delete;
  Brick_batch_request(Brick_batch_request&&) = default;
  Brick_batch_request& operator=(Brick_batch_request&&) = default;

  // Copies the slots and lays out the buffer. False (and an empty batch) for no slot, or a slot
  // whose size is not positive or differs from the first's.
  bool assign(std::span<const Brick_slot> slots);
  // True once assign succeeded.
  bool valid() const { return !bricks.empty(); }

  std::vector<Brick_slot> bricks;
  std::vector<std::byte> data;
  std::array<std::pair<int32_t, int32_t>, 3> ranges{
      {{INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN}}};
};

// One tree of one variable: its node records, children list and per-node value ranges.
struct Tree_request {
  std::vector<Tree_node> nodes;
  std::vector<uint32_t> children;
  std::vector<Node_value_range> ranges;  // one per node
};

// A value that loads on demand. Callers read value() only after poll() answered k_res_ready.
template <class T>
class Resource {
 public:
  virtual ~Resource() = default;
  // The current state; the first poll starts the load. Safe from any thread.
  virtual int32_t poll() = 0;

  T& value() { return value_; }
  const T& value() const { return value_; }

 protected:
  Resource() = default;
  explicit Resource(T value) : value_(std::move(value)) {}

  std::atomic<int32_t> state_{k_res_not_started};
  T value_{};
};

// A resource that does not exist for its store.
template <class T>
class Missing_res final : public Resource<T> {
 public:
  int32_t poll() override { return k_res_missing; }
};

// A value its owner holds and may rewrite between polls.
template <class T>
class Preloaded_res final : public Resource<T> {
 public:
  Preloaded_res() = default;
  explicit Preloaded_res(T value) : Resource<T>(std::move(value)) {}
  int32_t poll() override { return k_res_ready; }
};

// Work handed to an executor: map(item, worker) for every item of [0, count), then reduce()
// once after all of them when it is set.
struct Executor_job {
  std::function<void(int32_t item, unsigned worker)> map;
  std::function<void()> reduce;
  int32_t count = 0;
};

// Runs loads off the caller's thread. Nothing in the library implements it: callers that want
// asynchronous loads supply one. Resources and their jobs keep their executor alive, so its last
// reference may be dropped on one of its own threads: an implementation must not join that one.
class Task_executor {
 public:
  virtual ~Task_executor() = default;
  virtual void submit_job(Executor_job job) = 0;
  // Runs `fn` once on one worker, with that worker's number.
  virtual void submit(std::function<void(unsigned worker)> fn) = 0;
};

// The generic asynchronous resource over a store: the store's load(value, item) gives the final
// state. Store must have `int32_t load(T&, int32_t item)` for T.
template <class T, class Store>
class Async_res final : public Resource<T>, public std::enable_shared_from_this<Async_res<T, Store>> {
 public:
  Async_res(const std::shared_ptr<Store>& store, std::shared_ptr<Task_executor> executor)
      : store_(store), executor_(std::move(executor)) {}
  // A brick batch over the caller's slots; a batch that cannot be laid out fails on its poll.
  Async_res(const std::shared_ptr<Store>& store, std::shared_ptr<Task_executor> executor,
            std::span<const Brick_slot> slots)
    requires std::is_same_v<T, Brick_batch_request>
      : store_(store), executor_(std::move(executor)) {
    this->value_.assign(slots);
  }

  int32_t poll() override {
    int32_t expected = k_res_not_started;
    if (this->state_.compare_exchange_strong(expected, k_res_pending, std::memory_order_acq_rel)) {
      if (executor_) {
        std::weak_ptr<Async_res> self = this->weak_from_this();
        Executor_job job;
        job.count = 1;
        job.map = [self](int32_t item, unsigned) {
          if (auto r = self.lock()) r->load(item);
        };
        executor_->submit_job(std::move(job));
      } else {
        load(0);
      }
    }
    return this->state_.load(std::memory_order_acquire);
  }

 private:
  void load(int32_t item) {
    int32_t result = k_res_failed;
    if (auto store = store_.lock()) {
      if constexpr (std::is_same_v<T, Brick_batch_request>) {
        if (this->value_.valid()) result = store->load(this->value_, item);
      } else {
        result = store->load(this->value_, item);
      }
    }
    // Publishes the value written above with the state.
    this->state_.exchange(result, std::memory_order_acq_rel);
  }

  std::weak_ptr<Store> store_;
  std::shared_ptr<Task_executor> executor_;
};

}  // namespace quarn::vxl
