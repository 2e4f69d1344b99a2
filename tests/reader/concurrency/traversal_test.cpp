// The concurrent traversal on generated layers with 1, 4 and 16 workers and a visitor that sleeps at
// random: every node once, bottom-up, children in child order, the same answers whatever the
// thread count; damaged layers end with false and their messages, each under a watchdog.
#include "reader/concurrent_traversal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "reader/generated_layers.h"
#include "reader/reader_test_support.h"
#include "reader/resource_loader_helper.h"
#include "utl/console.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using testgen::Test_layer;
using test::Reading;

// Runs `fn` and gives up the whole process when it does not return within `seconds`: a hang must
// fail the suite, not stall it.
template <class Fn>
auto with_watchdog(Fn fn, int seconds = 60) {
  auto result = std::async(std::launch::async, std::move(fn));
  if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    utl::console_err() << "traversal did not end within " << seconds << " s\n";
    std::abort();
  }
  return result.get();
}

class Recording_visitor final : public Concurrent_visitor {
 public:
  struct Visit {
    std::string id;
    int32_t sequence = -1;
    int32_t depth = -1;
    std::vector<int32_t> children;       // sequence numbers as the traversal reports them
    std::vector<std::string> child_ids;  // as the node names them
    bool operator==(const Visit&) const = default;
  };

  explicit Recording_visitor(int max_delay_us = 0, int fail_at = -1) : max_delay_us_(max_delay_us), fail_at_(fail_at) {}

  bool begin(std::shared_ptr<Base_layer>, Resource_selection*) override { return begin_answer; }
  bool visit_statistics(int32_t sublayer, int32_t index, std::shared_ptr<Stats_attribute>) override {
    EXPECT_EQ(sublayer, 0);
    statistics.push_back(index);
    return true;
  }
  bool visit_node(std::shared_ptr<Loaded_node2> node) override {
    pause();
    Visit v;
    v.id = node->node->get_id();
    v.sequence = node->sequence;
    v.depth = node->depth;
    node->get_child_node_indices(v.children);
    node->node->get_child_ids(v.child_ids);
    std::lock_guard lock(mutex_);
    if (static_cast<int>(visits.size()) == fail_at_) return false;
    visits.push_back(std::move(v));
    if (on_visit) on_visit(visits.size());
    return true;
  }
  bool end_node(std::shared_ptr<Loaded_node2>) override {
    pause();
    ++end_nodes;
    return true;
  }
  bool end() override {
    ++ends;
    return true;
  }

  bool begin_answer = true;
  std::vector<int32_t> statistics;
  std::vector<Visit> visits;  // in the order the visits happened
  std::atomic<int> end_nodes{0};
  std::atomic<int> ends{0};
  std::function<void(size_t)> on_visit;  // called under the lock

 private:
  void pause() {
    if (max_delay_us_ <= 0) return;
    thread_local std::mt19937 random(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % static_cast<unsigned>(max_delay_us_)));
  }
  int max_delay_us_;
  int fail_at_;
  std::mutex mutex_;
};

struct Outcome {
  bool result = false;
  std::vector<utl::Tracker_message> messages;
};

Outcome traverse(Test_layer layer, Concurrent_visitor& visitor, int32_t workers,
             const std::function<void(utl::Basic_tracker&)>& prepare = nullptr) {
  Reading r;
  r.context->thread_count = workers;
  if (prepare) prepare(*r.tracker);
  Resource_loader_helper loader;
  EXPECT_TRUE(loader.open(test::generated_layer_uri(layer, testgen::Test_layer_form::package), r.context));
  Outcome run;
  run.result = with_watchdog([&] { return loader.traverse_concurrent(r.context, visitor); });
  run.messages = r.tracker->messages();
  return run;
}

std::vector<std::string> ids_of(const std::vector<utl::Tracker_message>& messages, int32_t id) {
  std::vector<std::string> out;
  for (const auto& m : messages)
    if (m.id == id) out.push_back(m.arguments.empty() ? "" : m.arguments[0]);
  return out;
}

// Checks the visits of one traversal and answers them by node id.
std::map<std::string, Recording_visitor::Visit> check_visits(const Recording_visitor& v, size_t node_count) {
  std::map<std::string, Recording_visitor::Visit> by_id;
  std::map<int32_t, size_t> order;  // sequence number: place among the visits
  for (size_t i = 0; i < v.visits.size(); ++i) {
    const auto& visit = v.visits[i];
    // Placeholders have no id.
    if (!visit.id.empty()) {
      EXPECT_TRUE(by_id.emplace(visit.id, visit).second) << "visited twice: " << visit.id;
    }
    EXPECT_TRUE(order.emplace(visit.sequence, i).second);
  }
  EXPECT_EQ(by_id.size(), node_count);
  for (const auto& visit : v.visits) {
    SCOPED_TRACE("node " + visit.id);
    EXPECT_EQ(visit.children.size(), visit.child_ids.size());
    for (size_t c = 0; c < visit.children.size() && c < visit.child_ids.size(); ++c) {
      // Children in child order, each visited before its parent.
      EXPECT_TRUE(order.count(visit.children[c]));
      if (!order.count(visit.children[c])) continue;
      const auto& child = v.visits[order[visit.children[c]]];
      if (!child.id.empty()) {  // a placeholder has none
        EXPECT_EQ(child.id, visit.child_ids[c]);
      }
      EXPECT_LT(order[visit.children[c]], order[visit.sequence]);
      EXPECT_EQ(child.depth, visit.depth + 1);
    }
  }
  return by_id;
}

TEST(Concurrent_traversal, every_node_once_bottom_up_whatever_the_workers) {
  struct Layer_case {
    Test_layer layer;
    size_t nodes;
    size_t statistics;
  } const layers[] = {{Test_layer::object_17, 10, 5},
                      {Test_layer::object_16, 10, 5},
                      {Test_layer::point_18, 7, 0},
                      {Test_layer::pointcloud_20, 4, 3}};
  for (const Layer_case& c : layers) {
    SCOPED_TRACE(testgen::test_layer_info(c.layer).name);
    std::map<std::string, Recording_visitor::Visit> first;
    for (int32_t workers : {1, 4, 16}) {
      SCOPED_TRACE(workers);
      Recording_visitor v(300);
      const Outcome run = traverse(c.layer, v, workers);
      EXPECT_TRUE(run.result);
      EXPECT_EQ(v.ends.load(), 1);
      EXPECT_EQ(v.end_nodes.load(), static_cast<int>(c.nodes));
      EXPECT_EQ(v.statistics.size(), c.statistics);
      auto by_id = check_visits(v, c.nodes);
      // Numbers, depths and child lists do not depend on the thread count.
      if (first.empty()) first = by_id;
      EXPECT_EQ(by_id, first);
      EXPECT_EQ(ids_of(run.messages, msg::IDS_SLL_LOADED_RESOURCES).size(), 1u);
    }
  }
}

// The loads of a fixed layer, by kind: layer document, node documents, geometry, textures,
// attributes, shared resources, statistics, features.
TEST(Concurrent_traversal, counts_every_load_by_kind) {
  struct Case {
    Test_layer layer;
    const char* counts;
  } const cases[] = {
      // Paged: one node page per node; jpg and dds per node; a 1.7 layer without shared resources.
      {Test_layer::object_17, "1,10,10,20,50,0,5,0"},
      {Test_layer::object_16, "1,10,10,20,50,10,5,10"},
  };
  for (const Case& c : cases) {
    Recording_visitor v;
    const Outcome run = traverse(c.layer, v, 4);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(ids_of(run.messages, msg::IDS_SLL_LOADED_RESOURCES), std::vector<std::string>{c.counts});
    for (const auto& m : run.messages) EXPECT_EQ(m.id, msg::IDS_SLL_LOADED_RESOURCES) << m.text;
  }
}

TEST(Concurrent_traversal, damaged_layers_end_with_false_and_say_why) {
  struct Case {
    const char* why;
    Test_layer layer;
    bool result;
    size_t visits;
    std::vector<std::pair<int32_t, std::vector<std::string>>> messages;  // besides 7035 and 8091
  };
  const std::string too_many = "Too many resources are missing or failed to load.";
  const Case cases[] = {
      {"a child that is the root", Test_layer::broken_cycle_paged, false, 0,
       {{msg::IDS_I3S_WRONG_CHILD_LINK, {"0", "9"}}}},
      {"a legacy child that is the root", Test_layer::broken_cycle_legacy, false, 0,
       {{msg::IDS_I3S_WRONG_CHILD_LINK, {"0", "9"}}}},
      {"ten geometries missing", Test_layer::broken_missing_geometry, false, 0,
       {{msg::IDS_I3S_INTERNAL_ERROR, {too_many}}}},
      {"the root's page missing", Test_layer::broken_missing_root_page, false, 0,
       {{msg::IDS_I3S_INTERNAL_ERROR, {"The root node of the layer could not be loaded."}}}},
      {"children missing: placeholders stand in", Test_layer::broken_missing_node, true, 12,
       {{msg::IDS_I3S_WRONG_CHILD_LINK, {"0", "9"}}, {msg::IDS_I3S_WRONG_CHILD_LINK, {"1", "9"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Recording_visitor v;
    const Outcome run = traverse(c.layer, v, 4);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(v.ends.load(), c.result ? 1 : 0);
    std::vector<std::pair<int32_t, std::vector<std::string>>> found;
    for (const auto& m : run.messages)
      if (m.id != msg::IDS_I3S_CONNECTION_ERROR && m.id != msg::IDS_SLL_LOADED_RESOURCES) found.emplace_back(m.id, m.arguments);
    EXPECT_EQ(found, c.messages);
    EXPECT_EQ(ids_of(run.messages, msg::IDS_SLL_LOADED_RESOURCES).size(), 1u);
    if (c.result) {
      // The placeholders are visited as leaves in their parent's child slots.
      check_visits(v, 10);
      EXPECT_EQ(v.visits.size(), c.visits);
    } else if (c.layer != Test_layer::broken_cycle_paged && c.layer != Test_layer::broken_cycle_legacy) {
      EXPECT_LE(v.visits.size(), c.visits + 10);
    }
  }
}

TEST(Concurrent_traversal, stops_on_a_visitor_false_a_cancel_or_a_begin_false) {
  // A visit answering false fails the traversal even though the run's tracker stays ok.
  Recording_visitor refusing(100, 3);
  Outcome run = traverse(Test_layer::object_17, refusing, 4);
  EXPECT_FALSE(run.result);
  EXPECT_EQ(refusing.ends.load(), 0);
  EXPECT_LE(refusing.visits.size(), 3u + 4u);

  // A cancel after two visits: the rest is dropped, every thread joins, no end.
  Recording_visitor canceled(200);
  utl::Basic_tracker* tracker = nullptr;
  canceled.on_visit = [&](size_t n) {
    if (n == 2) tracker->cancel();
  };
  run = traverse(Test_layer::object_16, canceled, 4, [&](utl::Basic_tracker& t) { tracker = &t; });
  EXPECT_FALSE(run.result);
  EXPECT_EQ(canceled.ends.load(), 0);
  EXPECT_LT(canceled.visits.size(), 10u);

  // begin false: nothing loaded, counted or reported.
  Recording_visitor unwilling;
  unwilling.begin_answer = false;
  run = traverse(Test_layer::object_17, unwilling, 4);
  EXPECT_FALSE(run.result);
  EXPECT_TRUE(unwilling.visits.empty() && unwilling.statistics.empty());
  EXPECT_TRUE(ids_of(run.messages, msg::IDS_SLL_LOADED_RESOURCES).empty());

  // No workers asked for: one is used.
  Recording_visitor alone;
  run = traverse(Test_layer::object_17, alone, 0);
  EXPECT_TRUE(run.result);
  EXPECT_EQ(alone.visits.size(), 10u);
}

}  // namespace
}  // namespace quarn::i3s
