// Validation of the generated layers through both entries: every good layer passes without a
// finding; each damaged one names its node or resource, and ends as its findings say, under a
// watchdog; the messages of the validators themselves are pinned on small edited fixtures.
#include "convert/validate_layer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <algorithm>

#include "reader/generated_layers.h"
#include "resources/context.h"
#include "storage/slpk_writer.h"
#include "support/test_layers.h"
#include "utl/console.h"
#include "utl/file.h"
#include "utl/gzip.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {
namespace fs = std::filesystem;
using testgen::Test_layer;
using testgen::Test_layer_form;

// Runs `fn` and gives up the whole process when it does not return in time: a hang must fail the
// suite, not stall it.
template <class Fn>
auto with_watchdog(Fn fn, int seconds = 60) {
  auto result = std::async(std::launch::async, std::move(fn));
  if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    utl::console_err() << "validation did not end within " << seconds << " s\n";
    std::abort();
  }
  return result.get();
}

class Temp_dir {
 public:
  Temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "quarn_validate_XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Temp_dir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

enum class Entry { concurrent, sequential };

struct Outcome {
  bool result = false;
  std::vector<utl::Tracker_message> messages;
};

// The reading settings of the validate command: Draco and legacy geometry, DDS textures.
std::shared_ptr<Context> validate_context(std::shared_ptr<utl::Basic_tracker> tracker, int32_t workers) {
  Context_options options;
  options.geometry_write_formats = 2;
  options.geometry_read_formats = 3;
  options.texture_read_formats = 4;
  options.pooled_gzip_buffers = 1;
  options.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
  std::shared_ptr<Context> context = make_context(options);
  context->tracker = std::move(tracker);
  context->thread_count = workers;
  return context;
}

Outcome validate(const std::string& location, Entry entry, int32_t workers = 4) {
  auto tracker = std::make_shared<utl::Log_tracker>();
  std::shared_ptr<Context> context = validate_context(tracker, workers);
  Outcome run;
  run.result = with_watchdog([&] {
    return entry == Entry::concurrent ? validate_layer(location, context) : validate_layer_sequential(location, context);
  });
  run.messages = tracker->messages();
  return run;
}

std::string uri_of(const fs::path& path) { return "file://" + path.generic_string(); }

int level_of(const utl::Tracker_message& m) {
  if (m.text.starts_with("Error")) return utl::k_level_error;
  if (m.text.starts_with("Warning")) return utl::k_level_warning;
  return utl::k_level_info;
}

// One expected message: its id, level and first arguments.
struct Finding {
  int32_t id;
  int level;
  std::vector<std::string> args;
};

bool holds(const Outcome& o, const Finding& f) {
  for (const utl::Tracker_message& m : o.messages) {
    if (m.id != f.id || level_of(m) != f.level || m.arguments.size() < f.args.size()) continue;
    if (std::equal(f.args.begin(), f.args.end(), m.arguments.begin())) return true;
  }
  return false;
}

size_t count_of(const Outcome& o, int32_t id) {
  return static_cast<size_t>(std::count_if(o.messages.begin(), o.messages.end(),
                                           [id](const utl::Tracker_message& m) { return m.id == id; }));
}

std::vector<std::string> findings_of(const Outcome& o) {
  std::vector<std::string> texts;
  for (const utl::Tracker_message& m : o.messages)
    if (level_of(m) >= utl::k_level_warning) texts.push_back(m.text);
  return texts;
}

std::string dump(const Outcome& o) {
  std::string text;
  for (const utl::Tracker_message& m : o.messages) text += std::to_string(m.id) + " " + m.text + "\n";
  return text;
}

const char* entry_name(Entry e) { return e == Entry::concurrent ? "concurrent" : "sequential"; }

// --- Fixture edits: a generated folder, changed where the case needs it.

fs::path write_folder(Test_layer layer, const fs::path& dir) {
  const fs::path out = dir / testgen::test_layer_file_name(layer, Test_layer_form::folder);
  EXPECT_TRUE(testgen::write_test_layer(layer, out, Test_layer_form::folder));
  return out;
}

// Rewrites the gzipped entry `file` through `edit` on its inflated bytes.
void edit_gz(const fs::path& file, const std::function<void(std::string&)>& edit) {
  std::string text, packed;
  ASSERT_TRUE(utl::gzip_decompress(utl::read_file(file), text)) << file;
  edit(text);
  ASSERT_TRUE(utl::gzip_compress(nullptr, text, packed));
  ASSERT_TRUE(utl::write_file(file, packed.data(), packed.size()));
}

// Removes the member `key` (an object or array value) of the first object after `anchor` in the
// compact JSON text the generator writes.
void remove_member(std::string& json, std::string_view anchor, std::string_view key) {
  const size_t at = json.find(anchor);
  ASSERT_NE(at, std::string::npos) << anchor;
  const std::string member = ",\"" + std::string(key) + "\":";
  const size_t begin = json.find(member, at);
  ASSERT_NE(begin, std::string::npos) << key;
  size_t end = begin + member.size();
  int depth = 0;
  do {
    if (json[end] == '{' || json[end] == '[') ++depth;
    if (json[end] == '}' || json[end] == ']') --depth;
    ++end;
  } while (depth > 0 && end < json.size());
  json.erase(begin, end - begin);
}

// Keeps the first third of `file`.
void cut_file(const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 3); }

void cut_gz(const fs::path& file) {
  edit_gz(file, [](std::string& bytes) { bytes.resize(bytes.size() / 2); });
}

// --- Every good layer passes.

TEST(Validate_layer, passes_every_generated_layer_in_every_form) {
  Temp_dir tmp;
  for (const testgen::Test_layer_info& info : testgen::test_layer_table()) {
    if (info.broken) continue;
    const bool voxel = info.layer == Test_layer::voxel || info.layer == Test_layer::voxel_model;
    for (auto form : {Test_layer_form::folder, Test_layer_form::package, Test_layer_form::package_no_index}) {
      const fs::path out = tmp.path() / testgen::test_layer_file_name(info.layer, form);
      ASSERT_TRUE(testgen::write_test_layer(info.layer, out, form));
      for (Entry entry : {Entry::concurrent, Entry::sequential}) {
        SCOPED_TRACE(out.filename().string() + " " + entry_name(entry));
        const Outcome o = validate(uri_of(out), entry);
        // Voxel layers take the sequential entry; the concurrent one refuses them silently.
        EXPECT_EQ(o.result, !voxel || entry == Entry::sequential) << dump(o);
        EXPECT_EQ(findings_of(o), std::vector<std::string>{});
        const size_t walks = voxel ? 0 : info.layer == Test_layer::building_16 ? 3 : 1;
        EXPECT_EQ(count_of(o, msg::IDS_SLL_LOADED_RESOURCES), walks);
      }
    }
  }
}

TEST(Validate_layer, passes_the_peer_layer) {
  const fs::path peer = test::peer_layer_path();
  if (peer.empty()) GTEST_SKIP() << "no peer layer in the test data folder";
  for (Entry entry : {Entry::concurrent, Entry::sequential}) {
    SCOPED_TRACE(entry_name(entry));
    const Outcome o = validate(uri_of(peer), entry);
    EXPECT_TRUE(o.result) << dump(o);
    EXPECT_EQ(findings_of(o), std::vector<std::string>{});
    EXPECT_TRUE(holds(o, {msg::IDS_SLL_LOADED_RESOURCES, utl::k_level_info, {"1,22,21,21,0,21,0,0"}})) << dump(o);
  }
}

// --- Damaged layers name their node or resource; none hangs or crashes.

struct Damaged_case {
  Test_layer layer;
  bool concurrent_result;
  bool sequential_result;
  std::vector<Finding> both;        // posted by either entry
  std::vector<Finding> concurrent;  // by the concurrent entry only
  std::vector<Finding> sequential;
};

TEST(Validate_layer, reports_what_is_wrong_with_each_generated_damaged_layer) {
  using utl::k_level_error, utl::k_level_warning;
  const Damaged_case cases[] = {
      {Test_layer::broken_truncated_json, false, false, {{msg::IDS_I3S_JSON_PARSING_ERROR, k_level_error, {}}}, {}, {}},
      {Test_layer::broken_no_layer_type, false, false, {{msg::IDS_I3S_MISSING_VERSION, k_level_error, {}}}, {}, {}},
      {Test_layer::broken_version_13, false, false, {{msg::IDS_I3S_UNSUPPORTED_VERSION, k_level_error, {"1.3"}}}, {}, {}},
      {Test_layer::broken_nodes_per_page_0, false, false,
       {{msg::IDS_I3S_EXPECTS, k_level_error, {"layer.nodePages.nodesPerPage", "> 0", "0"}}}, {}, {}},
      {Test_layer::broken_missing_root_page, false, false,
       {{msg::IDS_I3S_CONNECTION_ERROR, k_level_warning, {"nodepages/0", "NOT_FOUND"}},
        {msg::IDS_I3S_INTERNAL_ERROR, k_level_error, {"The root node of the layer could not be loaded."}}}, {}, {}},
      // Every geometry is missing: too many failures end both walks; only the concurrent one says so.
      {Test_layer::broken_missing_geometry, false, false,
       {{msg::IDS_I3S_CONNECTION_ERROR, k_level_warning, {"nodes/4/geometries/1", "NOT_FOUND"}}},
       {{msg::IDS_I3S_INTERNAL_ERROR, k_level_error, {"Too many resources are missing or failed to load."}}},
       {{msg::IDS_I3S_EMPTY_LEAF_NODE, k_level_warning, {"4"}}}},
      // A child met twice: child 0 of node 9 is an ancestor.
      {Test_layer::broken_cycle_paged, false, false, {{msg::IDS_I3S_WRONG_CHILD_LINK, k_level_error, {"0", "9"}}}, {}, {}},
      {Test_layer::broken_cycle_legacy, false, false, {{msg::IDS_I3S_WRONG_CHILD_LINK, k_level_error, {"0", "9"}}}, {}, {}},
      // A few missing resources and nodes are warnings: the walk goes through.
      {Test_layer::broken_missing_node, true, true,
       {{msg::IDS_I3S_CONNECTION_ERROR, k_level_warning, {"nodepages/3", "NOT_FOUND"}},
        {msg::IDS_I3S_CONNECTION_ERROR, k_level_warning, {"nodes/5/geometries/1", "NOT_FOUND"}}},
       {{msg::IDS_I3S_WRONG_CHILD_LINK, k_level_warning, {"0", "9"}},
        {msg::IDS_I3S_EMPTY_LEAF_NODE, k_level_warning, {""}}},
       {{msg::IDS_I3S_EMPTY_LEAF_NODE, k_level_warning, {"5"}}}},
      {Test_layer::broken_missing_legacy_node, true, true,
       {{msg::IDS_I3S_CONNECTION_ERROR, k_level_warning, {"nodes/99/3dNodeIndexDocument", "NOT_FOUND"}},
        {msg::IDS_I3S_CONNECTION_ERROR, k_level_warning, {"nodes/5/geometries/0", "NOT_FOUND"}}},
       {{msg::IDS_I3S_WRONG_CHILD_LINK, k_level_warning, {"0", "9"}}},
       {{msg::IDS_I3S_EMPTY_LEAF_NODE, k_level_warning, {"5"}}}},
  };
  Temp_dir tmp;
  for (const Damaged_case& c : cases) {
    const fs::path out = tmp.path() / testgen::test_layer_file_name(c.layer, Test_layer_form::package);
    ASSERT_TRUE(testgen::write_test_layer(c.layer, out, Test_layer_form::package));
    for (Entry entry : {Entry::concurrent, Entry::sequential}) {
      SCOPED_TRACE(out.filename().string() + " " + entry_name(entry));
      const Outcome o = validate(uri_of(out), entry);
      EXPECT_EQ(o.result, entry == Entry::concurrent ? c.concurrent_result : c.sequential_result) << dump(o);
      std::vector<Finding> expected = c.both;
      const auto& own = entry == Entry::concurrent ? c.concurrent : c.sequential;
      expected.insert(expected.end(), own.begin(), own.end());
      for (const Finding& f : expected) EXPECT_TRUE(holds(o, f)) << f.id << "\n" << dump(o);
    }
  }
}

// Every prefix of a package fails to open, with an Error naming it, and never hangs.
TEST(Validate_layer, refuses_every_truncated_package) {
  Temp_dir tmp;
  for (auto form : {Test_layer_form::package, Test_layer_form::package_no_index}) {
    const fs::path whole = tmp.path() / testgen::test_layer_file_name(Test_layer::object_17, form);
    ASSERT_TRUE(testgen::write_test_layer(Test_layer::object_17, whole, form));
    const std::string bytes = utl::read_file(whole);
    const fs::path cut = tmp.path() / "cut.slpk";
    for (size_t length = 0; length < bytes.size(); length += bytes.size() / 37 + 1) {
      SCOPED_TRACE(length);
      ASSERT_TRUE(utl::write_file(cut, bytes.data(), length));
      for (Entry entry : {Entry::concurrent, Entry::sequential}) {
        const Outcome o = validate(uri_of(cut), entry, 2);
        EXPECT_FALSE(o.result);
        EXPECT_TRUE(holds(o, {msg::IDS_I3S_IO_OPEN_FAILED, utl::k_level_error, {uri_of(cut)}})) << dump(o);
      }
    }
  }
}

// Resources of the wrong size or that do not decode: each is named by its loader.
TEST(Validate_layer, names_each_resource_that_does_not_decode) {
  using utl::k_level_error, utl::k_level_warning;
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> damage;
    bool result;
    Finding finding;
  };
  // An Error ends the concurrent walk (the run has failed); the sequential walk goes on and
  // leaves the verdict to its caller.
  const Case cases[] = {
      {"attribute buffer shorter than its count", [](const fs::path& l) { cut_gz(l / "nodes/3/attributes/f_1/0.bin.gz"); },
       false, {msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE, k_level_error, {"nodes/3/attributes/f_1/0", "12", "24"}}},
      {"JPEG cut short", [](const fs::path& l) { cut_file(l / "nodes/3/textures/0.jpg"); },
       false, {msg::IDS_I3S_IMAGE_DECODING_ERROR, k_level_error, {"nodes/3/textures/0"}}},
      {"Draco geometry cut short", [](const fs::path& l) { cut_gz(l / "nodes/3/geometries/1.bin.gz"); },
       true, {msg::IDS_I3S_DRACO_DECODE_ERROR, k_level_warning, {"nodes/3/geometries/1"}}},
  };
  for (const Case& c : cases) {
    Temp_dir tmp;
    const fs::path layer = write_folder(Test_layer::object_17, tmp.path());
    c.damage(layer);
    for (Entry entry : {Entry::concurrent, Entry::sequential}) {
      SCOPED_TRACE(std::string(c.why) + " " + entry_name(entry));
      const Outcome o = validate(uri_of(layer), entry);
      EXPECT_EQ(o.result, c.result || entry == Entry::sequential) << dump(o);
      EXPECT_TRUE(holds(o, c.finding)) << dump(o);
    }
  }
}

// A point cloud's positions are LEPCC blobs: they decode, and one that does not is named.
TEST(Validate_layer, reads_point_cloud_positions_through_lepcc) {
  Temp_dir tmp;
  const fs::path layer = write_folder(Test_layer::pointcloud_20, tmp.path());
  for (Entry entry : {Entry::concurrent, Entry::sequential}) {
    SCOPED_TRACE(entry_name(entry));
    const Outcome o = validate(uri_of(layer), entry);
    EXPECT_TRUE(o.result);
    EXPECT_TRUE(holds(o, {msg::IDS_SLL_LOADED_RESOURCES, utl::k_level_info, {"1,4,4,0,8,0,3,0"}})) << dump(o);
  }
  cut_file(layer / "nodes/2/geometries/0.bin.pccxyz");
  for (Entry entry : {Entry::concurrent, Entry::sequential}) {
    SCOPED_TRACE(entry_name(entry));
    const Outcome o = validate(uri_of(layer), entry);
    EXPECT_TRUE(holds(o, {msg::IDS_I3S_LEPCC_DECODE_ERROR, utl::k_level_warning, {"nodes/2/geometries/0"}})) << dump(o);
  }
}

// --- The empty-leaf check.

TEST(Validate_layer, reports_a_leaf_below_the_root_without_geometry) {
  using utl::k_level_warning;
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> edit;
    std::vector<std::string> concurrent;  // ids of the nodes reported by 7005
    std::vector<std::string> sequential;
  };
  const Case cases[] = {
      {"a leaf that declares no mesh",
       [](const fs::path& l) { edit_gz(l / "nodepages/1.json.gz", [](std::string& j) { remove_member(j, "\"index\":4,", "mesh"); }); },
       {"4"}, {"4"}},
      {"a node with children that declares no mesh",
       [](const fs::path& l) { edit_gz(l / "nodepages/0.json.gz", [](std::string& j) { remove_member(j, "\"index\":1,", "mesh"); }); },
       {}, {}},
      {"the root alone, without mesh and children",
       [](const fs::path& l) {
         edit_gz(l / "nodepages/0.json.gz", [](std::string& j) {
           remove_member(j, "\"index\":0,", "mesh");
           remove_member(j, "\"index\":0,", "children");
         });
       },
       {}, {}},
      // The concurrent check asks what the node declares, the sequential one what was loaded.
      {"a leaf whose geometry is missing", [](const fs::path& l) { fs::remove(l / "nodes/8/geometries/1.bin.gz"); },
       {}, {"8"}},
  };
  for (const Case& c : cases) {
    Temp_dir tmp;
    const fs::path layer = write_folder(Test_layer::object_17, tmp.path());
    c.edit(layer);
    for (Entry entry : {Entry::concurrent, Entry::sequential}) {
      SCOPED_TRACE(std::string(c.why) + " " + entry_name(entry));
      const Outcome o = validate(uri_of(layer), entry);
      EXPECT_TRUE(o.result) << dump(o);
      std::vector<std::string> reported;
      for (const utl::Tracker_message& m : o.messages) {
        if (m.id != msg::IDS_I3S_EMPTY_LEAF_NODE) continue;
        EXPECT_EQ(level_of(m), k_level_warning);
        reported.push_back(m.arguments.at(0));
      }
      EXPECT_EQ(reported, entry == Entry::concurrent ? c.concurrent : c.sequential);
    }
  }
}

// Without a tracker nothing is posted, and every answer stays the same.
TEST(Validate_layer, answers_alike_without_a_tracker) {
  Temp_dir tmp;
  const fs::path empty_leaf = write_folder(Test_layer::object_17, tmp.path());
  edit_gz(empty_leaf / "nodepages/1.json.gz", [](std::string& j) { remove_member(j, "\"index\":4,", "mesh"); });
  const fs::path cycle = write_folder(Test_layer::broken_cycle_paged, tmp.path());
  const fs::path building = write_folder(Test_layer::building_16, tmp.path());
  fs::remove(building / "statistics/summary.json.gz");
  const fs::path voxel = write_folder(Test_layer::voxel, tmp.path());
  for (const fs::path& layer : {empty_leaf, cycle, building, voxel}) {
    for (Entry entry : {Entry::concurrent, Entry::sequential}) {
      SCOPED_TRACE(layer.filename().string() + " " + entry_name(entry));
      const bool with_tracker = validate(uri_of(layer), entry).result;
      std::shared_ptr<Context> context = validate_context(nullptr, 4);
      const bool without = with_watchdog([&] {
        return entry == Entry::concurrent ? validate_layer(uri_of(layer), context)
                                          : validate_layer_sequential(uri_of(layer), context);
      });
      EXPECT_EQ(without, with_tracker);
    }
  }
}

// --- Building layers, sublayer by sublayer.

TEST(Validate_layer, goes_on_through_the_sublayers_of_a_building_without_summary) {
  Temp_dir tmp;
  const fs::path building = write_folder(Test_layer::building_16, tmp.path());
  fs::remove(building / "statistics/summary.json.gz");
  for (Entry entry : {Entry::concurrent, Entry::sequential}) {
    SCOPED_TRACE(entry_name(entry));
    const Outcome o = validate(uri_of(building), entry);
    EXPECT_TRUE(o.result) << dump(o);
    EXPECT_TRUE(holds(o, {msg::IDS_I3S_IO_NOT_FOUND, utl::k_level_warning,
                          {"[/statistics/summary] : summary statistics"}})) << dump(o);
    EXPECT_EQ(count_of(o, msg::IDS_I3S_IO_NOT_FOUND), 1u);
    // The three sublayers with content are walked; the two groups are skipped.
    EXPECT_EQ(count_of(o, msg::IDS_SLL_LOADED_RESOURCES), 3u);
  }
}

// A sublayer with too many failed loads ends the building's validation there, with 8009 from
// either walk; the sublayers after it are not walked.
TEST(Validate_layer, stops_at_a_sublayer_with_too_many_failed_loads) {
  Temp_dir tmp;
  const fs::path building = write_folder(Test_layer::building_16, tmp.path());
  // Sublayer 1 ("Walls") comes after 0 and before 2 in the walk.
  for (const auto& e : fs::directory_iterator(building / "sublayers/1/nodes")) fs::remove_all(e.path() / "attributes");
  for (Entry entry : {Entry::concurrent, Entry::sequential}) {
    SCOPED_TRACE(entry_name(entry));
    const Outcome o = validate(uri_of(building), entry);
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(holds(o, {msg::IDS_I3S_INTERNAL_ERROR, utl::k_level_error,
                          {"Too many resources are missing or failed to load."}})) << dump(o);
    EXPECT_EQ(count_of(o, msg::IDS_I3S_INTERNAL_ERROR), 1u);
    EXPECT_EQ(count_of(o, msg::IDS_SLL_LOADED_RESOURCES), 2u) << dump(o);
  }
}

// What the sequential walks load, by the counts of 8091 (layer document, nodes, geometries,
// textures, attributes, shared resources, statistics, features): a layer alone every texture
// format (JPEG and DDS here), a building sublayer JPEG and PNG only.
TEST(Validate_layer, sequential_walks_load_every_format_alone_and_jpeg_or_png_in_a_building) {
  Temp_dir tmp;
  const Outcome alone = validate(uri_of(write_folder(Test_layer::object_17, tmp.path())), Entry::sequential);
  EXPECT_TRUE(holds(alone, {msg::IDS_SLL_LOADED_RESOURCES, utl::k_level_info, {"1,10,10,20,50,0,5,0"}})) << dump(alone);
  const fs::path building = write_folder(Test_layer::building_16, tmp.path());
  const Outcome sequential = validate(uri_of(building), Entry::sequential);
  EXPECT_TRUE(holds(sequential, {msg::IDS_SLL_LOADED_RESOURCES, utl::k_level_info, {"1,3,3,3,15,3,5,3"}}))
      << dump(sequential);
  const Outcome concurrent = validate(uri_of(building), Entry::concurrent);
  EXPECT_TRUE(holds(concurrent, {msg::IDS_SLL_LOADED_RESOURCES, utl::k_level_info, {"1,3,3,6,15,3,5,3"}}))
      << dump(concurrent);
}

TEST(Validate_layer, refuses_what_it_cannot_open) {
  Temp_dir tmp;
  for (Entry entry : {Entry::concurrent, Entry::sequential}) {
    SCOPED_TRACE(entry_name(entry));
    const Outcome missing = validate(uri_of(tmp.path() / "none.slpk"), entry);
    EXPECT_FALSE(missing.result);
    EXPECT_TRUE(holds(missing, {msg::IDS_I3S_IO_OPEN_FAILED, utl::k_level_error, {}})) << dump(missing);
    const Outcome empty_folder = validate(uri_of(tmp.path()), entry);
    EXPECT_FALSE(empty_folder.result);
    EXPECT_TRUE(holds(empty_folder, {msg::IDS_I3S_CONNECTION_ERROR, utl::k_level_error, {}})) << dump(empty_folder);
  }
}

}  // namespace
}  // namespace quarn::i3s
