#pragma once
// The two store interfaces through which voxel data is read: one Multi_variable_store per opened
// layer, one Voxel_store per (variable, tree). Every read answers a resource (voxel/resource.h).
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/voxel_layer_desc.h"
#include "model/voxel_tree_desc.h"
#include "model/voxel_value_desc.h"
#include "voxel/resource.h"

namespace quarn::utl {
class Basic_tracker;
class Data_connection;
}  // namespace quarn::utl
namespace quarn::cmn {
class Data_connection_factory;
}

namespace quarn::vxl {

class Variable_cache_writer;

// Three values each store sets and nothing here reads, and a map no operation fills.
struct Store_format {
  std::array<int32_t, 3> values{};
  std::map<int32_t, int32_t> entries;
};

// One tree of one variable.
class Voxel_store {
 public:
  virtual ~Voxel_store() = default;
  // Hands a finished tree to the store's cache writer. The published and cache stores ignore it
  // and answer false.
  virtual bool commit(std::span<const Tree_node> nodes, std::span<const Node_value_range> ranges,
                      std::span<const uint32_t> children) = 0;
  // Made on the first call; the same object afterwards.
  virtual std::shared_ptr<Resource<i3s::Vxl_cached_tree_meta_desc>> get_tree_meta() = 0;
  virtual std::shared_ptr<Resource<i3s::Vxl_stats_desc>> get_stats() = 0;
  virtual std::shared_ptr<Resource<Tree_request>> get_tree() = 0;
  // A new resource each call, over a copy of the slots.
  virtual std::shared_ptr<Resource<Brick_batch_request>> request_bricks(std::span<const Brick_slot> slots) = 0;
  virtual const Store_format& format() const = 0;
};

// A store that only reads (the published layer, the layer cache): its resources load through
// Derived's `int32_t load(T&, int32_t item)` for each resource type, on `executor` when there is
// one. Commits are refused.
template <class Derived>
class Read_only_store : public Voxel_store, public std::enable_shared_from_this<Derived> {
 public:
  Read_only_store(std::shared_ptr<Task_executor> executor, std::array<int32_t, 3> format_values)
      : executor_(std::move(executor)) {
    format_.values = format_values;
  }

  bool commit(std::span<const Tree_node>, std::span<const Node_value_range>, std::span<const uint32_t>) override {
    return false;
  }
  std::shared_ptr<Resource<i3s::Vxl_cached_tree_meta_desc>> get_tree_meta() override {
    std::call_once(meta_once_, [this] { meta_ = make<i3s::Vxl_cached_tree_meta_desc>(); });
    return meta_;
  }
  std::shared_ptr<Resource<i3s::Vxl_stats_desc>> get_stats() override {
    std::call_once(stats_once_, [this] { stats_ = make<i3s::Vxl_stats_desc>(); });
    return stats_;
  }
  std::shared_ptr<Resource<Tree_request>> get_tree() override {
    std::call_once(tree_once_, [this] { tree_ = make<Tree_request>(); });
    return tree_;
  }
  std::shared_ptr<Resource<Brick_batch_request>> request_bricks(std::span<const Brick_slot> slots) override {
    return std::make_shared<Async_res<Brick_batch_request, Derived>>(this->shared_from_this(), executor_, slots);
  }
  const Store_format& format() const override { return format_; }

 private:
  template <class T>
  std::shared_ptr<Async_res<T, Derived>> make() {
    return std::make_shared<Async_res<T, Derived>>(this->shared_from_this(), executor_);
  }

  const std::shared_ptr<Task_executor> executor_;
  Store_format format_;
  std::once_flag meta_once_, stats_once_, tree_once_;
  std::shared_ptr<Resource<i3s::Vxl_cached_tree_meta_desc>> meta_;
  std::shared_ptr<Resource<i3s::Vxl_stats_desc>> stats_;
  std::shared_ptr<Resource<Tree_request>> tree_;
};

// The variables of one opened layer.
class Multi_variable_store {
 public:
  virtual ~Multi_variable_store() = default;
  // Bit 1: read from the layer cache; bit 2: write to it. Only the store from source has one.
  virtual void set_cache_mode(int32_t mode) = 0;
  // One tree of one variable; null when it cannot be opened. Id -1 is the style's current
  // variable. `codes` (may be null) declares the codes of a discrete variable.
  virtual std::shared_ptr<Voxel_store> open_variable(int32_t variable_id, int32_t tree_index, int32_t continuity,
                                                     const std::vector<int32_t>* codes) = 0;
  // The layer's connection; null for the store from source.
  virtual std::shared_ptr<utl::Data_connection> connection() const = 0;
};

// Picks the store for a layer location: an HTTP(S) service or a path ending in ".slpk" reads the
// published layer through a connection from `factory` (the executor is used for packages only);
// any other location reads from source. Never null.
std::shared_ptr<Multi_variable_store> open_voxel_store(std::string_view location,
                                                       const i3s::Vxl_layer_model_desc& model,
                                                       std::shared_ptr<cmn::Data_connection_factory> factory,
                                                       std::shared_ptr<Task_executor> executor,
                                                       std::shared_ptr<Variable_cache_writer> default_cache_writer,
                                                       utl::Basic_tracker* tracker);

// The published layer read through `connection` (may be null: every variable then fails to
// open). Messages go to `tracker` (may be null).
std::shared_ptr<Multi_variable_store> make_i3s_voxel_store(std::shared_ptr<utl::Data_connection> connection,
                                                           const i3s::Vxl_layer_desc& layer,
                                                           std::shared_ptr<Task_executor> executor,
                                                           utl::Basic_tracker* tracker);

// The variable whose id is `id` (-1: the style's current variable), or null.
const i3s::Vxl_variable_desc* find_variable(const i3s::Vxl_layer_desc& layer, int32_t id);
// Volume size of a layer: the sizes of the first volume's dimensions 0 and 1, and of dimension
// 2, or 3 when dimension 2 has size 0. Zeros without a volume.
std::array<int32_t, 3> layer_volume_size(const i3s::Vxl_layer_desc& layer);

}  // namespace quarn::vxl
