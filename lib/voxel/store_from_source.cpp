/*
 * Builds the multi-variable store for a layer that is read from source rather than published.
 * Multi_variable_store_from_source owns an optional layer cache whose read and write bits come
 * from the model's cache flags. open_variable serves a (variable, tree) from that cache through a
 * Cache_store when a matching reader exists. Otherwise it fills processed-store parameters and
 * opens a source connection from the factory, with the variable name appended to the location.
 * Cache_store answers each resource type by copying from its reader and fails every load when it
 * has no reader.
 */
#include "voxel/store_from_source.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "storage/data_connection_factory.h"
#include "storage/location.h"
#include "voxel/cache.h"
#include "voxel/layer_cache.h"
#include "voxel/pipeline.h"

namespace quarn::vxl {

namespace {

// One tree of a variable served from the layer cache.
class Cache_store final : public Read_only_store<Cache_store> {
 public:
  // The format values {1, 256, 4096} go unchanged to Read_only_store, which only stores them.
  Cache_store(int32_t variable, int32_t tree, std::unique_ptr<Variable_cache_reader> reader,
              std::shared_ptr<Task_executor> executor)
      : Read_only_store(std::move(executor), {1, 256, 4096}),
        variable_(variable),
        tree_index_(tree),
        reader_(std::move(reader)) {}

  int32_t load(i3s::Vxl_cached_tree_meta_desc& meta, int32_t) {
    if (!reader_) return k_res_failed;
    meta = reader_->tree_desc().treeMeta;
    return k_res_ready;
  }
  int32_t load(i3s::Vxl_stats_desc& stats, int32_t) {
    if (!reader_) return k_res_failed;
    stats = reader_->tree_desc().stats;
    return k_res_ready;
  }
  // Sizes the three arrays from the tree meta before reading into them: a negative count gives an
  // empty array, and ranges get one entry per node; the tree is ready only when read_tree
  // succeeds.
  int32_t load(Tree_request& tree, int32_t) {
    if (!reader_) return k_res_failed;
    // The reader checked these counts against the stored records when it opened.
    const auto& m = reader_->tree_desc().treeMeta;
    tree.nodes.resize(size_t(std::max(m.treeNodeCount, 0)));
    tree.ranges.resize(tree.nodes.size());
    tree.children.resize(size_t(std::max(m.treeChildrenListCount, 0)));
    return reader_->read_tree(tree.nodes, tree.ranges, tree.children) ? k_res_ready : k_res_failed;
  }
  int32_t load(Brick_batch_request& batch, int32_t) {
    if (!reader_) return k_res_failed;
    // Slots are read in order, and the first failing slot fails the whole batch without reading
    // the rest; an empty batch is ready at once.
    for (Brick_slot& slot : batch.bricks) {
      if (!reader_->read_bricks(slot.location, slot.destination, slot.brick_bytes)) return k_res_failed;
    }
    return k_res_ready;
  }

 private:
  int32_t variable_;
  int32_t tree_index_;
  std::unique_ptr<Variable_cache_reader> reader_;
};

class Multi_variable_store_from_source final : public Multi_variable_store {
 public:
  Multi_variable_store_from_source(std::string location, const i3s::Vxl_layer_model_desc& model,
                                   std::shared_ptr<cmn::Data_connection_factory> factory,
                                   std::shared_ptr<Task_executor> executor,
                                   std::shared_ptr<Variable_cache_writer> default_cache_writer, int32_t apron_mode)
      : location_(std::move(location)),
        layer_(model.layer),
        factory_(std::move(factory)),
        executor_(std::move(executor)),
        default_cache_writer_(std::move(default_cache_writer)),
        apron_mode_(apron_mode) {
    // Write implies read: enableCacheWrite gives mode 3 (both bits), otherwise enableCacheRead
    // gives 1, otherwise 0 with no cache.
    set_cache_mode(model.enableCacheWrite ? 3 : model.enableCacheRead ? 1 : 0);
  }

  void set_cache_mode(int32_t mode) override {
    const int32_t current = write_ ? 3 : read_ ? 1 : 0;
    // Returns early only when the mode is unchanged and a cache exists exactly when one is wanted,
    // so calling again with the same nonzero mode after a failed open retries the open.
    if (current == mode && (cache_ != nullptr) == (mode != 0)) return;
    read_ = (mode & 1) != 0;
    write_ = (mode & 2) != 0;
    cache_.reset();
    if (mode == 0) return;
    cache_ = make_layer_cache();
    // When the write bit is set only open_write is tried; if the open fails the store keeps no
    // cache, and open_variable then goes straight to processing from source.
    const bool open = write_ ? cache_->open_write(location_) : cache_->open_read(location_);
    if (!open) cache_.reset();
  }

  std::shared_ptr<Voxel_store> open_variable(int32_t id, int32_t tree, int32_t,
                                             const std::vector<int32_t>* codes) override {
    const i3s::Vxl_variable_desc* variable = find_variable(layer_, id);
    if (!variable) return nullptr;
    const int32_t continuity = static_cast<int32_t>(variable->originalFormat.continuity);
    // A cache hit needs both the read bit and a reader for this id, tree, continuity and
    // fingerprint; with no reader the variable falls through to being processed from source.
    if (cache_ && read_) {
      if (auto reader = cache_->variable_reader(id, tree, continuity, variable->fingerprint, true)) {
        return std::make_shared<Cache_store>(id, tree, std::move(reader), executor_);
      }
    }
    Processed_store_params params;
    // Without a writable cache, the default writer given at construction is used instead.
    if (cache_ && write_) {
      params.cache_writer = cache_->variable_writer(id, tree, continuity, variable->fingerprint);
    } else {
      params.cache_writer = default_cache_writer_;
    }
    if (codes) {
      // Each declared code maps to its low byte, so 300 becomes 44 and 256 becomes 0.
      for (int32_t v : *codes) params.declared_codes[v] = static_cast<uint8_t>(v & 0xFF);
    }
    params.continuity = continuity;
    params.quantize_mode = 4;
    params.volume_size = layer_volume_size(layer_);
    params.apron_mode = apron_mode_;
    if (!factory_) return nullptr;
    // The source connection gets the wrap_x index as a string option, and a location with
    // "?variable=" and the variable name appended to the layer location.
    const cmn::Connection_options options{{"wrap_x", std::to_string(wrap_x())}};
    params.connection = factory_->create(utl::parse_location(location_ + "?variable=" + variable->name), options);
    if (!params.connection) return nullptr;
    return make_processed_store(std::move(params), executor_);
  }

  std::shared_ptr<utl::Data_connection> connection() const override { return nullptr; }

 private:
  // The first x index whose coordinate is above 0, when the current variable's volume wraps the
  // date line; else 0.
  int32_t wrap_x() const {
    const i3s::Vxl_variable_desc* current = find_variable(layer_, -1);
    if (!current) return 0;
    const auto volume = std::find_if(layer_.volumes.begin(), layer_.volumes.end(),
                                     [&](const i3s::Vxl_volume_desc& v) { return v.id == current->volumeId; });
    if (volume == layer_.volumes.end()) return 0;
    const i3s::Vxl_dimension_desc& x = volume->dimensions[0];
    if (!x.isWrappedDateLine) return 0;
    // Irregular coordinates are used only when their count equals the dimension size; otherwise
    // coordinates come from scale and offset, so with scale 1, offset -180 and size 360, index 180
    // gives 0 and index 181 gives 1, the answer.
    const bool irregular = x.size >= 0 && x.irregularSpacing.values.size() == size_t(x.size);
    for (int32_t i = 1; i < x.size; ++i) {
      const double c = irregular ? x.irregularSpacing.values[size_t(i)]
                                 : i * x.regularSpacing.scale + x.regularSpacing.offset;
      if (c > 0) return i;
    }
    return 0;
  }

  std::string location_;
  i3s::Vxl_layer_desc layer_;
  bool read_ = false;
  bool write_ = false;
  std::shared_ptr<cmn::Data_connection_factory> factory_;
  std::shared_ptr<Task_executor> executor_;
  std::unique_ptr<Layer_cache> cache_;
  std::shared_ptr<Variable_cache_writer> default_cache_writer_;
  int32_t apron_mode_;
};

}  // namespace

std::shared_ptr<Multi_variable_store> make_store_from_source(std::string location,
                                                             const i3s::Vxl_layer_model_desc& model,
                                                             std::shared_ptr<cmn::Data_connection_factory> factory,
                                                             std::shared_ptr<Task_executor> executor,
                                                             std::shared_ptr<Variable_cache_writer> default_cache_writer,
                                                             int32_t apron_mode) {
  return std::make_shared<Multi_variable_store_from_source>(std::move(location), model, std::move(factory),
                                                            std::move(executor), std::move(default_cache_writer),
                                                            apron_mode);
}

}  // namespace quarn::vxl
