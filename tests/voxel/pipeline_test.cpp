/*
 * Tests the processing pipeline that reads samples from a memory source, converts them to a cache
 * format, fills brick buffers, gathers statistics and hands records to a cache writer. Each
 * pipeline test builds a store with make_processed_store from parameters such as volume size,
 * apron mode, continuity and quantize mode, on a pool, an inline executor or none. It requests
 * bricks for slots given by voxel origin, then checks brick bytes, the read boxes the source
 * logged, statistics and what the writer received. Further tests check, on their own, how
 * build_stage_chain chooses the cache format, the codes of the discrete encoder and the edge cases
 * of compute_continuous_stats.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "voxel/cache.h"
#include "voxel/memory_source.h"
#include "voxel/pipeline.h"
#include "voxel/stages.h"

namespace quarn::vxl {
namespace {

using test::Inline_executor;
using test::Memory_source;
using test::Pool_executor;
using test::wait_for;
using V = i3s::Value_type;

// Continuous by default; the no-data flag and value are set only when a value is given.
i3s::Vxl_format_desc format(V type, std::optional<double> no_data = std::nullopt) {
  i3s::Vxl_format_desc f;
  f.type = type;
  f.continuity = i3s::Vxl_continuity::continuous;
  if (no_data) {
    f.hasNoData = true;
    f.noData = *no_data;
  }
  return f;
}

// Keeps what the store hands it.
struct Recording_writer final : Variable_cache_writer {
  i3s::Vxl_cached_tree_meta_desc meta;
  std::vector<std::vector<Brick_record>> batches;
  int commits = 0;
  // Copies the meta and accepts, so a later batch's records are taken.
  bool begin(const i3s::Vxl_cached_tree_meta_desc& m) override {
    meta = m;
    return true;
  }
  bool write_bricks(std::span<const Brick_record> r) override {
    batches.emplace_back(r.begin(), r.end());
    return true;
  }
  // Returning the member by reference lets the store change the recorded meta after begin, as the
  // no-data check at the end of the first test relies on.
  i3s::Vxl_cached_tree_meta_desc& tree_meta() override { return meta; }
  int32_t commit_tree(const i3s::Vxl_stats_desc&, const i3s::Vxl_format_desc&, std::span<const Tree_node>,
                      std::span<const Node_value_range>, std::span<const uint32_t>) override {
    ++commits;
    return 0;
  }
};

// Slots for the bricks whose voxel origins are given, each of `bytes`.
std::vector<Brick_slot> slots(const std::vector<std::array<int32_t, 3>>& origins, int32_t bytes) {
  std::vector<Brick_slot> out;
  for (const auto& o : origins) {
    Brick_slot s;
    s.voxel_origin = o;
    s.brick_key = {o[0] / 32, o[1] / 32, o[2] / 32};
    s.brick_bytes = bytes;
    out.push_back(s);
  }
  return out;
}

// Goes through memcpy because brick bytes carry no float alignment.
float load_float(const std::byte* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// A 40³ float64 volume with NaN holes wherever (7x + 3y + z) % 11 is 0. The reference sums use
// each value rounded to float, because the statistics are expected to match the float32 bricks.
TEST(Pipeline, float64_with_nans_on_the_pool_gives_float32_bricks_and_exact_statistics) {
  auto source = std::make_shared<Memory_source>("t", std::array<int32_t, 3>{40, 40, 40}, format(V::float64));
  double n = 0, sum = 0, sum_sq = 0;
  for (int z = 0; z < 40; ++z) {
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        const bool hole = (x * 7 + y * 3 + z) % 11 == 0;
        const double v = hole ? std::numeric_limits<double>::quiet_NaN() : std::sin(x * 0.3) * 50 + y * 0.25 - z;
        source->set(x, y, z, v);
        if (hole) continue;
        const double f = static_cast<float>(v);
        n += 1;
        sum += f;
        sum_sq += f * f;
      }
    }
  }
  auto pool = std::make_shared<Pool_executor>(4);
  auto writer = std::make_shared<Recording_writer>();
  Processed_store_params params;
  params.connection = source;
  params.cache_writer = writer;
  params.volume_size = {40, 40, 40};
  auto store = make_processed_store(params, pool);
  const auto meta = store->get_tree_meta()->value();
  EXPECT_EQ(meta.cacheFormat.type, V::float32);
  EXPECT_FALSE(meta.cacheFormat.hasNoData);  // the NaN holes are met only while encoding

  std::vector<std::array<int32_t, 3>> origins;
  // Eight bricks at 0 and 32 on each axis; those at 32 overlap the 40-voxel volume by 8 voxels per
  // axis.
  for (int z : {0, 32}) {
    for (int y : {0, 32}) {
      for (int x : {0, 32}) origins.push_back({x, y, z});
    }
  }
  // Each brick holds 32³ float32 samples of 4 bytes.
  auto batch = store->request_bricks(slots(origins, 32 * 32 * 32 * 4));
  ASSERT_EQ(wait_for(*batch), k_res_ready);

  const Brick_batch_request& b = batch->value();
  for (size_t i = 0; i < b.bricks.size(); ++i) {
    const auto& o = origins[i];
    // Only voxels inside the volume are compared: for origin 32 that is min(32, 8) = 8 per axis.
    // Every third z and every fifth y keep the loop short.
    for (int z = 0; z < std::min(32, 40 - o[2]); z += 3) {
      for (int y = 0; y < std::min(32, 40 - o[1]); y += 5) {
        for (int x = 0; x < std::min(32, 40 - o[0]); ++x) {
          const double v = source->get<double>(o[0] + x, o[1] + y, o[2] + z);
          const float got = load_float(b.bricks[i].destination + 4 * (x + 32 * (y + 32 * z)));
          ASSERT_EQ(got, std::isnan(v) ? FLT_MAX : static_cast<float>(v)) << i << " " << x << " " << y << " " << z;
        }
      }
    }
  }
  const auto stats = store->get_stats()->value();
  const double mean = sum / n;
  // The sample standard deviation, dividing by n − 1, from the same float-rounded sums.
  const double sd = std::sqrt((n * sum_sq - sum * sum) / ((n - 1) * n));
  EXPECT_EQ(stats.sampledCount, n);
  EXPECT_NEAR(stats.mean, mean, std::abs(mean) * 1e-9);
  EXPECT_NEAR(stats.stdDev, sd, sd * 1e-9);
  // The holes' value is now the format's no-data value, for the store and the cache alike.
  EXPECT_TRUE(store->get_tree_meta()->value().cacheFormat.hasNoData);
  EXPECT_EQ(store->get_tree_meta()->value().cacheFormat.noData, double(FLT_MAX));
  EXPECT_EQ(writer->meta.cacheFormat.noData, double(FLT_MAX));
  // All 8 records arrive in one writer batch.
  ASSERT_EQ(writer->batches.size(), 1u);
  EXPECT_EQ(writer->batches[0].size(), 8u);
}

// Apron mode 1 makes bricks 34 voxels wide: 32 plus one on each side. Origin -1 truncates to key
// 0, and the data sit at offset 1 inside the brick.
TEST(Pipeline, an_apron_repeats_the_edge_samples_and_leaves_the_rest) {
  auto source = std::make_shared<Memory_source>("t", std::array<int32_t, 3>{20, 20, 20}, format(V::float32));
  for (int z = 0; z < 20; ++z) {
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) source->set(x, y, z, float(1 + x + 100 * y + 10000 * z));
    }
  }
  Processed_store_params params;
  params.connection = source;
  params.volume_size = {20, 20, 20};
  params.apron_mode = 1;
  auto store = make_processed_store(params, std::make_shared<Inline_executor>());
  constexpr int B = 34;
  auto batch = store->request_bricks(slots({{-1, -1, -1}}, B * B * B * 4));
  ASSERT_EQ(wait_for(*batch), k_res_ready);
  // Read from 0 with read offset 1 and read size 20 (the volume is shorter than the brick).
  ASSERT_EQ(source->read_log.size(), 1u);
  EXPECT_EQ(source->read_log[0], (std::array<int32_t, 7>{0, 0, 0, 0, 20, 20, 20}));
  const std::byte* d = batch->value().bricks[0].destination;
  auto at = [&](int x, int y, int z) { return load_float(d + 4 * (x + B * (y + B * z))); };
  auto src = [&](int x, int y, int z) { return float(1 + x + 100 * y + 10000 * z); };
  for (int z : {0, 1, 7, 20, 21}) {
    for (int y : {0, 1, 9, 20, 21}) {
      // Apron rows and planes repeat the nearest edge sample: y = 0 reads row 0, y = 21 clamps 20
      // to 19.
      const int sy = std::clamp(y - 1, 0, 19), sz = std::clamp(z - 1, 0, 19);
      for (int x = 1; x <= 20; ++x) ASSERT_EQ(at(x, y, z), src(x - 1, sy, sz));
      EXPECT_EQ(at(0, y, z), at(1, y, z));
      EXPECT_EQ(at(21, y, z), at(20, y, z));
      // Past the apron at x = 21 the brick keeps its zero fill.
      for (int x = 22; x < B; ++x) ASSERT_EQ(at(x, y, z), 0.0f);
    }
  }
  for (int x = 0; x < B; ++x) EXPECT_EQ(at(x, 22, 5), 0.0f);  // rows past the data + 1 stay
  EXPECT_EQ(at(5, 5, 25), 0.0f);
}

// Origin (-1, 31, 100) with a 34-voxel box spans x from -1 to 32, so 33 voxels from 0, and y from
// 31 to 64, so 9 voxels up to 40. Z starts at 100, which is past the volume, so its size is 0.
TEST(Pipeline, read_boxes_are_cut_to_the_volume) {
  auto source = std::make_shared<Memory_source>("t", std::array<int32_t, 3>{40, 40, 40}, format(V::uint8));
  for (int x = 0; x < 40; ++x) source->set(x, 0, 0, uint8_t(x + 1));
  Processed_store_params params;
  params.connection = source;
  params.volume_size = {40, 40, 40};
  params.apron_mode = 1;
  auto store = make_processed_store(params, nullptr);  // without an executor a batch runs in place
  auto batch = store->request_bricks(slots({{-1, 31, 100}}, 34 * 34 * 34));
  EXPECT_EQ(batch->poll(), k_res_ready);
  ASSERT_EQ(source->read_log.size(), 1u);
  // x: from 0, offset 1, 33 voxels; y: 31 to the volume's end; z: entirely outside.
  EXPECT_EQ(source->read_log[0], (std::array<int32_t, 7>{0, 31, 40, 0, 33, 9, 0}));
}

// The variable is discrete uint16 with no-data 255, and its codes are the low bytes 2, 7 and 0x34.
// Each x column of the first brick is 1024 voxels: x < 20 gives 20480 of code 2, x from 20 to 27
// gives 8192 of code 7, x of 28 and 29 give 2048 of no-data, and x of 30 and 31 give 2048 of 0x34.
// The second brick adds 32768 no-data samples.
TEST(Pipeline, discrete_codes_are_counted_by_frequency_and_empty_bricks_are_left) {
  i3s::Vxl_format_desc f = format(V::uint16, 255);
  f.continuity = i3s::Vxl_continuity::discrete;
  auto source = std::make_shared<Memory_source>("t", std::array<int32_t, 3>{64, 32, 32}, f);
  for (int z = 0; z < 32; ++z) {
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 64; ++x) {
        uint16_t v = 255;  // the second brick is all no-data
        if (x < 32) v = x < 20 ? 0x0102 : x < 28 ? 0x0207 : x < 30 ? 255 : 0x1234;
        source->set(x, y, z, v);
      }
    }
  }
  auto writer = std::make_shared<Recording_writer>();
  Processed_store_params params;
  params.connection = source;
  params.cache_writer = writer;
  params.continuity = 1;
  params.volume_size = {64, 32, 32};
  auto store = make_processed_store(params, std::make_shared<Pool_executor>(2));
  EXPECT_EQ(store->get_tree_meta()->value().cacheFormat.type, V::uint8);
  auto batch = store->request_bricks(slots({{0, 0, 0}, {32, 0, 0}}, 32 * 32 * 32));
  ASSERT_EQ(wait_for(*batch), k_res_ready);
  const auto stats = store->get_stats()->value();
  EXPECT_EQ(stats.mostFrequentValues, (std::vector<int32_t>{255, 2, 7, 0x34}));
  EXPECT_EQ(stats.mostFrequentCounts, (std::vector<int64_t>{32768 + 2048, 20480, 8192, 2048}));
  EXPECT_EQ(stats.dataRange, (std::array<double, 2>{2, 255}));
  const auto& bricks = batch->value().bricks;
  EXPECT_TRUE(bricks[0].range.has_code(2) && bricks[0].range.has_code(7) && bricks[0].range.has_code(0x34));
  EXPECT_FALSE(bricks[0].range.has_code(255));
  // Offsets 0 and 31 are x = 0 and x = 31 of the first row, so codes 2 and 0x34.
  EXPECT_EQ(bricks[0].destination[0], std::byte{2});
  EXPECT_EQ(bricks[0].destination[31], std::byte{0x34});
  EXPECT_TRUE(bricks[1].range.empty());
  // A brick that holds only no-data keeps zero bytes, not the no-data code.
  for (int i = 0; i < 32 * 32 * 32; ++i) ASSERT_EQ(bricks[1].destination[i], std::byte{0});
  // The writer gets both records; an empty range tells it to store nothing for the second.
  ASSERT_EQ(writer->batches.size(), 1u);
  EXPECT_TRUE(writer->batches[0][1].range->empty());
}

// Begin runs, and resets the statistics, only when a batch has more slots than the last one.
// Batches of 8 then 8 add up to 16 bricks, 9 starts over at 9, and 4 then adds to 13.
TEST(Pipeline, begin_runs_only_for_a_larger_batch_and_restarts_the_statistics) {
  auto source = std::make_shared<Memory_source>("t", std::array<int32_t, 3>{32, 32, 32}, format(V::float32));
  Processed_store_params params;
  params.connection = source;
  params.volume_size = {32, 32, 32};
  auto store = make_processed_store(params, std::make_shared<Pool_executor>(4));
  auto run = [&](int count) {
    // All slots name the same origin; each brick is 32768 float32 samples.
    auto batch = store->request_bricks(slots(std::vector<std::array<int32_t, 3>>(size_t(count), {0, 0, 0}), 32768 * 4));
    EXPECT_EQ(wait_for(*batch), k_res_ready);
    return store->get_stats()->value().sampledCount;
  };
  EXPECT_EQ(run(8), 8 * 32768.0);
  EXPECT_EQ(run(8), 16 * 32768.0);  // no begin: the statistics go on
  EXPECT_EQ(run(9), 9 * 32768.0);   // begin(9): they start afresh
  EXPECT_EQ(run(4), 13 * 32768.0);
}

TEST(Pipeline, refused_and_sourceless_stores_touch_no_brick) {
  auto source = std::make_shared<Memory_source>("t", std::array<int32_t, 3>{32, 32, 32}, format(V::float32));
  source->set(0, 0, 0, 5.0f);
  Voxel_variable_info info;
  i3s::Vxl_format_desc cache;
  // Quantize modes 1 and 2 build no chain, while mode 4 builds one.
  for (int32_t mode : {1, 2}) EXPECT_EQ(build_stage_chain(0, mode, source, nullptr, info, cache, {32, 32, 32}), nullptr);
  EXPECT_NE(build_stage_chain(0, 4, source, nullptr, info, cache, {32, 32, 32}), nullptr);

  struct Case {
    const char* name;
    std::shared_ptr<utl::Data_connection> connection;
    int32_t quantize;
    int32_t brick_bytes;
  };
  // A store without a chain, without a voxel source, or with a destination one byte short still
  // finishes its batch, but writes no byte.
  for (const Case& c : {Case{"quantize 1", source, 1, 32768 * 4}, Case{"not a voxel source", nullptr, 4, 32768 * 4},
                        Case{"destination too small", source, 4, 32768 * 4 - 1}}) {
    SCOPED_TRACE(c.name);
    Processed_store_params params;
    params.connection = c.connection;
    params.quantize_mode = c.quantize;
    params.volume_size = {32, 32, 32};
    auto store = make_processed_store(params, std::make_shared<Inline_executor>());
    auto batch = store->request_bricks(slots({{0, 0, 0}}, c.brick_bytes));
    EXPECT_EQ(batch->poll(), k_res_ready);
    for (std::byte v : batch->value().data) ASSERT_EQ(v, std::byte{0});
  }
  Processed_store_params params;
  params.connection = source;
  // This store has no volume size set; an empty request fails and its tree reports missing.
  auto store = make_processed_store(params, nullptr);
  EXPECT_EQ(store->request_bricks({})->poll(), k_res_failed);
  EXPECT_EQ(store->get_tree()->poll(), k_res_missing);
  EXPECT_EQ(store->format().values, (std::array<int32_t, 3>{1, 64, 4096}));
}

TEST(Stage_chain, cache_formats_follow_the_variable) {
  struct Case {
    V type;
    int32_t continuity;
    std::optional<double> no_data;
    V cache_type;
    std::optional<double> cache_no_data;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // float64 and int32 become float32, int16 keeps its type and no-data value, and a NaN no-data
  // value becomes FLT_MAX. A discrete float32 with no-data 300.7 becomes uint8 with 44, because
  // 300 truncated keeps its low byte 300 − 256 = 44. int64 under continuity 2 stays int64.
  for (const Case& c : {Case{V::float64, 0, {}, V::float32, {}}, Case{V::int16, 0, -1.0, V::int16, -1.0},
                        Case{V::int32, 0, {}, V::float32, {}}, Case{V::float64, 0, nan, V::float32, double(FLT_MAX)},
                        Case{V::float32, 1, 300.7, V::uint8, 44.0}, Case{V::int64, 2, {}, V::int64, {}}}) {
    SCOPED_TRACE(int(c.type));
    i3s::Vxl_format_desc f = format(c.type, c.no_data);
    f.scale = 0.5;
    f.offset = 3;
    auto source = std::make_shared<Memory_source>("t", std::array<int32_t, 3>{1, 1, 1}, f);
    Voxel_variable_info info;
    i3s::Vxl_format_desc cache;
    ASSERT_NE(build_stage_chain(c.continuity, 4, source, nullptr, info, cache, {32, 32, 32}), nullptr);
    EXPECT_EQ(cache.type, c.cache_type);
    EXPECT_EQ(cache.hasNoData, c.cache_no_data.has_value());
    if (c.cache_no_data) {
      EXPECT_EQ(cache.noData, *c.cache_no_data);
    }
    // Discrete caches reset the scale to 1; the others keep the variable's 0.5.
    EXPECT_EQ(cache.scale, c.continuity == 1 ? 1.0 : 0.5);
    EXPECT_EQ(static_cast<int32_t>(info.format.continuity), c.continuity);
  }
}

TEST(Discrete_encoder, codes_are_the_low_byte_of_the_truncated_value) {
  struct Case {
    V type;
    double value;
    uint8_t code;
  };
  // Truncation then the low byte: 3.9 gives 3, -1.5 gives -1 and so 255, 258.2 gives 258 and so 2,
  // and int8 -3 gives 253.
  for (const Case& c : {Case{V::float32, 3.9, 3}, Case{V::float32, -1.5, 255}, Case{V::uint16, 0x1234, 0x34},
                        Case{V::float64, 258.2, 2}, Case{V::int8, -3, 253}}) {
    SCOPED_TRACE(c.value);
    i3s::Vxl_format_desc f = format(c.type);
    auto source = std::make_shared<Memory_source>("t", std::array<int32_t, 3>{32, 32, 32}, f);
    switch (c.type) {
      case V::float32: source->set(3, 0, 0, float(c.value)); break;
      case V::float64: source->set(3, 0, 0, c.value); break;
      case V::uint16: source->set(3, 0, 0, uint16_t(c.value)); break;
      default: source->set(3, 0, 0, int8_t(c.value)); break;
    }
    Processed_store_params params;
    params.connection = source;
    params.continuity = 1;
    params.volume_size = {32, 32, 32};
    auto store = make_processed_store(params, nullptr);
    auto batch = store->request_bricks(slots({{0, 0, 0}}, 32768));
    ASSERT_EQ(batch->poll(), k_res_ready);
    // The sample is written at x = 3, so its code is byte 3 of the brick.
    EXPECT_EQ(batch->value().data[3], std::byte{c.code});
    EXPECT_TRUE(batch->value().bricks[0].range.has_code(c.code));
  }
}

TEST(Continuous_stats, edge_cases_of_the_histogram) {
  Continuous_stats_result r;
  // Ten equal values give a zero deviation and a single bin that holds all the weight.
  compute_continuous_stats(std::vector<float>(10, 5.0f), 5, 5, r);
  EXPECT_EQ(r.mean, 5);
  EXPECT_EQ(r.std_dev, 0);
  EXPECT_EQ(r.distribution, (std::vector<float>{1.0f}));
  EXPECT_EQ(r.distribution_range, (std::array<double, 2>{5, 5}));

  // With only NaN there is nothing to count, so the distribution and its range are empty.
  compute_continuous_stats({std::numeric_limits<float>::quiet_NaN()}, FLT_MAX, -FLT_MAX, r);
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(r.distribution.empty());
  EXPECT_EQ(r.distribution_range, (std::array<double, 2>{0, 0}));

  // Occupied bins from the first to the last: 300 → 150 merged bins, 256 → 256, 257 → 129. Two
  // values far apart keep mean ± 8 sd outside (0, 1024), so bin k holds the value k.
  for (auto [occupied, merged] : {std::pair{300, 150}, std::pair{256, 256}, std::pair{257, 129}}) {
    SCOPED_TRACE(occupied);
    compute_continuous_stats({0.0f, float(occupied - 1)}, 0, 1024, r);
    EXPECT_EQ(r.distribution.size(), size_t(merged));
    // Over 256 occupied bins, pairs are merged: 300 gives 150 bins covering 0 to 300, and 257
    // gives 129 bins covering 0 to 258.
    const int h = occupied > 256 ? 2 : 1;
    EXPECT_EQ(r.distribution_range, (std::array<double, 2>{0, double(h * merged)}));
  }
  // Far above the range, and infinite: the last bin.
  compute_continuous_stats({0.0f, 1.0f, 3e38f, std::numeric_limits<float>::infinity()}, 0, 1, r);
  ASSERT_EQ(r.distribution.size(), 256u);  // bins 0 to 1023, merged by 4
  EXPECT_FLOAT_EQ(r.distribution.front(), 0.25f);
  EXPECT_FLOAT_EQ(r.distribution.back(), 0.75f);
}

}  // namespace
}  // namespace quarn::vxl
