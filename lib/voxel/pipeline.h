#pragma once
// The processing of one voxel variable from its source: a chain of stages (source → statistics →
// encoder) that turns the raw samples of each brick into the cache format, run per batch of
// bricks as a map-reduce job, presented as a Voxel_store (Processed_store).
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "model/enums.h"
#include "model/voxel_value_desc.h"
#include "storage/data_connection.h"
#include "voxel/resource.h"
#include "voxel/voxel_store.h"

namespace quarn::vxl {

// The type of one sample buffer.
enum class Sample_type : int32_t { int8, uint8, int16, uint16, int32, uint32, int64, uint64, float32, float64, none };

Sample_type sample_type_of(i3s::Value_type type);
// Bytes of one sample; 1 for none.
int32_t sample_bytes(Sample_type type);

// What a voxel source says of its variable. The pipeline reads name, volume size and format.
struct Voxel_variable_info {
  std::string name;
  std::array<int32_t, 3> volume_size{};
  i3s::Vxl_format_desc format;
};

// A connection that reads the samples of one variable (kind 3). Supplied from outside the library
// through the data-connection factory.
class Voxel_store_connection : public utl::Data_connection {
 public:
  int kind() const override { return 3; }
  virtual const Voxel_variable_info& get_variable_info() const = 0;
  // Fills `buffer` with size x·y·z samples of the variable's own sample type, from the box at
  // `origin` (x, y, z, fourth index), x fastest; never writes past `bytes`. The pipeline ignores
  // the result.
  virtual bool read_samples(const std::array<int32_t, 4>& origin, const std::array<int32_t, 3>& size, void* buffer,
                            uint64_t bytes) = 0;
};

// One brick on its way down the chain.
struct Brick_work {
  std::array<int32_t, 3> read_origin{};  // first voxel of the brick box inside the volume
  std::array<int32_t, 3> read_offset{};  // where that voxel lies in the brick box
  const std::byte* samples = nullptr;    // set by the source stage
  uint64_t sample_bytes = 0;
  std::array<int32_t, 3> read_size{};  // the part of the brick box inside the volume
  Sample_type sample_type = Sample_type::none;
  std::byte* destination = nullptr;
  int32_t destination_bytes = 0;
  std::array<int32_t, 3> brick_size{};  // apron included
  Sample_type destination_type = Sample_type::none;
  int32_t brick_index = 0;
  int32_t fourth_index = 0;
  Node_value_range* range = nullptr;
  int32_t apron_mode = 0;  // 1: the brick carries a one-voxel apron
};

class Pipeline_visitor;

// One stage of the chain; each holds the next.
class Pipeline_stage {
 public:
  virtual ~Pipeline_stage() = default;
  // Prepares for batches of up to `count` bricks.
  virtual bool begin(int32_t count) { return next_ ? next_->begin(count) : true; }
  virtual bool process(Brick_work& work) { return next_ ? next_->process(work) : true; }
  virtual bool end(int32_t count) { return next_ ? next_->end(count) : true; }
  virtual void set_next(std::shared_ptr<Pipeline_stage> next) { next_ = std::move(next); }
  virtual void accept(Pipeline_visitor& visitor) = 0;
  const std::shared_ptr<Pipeline_stage>& next() const { return next_; }

 protected:
  std::shared_ptr<Pipeline_stage> next_;
};

class Source_stage;
class Stats_compute_stage;
class Continuous_encoder_stage;
class Discrete_encoder_stage_generic;

class Pipeline_visitor {
 public:
  virtual ~Pipeline_visitor() = default;
  virtual void visit_discrete_encoder(Discrete_encoder_stage_generic& stage) = 0;
  virtual void visit_continuous_encoder(Continuous_encoder_stage& stage) = 0;
  virtual void visit_stats(Stats_compute_stage& stage) = 0;
  virtual void visit_source(Source_stage& stage) = 0;
};

// Finds the last stage of each kind in a chain.
struct Stage_finder final : Pipeline_visitor {
  Source_stage* source = nullptr;
  Stats_compute_stage* stats = nullptr;
  Continuous_encoder_stage* continuous_encoder = nullptr;
  Discrete_encoder_stage_generic* discrete_encoder = nullptr;
  void visit_discrete_encoder(Discrete_encoder_stage_generic& s) override { discrete_encoder = &s; }
  void visit_continuous_encoder(Continuous_encoder_stage& s) override { continuous_encoder = &s; }
  void visit_stats(Stats_compute_stage& s) override { stats = &s; }
  void visit_source(Source_stage& s) override { source = &s; }
};

class Source_stage : public Pipeline_stage {
 public:
  virtual std::shared_ptr<Voxel_store_connection> source() const = 0;
  // Keeps the connection when it is a voxel source; false otherwise.
  virtual bool set_connection(std::shared_ptr<utl::Data_connection> connection) = 0;
  virtual const Voxel_variable_info& forward_to_source() const = 0;
};

// Reads each brick's samples from the source into a buffer of its own.
class Source_stage_impl final : public Source_stage {
 public:
  bool process(Brick_work& work) override;
  void accept(Pipeline_visitor& visitor) override;
  std::shared_ptr<Voxel_store_connection> source() const override { return connection_; }
  bool set_connection(std::shared_ptr<utl::Data_connection> connection) override;
  const Voxel_variable_info& forward_to_source() const override;

 private:
  std::shared_ptr<Voxel_store_connection> connection_;
};

// Builds source → statistics → encoder for a variable. Fills `info` from the source and
// `cache_format` with the format the bricks are encoded in. Null when the connection is not a
// voxel source, or for quantize modes 1 and 2 (8-bit output that no encoder produces).
std::shared_ptr<Pipeline_stage> build_stage_chain(int32_t continuity, int32_t quantize_mode,
                                                  std::shared_ptr<utl::Data_connection> connection,
                                                  const std::map<int32_t, uint8_t>* declared_codes,
                                                  Voxel_variable_info& info, i3s::Vxl_format_desc& cache_format,
                                                  const std::array<int32_t, 3>& brick_size);

class Variable_cache_writer;

// What a Processed_store is made from.
struct Processed_store_params {
  std::shared_ptr<utl::Data_connection> connection;
  std::shared_ptr<Variable_cache_writer> cache_writer;
  std::map<int32_t, uint8_t> declared_codes;
  int32_t continuity = 0;
  int32_t quantize_mode = 4;
  std::array<int32_t, 3> volume_size{};
  int32_t apron_mode = 0;
};

// The store over a variable processed from source. Batches of one store run one at a time.
// Without an executor a batch runs on the polling thread.
std::shared_ptr<Voxel_store> make_processed_store(Processed_store_params params,
                                                  std::shared_ptr<Task_executor> executor);

}  // namespace quarn::vxl
