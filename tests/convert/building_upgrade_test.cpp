// The building upgrade: each sublayer with content written as a 1.9 layer under its prefix and
// read back, the building's own documents, the tree and extent rules, runs that fail and leave no
// output, and the sequential upgrader's answers to what the writer says.
#include "convert/building_upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <set>

#include "convert/convert_test_support.h"
#include "convert/version_upgrader.h"
#include "reader/generated_layers.h"
#include "reader/resource_loader_helper.h"
#include "storage/slpk_reader.h"
#include "support/test_layers.h"
#include "utl/archive_in_json.h"
#include "utl/file.h"
#include "utl/gzip.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

namespace fs = std::filesystem;
using testgen::Building_layer_options;
using testgen::Test_layer_form;
using Variant = Building_layer_options::Variant;

fs::path write_building(const test::Scratch_folder& dir, Variant variant, Test_layer_form form, const std::string& stem) {
  // A folder layer has no suffix; a package gets ".slpk". The path is returned even if writing
  // failed, with the failure recorded by the EXPECT.
  const fs::path path = dir.path() / (stem + (form == Test_layer_form::folder ? "" : ".slpk"));
  EXPECT_TRUE(testgen::write_building_test_layer({variant}, path, form));
  return path;
}

// An entry of a package or of a folder layer, as stored.
std::string stored_entry(const fs::path& layer, const std::string& name) {
  // A folder is read file by file. In a package, a name that is not stored yields an empty string
  // instead of failing.
  if (fs::is_directory(layer)) return utl::read_file(layer / name);
  const auto entries = test::package_entries(layer);
  auto it = entries.find(name);
  return it == entries.end() ? std::string() : it->second;
}

// The stored entry is gunzipped and parsed as a building layer document. A failing step is
// recorded as a test failure, but the partly filled document is still returned.
Bsl_layer_desc building_document(const std::string& gz) {
  std::string json;
  EXPECT_TRUE(utl::gzip_decompress(gz, json));
  utl::Json_reader reader(json, 0);
  Bsl_layer_desc d;
  EXPECT_TRUE(parse_bsl_layer_desc(reader, d, nullptr, "3dSceneLayer"));
  return d;
}

bool no_side_files(const fs::path& output) {
  // True only when none of the three side-file names next to `output` exists.
  for (const char* suffix : {".pending", ".tmp", ".tmpx"})
    if (fs::exists(output.string() + suffix)) return false;
  return true;
}

// Counts every node the walk visits, and how many of them hold at least one geometry. Every
// callback returns true, so the walk is never stopped from here.
class Node_counter final : public Node_visitor {
 public:
  bool begin(std::shared_ptr<Base_layer>) override { return true; }
  bool visit_statistics(int32_t, int32_t, std::shared_ptr<Stats_attribute>) override { return true; }
  bool visit_node(std::shared_ptr<Loaded_node> node, const std::vector<std::shared_ptr<Loaded_node>>&) override {
    nodes += 1;
    with_geometry += node->mesh.geometries.empty() ? 0 : 1;
    return true;
  }
  bool end() override { return true; }
  int nodes = 0;
  int with_geometry = 0;
};

bool inside(const Layer_extent& inner, const Layer_extent& outer) {
  // Indices 0 to 2 are minimums and 3 to 5 maximums. `inner` fits when no minimum is below and no
  // maximum above `outer`'s, so shared bounds count as inside.
  for (int a = 0; a < 3; ++a)
    if (inner[a] < outer[a] || inner[a + 3] > outer[a + 3]) return false;
  return true;
}

// What a converted building reads back as: each sublayer with content, its version, id, extent
// and the nodes its walk visits.
struct Read_sublayer {
  int32_t id;
  uint32_t version;
  int32_t layer_id;
  Layer_extent extent;
  int nodes;
  int with_geometry;
};

std::vector<Read_sublayer> read_sublayers(const fs::path& package, Layer_extent& building_extent) {
  test::Writing w;
  Resource_loader_helper loader;
  EXPECT_TRUE(loader.open(utl::local_location(package), w.builder->context));
  // A layer that is not a building yields an empty list and leaves `building_extent` untouched.
  std::shared_ptr<Building_layer> building = loader.layer() ? loader.layer()->as_building_layer() : nullptr;
  if (!building) return {};
  building_extent = building->get_extent();
  std::vector<Read_sublayer> out;
  building->for_each_sublayer([&](const Bsl_sublayer_brief& s, int32_t) {
    // Group entries have no content of their own and are skipped. Returning true keeps the
    // iteration going.
    if (s.layerType == Layer_type::group) return true;
    Resource_loader_helper sub;
    // Each sublayer is attached over the building's open connection and walked in full with a
    // Node_counter.
    EXPECT_TRUE(sub.attach(building->get_sublayer(s.id, s.layerType), w.builder->context, loader.connection()));
    // A sublayer that did not attach is skipped, so it is missing from the result rather than
    // ending the loop.
    if (!sub.layer()) return true;
    Node_counter counter;
    EXPECT_TRUE(sub.traverse(nullptr, counter));
    out.push_back({s.id, sub.layer()->get_version(), sub.layer()->get_layer_id(), sub.layer()->get_extent(),
                   counter.nodes, counter.with_geometry});
    return true;
  });
  // All reads share one tracker, which must still be OK after the last sublayer.
  EXPECT_TRUE(w.tracker->is_ok());
  return out;
}

TEST(Building_upgrade, writes_each_sublayer_under_its_prefix_and_the_building_documents) {
  test::Scratch_folder dir;
  for (Test_layer_form form : {Test_layer_form::package, Test_layer_form::folder}) {
    SCOPED_TRACE(form == Test_layer_form::folder ? "from a folder" : "from a package");
    const fs::path input = write_building(dir, Variant::sound, form, "in");
    const fs::path output = dir.path() / (form == Test_layer_form::folder ? "from_folder.slpk" : "from_package.slpk");
    test::Writing w;
    // With no writer given, the upgrade creates and saves the output package itself, and must
    // bring the nesting level back to 0.
    ASSERT_TRUE(upgrade_building_layer(utl::local_location(input), output.string(), w.builder, nullptr));
    EXPECT_TRUE(w.tracker->is_ok());
    EXPECT_EQ(w.builder->nested, 0);
    EXPECT_TRUE(no_side_files(output));

    const auto entries = test::package_entries(output);
    std::set<std::string> top;
    for (const auto& [name, bytes] : entries) {
      if (name.starts_with("sublayers/")) {
        // Entry names under "sublayers/" carry the sublayer id as the segment after those 10
        // characters. "sublayers/1/3dSceneLayer.json.gz" gives "1".
        const std::string id = name.substr(10, name.find('/', 10) - 10);
        EXPECT_TRUE(id == "0" || id == "1" || id == "2") << name;
      } else {
        top.insert(name);
      }
    }
    // Apart from the sublayers, only these three entries are written.
    EXPECT_EQ(top, (std::set<std::string>{"3dSceneLayer.json.gz", "statistics/summary.json.gz", "metadata.json"}));
    EXPECT_EQ(entries.at("metadata.json"), "{\"folderPattern\": \"EXTENDED\"}");
    // The summary is copied byte for byte from the input.
    EXPECT_EQ(entries.at("statistics/summary.json.gz"), stored_entry(input, "statistics/summary.json.gz"));

    const Bsl_layer_desc source = building_document(stored_entry(input, "3dSceneLayer.json.gz"));
    const Bsl_layer_desc d = building_document(entries.at("3dSceneLayer.json.gz"));
    EXPECT_EQ(d.id, 0);
    EXPECT_EQ(d.version, "1.8");
    EXPECT_EQ(d.layerType, Layer_type::building);
    EXPECT_EQ(d.name, source.name);
    EXPECT_EQ(d.statisticsHRef, "./statistics/summary");
    EXPECT_EQ(d.spatialReference, source.spatialReference);
    EXPECT_EQ(d.sublayers, source.sublayers);  // groups, names, flags and order as in the source
    EXPECT_EQ(d.filters, source.filters);
    EXPECT_TRUE(d.description.empty());  // nothing else of the source's document is carried over

    Layer_extent building_extent{};
    const std::vector<Read_sublayer> read = read_sublayers(output, building_extent);
    ASSERT_EQ(read.size(), 3u);
    Extent_box joined;
    for (const Read_sublayer& s : read) {
      SCOPED_TRACE(s.id);
      EXPECT_EQ(s.version, 0x109u);
      EXPECT_EQ(s.layer_id, s.id);
      EXPECT_EQ(s.nodes, 3);
      EXPECT_EQ(s.with_geometry, 3);
      EXPECT_TRUE(inside(s.extent, building_extent));
      // Layer_extent holds mins then maxes (xmin, ymin, zmin, xmax, ymax, zmax). Extent_box is
      // built as xmin, xmax, ymin, ymax, zmin, zmax, so the values are reordered before
      // union_extents folds them into `joined`.
      const Extent_box e{s.extent[0], s.extent[3], s.extent[1], s.extent[4], s.extent[2], s.extent[5]};
      const Extent_box both[] = {joined, e};
      joined = union_extents(both, 2);
    }
    // The sublayers lie side by side: the building's extent is exactly their union.
    EXPECT_NE(read[0].extent, read[1].extent);
    // The union is turned back into Layer_extent order for the comparison.
    EXPECT_EQ(building_extent, (Layer_extent{joined.xmin, joined.ymin, joined.zmin, joined.xmax, joined.ymax, joined.zmax}));
  }
}

TEST(Building_upgrade, an_empty_sublayer_without_content_and_a_missing_summary_are_left_out) {
  test::Scratch_folder dir;
  const fs::path input = write_building(dir, Variant::empty_leaf, Test_layer_form::folder, "in");
  // Removing the summary from the folder makes the run report it as not found while still
  // succeeding.
  fs::remove(input / "statistics/summary.json.gz");
  const fs::path output = dir.path() / "out.slpk";
  test::Writing w;
  ASSERT_TRUE(upgrade_building_layer(utl::local_location(input), output.string(), w.builder, nullptr));
  EXPECT_TRUE(w.tracker->is_ok());
  const std::vector<int32_t> ids = w.ids();
  // Exactly one not-found message: the summary. The empty sublayer must not add another.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), msg::IDS_I3S_IO_NOT_FOUND), 1);
  EXPECT_EQ(w.find(msg::IDS_I3S_IO_NOT_FOUND)->arguments,
            std::vector<std::string>{"[/statistics/summary] : summary statistics"});
  const auto entries = test::package_entries(output);
  const Bsl_layer_desc d = building_document(entries.at("3dSceneLayer.json.gz"));
  // No href to a summary the package does not hold; the empty sublayer stays listed.
  EXPECT_EQ(d.statisticsHRef, "");
  EXPECT_EQ(d.sublayers, building_document(stored_entry(input, "3dSceneLayer.json.gz")).sublayers);
  // Nothing is written under sublayers/2/, and no entry mentions a summary.
  for (const auto& [name, bytes] : entries) {
    EXPECT_FALSE(name.starts_with("sublayers/2/")) << name;
    EXPECT_EQ(name.find("summary"), std::string::npos) << name;
  }
}

TEST(Building_upgrade, a_failed_run_posts_why_and_leaves_no_output) {
  test::Scratch_folder dir;
  const fs::path sound = write_building(dir, Variant::sound, Test_layer_form::folder, "sound");
  // Copies of a sound building, each damaged in one way. One loses the document of sublayer 2. In
  // the other, every node of sublayer 1 loses its attributes folder, so loading them fails.
  const fs::path without_sublayer = write_building(dir, Variant::sound, Test_layer_form::folder, "without_sublayer");
  fs::remove(without_sublayer / "sublayers/2/3dSceneLayer.json.gz");
  const fs::path failing_loads = write_building(dir, Variant::sound, Test_layer_form::folder, "failing_loads");
  for (const auto& e : fs::directory_iterator(failing_loads / "sublayers/1/nodes")) fs::remove_all(e.path() / "attributes");
  struct Case {
    const char* why;
    utl::Location input;
    std::string output;
    int32_t id;
    std::string argument;  // a part of the message's first argument
  };
  const Case cases[] = {
      {"only groups", utl::local_location(write_building(dir, Variant::only_groups, Test_layer_form::package, "groups")),
       "", msg::IDS_UNNAMED_7054, ""},
      {"a sublayer id listed twice",
       utl::local_location(write_building(dir, Variant::repeated_id, Test_layer_form::package, "repeated")), "",
       msg::IDS_I3S_IO_WRITE_FAILED, "was written twice"},
      {"a sublayer without its document", utl::local_location(without_sublayer), "", msg::IDS_I3S_IO_READ_FAILED,
       "sublayers/2/3dSceneLayer"},
      {"a sublayer with too many failed loads", utl::local_location(failing_loads), "", msg::IDS_I3S_INTERNAL_ERROR,
       "Too many resources"},
      {"not a building", utl::local_location(fs::path(test::generated_layer_uri(testgen::Test_layer::object_17).substr(7))),
       "", msg::IDS_I3S_EXPECTS, "layerType"},
      {"a package that is not there", utl::local_location(dir.path() / "none.slpk"), "", msg::IDS_I3S_IO_OPEN_FAILED,
       "none.slpk"},
      {"a scene service", utl::parse_location("http://127.0.0.1:9/arcgis/rest/services/b/SceneServer"), "",
       msg::IDS_SLL_DEBUG_MSG, "local package or folder"},
      {"an output folder that is not there", utl::local_location(sound), (dir.path() / "none" / "out.slpk").string(),
       msg::IDS_SLL_STORE_CREATE_ERROR, "out.slpk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Cases without their own output write to out.slpk in the scratch folder. Each case must leave
    // no trace there for the next one.
    const std::string output = c.output.empty() ? (dir.path() / "out.slpk").string() : c.output;
    test::Writing w;
    EXPECT_FALSE(upgrade_building_layer(c.input, output, w.builder, nullptr));
    const utl::Tracker_message* m = w.find(c.id);
    // If the expected message is absent, the last message posted is printed to show what went
    // wrong instead.
    ASSERT_NE(m, nullptr) << (w.tracker->messages().empty() ? "" : w.tracker->messages().back().text);
    // Only the first argument is checked, and only for the given substring; an empty substring
    // skips the check.
    EXPECT_TRUE(c.argument.empty() || m->arguments.at(0).find(c.argument) != std::string::npos) << m->text;
    EXPECT_EQ(w.tracker->get_status(), utl::k_status_failed);
    EXPECT_EQ(w.builder->nested, 0);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(no_side_files(output));

    // Without a tracker the answer is the same.
    test::Writing quiet;
    // With the tracker removed from the context, nothing can be posted, yet the run must still
    // fail and leave no output.
    quiet.builder->context->tracker.reset();
    EXPECT_FALSE(upgrade_building_layer(c.input, output, quiet.builder, nullptr));
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST(Building_upgrade, a_nested_run_leaves_a_given_package_open_for_its_caller) {
  test::Scratch_folder dir;
  const fs::path input = write_building(dir, Variant::sound, Test_layer_form::package, "in");
  const fs::path output = dir.path() / "out.slpk";
  test::Writing w;
  // A nesting level of 1 with a writer passed in makes the upgrade write into that writer without
  // saving it. The level must be the same afterwards.
  w.builder->nested = 1;
  std::shared_ptr<utl::Slpk_writer> writer = utl::make_slpk_package_writer();
  ASSERT_TRUE(upgrade_building_layer(utl::local_location(input), output.string(), w.builder, writer));
  EXPECT_EQ(w.builder->nested, 1);
  EXPECT_FALSE(fs::exists(output));
  // The caller can still append to the package and save it. Only then does the output exist,
  // holding both the building document and the appended entry.
  ASSERT_TRUE(writer->append_file("extra", "x", 1, utl::k_type_none, utl::k_encoding_none));
  ASSERT_TRUE(writer->save());
  const auto entries = test::package_entries(output);
  EXPECT_EQ(entries.count("3dSceneLayer.json.gz"), 1u);
  EXPECT_EQ(entries.count("extra"), 1u);
}

// Builds a list entry named "s" followed by the id, with the ids of the sublayers it lists.
Bsl_sublayer_brief entry(int32_t id, Layer_type type, std::vector<int32_t> ids = {}) {
  Bsl_sublayer_brief b;
  b.id = id;
  b.name = "s" + std::to_string(id);
  b.layerType = type;
  b.sublayer_ids = std::move(ids);
  return b;
}

// A tree as text: "id" for a leaf, "id[...]" for a sublayer holding a list.
std::string shape(const std::vector<Bsl_sublayer_desc>& list) {
  // Groups always get brackets, even when empty ("11[]"). Other layers get them only when they
  // hold sublayers, as with "1[2]".
  std::string out;
  for (const Bsl_sublayer_desc& d : list) {
    if (!out.empty()) out += ",";
    out += std::to_string(d.id);
    if (d.layerType == Layer_type::group || !d.sublayers.empty()) out += "[" + shape(d.sublayers) + "]";
  }
  return out;
}

TEST(Building_upgrade, rebuilds_the_sublayer_tree_from_its_entries_in_walk_order) {
  constexpr Layer_type obj = Layer_type::object3d, group = Layer_type::group;
  struct Case {
    const char* why;
    std::vector<Bsl_sublayer_brief> entries;
    std::string tree;
  };
  // Entries come in walk order, and each listed id takes the next entry. In the third case, group
  // 20 lists 2 and 3 but only 2 remains, so it gets just that.
  const Case cases[] = {
      {"a group of two beside a leaf and an empty group",
       {entry(1, obj), entry(10, group, {2, 3}), entry(2, obj), entry(3, obj), entry(11, group)},
       "1,10[2,3],11[]"},
      {"nested groups", {entry(10, group, {20, 4}), entry(20, group, {2}), entry(2, obj), entry(4, obj), entry(5, obj)},
       "10[20[2],4],5"},
      {"a group whose entries run out takes what is left", {entry(10, group, {20}), entry(20, group, {2, 3}), entry(2, obj)},
       "10[20[2]]"},
      {"a layer that lists sublayers keeps them", {entry(1, obj, {2}), entry(2, obj), entry(3, obj)}, "1[2],3"},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<Bsl_sublayer_desc> tree = rebuild_sublayer_tree(c.entries);
    EXPECT_EQ(shape(tree), c.tree);
  }
  // Every member of an entry reaches its sublayer.
  Bsl_sublayer_brief full = entry(7, obj);
  full.alias = "a";
  full.discipline = "d";
  full.modelName = "m";
  full.visibility = false;
  full.isEmpty = true;
  const std::vector<Bsl_sublayer_desc> one = rebuild_sublayer_tree({full});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(static_cast<const Bsl_sublayer_entry&>(one[0]), static_cast<const Bsl_sublayer_entry&>(full));
}

TEST(Building_upgrade, joins_sublayer_extents_across_the_antimeridian_only_in_a_geographic_reference) {
  // Both boxes are in Extent_box order: xmin, xmax, ymin, ymax, zmin, zmax.
  const std::vector<Extent_box> extents = {{170, 175, 10, 20, 0, 5}, {-178, -172, 15, 25, -1, 2}};
  struct Case {
    int32_t wkid, latest;
    double xmin, xmax;
  };
  // The first two cases join x across the antimeridian, giving xmin 170 and xmax -172. The others
  // take the plain minimum and maximum, -178 and 175. In every case y and z are plain: 10 to 25
  // and -1 to 5.
  const Case cases[] = {
      {4326, 4326, 170, -172},  // the short way, over the antimeridian
      {-1, 4490, 170, -172},
      {3857, 3857, -178, 175},
      {4326, 4490, -178, 175},  // both at once is not one of the two
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wkid) + "/" + std::to_string(c.latest));
    Spatial_reference_desc r;
    r.wkid = c.wkid;
    r.latestWkid = c.latest;
    const Extent_box e = building_full_extent(r, extents);
    EXPECT_EQ(e.xmin, c.xmin);
    EXPECT_EQ(e.xmax, c.xmax);
    EXPECT_EQ(e.ymin, 10);
    EXPECT_EQ(e.ymax, 25);
    EXPECT_EQ(e.zmin, -1);
    EXPECT_EQ(e.zmax, 5);
  }
}

// A writer that answers what the test says for each node index and keeps what it was handed.
class Scripted_writer final : public Layer_writer {
 public:
  // Each save_node call records its index and children in order. save_layer counts its calls, so
  // the test can tell whether the layer was finished.
  struct Log {
    std::vector<std::pair<uint64_t, std::vector<int64_t>>> saved;  // index and children
    int layers_saved = 0;
  };
  // `log` is held by reference and must outlive the writer. Indices missing from `answers` get
  // success.
  Scripted_writer(std::map<uint64_t, status_t> answers, Log& log) : answers_(std::move(answers)), log_(log) {}
  void set_layer_properties(const Layer_properties&, const Spatial_reference_desc*, const Layer_property_overrides&) override {}
  status_t define_attribute(int32_t, const Attribute_definition&, int32_t) override { return k_status_success; }
  status_t set_attribute_stats(int32_t, std::shared_ptr<Stats_attribute>, int32_t) override { return k_status_success; }
  status_t save_node_resources(const Node_content&, uint64_t) override { return k_status_success; }
  status_t save_node_record(const Node_content&, uint64_t) override { return k_status_success; }
  status_t save_node(const Node_content& content, uint64_t index) override {
    log_.saved.emplace_back(index, content.children);
    auto it = answers_.find(index);
    return it == answers_.end() ? k_status_success : it->second;
  }
  status_t save_layer(Extent_box*) override {
    ++log_.layers_saved;
    return k_status_success;
  }
  status_t create_point_geometry_buffer(const Raw_points&, Node_content&) override { return k_status_success; }
  status_t create_geometry_buffer(const Raw_mesh&, Node_content&) override { return k_status_success; }

 private:
  std::map<uint64_t, status_t> answers_;
  Log& log_;
};

// The sequential walk of the generated 3DObject 1.6 layer (10 nodes; its first leaves are nodes
// 0 and 1 under node 2) through the upgrader over a scripted writer.
TEST(Version_upgrader, answers_by_the_writers_status_and_the_runs_tracker) {
  struct Case {
    const char* why;
    std::map<uint64_t, status_t> answers;
    bool with_failed_tracker;
    bool result;
    size_t saved;
  };
  // The counts are how many save_node calls reach the writer. A node that fails without a tracker
  // leaves two calls logged. A tracker that has already failed leaves one. A leaf dropped as empty
  // does not change the count.
  const Case cases[] = {
      {"every node written", {}, false, true, 10},
      {"a node the writer fails, without a tracker", {{1, msg::IDS_I3S_IO_WRITE_FAILED}}, false, false, 2},
      {"a leaf dropped as empty", {{0, msg::IDS_I3S_EMPTY_LEAF_NODE}}, false, true, 10},
      {"a run whose tracker has failed", {}, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::Writing w;
    Resource_loader_helper loader;
    ASSERT_TRUE(loader.open(test::generated_layer_uri(testgen::Test_layer::object_16), w.builder->context));
    // One case makes the tracker fail before the walk by logging an error. Every other case
    // removes the tracker, so the writer's status is the only thing the upgrader can go by.
    if (c.with_failed_tracker) {
      w.tracker->log(utl::k_level_error, msg::IDS_I3S_INTERNAL_ERROR, 0, nullptr);
    } else {
      w.builder->context->tracker.reset();
    }
    Scripted_writer::Log log;
    Version_upgrader upgrader(std::make_unique<Scripted_writer>(c.answers, log), w.builder, nullptr);
    EXPECT_EQ(loader.traverse(nullptr, upgrader), c.result);
    EXPECT_EQ(log.saved.size(), c.saved);
    EXPECT_EQ(log.layers_saved, c.result ? 1 : 0);
    // When all ten nodes are saved, the third save is node 2, the parent of leaves 0 and 1. Its
    // children are the written numbers 0 and 1, or just 1 when leaf 0 was dropped as empty.
    if (c.saved == 10) {
      // Children are listed by their written numbers; a dropped leaf is left out.
      const auto& parent = log.saved.at(2);
      EXPECT_EQ(parent.first, 2u);
      EXPECT_EQ(parent.second, c.answers.empty() ? (std::vector<int64_t>{0, 1}) : (std::vector<int64_t>{1}));
    }
  }
  // A layer without nodes of its own is refused at once.
  test::Writing w;
  Resource_loader_helper building;
  ASSERT_TRUE(building.open(test::generated_layer_uri(testgen::Test_layer::building_16), w.builder->context));
  Scripted_writer::Log log;
  Version_upgrader upgrader(std::make_unique<Scripted_writer>(std::map<uint64_t, status_t>{}, log), w.builder, nullptr);
  EXPECT_FALSE(upgrader.begin(building.layer()));
}

}  // namespace
}  // namespace quarn::i3s
