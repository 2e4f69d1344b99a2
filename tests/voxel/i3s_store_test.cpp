/*
 * Tests the store that reads a published voxel layer through a connection. Each test fills an
 * in-memory Map_connection with documents and binary files under paths relative to a variable,
 * then opens a store for one variable and tree through the fixture. It then polls the resources
 * the store hands out: tree meta, statistics, tree and brick batches. A single poll is expected to
 * settle each one as ready, pending or failed, depending on the stored answer's status, encoding
 * and bytes. The tracker collects the messages posted for documents that do not parse, and the
 * last test checks how open_voxel_store routes a location and when it uses the executor.
 */
#include <gtest/gtest.h>

#include <random>

#include "storage/data_connection_factory.h"
#include "utl/message_ids.h"
#include "utl/tracker.h"
#include "voxel/voxel_store.h"
#include "voxel/voxel_test_support.h"

namespace quarn::vxl {
namespace {

using test::bundle_file;
using test::Map_connection;
using test::tree_file;

// Builds a layer with 32³ bricks, an apron of 1 and one volume, plus two variables: variable 0 in
// float32, and variable 1 whose volume reference matches nothing, for the failure cases.
i3s::Vxl_layer_desc small_layer() {
  i3s::Vxl_layer_desc layer;
  layer.index.brickSize = {32, 32, 32};
  layer.index.apronWidth = 1;
  i3s::Vxl_volume_desc volume;
  volume.dimensions[0].size = 64;
  volume.dimensions[1].size = 48;
  volume.dimensions[2].size = 0;
  volume.dimensions[3].size = 7;  // the third size is taken from the fourth axis when it is 0
  layer.volumes.push_back(volume);
  i3s::Vxl_variable_desc v;
  v.id = 0;
  v.renderingFormat.type = i3s::Value_type::float32;
  layer.variables.push_back(v);
  v.id = 1;
  v.volumeId = 9;  // names no volume
  layer.variables.push_back(v);
  return layer;
}

// Each call to open builds a fresh store over the same connection and tracker, so whatever answers
// were put before the call are what that store reads.
struct Store_fixture : ::testing::Test {
  std::shared_ptr<Map_connection> connection = std::make_shared<Map_connection>();
  std::shared_ptr<utl::Log_tracker> tracker = utl::make_log_tracker();
  std::shared_ptr<Voxel_store> open(int32_t variable, int32_t tree) {
    return make_i3s_voxel_store(connection, small_layer(), nullptr, tracker.get())->open_variable(variable, tree, 0, nullptr);
  }
};

// Brick size, apron and cache format come from the layer, while the volume size and counts come
// from the index entry of the opened tree. Opening tree 1 must yield 9, 8 and 6 from the second
// entry, not 5, 4 and 3 from the first.
TEST_F(Store_fixture, tree_meta_comes_from_the_layer_and_the_index_entry_of_its_tree) {
  connection->put("variables/0/index",
                  R"({"volumeSize": [64, 48, 7], "trees": [{"treeNodeCount": 5, "treeChildrenListCount": 4,
                      "leafBrickCount": 3}, {"treeNodeCount": 9, "treeChildrenListCount": 8, "leafBrickCount": 6}]})",
                  true);
  auto store = open(0, 1);
  auto meta = store->get_tree_meta();
  EXPECT_EQ(meta, store->get_tree_meta());  // made once
  ASSERT_EQ(meta->poll(), k_res_ready);
  const auto& m = meta->value();
  EXPECT_EQ(m.brickSize, (std::array<int32_t, 3>{32, 32, 32}));
  EXPECT_EQ(m.volumeSize, (std::array<int32_t, 3>{64, 48, 7}));
  EXPECT_EQ(m.cacheFormat.type, i3s::Value_type::float32);
  EXPECT_EQ(m.apronWidth, 1);
  EXPECT_EQ(m.treeNodeCount, 9);
  EXPECT_EQ(m.treeChildrenListCount, 8);
  EXPECT_EQ(m.leafBrickCount, 6);
  EXPECT_EQ(connection->tags.back() & 0x7fff0000, 0x78000000);

  // The index lists trees 0 and 1 only, so tree 2 fails; the empty tracker shows that this failure
  // posts no message, unlike a parse error.
  EXPECT_EQ(open(0, 2)->get_tree_meta()->poll(), k_res_failed);  // beyond the index's trees
  EXPECT_TRUE(tracker->messages().empty());
}

// The meta needs the variable's volume, which volume 9 does not name, while the statistics need
// only their own document, so one resource fails and the other loads.
TEST_F(Store_fixture, a_variable_without_its_volume_fails_its_meta_but_not_its_statistics) {
  connection->put("variables/1/index", R"({"volumeSize": [1, 1, 1], "trees": [{"treeNodeCount": 1,
                      "treeChildrenListCount": 0, "leafBrickCount": 1}]})");
  connection->put("variables/1/stats", R"({"mean": 4.5, "dataRange": [1, 8]})");
  auto store = open(1, 0);
  EXPECT_EQ(store->get_tree_meta()->poll(), k_res_failed);
  ASSERT_EQ(store->get_stats()->poll(), k_res_ready);
  EXPECT_EQ(store->get_stats()->value().mean, 4.5);
}

// The index is cut off inside its array and the statistics are an array where an object is read.
// Each posts one message with its document path as the first argument, in the order the resources
// were polled.
TEST_F(Store_fixture, a_document_that_does_not_parse_posts_7009_with_its_path) {
  connection->put("variables/0/index", R"({"volumeSize": [64, 48)");
  connection->put("variables/0/stats", R"([1, 2])");
  auto store = open(0, 0);
  EXPECT_EQ(store->get_tree_meta()->poll(), k_res_failed);
  EXPECT_EQ(store->get_stats()->poll(), k_res_failed);
  ASSERT_EQ(tracker->messages().size(), 2u);
  EXPECT_EQ(tracker->messages()[0].id, msg::IDS_I3S_JSON_PARSING_ERROR);
  EXPECT_EQ(tracker->messages()[0].arguments[0], "variables/0/index");
  EXPECT_EQ(tracker->messages()[1].arguments[0], "variables/0/stats");
}

// A fresh store is opened before each poll, so no earlier result is reused and each poll reflects
// the answer as it stands now.
TEST_F(Store_fixture, read_statuses_map_to_states) {
  connection->put("variables/0/stats", "{}");
  connection->answers["variables/0/stats"].status = 290;
  EXPECT_EQ(open(0, 0)->get_stats()->poll(), k_res_pending);
  connection->answers["variables/0/stats"].status = 503;
  EXPECT_EQ(open(0, 0)->get_stats()->poll(), k_res_failed);
  EXPECT_EQ(open(0, 0)->get_tree()->poll(), k_res_failed);  // 404: the published store never says missing
  connection->put("variables/0/stats", "not gzip");
  // Encoding 2 marks the answer as gzip, as in the truncation test; bytes that do not inflate fail
  // the resource rather than being parsed as they are.
  connection->answers["variables/0/stats"].encoding = 2;
  EXPECT_EQ(open(0, 0)->get_stats()->poll(), k_res_failed);
}

// The reference tree has 2 nodes and 3 child entries in 268 bytes. One byte short fails, trailing
// bytes past the sections are ignored, and 15 bytes fail.
TEST_F(Store_fixture, tree_sections_must_all_be_in_the_data) {
  const std::string full = tree_file(2, 3);
  ASSERT_EQ(full.size(), 268u);
  struct Case {
    std::string bytes;
    int32_t state;
  };
  for (const Case& c : {Case{full, k_res_ready}, Case{full.substr(0, 267), k_res_failed},
                        Case{full + std::string(32, 'x'), k_res_ready}, Case{full.substr(0, 15), k_res_failed}}) {
    SCOPED_TRACE(c.bytes.size());
    connection->put("variables/0/0/tree", c.bytes, true);
    auto store = open(0, 0);  // a resource holds its store weakly
    // The store stays in a local until the tree is polled, because the resource alone would not
    // keep it alive.
    auto tree = store->get_tree();
    ASSERT_EQ(tree->poll(), c.state);
    if (c.state != k_res_ready) continue;
    const Tree_request& t = tree->value();
    ASSERT_EQ(t.nodes.size(), 2u);
    EXPECT_EQ(t.nodes[1].brick_key[0], 1);
    EXPECT_EQ(t.ranges[1].min, 1.0f);
    EXPECT_EQ(t.children, (std::vector<uint32_t>{1, 2, 3}));
  }
  // Counts far beyond the bytes size nothing.
  std::string huge = full;
  // The largest 32-bit value written over the first four bytes must fail the tree, whatever sizes
  // it would imply.
  const uint32_t n = 0xFFFFFFFF;
  std::memcpy(huge.data(), &n, 4);
  connection->put("variables/0/0/tree", huge);
  EXPECT_EQ(open(0, 0)->get_tree()->poll(), k_res_failed);
}

// One slot per key, all with the same byte size; other fields keep their defaults, so tree_index
// stays 0 unless a test sets it.
std::vector<Brick_slot> slots_for(std::initializer_list<std::array<int32_t, 3>> keys, int32_t bytes) {
  std::vector<Brick_slot> slots;
  for (const auto& k : keys) {
    Brick_slot s;
    s.brick_key = k;
    s.brick_bytes = bytes;
    slots.push_back(s);
  }
  return slots;
}

// A bundle covers 4×4×4 bricks, and a brick's bit is 16·z + 4·y + x within its block. The first
// byte of each delivered brick equals its bit number (9, 54, 0), which is how the assertions tell
// the bricks apart.
TEST_F(Store_fixture, bricks_come_from_their_bundle_at_the_offset_of_their_bit) {
  // Bits 0, 5 and 9: brick 9 is the third present one, at 24 + 2 x 8 = 40.
  connection->put("variables/0/0/bundles/0/0-0-0", bundle_file(0, 0, 0, 8, (1u << 0) | (1u << 5) | (1u << 9)), true);
  // Brick (6, 1, 3) lies in the block (4, 0, 0) at bit 3 x 16 + 1 x 4 + 2 = 54.
  connection->put("variables/0/0/bundles/0/4-0-0", bundle_file(4, 0, 0, 8, uint64_t{1} << 54));
  auto store = open(0, 0);
  // b = 9 is (1, 2, 0); the second slot repeats the bundle, read once per batch.
  auto batch = store->request_bricks(slots_for({{1, 2, 0}, {6, 1, 3}, {0, 0, 0}}, 8));
  ASSERT_EQ(batch->poll(), k_res_ready);
  const auto& v = batch->value();
  EXPECT_EQ(v.data[0], std::byte{9});
  EXPECT_EQ(v.data[8], std::byte{54});
  EXPECT_EQ(v.data[16], std::byte{0});
  // Every slot of a batch that finished is marked delivered.
  for (const auto& s : v.bricks) EXPECT_EQ(s.location.position, k_brick_delivered);
  // Two of the slots lie in bundle 0-0-0, yet it was read only once for the batch.
  EXPECT_EQ(connection->count("variables/0/0/bundles/0/0-0-0"), 1u);

  struct Case {
    const char* name;
    std::string bundle;
    std::array<int32_t, 3> key;
  };
  // The reference bundle has 8-byte bricks and only bit 0 set.
  const std::string good = bundle_file(0, 0, 0, 8, 1);
  // The cases are, in turn: the 24-byte header alone; 31 bytes, one short of the brick; a bundle
  // of 16-byte bricks; the file of block (4, 0, 0) stored under 0-0-0; a key whose bit 1 is clear;
  // and a negative key. Each fails the batch.
  for (const Case& c : {Case{"24 bytes", good.substr(0, 24), {0, 0, 0}},
                        Case{"short brick", good.substr(0, 31), {0, 0, 0}},
                        Case{"other w", bundle_file(0, 0, 0, 16, 1), {0, 0, 0}},
                        Case{"other key", bundle_file(4, 0, 0, 8, 1), {0, 0, 0}},
                        Case{"bit not set", good, {1, 0, 0}},
                        Case{"negative key", good, {-1, 0, 0}}}) {
    SCOPED_TRACE(c.name);
    connection->put("variables/0/0/bundles/0/0-0-0", c.bundle);
    EXPECT_EQ(open(0, 0)->request_bricks(slots_for({c.key}, 8))->poll(), k_res_failed);
  }
  // A slot of another tree fails the batch; a batch of mixed sizes fails without a read.
  auto other = slots_for({{0, 0, 0}}, 8);
  other[0].tree_index = 1;
  EXPECT_EQ(open(0, 0)->request_bricks(other)->poll(), k_res_failed);
  // The request count is taken first, to show that a batch mixing 8- and 16-byte slots fails
  // before anything is read.
  const size_t before = connection->requests.size();
  auto mixed = slots_for({{0, 0, 0}, {1, 0, 0}}, 8);
  mixed[1].brick_bytes = 16;
  EXPECT_EQ(open(0, 0)->request_bricks(mixed)->poll(), k_res_failed);
  EXPECT_EQ(connection->requests.size(), before);
}

// The first bundle has bits 0 and 1 with 4-byte bricks, and the second answers 290, which leaves
// it pending. Slot (1, 0, 0) is already delivered while the slot in the pending bundle keeps
// position 0, so bricks arrive bundle by bundle.
TEST_F(Store_fixture, a_pending_bundle_leaves_the_batch_incomplete) {
  connection->put("variables/0/0/bundles/0/0-0-0", bundle_file(0, 0, 0, 4, 3));
  connection->put("variables/0/0/bundles/0/4-0-0", bundle_file(4, 0, 0, 4, 1));
  connection->answers["variables/0/0/bundles/0/4-0-0"].status = 290;
  auto store = open(0, 0);
  auto batch = store->request_bricks(slots_for({{1, 0, 0}, {4, 0, 0}}, 4));
  ASSERT_EQ(batch->poll(), k_res_pending);
  EXPECT_EQ(batch->value().bricks[0].location.position, k_brick_delivered);
  EXPECT_EQ(batch->value().bricks[1].location.position, 0u);
}

// Every resource, cut short at each length and with single bits flipped, loads or fails; it
// never reads outside its bytes (the sanitizer builds check that).
TEST_F(Store_fixture, truncated_and_flipped_resources_fail_cleanly) {
  // Four sound resources, one of each kind. Each in turn is truncated at every length and flipped
  // 200 times, both raw and gzip, while the others stay sound.
  const std::map<std::string, std::string> sound = {
      {"variables/0/index", R"({"volumeSize": [64, 48, 7], "trees": [{"treeNodeCount": 2, "treeChildrenListCount": 3,
                                "leafBrickCount": 1}]})"},
      {"variables/0/stats", R"({"dataRange": [0, 1], "distribution": [0.5, 0.5], "mostFrequentValues": [3]})"},
      {"variables/0/0/tree", tree_file(2, 3)},
      {"variables/0/0/bundles/0/0-0-0", bundle_file(0, 0, 0, 8, 0x201)}};
  // The fixed seed makes the flipped positions the same on every run.
  std::mt19937 random(29);
  auto poll_all = [&] {
    // A fresh store is made for each round, so no resource keeps a result from the previous bytes.
    auto store = make_i3s_voxel_store(connection, small_layer(), nullptr, nullptr)->open_variable(0, 0, 0, nullptr);
    store->get_tree_meta()->poll();
    store->get_stats()->poll();
    store->get_tree()->poll();
    // Keys (0, 0, 0) and (1, 2, 0) are bits 0 and 9, the two bits set in the bundle's mask 0x201.
    store->request_bricks(slots_for({{0, 0, 0}, {1, 2, 0}}, 8))->poll();
  };
  for (const auto& [path, bytes] : sound) {
    SCOPED_TRACE(path);
    for (bool gzip : {false, true}) {
      std::string stored;
      if (gzip) {
        utl::gzip_compress(nullptr, bytes, stored);
      } else {
        stored = bytes;
      }
      for (size_t n = 0; n < stored.size(); ++n) {
        // All answers are reset and the sound set reinstalled, then only the resource under test
        // is replaced by its first n bytes; the answer fields are bytes, encoding (2 for gzip, 1
        // otherwise) and status.
        connection->answers = {};
        for (const auto& [p, b] : sound) connection->put(p, b);
        connection->answers[path] = {stored.substr(0, n), gzip ? 2u : 1u, 200};
        poll_all();
      }
      for (int i = 0; i < 200; ++i) {
        std::string flipped = stored;
        // Each flip starts from the unflipped bytes, so each round differs from the stored
        // resource in exactly one bit.
        flipped[random() % flipped.size()] ^= static_cast<char>(1u << (random() % 8));
        connection->answers[path] = {flipped, gzip ? 2u : 1u, 200};
        poll_all();
      }
    }
  }
}

// Runs every job in place, mapping each item on worker 3, and counts the jobs. Each plain submit
// is run at once as worker 5 and recorded, so the test can see when the store hands back a worker.
struct Counting_executor final : Task_executor {
  int jobs = 0;
  std::vector<unsigned> releases;
  void submit_job(Executor_job job) override {
    ++jobs;
    for (int32_t i = 0; i < job.count; ++i) job.map(i, 3);
    if (job.reduce) job.reduce();
  }
  void submit(std::function<void(unsigned)> fn) override {
    releases.push_back(5);
    fn(5);
  }
};

// A URL and a lowercase .slpk path reach the published store, which has a connection; .spk, an
// uppercase .SLPK and a folder do not. Only the package loads through the executor, as one job.
TEST(Open_voxel_store, routes_services_and_packages_to_the_published_store_and_other_locations_to_source) {
  auto connection = std::make_shared<Map_connection>();
  auto factory = std::make_shared<cmn::Data_connection_factory>();
  // Every creation returns the same map connection, so the statistics document put once serves
  // every case.
  factory->add_creator([&](const utl::Location&, const cmn::Connection_options&) { return connection; });
  auto executor = std::make_shared<Counting_executor>();
  i3s::Vxl_layer_model_desc model;
  model.layer = small_layer();
  connection->put("variables/0/stats", "{}");

  struct Case {
    const char* location;
    bool published;
    bool uses_executor;
  };
  for (const Case& c : {Case{"https://example.test/layers/0", true, false}, Case{"/data/a.slpk", true, true},
                        Case{"/data/a.spk", false, false}, Case{"/data/a.SLPK", false, false},
                        Case{"/data/folder", false, false}}) {
    SCOPED_TRACE(c.location);
    executor->jobs = 0;
    executor->releases.clear();
    {
      auto store = open_voxel_store(c.location, model, factory, executor, nullptr, nullptr);
      ASSERT_NE(store, nullptr);
      EXPECT_EQ(store->connection() != nullptr, c.published);
      if (!c.published) continue;
      EXPECT_EQ(store->open_variable(0, 0, 0, nullptr)->get_stats()->poll(), k_res_ready);
      EXPECT_EQ(executor->jobs, c.uses_executor ? 1 : 0);
    }
    // The store tells the connection that a worker's loads are over as it goes.
    EXPECT_EQ(executor->releases.size(), c.uses_executor ? 1u : 0u);
    if (c.uses_executor) {
      EXPECT_EQ(connection->tags.back(), 0x78780005);
    }
  }
}

}  // namespace
}  // namespace quarn::vxl
