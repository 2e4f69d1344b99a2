/*
 * Gathers a voxel variable's statistics as bricks pass through the pipeline: begin sizes per-brick
 * state, process fills the slot of each brick's index, and end folds those slots into one summary,
 * so begin must come first. The continuous stage keeps a thinned sample of valid values after
 * scale and offset, from which compute_continuous_stats derives mean, deviation and a histogram.
 * The discrete stage counts 8-bit codes per brick, writes each brick's code set, and result ranks
 * the codes by count.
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

// Fine bins of the first histogram pass; neighbours are then merged down to at most
// k_max_distribution.
constexpr int32_t k_bins = 1024;
constexpr int32_t k_max_distribution = 256;

using utl::load_le;

}  // namespace

// Values at 2^63 and beyond saturate, so the cast only sees doubles in int64 range, where it
// truncates toward zero (-3.7 gives -3).
int64_t trunc_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Keeps the low 8 bits: -1.0 gives 255, 300.5 gives 44.
uint8_t no_data_code(double no_data) { return static_cast<uint8_t>(trunc_i64(no_data) & 0xFF); }

void Stats_compute_stage::accept(Pipeline_visitor& visitor) {
  visitor.visit_stats(*this);
  if (next_) next_->accept(visitor);
}

// ---- Continuous ----

Continuous_stats_stage::Continuous_stats_stage(const i3s::Vxl_format_desc& format,
                                               const std::array<int32_t, 3>& brick_size, int64_t volume_voxels,
                                               int32_t sample_cap, int32_t brick_voxels)
    : format_(format),
      brick_size_(brick_size),
      volume_voxels_(volume_voxels),
      sample_cap_(sample_cap),
      brick_voxels_(brick_voxels) {}

// Thins samples so about sample_cap_ come from the whole volume: 8,000,000 voxels, cap 2,000,000
// and half the counted voxels no-data give f = 2e6 / (8e6 * 0.5) = 0.5, and with 32768 voxels per
// brick a quota of 16384. No counts mean a share of 1; a non-finite f keeps everything.
void Continuous_stats_stage::update_fraction() {
  int64_t valid = 0, no_data = 0;
  for (const auto& [n, v] : brick_counts_) {
    no_data += n;
    valid += v;
  }
  const double share = valid + no_data == 0 ? 1.0 : static_cast<double>(valid) / static_cast<double>(valid + no_data);
  const double v = static_cast<double>(volume_voxels_);
  const double f = std::min(v, static_cast<double>(sample_cap_)) / (v * share);
  fraction_ = std::isfinite(f) ? std::min(1.0, f) : 1.0;
  quota_ = std::max<int32_t>(1, static_cast<int32_t>(std::trunc(brick_voxels_ * fraction_)));
}

// Counts are cleared first, so this fraction assumes no no-data. NaN fills the unused sample
// slots, which compute_continuous_stats skips.
bool Continuous_stats_stage::begin(int32_t count) {
  const size_t n = static_cast<size_t>(std::max(count, 0));
  batch_size_ = static_cast<int32_t>(n);
  brick_counts_.assign(n, {0, 0});
  brick_ranges_.assign(n, {FLT_MAX, -FLT_MAX});
  samples_.clear();
  sample_base_ = 0;
  update_fraction();
  samples_.assign(static_cast<size_t>(quota_) * n, std::numeric_limits<float>::quiet_NaN());
  return Pipeline_stage::begin(count);
}

template <class T, class Is_no_data>
void Continuous_stats_stage::scan(const Brick_work& work, Is_no_data is_no_data) {
  const auto& e = work.read_size;
  const size_t i = static_cast<size_t>(work.brick_index);
  // A brick index outside the batch, or a buffer shorter than the read box, is skipped uncounted.
  if (i >= brick_counts_.size()) return;
  const uint64_t needed = uint64_t(std::max(e[0], 0)) * uint64_t(std::max(e[1], 0)) * uint64_t(std::max(e[2], 0)) *
                          sizeof(T);
  if (needed > work.sample_bytes || !work.samples) return;
  Node_value_range& range = *work.range;
  auto& counts = brick_counts_[i];
  int64_t h = 0, m = -1;
  int32_t kept = 0;
  // x, y and z stop at the brick size, while row strides use the full read size.
  const int32_t zs = std::min(e[2], brick_size_[2]), ys = std::min(e[1], brick_size_[1]),
                xs = std::min(e[0], brick_size_[0]);
  for (int32_t z = 0; z < zs; ++z) {
    for (int32_t y = 0; y < ys; ++y) {
      const std::byte* row = work.samples + (size_t(e[0]) * (size_t(y) + size_t(e[1]) * size_t(z))) * sizeof(T);
      for (int32_t x = 0; x < xs; ++x) {
        const T v = load_le<T>(row + size_t(x) * sizeof(T));
        if (is_no_data(v)) {
          ++counts.first;
          continue;
        }
        ++counts.second;
        const float t = static_cast<float>(static_cast<double>(v) * format_.scale + format_.offset);
        range.min = std::min(range.min, t);
        range.max = std::max(range.max, t);
        // A value is kept whenever floor(h * fraction_) rises: at fraction 0.25 the brick's valid
        // values 0, 4, 8, ... are kept, up to the quota.
        const int64_t f = static_cast<int64_t>(std::floor(static_cast<double>(h) * fraction_));
        ++h;
        if (f > m && kept < quota_) {
          // Brick i's k-th sample goes to column i of row k, so bricks never share slots.
          samples_[sample_base_ + i + size_t(kept) * size_t(batch_size_)] = t;
          ++kept;
          m = f;
        }
      }
    }
  }
  auto& r = brick_ranges_[i];
  r.first = std::min(r.first, range.min);
  r.second = std::max(r.second, range.max);
}

bool Continuous_stats_stage::process(Brick_work& work) {
  if (work.range) {
    *work.range = Node_value_range{};
    const bool has = format_.hasNoData;
    const double nd = format_.noData;
    const int64_t ni = trunc_i64(nd);
    switch (work.sample_type) {
      case Sample_type::int8:
        // Integer tests compare trunc(noData) cut to the sample width: noData -1 matches 255 in
        // uint8 samples.
        scan<int8_t>(work, [&](int8_t v) { return has && static_cast<uint8_t>(v) == static_cast<uint8_t>(ni); });
        break;
      case Sample_type::uint8:
        scan<uint8_t>(work, [&](uint8_t v) { return has && v == static_cast<uint8_t>(ni); });
        break;
      case Sample_type::int16:
        scan<int16_t>(work, [&](int16_t v) { return has && static_cast<uint16_t>(v) == static_cast<uint16_t>(ni); });
        break;
      case Sample_type::uint16:
        scan<uint16_t>(work, [&](uint16_t v) { return has && v == static_cast<uint16_t>(ni); });
        break;
      case Sample_type::int32:
        scan<int32_t>(work, [&](int32_t v) { return has && v == static_cast<int32_t>(static_cast<uint32_t>(ni)); });
        break;
      case Sample_type::uint32:
        scan<uint32_t>(work, [&](uint32_t v) { return has && v == static_cast<uint32_t>(ni); });
        break;
      case Sample_type::float32:
        scan<float>(work, [&](float v) { return std::isnan(v) || (has && v == static_cast<float>(nd)); });
        break;
      case Sample_type::float64:
        scan<double>(work, [&](double v) { return std::isnan(v) || (has && v == nd); });
        break;
      default:
        break;  // 64-bit integers and untyped samples are not scanned: no range, nothing counted
    }
  }
  return Pipeline_stage::process(work);
}

bool Continuous_stats_stage::end(int32_t count) {
  float lo = FLT_MAX, hi = -FLT_MAX;
  // mx < mn marks a brick with no valid value; if every brick is such, lo and hi stay inverted.
  for (const auto& [mn, mx] : brick_ranges_) {
    if (mx < mn) continue;
    lo = std::min(lo, mn);
    hi = std::max(hi, mx);
  }
  Continuous_stats_result r;
  compute_continuous_stats(samples_, lo, hi, r);
  stats_.dataRange = {lo, hi};
  stats_.distributionRange = r.distribution_range;
  stats_.distribution.assign(r.distribution.begin(), r.distribution.end());
  stats_.mean = r.mean;
  stats_.stdDev = r.std_dev;
  stats_.sampledSum = r.sum;
  stats_.sampledCount = r.count;
  stats_.sampledSumSqr = r.sum_squares;
  // A fresh NaN block for the next batch is appended after the kept samples, sized by the quota
  // recomputed from the counts seen so far.
  update_fraction();
  sample_base_ = samples_.size();
  samples_.resize(samples_.size() + size_t(quota_) * size_t(batch_size_), std::numeric_limits<float>::quiet_NaN());
  return Pipeline_stage::end(count);
}

bool Continuous_stats_stage::result(i3s::Vxl_stats_desc& stats) {
  stats = stats_;
  return true;
}

// Mean and the n-1 sample variance come from raw sums; the histogram range is [lo, hi] narrowed to
// mean ± 8 deviations where that lies inside.
void compute_continuous_stats(const std::vector<float>& samples, float lo_f, float hi_f, Continuous_stats_result& out) {
  const double lo = lo_f, hi = hi_f;
  double n = 0, sx = 0, sxx = 0;
  for (float s : samples) {
    if (std::isnan(s)) continue;
    n += 1;
    sx += s;
    sxx += double(s) * double(s);
  }
  const double mean = n > 0 ? sx / n : 0.0;
  double variance = 0, sd = 0;
  if (n > 1) {
    variance = (n * sxx - sx * sx) / ((n - 1) * n);
    sd = std::sqrt(variance);  // NaN when the variance is negative
  }
  const double lo2 = std::isnan(sd) || !(mean - 8 * sd > lo) ? lo : mean - 8 * sd;
  const double hi2 = std::isnan(sd) || !(mean + 8 * sd < hi) ? hi : mean + 8 * sd;
  std::vector<uint64_t> bins(k_bins, 0);
  for (float s : samples) {
    if (std::isnan(s)) continue;
    size_t bin = 0;
    // Equal bounds put every sample in bin 0; otherwise adding 0.5 before trunc rounds to the
    // nearest bin.
    if (hi2 != lo2) {
      // Clamped in double: a value far outside the range, or NaN from an infinite one, never
      // reaches an integer conversion out of range.
      const double b = std::trunc((double(s) - lo2) * k_bins / (hi2 - lo2) + 0.5);
      bin = b >= k_bins - 1 ? k_bins - 1 : b > 0 ? static_cast<size_t>(b) : 0;
    }
    ++bins[bin];
  }
  out.mean = mean;
  // Rounding can make the variance slightly negative; the deviation is then 0, not NaN.
  out.std_dev = n >= 2 && variance >= 0 ? std::sqrt(variance) : 0.0;
  out.data_range = {lo, hi};
  out.sum = sx;
  out.sum_squares = sxx;
  out.count = n;
  out.distribution.clear();
  int32_t a = -1, e = -1;
  for (int32_t i = 0; i < k_bins; ++i) {
    if (bins[size_t(i)] == 0) continue;
    if (a < 0) a = i;
    e = i;
  }
  if (a < 0) {
    out.distribution_range = {0, 0};
    return;
  }
  // The c bins from first to last non-empty are grouped h at a time into j values: c = 1000 gives
  // h = 4 and j = 250; c = 100 gives h = 1, j = 100.
  const int32_t c = e - a + 1;
  const double width = (hi2 - lo2) / k_bins;
  const int32_t h = (c + std::min(c, k_max_distribution) - 1) / std::min(c, k_max_distribution);
  const int32_t j = (c + h - 1) / h;
  std::vector<uint64_t> merged(size_t(j), 0);
  uint64_t total = 0;
  for (int32_t i = a; i <= e; ++i) {
    merged[size_t((i - a) / h)] += bins[size_t(i)];
    total += bins[size_t(i)];
  }
  // Spans h * j fine bins from bin a, reaching past the last non-empty bin when h does not divide
  // c.
  out.distribution_range = {lo2 + a * width, lo2 + a * width + double(h) * j * width};
  const double divisor = total == 0 ? 1.0 : double(total);
  for (uint64_t m : merged) out.distribution.push_back(static_cast<float>(double(m) / divisor));
}

// ---- Discrete ----

Discrete_stats_stage_8bit::Discrete_stats_stage_8bit(std::optional<double> no_data, Sample_type sample_type)
    : no_data_(no_data), sample_type_(sample_type) {}

bool Discrete_stats_stage_8bit::begin(int32_t count) {
  // resize keeps existing histograms, which end has zeroed. 16-bit counters suffice for the at
  // most 32^3 = 32768 voxels a brick's window adds.
  brick_histograms_.resize(size_t(std::max(count, 0)), std::array<uint16_t, 256>{});
  histogram_.fill(0);
  return Pipeline_stage::begin(count);
}

bool Discrete_stats_stage_8bit::process(Brick_work& work) {
  const size_t i = size_t(work.brick_index);
  const int32_t bytes = sample_bytes(work.sample_type);
  const auto& o = work.read_origin;
  const auto& s = work.read_size;
  const uint64_t needed = uint64_t(std::max(s[0], 0)) * uint64_t(std::max(s[1], 0)) * uint64_t(std::max(s[2], 0)) *
                          uint64_t(bytes);
  if (work.range && i < brick_histograms_.size() && work.samples && needed <= work.sample_bytes) {
    // Only each axis's 32-aligned window is counted: apron mode 1, origin -1 and size 34 give
    // start 0 and x from 1 to 32, voxels 0 to 31, the apron left out.
    const int32_t apron = work.apron_mode == 1 ? 1 : 0;
    std::array<int32_t, 3> lo{}, hi{};
    for (int a = 0; a < 3; ++a) {
      const int32_t start = (o[a] + apron) / 32 * 32;
      lo[a] = std::max(start, o[a]) - o[a];
      hi[a] = std::min(o[a] + s[a], start + 32) - o[a];
    }
    auto& counts = brick_histograms_[i];
    Node_value_range local;
    for (int32_t z = lo[2]; z < hi[2]; ++z) {
      for (int32_t y = lo[1]; y < hi[1]; ++y) {
        for (int32_t x = lo[0]; x < hi[0]; ++x) {
          const std::byte* p = work.samples + (size_t(x) + size_t(s[0]) * (size_t(y) + size_t(s[1]) * size_t(z))) * size_t(bytes);
          uint8_t code;
          if (work.sample_type == Sample_type::float32) {
            code = static_cast<uint8_t>(trunc_i64(load_le<float>(p)) & 0xFF);
          } else if (work.sample_type == Sample_type::float64) {
            code = static_cast<uint8_t>(trunc_i64(load_le<double>(p)) & 0xFF);
          } else {
            // Integer types use the first stored byte, the low byte of a little-endian sample.
            code = static_cast<uint8_t>(p[0]);
          }
          ++counts[code];
          local.set_code(code);
        }
      }
    }
    // The no-data code stays in the histogram but leaves the brick's code set; the range's min and
    // max are not touched.
    if (no_data_) local.clear_code(no_data_code(*no_data_));
    work.range->codes = local.codes;
  }
  return Pipeline_stage::process(work);
}

bool Discrete_stats_stage_8bit::end(int32_t count) {
  for (auto& h : brick_histograms_) {
    for (size_t c = 0; c < 256; ++c) histogram_[c] += h[c];
    h.fill(0);
  }
  return Pipeline_stage::end(count);
}

bool Discrete_stats_stage_8bit::result(i3s::Vxl_stats_desc& stats) {
  bool is_signed = false;
  switch (sample_type_) {
    case Sample_type::int8:
    case Sample_type::int16:
    case Sample_type::int32:
    case Sample_type::int64:
    case Sample_type::float32:
    case Sample_type::float64: is_signed = true; break;
    default: break;
  }
  std::vector<std::pair<int32_t, uint64_t>> entries;
  for (int c = 0; c < 256; ++c) {
    // Signed types read code c as int8, so code 255 reports as -1.
    const int32_t value = is_signed ? static_cast<int8_t>(static_cast<uint8_t>(c)) : c;
    entries.emplace_back(value, histogram_[size_t(c)]);
  }
  // Stable: equal counts keep ascending code order; zero counts are skipped below.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  stats.mostFrequentValues.clear();
  stats.mostFrequentCounts.clear();
  for (const auto& [value, count] : entries) {
    if (count == 0) continue;
    stats.mostFrequentValues.push_back(value);
    stats.mostFrequentCounts.push_back(static_cast<int64_t>(count));
    lo = std::min(lo, value);
    hi = std::max(hi, value);
  }
  stats.dataRange = {double(lo), double(hi)};
  return true;
}

}  // namespace quarn::vxl
