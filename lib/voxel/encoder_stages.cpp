/*
 * Turns the samples read for one brick into a pipeline stage's stored form. Encoder_stage checks
 * that the destination is large enough, lays the source rows into the brick (optionally repeating
 * edge samples as an apron) and calls the stage's own encode for each run. The continuous stage
 * converts samples to floats and maps no-data and NaN to a fill value. The discrete stage reduces
 * samples to byte codes and records each code in the brick's value range. A brick whose range is
 * missing or empty is passed to the next stage without encoding.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "utl/bytes.h"
#include "voxel/stages.h"

namespace quarn::vxl {

namespace {

using utl::load_le;
using utl::store_le;

}  // namespace

bool Encoder_stage::destination_fits(const Brick_work& work) {
  const auto& b = work.brick_size;
  if (b[0] <= 0 || b[1] <= 0 || b[2] <= 0 || !work.destination) return false;
  // A 64-bit product keeps large bricks from overflowing, e.g. 32 x 32 x 32 samples of 4 bytes
  // need 131072 bytes.
  const uint64_t need = uint64_t(b[0]) * uint64_t(b[1]) * uint64_t(b[2]) * uint64_t(sample_bytes(work.destination_type));
  return work.destination_bytes >= 0 && need <= uint64_t(work.destination_bytes);
}

void Encoder_stage::copy_with_apron(const Brick_work& work) {
  const auto& s = work.read_size;
  const auto& b = work.brick_size;
  const auto& o = work.read_offset;
  if (s[0] <= 0 || s[1] <= 0 || s[2] <= 0) return;  // nothing of the brick lies in the volume
  const int32_t sb = sample_bytes(work.sample_type);
  const int32_t db = sample_bytes(work.destination_type);
  const std::byte* src = work.samples;
  std::byte* dst = work.destination;
  auto src_row = [&](int32_t y, int32_t z) { return src + (size_t(s[0]) * (size_t(y) + size_t(s[1]) * size_t(z))) * size_t(sb); };
  auto dst_at = [&](int32_t x, int32_t y, int32_t z) {
    return dst + (size_t(x) + size_t(b[0]) * (size_t(y) + size_t(b[1]) * size_t(z))) * size_t(db);
  };
  // A read that fills the whole brick is contiguous in both buffers, so one encode call covers all
  // s[0]*s[1]*s[2] samples.
  if (s == b) {
    encode(work.brick_index, src, sb, dst, db, s[0] * s[1] * s[2]);
    return;
  }
  // Without the apron, source row (y, z) goes to brick row (y, z) starting at x offset o[0]; the
  // rest of the brick is not written.
  if (work.apron_mode != 1) {
    for (int32_t z = 0; z < s[2]; ++z) {
      for (int32_t y = 0; y < s[1]; ++y) encode(work.brick_index, src_row(y, z), sb, dst_at(o[0], y, z), db, s[0]);
    }
    return;
  }
  // The apron adds one row past the read region in y and z while it fits in the brick, and rows
  // before the offset reuse the first source row. With b = (8,8,8), o = (1,1,1) and s = (6,6,6):
  // y_end = z_end = 8, y = 0 reads row 0, y = 7 reads row 5 through the clamp, and x_end = 7.
  const int32_t x_end = o[0] + s[0];
  const int32_t y_end = o[1] + s[1] + (o[1] + s[1] < b[1] ? 1 : 0);
  const int32_t z_end = o[2] + s[2] + (o[2] + s[2] < b[2] ? 1 : 0);
  for (int32_t z = 0; z < z_end; ++z) {
    for (int32_t y = 0; y < y_end; ++y) {
      const int32_t sy = std::clamp(y - o[1], 0, s[1] - 1);
      const int32_t sz = std::clamp(z - o[2], 0, s[2] - 1);
      encode(work.brick_index, src_row(sy, sz), sb, dst_at(o[0], y, z), db, s[0]);
      // Edge samples in x are copied from the destination after encoding, so they hold encoded
      // bytes; in that example x = 0 gets x = 1 and x = 7 gets x = 6.
      if (o[0] != 0) std::memcpy(dst_at(o[0] - 1, y, z), dst_at(o[0], y, z), size_t(db));
      if (x_end < b[0]) std::memcpy(dst_at(x_end, y, z), dst_at(x_end - 1, y, z), size_t(db));
    }
  }
}

// ---- Continuous ----

Continuous_encoder_stage::Continuous_encoder_stage(Sample_type input, Sample_type output, std::optional<double> no_data)
    : input_(input), output_(output), no_data_(no_data) {}

void Continuous_encoder_stage::accept(Pipeline_visitor& visitor) {
  visitor.visit_continuous_encoder(*this);
  if (next_) next_->accept(visitor);
}

std::optional<double> Continuous_encoder_stage::no_data() const {
  // A NaN met while no no-data value is declared was written as FLT_MAX, so that value is
  // reported; the acquire load pairs with the exchange in encode.
  if (nan_seen_.load(std::memory_order_acquire) && !no_data_) return double(FLT_MAX);
  return no_data_;
}

bool Continuous_encoder_stage::process(Brick_work& work) {
  // No range or an empty one: the brick gets no encoding and goes straight to the next stage.
  if (!work.range || work.range->empty()) return Pipeline_stage::process(work);
  if (!destination_fits(work)) return false;
  copy_with_apron(work);
  return Pipeline_stage::process(work);
}

void Continuous_encoder_stage::encode(int32_t, const std::byte* src, int32_t, std::byte* dst, int32_t, int32_t count) {
  const size_t n = size_t(std::max(count, 0));
  switch (input_) {
    case Sample_type::int32: {
      const bool has = no_data_.has_value();
      // The no-data value is converted with trunc_i64 and wrapped to 32 bits like the stored
      // samples; a match is written as the no-data value itself, not as the converted sample.
      const int32_t nd_i = has ? static_cast<int32_t>(static_cast<uint32_t>(trunc_i64(*no_data_))) : 0;
      const float nd_f = has ? static_cast<float>(*no_data_) : 0.0f;
      for (size_t i = 0; i < n; ++i) {
        const int32_t v = load_le<int32_t>(src + 4 * i);
        // Integers above 2^24 in magnitude lose precision as floats, e.g. 16777217 becomes
        // 16777216.
        store_le<float>(dst + 4 * i, has && v == nd_i ? nd_f : static_cast<float>(v));
      }
      return;
    }
    case Sample_type::uint32: {
      const bool has = no_data_.has_value();
      const uint32_t nd_i = has ? static_cast<uint32_t>(trunc_i64(*no_data_)) : 0;
      const float nd_f = has ? static_cast<float>(*no_data_) : 0.0f;
      for (size_t i = 0; i < n; ++i) {
        const uint32_t v = load_le<uint32_t>(src + 4 * i);
        store_le<float>(dst + 4 * i, has && v == nd_i ? nd_f : static_cast<float>(v));
      }
      return;
    }
    case Sample_type::float64: {
      bool nan = false;
      // NaN samples and samples equal to no-data get the same fill: the declared no-data as a
      // float, else FLT_MAX.
      const float fill = no_data_ ? static_cast<float>(*no_data_) : FLT_MAX;
      for (size_t i = 0; i < n; ++i) {
        const double v = load_le<double>(src + 8 * i);
        const bool is_nan = std::isnan(v);
        nan |= is_nan;
        store_le<float>(dst + 4 * i, is_nan || (no_data_ && v == *no_data_) ? fill : static_cast<float>(v));
      }
      // The relaxed check skips the atomic write once the flag is set; two callers racing both
      // store true, which gives the same result.
      if (nan && !nan_seen_.load(std::memory_order_relaxed)) nan_seen_.exchange(true, std::memory_order_acq_rel);
      return;
    }
    default:
      // Other input types are copied unchanged, n samples of the input's size.
      std::memcpy(dst, src, n * size_t(sample_bytes(input_)));
      return;
  }
}

// ---- Discrete ----

Discrete_encoder_stage_generic::Discrete_encoder_stage_generic(Sample_type input,
                                                               const std::map<int32_t, uint8_t>& declared_codes,
                                                               std::optional<double> no_data)
    : input_(input), no_data_(no_data) {
  // Only the codes are recorded; the map's keys are not used here.
  for (const auto& [key, code] : declared_codes) declared_.set_code(code);
}

void Discrete_encoder_stage_generic::accept(Pipeline_visitor& visitor) {
  visitor.visit_discrete_encoder(*this);
  if (next_) next_->accept(visitor);
}

std::optional<double> Discrete_encoder_stage_generic::no_data() const {
  if (!no_data_) return std::nullopt;
  // Reported as the code the no-data value maps to, not as the value itself.
  return double(no_data_code(*no_data_));
}

bool Discrete_encoder_stage_generic::begin(int32_t count) {
  // One slot per brick index, filled by process, because encode receives only the brick index and
  // must find that brick's range.
  brick_ranges_.assign(size_t(std::max(count, 0)), nullptr);
  return Pipeline_stage::begin(count);
}

bool Discrete_encoder_stage_generic::process(Brick_work& work) {
  if (!work.range || work.range->empty()) return Pipeline_stage::process(work);
  const size_t i = size_t(work.brick_index);
  // An index outside the count given to begin fails the brick.
  if (i >= brick_ranges_.size() || !destination_fits(work)) return false;
  brick_ranges_[i] = work.range;
  copy_with_apron(work);
  // encode marked the no-data code like any other, so it is cleared here to leave the range
  // holding only the other codes.
  if (no_data_) work.range->clear_code(no_data_code(*no_data_));
  return Pipeline_stage::process(work);
}

void Discrete_encoder_stage_generic::encode(int32_t brick_index, const std::byte* src, int32_t src_bytes,
                                            std::byte* dst, int32_t, int32_t count) {
  Node_value_range* range = brick_ranges_[size_t(brick_index)];
  for (int32_t i = 0; i < count; ++i) {
    const std::byte* p = src + size_t(i) * size_t(src_bytes);
    uint8_t code;
    switch (input_) {
      // Floats keep the low byte of trunc_i64's result, e.g. a result of 258 gives code 2.
      case Sample_type::float32: code = static_cast<uint8_t>(trunc_i64(load_le<float>(p)) & 0xFF); break;
      case Sample_type::float64: code = static_cast<uint8_t>(trunc_i64(load_le<double>(p)) & 0xFF); break;
      case Sample_type::int64:
      case Sample_type::uint64:
      case Sample_type::none: return;  // no code for these
      // Other types take their first byte, which for little-endian integers is the low byte.
      default: code = static_cast<uint8_t>(p[0]); break;
    }
    dst[i] = std::byte{code};
    range->set_code(code);
  }
}

}  // namespace quarn::vxl
