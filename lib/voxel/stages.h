#pragma once
// The statistics stages (value ranges, code sets and the variable's statistics) and the encoder
// stages (samples to the cache format, apron filled) of the voxel pipeline.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "voxel/pipeline.h"

namespace quarn::vxl {

class Stats_compute_stage : public Pipeline_stage {
 public:
  // The statistics gathered since the last begin.
  virtual bool result(i3s::Vxl_stats_desc& stats) = 0;
  void accept(Pipeline_visitor& visitor) override;
};

// Keeps an evenly spread sample of about 2^21 values of the volume and derives mean, standard
// deviation, a clipped range and a histogram of at most 256 bins from it.
class Continuous_stats_stage final : public Stats_compute_stage {
 public:
  Continuous_stats_stage(const i3s::Vxl_format_desc& format, const std::array<int32_t, 3>& brick_size,
                         int64_t volume_voxels, int32_t sample_cap, int32_t brick_voxels);
  bool begin(int32_t count) override;
  bool process(Brick_work& work) override;
  bool end(int32_t count) override;
  bool result(i3s::Vxl_stats_desc& stats) override;

 private:
  template <class T, class Is_no_data>
  void scan(const Brick_work& work, Is_no_data is_no_data);
  void update_fraction();

  i3s::Vxl_format_desc format_;
  std::array<int32_t, 3> brick_size_;
  int64_t volume_voxels_;
  int32_t sample_cap_;
  int32_t brick_voxels_;
  i3s::Vxl_stats_desc stats_;
  std::vector<std::pair<float, float>> brick_ranges_;
  std::vector<std::pair<int32_t, int32_t>> brick_counts_;  // (no-data, valid)
  std::vector<float> samples_;
  double fraction_ = 1.0;
  int32_t batch_size_ = 0;
  size_t sample_base_ = 0;
  int32_t quota_ = 1;
};

// Counts every 8-bit code and reports the codes by frequency.
class Discrete_stats_stage_8bit final : public Stats_compute_stage {
 public:
  Discrete_stats_stage_8bit(std::optional<double> no_data, Sample_type sample_type);
  bool begin(int32_t count) override;
  bool process(Brick_work& work) override;
  bool end(int32_t count) override;
  bool result(i3s::Vxl_stats_desc& stats) override;

 private:
  std::vector<std::array<uint16_t, 256>> brick_histograms_;
  std::array<uint64_t, 256> histogram_{};
  std::optional<double> no_data_;
  Sample_type sample_type_;
};

struct Continuous_stats_result {
  double mean = 0;
  double std_dev = 0;
  std::array<double, 2> data_range{};
  std::array<double, 2> distribution_range{};
  double sum = 0;
  double sum_squares = 0;
  double count = 0;
  std::vector<float> distribution;
};
// The statistics of the non-NaN samples within (lo, hi): see Continuous_stats_stage.
void compute_continuous_stats(const std::vector<float>& samples, float lo, float hi, Continuous_stats_result& out);

class Encoder_stage : public Pipeline_stage {
 public:
  // The no-data value of the encoded output.
  virtual std::optional<double> no_data() const = 0;
  // Places the read box into the brick box at the read offset; with an apron, repeats the edge
  // samples into it.
  void copy_with_apron(const Brick_work& work);

 protected:
  // Converts `count` consecutive samples.
  virtual void encode(int32_t brick_index, const std::byte* src, int32_t src_bytes, std::byte* dst, int32_t dst_bytes,
                      int32_t count) = 0;
  // False when the brick's destination cannot hold the whole brick box.
  static bool destination_fits(const Brick_work& work);
};

// Continuous variables: 32-bit integers and doubles become float32, other types are copied.
class Continuous_encoder_stage final : public Encoder_stage {
 public:
  Continuous_encoder_stage(Sample_type input, Sample_type output, std::optional<double> no_data);
  bool process(Brick_work& work) override;
  void accept(Pipeline_visitor& visitor) override;
  std::optional<double> no_data() const override;

 protected:
  void encode(int32_t brick_index, const std::byte* src, int32_t src_bytes, std::byte* dst, int32_t dst_bytes,
              int32_t count) override;

 private:
  Sample_type input_;
  Sample_type output_;
  std::optional<double> no_data_;
  std::atomic<bool> nan_seen_{false};
};

class Discrete_encoder_stage : public Encoder_stage {};

// Discrete variables: one 8-bit code per sample, and the set of codes per brick.
class Discrete_encoder_stage_generic final : public Discrete_encoder_stage {
 public:
  Discrete_encoder_stage_generic(Sample_type input, const std::map<int32_t, uint8_t>& declared_codes,
                                 std::optional<double> no_data);
  bool begin(int32_t count) override;
  bool process(Brick_work& work) override;
  void accept(Pipeline_visitor& visitor) override;
  std::optional<double> no_data() const override;

 protected:
  void encode(int32_t brick_index, const std::byte* src, int32_t src_bytes, std::byte* dst, int32_t dst_bytes,
              int32_t count) override;

 private:
  Sample_type input_;
  std::optional<double> no_data_;
  Node_value_range declared_;  // only the code set is used
  std::vector<Node_value_range*> brick_ranges_;
};

// trunc(v) as a 64-bit integer, saturated; NaN gives 0.
int64_t trunc_i64(double v);

// The 8-bit code of a no-data value: trunc(value) cut to 8 bits.
uint8_t no_data_code(double no_data);

}  // namespace quarn::vxl
