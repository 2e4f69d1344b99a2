/*
 * Turns the samples of one voxel variable into cache-format bricks and serves them as a
 * Voxel_store. build_stage_chain links a source stage, a statistics stage and an encoder;
 * Processed_store builds that chain and the tree meta once. Each request_bricks call returns an
 * Async_map_reduce_res. Its first poll runs map for each brick, which sizes the read box and
 * pushes it down the chain, and then reduce, which closes the batch in the stages, copies any
 * no-data value into the format, hands the bricks to the cache writer and refreshes the
 * statistics. commit then writes the tree through the writer, at most once.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <vector>

#include "voxel/cache.h"
#include "voxel/stages.h"

namespace quarn::vxl {

// oid32 and oid64 are read as int32 and int64; unlisted types give none.
Sample_type sample_type_of(i3s::Value_type type) {
  using V = i3s::Value_type;
  switch (type) {
    case V::int8: return Sample_type::int8;
    case V::uint8: return Sample_type::uint8;
    case V::int16: return Sample_type::int16;
    case V::uint16: return Sample_type::uint16;
    case V::int32:
    case V::oid32: return Sample_type::int32;
    case V::uint32: return Sample_type::uint32;
    case V::int64:
    case V::oid64: return Sample_type::int64;
    case V::uint64: return Sample_type::uint64;
    case V::float32: return Sample_type::float32;
    case V::float64: return Sample_type::float64;
    default: return Sample_type::none;
  }
}

// int8, uint8 and none all fall to the default of 1.
int32_t sample_bytes(Sample_type type) {
  switch (type) {
    case Sample_type::int16:
    case Sample_type::uint16: return 2;
    case Sample_type::int32:
    case Sample_type::uint32:
    case Sample_type::float32: return 4;
    case Sample_type::int64:
    case Sample_type::uint64:
    case Sample_type::float64: return 8;
    default: return 1;
  }
}

// ---- Source stage ----

bool Source_stage_impl::set_connection(std::shared_ptr<utl::Data_connection> connection) {
  // The old connection is dropped first, so a failed call leaves the stage with no connection.
  connection_.reset();
  if (!connection || connection->kind() != 3) return false;
  connection_ = std::dynamic_pointer_cast<Voxel_store_connection>(connection);
  return connection_ != nullptr;
}

const Voxel_variable_info& Source_stage_impl::forward_to_source() const {
  // A static empty info keeps the returned reference valid when there is no connection.
  static const Voxel_variable_info none;
  return connection_ ? connection_->get_variable_info() : none;
}

void Source_stage_impl::accept(Pipeline_visitor& visitor) {
  // Visits itself and then passes the visitor on, so a visitor sees every stage from here to the
  // end of the chain.
  visitor.visit_source(*this);
  if (next_) next_->accept(visitor);
}

bool Source_stage_impl::process(Brick_work& work) {
  if (!connection_) return false;
  const Sample_type s = sample_type_of(connection_->get_variable_info().format.type);
  work.sample_type = s;
  const auto& r = work.read_size;
  // Negative read sizes count as 0. Example: a read size of 32·32·10 int16 samples gives 20480
  // bytes and a buffer of 20484.
  const uint64_t count = uint64_t(std::max(r[0], 0)) * uint64_t(std::max(r[1], 0)) * uint64_t(std::max(r[2], 0));
  const uint64_t bytes = count * uint64_t(sample_bytes(s));
  // Zeroed, so a read that fills nothing leaves zeros; four spare bytes for sources that round.
  std::vector<std::byte> buffer(bytes + 4, std::byte{0});
  connection_->read_samples({work.read_origin[0], work.read_origin[1], work.read_origin[2], work.fourth_index},
                            work.read_size, buffer.data(), buffer.size());
  work.samples = buffer.data();
  work.sample_bytes = bytes;
  const bool ok = Pipeline_stage::process(work);
  // The buffer is destroyed when this call ends, so the pointer is cleared before returning and no
  // stage can read it later.
  work.samples = nullptr;
  work.sample_bytes = 0;
  return ok;
}

// ---- The chain ----

std::shared_ptr<Pipeline_stage> build_stage_chain(int32_t continuity, int32_t quantize_mode,
                                                  std::shared_ptr<utl::Data_connection> connection,
                                                  const std::map<int32_t, uint8_t>* declared_codes,
                                                  Voxel_variable_info& info, i3s::Vxl_format_desc& cache_format,
                                                  const std::array<int32_t, 3>& brick_size) {
  // Modes 1 and 2 declare 8-bit output that no encoder writes: the bricks would not match their
  // format.
  if (quantize_mode == 1 || quantize_mode == 2) return nullptr;
  auto source = std::make_shared<Source_stage_impl>();
  if (!source->set_connection(std::move(connection))) return nullptr;
  // info is a copy of the source's description, with its continuity replaced by the caller's.
  info = source->forward_to_source();
  info.format.continuity = static_cast<i3s::Vxl_continuity>(continuity);
  const i3s::Vxl_format_desc& f = info.format;

  cache_format.hasNoData = f.hasNoData;
  cache_format.noData = f.noData;
  // Continuity 1 stores uint8 codes with unit scale and zero offset. Other continuities keep the
  // source type, except that int32, uint32 and float64 are stored as float32.
  if (continuity == 1) {
    cache_format.type = i3s::Value_type::uint8;
    cache_format.scale = 1.0;
    cache_format.offset = 0.0;
  } else {
    using V = i3s::Value_type;
    cache_format.type = f.type == V::int32 || f.type == V::uint32 || f.type == V::float64 ? V::float32 : f.type;
    cache_format.scale = f.scale;
    cache_format.offset = f.offset;
  }
  cache_format.continuity = static_cast<i3s::Vxl_continuity>(continuity);

  const Sample_type input = sample_type_of(f.type);
  const std::optional<double> no_data = f.hasNoData ? std::optional<double>(f.noData) : std::nullopt;
  std::shared_ptr<Stats_compute_stage> stats;
  std::shared_ptr<Encoder_stage> encoder;
  // Any nonzero continuity takes the discrete stats and encoder; only 0 takes the continuous ones.
  if (continuity != 0) {
    stats = std::make_shared<Discrete_stats_stage_8bit>(no_data, input);
    static const std::map<int32_t, uint8_t> no_codes;
    // Without declared codes an empty static map is passed, so the encoder always gets a valid
    // reference.
    encoder = std::make_shared<Discrete_encoder_stage_generic>(input, declared_codes ? *declared_codes : no_codes,
                                                               no_data);
  } else {
    const int64_t volume = int64_t(info.volume_size[0]) * info.volume_size[1] * info.volume_size[2];
    // Voxels per brick as given, with no apron: 32·32·32 = 32768.
    const int32_t brick = brick_size[0] * brick_size[1] * brick_size[2];
    stats = std::make_shared<Continuous_stats_stage>(f, brick_size, volume, 2097152, brick);
    std::optional<double> encoded_no_data = no_data;
    // A NaN no-data value never compares equal, so the encoder is given FLT_MAX instead.
    if (encoded_no_data && std::isnan(*encoded_no_data)) encoded_no_data = double(FLT_MAX);
    encoder = std::make_shared<Continuous_encoder_stage>(input, sample_type_of(cache_format.type), encoded_no_data);
  }
  source->set_next(stats);
  stats->set_next(encoder);
  // When the encoder reports a no-data value, the cache format takes it in place of the one copied
  // from the source.
  if (const auto nd = encoder->no_data()) {
    cache_format.hasNoData = true;
    cache_format.noData = *nd;
  }
  return source;
}

// ---- The store ----

namespace {

class Processed_store;

// One batch: its job runs the map step for every brick, then the reduce step.
class Async_map_reduce_res final : public Resource<Brick_batch_request>,
                                   public std::enable_shared_from_this<Async_map_reduce_res> {
 public:
  // The store is held weakly, so a batch in flight does not keep it alive. The slots are copied
  // into value_.
  Async_map_reduce_res(std::weak_ptr<Processed_store> store, std::shared_ptr<Task_executor> executor,
                       std::span<const Brick_slot> slots)
      : store_(std::move(store)), executor_(std::move(executor)) {
    value_.assign(slots);
  }
  int32_t poll() override;

 private:
  void map(int32_t item);
  void reduce();

  std::weak_ptr<Processed_store> store_;
  std::shared_ptr<Task_executor> executor_;
};

class Processed_store final : public Voxel_store, public std::enable_shared_from_this<Processed_store> {
 public:
  Processed_store(Processed_store_params params, std::shared_ptr<Task_executor> executor)
      : params_(std::move(params)), executor_(std::move(executor)) {
    format_.values = {1, 64, 4096};
    Voxel_variable_info info;
    i3s::Vxl_format_desc cache_format;
    // Bricks are fixed at 32 voxels per axis.
    const std::array<int32_t, 3> brick{32, 32, 32};
    pipeline_ = build_stage_chain(params_.continuity, params_.quantize_mode, params_.connection,
                                  &params_.declared_codes, info, cache_format, brick);
    i3s::Vxl_cached_tree_meta_desc& meta = meta_->value();
    meta.brickSize = brick;
    meta.volumeSize = info.volume_size;
    meta.cacheFormat = cache_format;
    meta.originalFormat = info.format;
    meta.apronWidth = params_.apron_mode == 1 ? 1 : 0;
    // A writer whose begin fails is dropped, so no later step writes to the cache.
    if (params_.cache_writer && !params_.cache_writer->begin(meta)) params_.cache_writer.reset();
  }

  bool commit(std::span<const Tree_node> nodes, std::span<const Node_value_range> ranges,
              std::span<const uint32_t> children) override {
    // The writer is moved out, so the tree is written at most once and later batches stop sending
    // bricks to it.
    if (auto writer = std::move(params_.cache_writer)) {
      writer->commit_tree(stats_->value(), meta_->value().originalFormat, nodes, ranges, children);
    }
    return false;
  }
  std::shared_ptr<Resource<i3s::Vxl_cached_tree_meta_desc>> get_tree_meta() override { return meta_; }
  std::shared_ptr<Resource<i3s::Vxl_stats_desc>> get_stats() override { return stats_; }
  std::shared_ptr<Resource<Tree_request>> get_tree() override { return tree_; }
  std::shared_ptr<Resource<Brick_batch_request>> request_bricks(std::span<const Brick_slot> slots) override {
    const int32_t count = static_cast<int32_t>(std::min<size_t>(slots.size(), INT32_MAX));
    // Stages are prepared only when a batch is larger than any before it: batches of 8, 4 and 16
    // call begin(8) and then begin(16).
    if (count > largest_batch_) {
      largest_batch_ = count;
      if (pipeline_) pipeline_->begin(count);
    }
    return std::make_shared<Async_map_reduce_res>(weak_from_this(), executor_, slots);
  }
  const Store_format& format() const override { return format_; }

  bool process_brick(Brick_batch_request& batch, int32_t i);
  bool collect_stats(Brick_batch_request& batch);
  const std::shared_ptr<Task_executor>& executor() const { return executor_; }

 private:
  Processed_store_params params_;
  std::shared_ptr<Pipeline_stage> pipeline_;
  Store_format format_;
  std::shared_ptr<Preloaded_res<i3s::Vxl_cached_tree_meta_desc>> meta_ =
      std::make_shared<Preloaded_res<i3s::Vxl_cached_tree_meta_desc>>();
  std::shared_ptr<Preloaded_res<i3s::Vxl_stats_desc>> stats_ = std::make_shared<Preloaded_res<i3s::Vxl_stats_desc>>();
  std::shared_ptr<Missing_res<Tree_request>> tree_ = std::make_shared<Missing_res<Tree_request>>();
  std::shared_ptr<Task_executor> executor_;
  int32_t largest_batch_ = 0;
};

int32_t Async_map_reduce_res::poll() {
  int32_t expected = k_res_not_started;
  // Only the poll that moves the state from not started to pending starts the job; later polls
  // just report the state.
  if (!state_.compare_exchange_strong(expected, k_res_pending, std::memory_order_acq_rel)) {
    return state_.load(std::memory_order_acquire);
  }
  if (!value_.valid()) {  // no brick, or bricks of differing sizes
    state_.exchange(k_res_failed, std::memory_order_acq_rel);
    return k_res_failed;
  }
  // The job's closures hold a shared pointer to this resource, which keeps it alive until reduce
  // has run.
  const auto self = shared_from_this();
  Executor_job job;
  job.count = static_cast<int32_t>(value_.bricks.size());
  job.map = [self](int32_t item, unsigned) { self->map(item); };
  job.reduce = [self] { self->reduce(); };
  if (executor_) {
    executor_->submit_job(std::move(job));
  } else {
    // Without an executor, map and reduce run inline, so this poll already returns the final
    // state.
    for (int32_t i = 0; i < job.count; ++i) job.map(i, 0);
    job.reduce();
  }
  return state_.load(std::memory_order_acquire);
}

void Async_map_reduce_res::map(int32_t item) {
  // If the store is gone the batch is marked failed, and reduce then sees that state.
  if (auto store = store_.lock()) {
    store->process_brick(value_, item);
  } else {
    state_.exchange(k_res_failed, std::memory_order_acq_rel);
  }
}

void Async_map_reduce_res::reduce() {
  auto store = store_.lock();
  // A failure set by any map step fails the whole batch without collecting statistics.
  if (!store || state_.load(std::memory_order_acquire) == k_res_failed) {
    state_.exchange(k_res_failed, std::memory_order_acq_rel);
    return;
  }
  state_.exchange(store->collect_stats(value_) ? k_res_ready : k_res_failed, std::memory_order_acq_rel);
}

bool Processed_store::process_brick(Brick_batch_request& batch, int32_t i) {
  // An empty batch, or a chain that could not be built, counts as success with nothing processed.
  if (batch.bricks.empty() || !pipeline_) return true;
  Brick_slot& slot = batch.bricks[size_t(i)];
  const i3s::Vxl_cached_tree_meta_desc& meta = meta_->value();
  Brick_work work;
  for (int a = 0; a < 3; ++a) {
    const int64_t b = int64_t(meta.brickSize[size_t(a)]) + 2 * int64_t(meta.apronWidth);
    const int64_t v = params_.volume_size[size_t(a)];
    const int64_t o = slot.voxel_origin[size_t(a)];
    // The brick box with its apron is clipped to the volume. Example with brick 32, apron 1 (box
    // 34) and volume 100: origin −1 reads 0 to 33, size 33, offset 1; origin 96 reads 96 to 100,
    // size 4, offset 0.
    const int64_t r = std::min(std::max<int64_t>(o, 0), v);
    const int64_t e = std::min(std::max<int64_t>(o + b, 0), v);
    work.read_origin[size_t(a)] = static_cast<int32_t>(r);
    work.read_size[size_t(a)] = static_cast<int32_t>(std::max<int64_t>(e - r, 0));
    work.read_offset[size_t(a)] = static_cast<int32_t>(r - o);
    work.brick_size[size_t(a)] = static_cast<int32_t>(b);
  }
  work.destination = slot.destination;
  work.destination_bytes = slot.brick_bytes;
  // The stages get the cache type as the destination type and the slot's own buffer to fill.
  work.destination_type = sample_type_of(meta.cacheFormat.type);
  work.brick_index = i;
  work.fourth_index = slot.fourth_index;
  work.range = &slot.range;
  work.apron_mode = params_.apron_mode;
  return pipeline_->process(work);
}

bool Processed_store::collect_stats(Brick_batch_request& batch) {
  const int32_t n = static_cast<int32_t>(batch.bricks.size());
  if (n > 0) {
    // end runs for every batch that has bricks, and its failure fails the batch.
    if (pipeline_ && !pipeline_->end(n)) return false;
  }
  Stage_finder finder;
  if (pipeline_) pipeline_->accept(finder);
  // A NaN met while encoding becomes the brick's no-data value (FLT_MAX): the format that goes
  // with the bricks must say so, or readers take the holes for values.
  Encoder_stage* encoder = finder.continuous_encoder ? static_cast<Encoder_stage*>(finder.continuous_encoder)
                                                     : static_cast<Encoder_stage*>(finder.discrete_encoder);
  // The continuous encoder is used when both kinds are found.
  if (encoder) {
    if (const auto nd = encoder->no_data()) {
      i3s::Vxl_format_desc& f = meta_->value().cacheFormat;
      f.hasNoData = true;
      f.noData = *nd;
      // The writer's meta is updated too, so the document written at commit carries the same
      // no-data value.
      if (params_.cache_writer) params_.cache_writer->tree_meta().cacheFormat = f;
    }
  }
  if (n > 0 && params_.cache_writer) {
    std::vector<Brick_record> records;
    records.reserve(size_t(n));
    // Each record points at the slot's filled buffer and range; the writer skips slots whose range
    // is empty.
    for (const Brick_slot& s : batch.bricks) records.push_back({s.brick_key, s.destination, s.brick_bytes, &s.range});
    params_.cache_writer->write_bricks(records);
  }
  if (finder.stats) {
    i3s::Vxl_stats_desc result;
    // The stats stage's result replaces the value that get_stats serves.
    finder.stats->result(result);
    stats_->value() = std::move(result);
  }
  return true;
}

}  // namespace

// The store is created with make_shared because it hands weak_from_this to its batches.
std::shared_ptr<Voxel_store> make_processed_store(Processed_store_params params,
                                                  std::shared_ptr<Task_executor> executor) {
  return std::make_shared<Processed_store>(std::move(params), std::move(executor));
}

}  // namespace quarn::vxl
