// Times the voxel pipeline: a float32 variable of 64³ voxels over 4 steps of its fourth axis,
// processed brick by brick (bricks of 32 with an apron) from a memory source, at 1 and 4 threads.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "voxel/memory_source.h"
#include "voxel/pipeline.h"

using namespace quarn;
using namespace quarn::vxl;

int main() {
  // b is a 32-voxel brick plus one apron voxel on each side (32 + 2), so each slot requests 34³ ×
  // 4 = 157,216 bytes of float32.
  constexpr int n = 64, steps = 4, b = 34;
  i3s::Vxl_format_desc format;
  format.type = i3s::Value_type::float32;
  format.continuity = i3s::Vxl_continuity::continuous;
  auto source = std::make_shared<test::Memory_source>("v", std::array<int32_t, 3>{n, n, n}, format, steps);
  for (int t = 0; t < steps; ++t) {
    for (int z = 0; z < n; ++z) {
      for (int y = 0; y < n; ++y) {
        // The +t makes each step's values differ, and the +z makes the values grow along z.
        for (int x = 0; x < n; ++x) source->set(x, y, z, float(std::sin(x * 0.1 + t) * std::cos(y * 0.07) + z), t);
      }
    }
  }
  for (unsigned threads : {1u, 4u}) {
    // Each of the 5 runs builds a new store, and only the fastest run is printed.
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
      Processed_store_params params;
      params.connection = source;
      params.volume_size = {n, n, n};
      params.apron_mode = 1;
      auto store = make_processed_store(params, std::make_shared<test::Pool_executor>(threads));
      const auto start = std::chrono::steady_clock::now();
      for (int t = 0; t < steps; ++t) {
        std::vector<Brick_slot> slots;
        // With n = 64 and bricks of 32 there are 2 bricks per axis, which gives 8 slots per step.
        // Each origin is moved back by one voxel for the apron.
        for (int z = 0; z < n; z += 32) {
          for (int y = 0; y < n; y += 32) {
            for (int x = 0; x < n; x += 32) {
              Brick_slot s;
              s.voxel_origin = {x - 1, y - 1, z - 1};
              s.brick_key = {x / 32, y / 32, z / 32};
              s.fourth_index = t;
              s.brick_bytes = b * b * b * 4;
              slots.push_back(s);
            }
          }
        }
        auto batch = store->request_bricks(slots);
        // Any batch that does not end ready stops the benchmark with exit code 1.
        if (test::wait_for(*batch) != k_res_ready) return 1;
      }
      best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("64^3 x 4 steps, %u thread(s): %.1f ms (best of 5)\n", threads, best);
  }
  return 0;
}
