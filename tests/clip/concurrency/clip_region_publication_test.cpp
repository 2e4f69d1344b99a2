#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "../mesh_test_support.h"
#include "clip/clip_region.h"

using namespace quarn;
using namespace quarn::i3s;

// Readers classify while the geometry is replaced again and again: each answer comes from one
// whole geometry (its id and its content agree), never from a mix of two.
TEST(XY_clip_region_impl, readers_see_whole_geometries_while_it_is_replaced) {
  XY_clip_region_impl region;
  Obb_abs node;
  node.center = {5, 5, 0};
  node.halfSize = {1, 1, 1};
  node.quaternion = {0, 0, 0, 1};
  // Version v holds the node when v is odd (code 2) and lies far from it when even (code 0).
  const auto version = [](int v) {
    XY_clip_geometry g;
    g.outside_label = k_label_remove;
    g.edges = {{{0, 0}, {10, 10}}};
    g.edge_labels = {{0, 1}};
    g.label_heights = {5, 6};
    const double x = v % 2 ? 0 : 100;
    g.region_box = {x, x + 10, 0, 10, 0, 0};
    return g;
  };
  std::mutex mutex;
  std::map<utl::Md5_digest, int32_t> expected;
  const auto publish = [&](int v) {
    ASSERT_TRUE(region.set_geometry(version(v)));
    std::lock_guard lock(mutex);
    // Another publication may already have come in between, but this one is still the newest
    // of this thread: the writer is the only one.
    expected[region.get_geometry()->region_id] = v % 2 ? k_clip_to_clip : k_clip_removed;
  };
  publish(0);

  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::vector<Clip_classification>> seen(4);
  std::vector<std::thread> readers;
  for (auto& out : seen)
    readers.emplace_back([&region, &node, &stop, &started, &out] {
      out.push_back(region.classify_bounds(node, Clip_state{}));
      started.fetch_add(1);
      while (!stop.load()) out.push_back(region.classify_bounds(node, Clip_state{}));
    });
  // On a busy machine the readers may not run at all during a short burst of publications: the
  // burst goes on until every reader has answered at least once.
  for (int v = 1; v <= 2000 || started.load() < static_cast<int>(seen.size()); ++v) publish(v);
  stop.store(true);
  for (std::thread& t : readers) t.join();

  size_t answers = 0;
  for (const auto& out : seen)
    for (const Clip_classification& c : out) {
      const auto it = expected.find(c.region_id);
      ASSERT_NE(it, expected.end());
      ASSERT_EQ(c.code, it->second);
      ++answers;
    }
  EXPECT_GT(answers, 0u);
}

// Readers clip meshes while the geometry is replaced: each clip cuts by one whole geometry (the
// area it keeps is that of the version its id names) and runs on a context of its own.
TEST(XY_clip_region_impl, meshes_are_clipped_by_whole_geometries_while_it_is_replaced) {
  XY_clip_region_impl region;
  // Version v keeps x < 4 of the quad [0, 10] x [0, 2] when v is odd (area 8), x < 6 when even (12).
  const auto area_of = [](int v) { return v % 2 ? 8.0 : 12.0; };
  const auto version = [](int v) {
    const double x = v % 2 ? 4 : 6;
    return test::rectangle(-1, -1, x, 3, k_label_keep, k_label_remove);
  };
  std::mutex mutex;
  std::map<utl::Md5_digest, double> expected;
  const auto publish = [&](int v) {
    ASSERT_TRUE(region.set_geometry(version(v)));
    std::lock_guard lock(mutex);
    expected[region.get_geometry()->region_id] = area_of(v);
  };
  publish(0);
  test::Mesh_spec quad;
  quad.positions = {{0, 0, 0}, {10, 0, 0}, {10, 2, 0}, {0, 2, 0}};
  quad.triangles = {0, 1, 2, 0, 2, 3};

  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::vector<std::pair<utl::Md5_digest, double>>> seen(4);
  std::vector<std::thread> readers;
  for (auto& out : seen)
    readers.emplace_back([&, &out = out] {
      const auto clip_one = [&] {
        std::shared_ptr<Mesh_abstract> mesh = test::make_mesh(quad);
        const Clip_state state = region.clip_mesh(mesh);
        double area = 0;
        for (const test::Triangle3& t : test::triangles_of(*mesh)) area += std::abs(t.xy_area());
        out.emplace_back(state.status == k_clip_new_mesh ? state.region_id : utl::Md5_digest{}, area);
      };
      clip_one();
      started.fetch_add(1);
      while (!stop.load()) clip_one();
    });
  for (int v = 1; v <= 500 || started.load() < static_cast<int>(seen.size()); ++v) publish(v);
  stop.store(true);
  for (std::thread& t : readers) t.join();

  size_t answers = 0;
  for (const auto& out : seen)
    for (const auto& [id, area] : out) {
      const auto it = expected.find(id);
      ASSERT_NE(it, expected.end());
      ASSERT_NEAR(area, it->second, 1e-5);
      ++answers;
    }
  EXPECT_GT(answers, 0u);
}
