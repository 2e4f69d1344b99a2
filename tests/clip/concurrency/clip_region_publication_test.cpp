#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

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
