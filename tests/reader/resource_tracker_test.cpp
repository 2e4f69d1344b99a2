// The resource tracker's limit on failed loads, its report, and the package fetcher with the
// building document read through it.
#include "reader/resource_tracker.h"

#include <gtest/gtest.h>

#include "reader/detail/tree_guard.h"
#include "reader/generated_layers.h"
#include "reader/reader_test_support.h"
#include "reader/slpk_resource_loader.h"
#include "storage/uri.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using test::Reading;

TEST(Resource_tracker, too_many_failures_of_one_kind) {
  struct Case {
    int32_t failures, successes;
    bool ok;
  } const cases[] = {
      {9, 0, true},    // fewer than ten failures never count
      {10, 0, false},  // the tenth failure of ten loads
      {10, 30, true},  // exactly a quarter
      {10, 29, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " of " + std::to_string(c.failures + c.successes));
    Resource_tracker_impl t;
    for (int32_t i = 0; i < c.successes; ++i) t.count(true, Res_type::geometry);
    for (int32_t i = 0; i < c.failures; ++i) t.count(false, Res_type::geometry);
    EXPECT_EQ(t.is_ok(), c.ok);
    EXPECT_EQ(t.attempts(Res_type::geometry), c.failures + c.successes);
    EXPECT_EQ(t.failures(Res_type::geometry), c.failures);
    // Later successes do not take it back.
    for (int32_t i = 0; i < 100; ++i) t.count(true, Res_type::geometry);
    EXPECT_EQ(t.is_ok(), c.ok);
  }
}

TEST(Resource_tracker, statistics_and_unknown_kinds_never_fail_a_walk) {
  Resource_tracker_impl t;
  for (int32_t i = 0; i < 50; ++i) t.count(false, Res_type::statistics);
  for (int32_t i = 0; i < 50; ++i) t.count(false, Res_type::none);
  for (int32_t i = 0; i < 50; ++i) t.count(false, static_cast<Res_type>(42));
  for (int32_t i = 0; i < 50; ++i) t.count(false, static_cast<Res_type>(-1));
  // No current kind: nothing to count.
  for (int32_t i = 0; i < 50; ++i) t.count_current(false);
  EXPECT_TRUE(t.is_ok());
  EXPECT_EQ(t.attempts(Res_type::statistics), 50);
  t.set_current_type(Res_type::texture);
  t.count_current(false);
  t.count_current(false);  // the current kind went back to none
  EXPECT_EQ(t.attempts(Res_type::texture), 1);

  Reading r;
  t.report(r.tracker);
  Resource_tracker_impl fresh;
  fresh.report(r.tracker);
  fresh.report(nullptr);
  ASSERT_EQ(r.tracker->messages().size(), 2u);
  EXPECT_EQ(r.tracker->messages()[0].id, msg::IDS_SLL_LOADED_RESOURCES);
  EXPECT_EQ(r.tracker->messages()[0].arguments, std::vector<std::string>{"0,0,0,1,0,0,50,0"});
  EXPECT_EQ(r.tracker->messages()[1].arguments, std::vector<std::string>{"0,0,0,0,0,0,0,0"});
  EXPECT_TRUE(r.tracker->is_ok());  // Information only
}

// Node ids seen by a walk: indices kept exactly, other ids by hash; each id is new once.
TEST(Node_tree_guard, every_id_once) {
  detail::Node_tree_guard guard;
  for (const char* id : {"0", "1", "511", "512", "4294967295", "root", "./nodes/1", ""}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(guard.first_visit(id));
    EXPECT_FALSE(guard.first_visit(id));
  }
  EXPECT_EQ(guard.count(), 8u);
  // Many of both kinds, the table growing on the way.
  for (int i = 1000; i < 6000; ++i) EXPECT_TRUE(guard.first_visit(std::to_string(i)));
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(guard.first_visit("n" + std::to_string(i)));
  for (int i = 0; i < 5000; ++i) EXPECT_FALSE(guard.first_visit("n" + std::to_string(i)));
  EXPECT_EQ(guard.count(), 10008u);
}

TEST(Slpk_resource_loader, fetches_entries_inflated_and_counts_them) {
  const std::string uri = test::generated_layer_uri(testgen::Test_layer::object_17, testgen::Test_layer_form::package);
  ASSERT_FALSE(uri.empty());
  auto loader = Slpk_resource_loader::create(uri);
  ASSERT_TRUE(loader);
  std::string out;
  ASSERT_TRUE(loader->fetch("nodepages/0", out, k_type_json, k_encoding_none | k_encoding_gz));
  EXPECT_EQ(out.substr(0, 10), R"({"nodes":[)");
  const Resource_loader_counters first = loader->get_counters();
  EXPECT_EQ(first.requests, 1);
  EXPECT_EQ(first.bytes, static_cast<int64_t>(out.size()));
  EXPECT_FALSE(loader->fetch("nodepages/9", out, k_type_json, k_encoding_none | k_encoding_gz));
  const Resource_loader_counters second = loader->get_counters();
  EXPECT_EQ(second.requests, 2);  // a failed fetch counts its request, nothing else
  EXPECT_EQ(second.bytes, first.bytes);
  EXPECT_FALSE(Slpk_resource_loader::create("/no/such/package.slpk"));
}

TEST(Bsl_layer_reader, reads_only_building_documents) {
  Reading r;
  Bsl_layer_reader building;
  building.tracker = r.tracker.get();
  auto package = Slpk_resource_loader::create(
      test::generated_layer_uri(testgen::Test_layer::building_16, testgen::Test_layer_form::package));
  ASSERT_TRUE(building.open(package));
  EXPECT_EQ(building.loader, package);
  EXPECT_EQ(building.document.sublayers.size(), 2u);

  Bsl_layer_reader object;
  object.tracker = r.tracker.get();
  EXPECT_FALSE(object.open(Slpk_resource_loader::create(
      test::generated_layer_uri(testgen::Test_layer::object_17, testgen::Test_layer_form::package))));
  EXPECT_FALSE(object.loader);
  EXPECT_FALSE(object.open(nullptr));
  // Another layer's document may not read as a building document: that is the only message.
  for (const auto& m : r.tracker->messages()) EXPECT_EQ(m.id, msg::IDS_I3S_JSON_PARSING_ERROR) << m.text;
}

}  // namespace
}  // namespace quarn::i3s
