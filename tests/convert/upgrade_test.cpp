// What the upgraders do to every source node: its threshold in maxScreenThresholdSQ, and the
// material factors the writer writes.
#include <gtest/gtest.h>

#include "convert/concurrent_upgrader.h"
#include "convert/convert_test_support.h"
#include "convert/upgrade_support.h"
#include "reader/generated_layers.h"
#include "storage/slpk_reader.h"
#include "support/test_layers.h"
#include "utl/gzip.h"
#include "utl/message_ids.h"

#include <fstream>
#include <mutex>
#include <numeric>

namespace quarn::i3s {
namespace {

// A node that answers a fixed threshold and material, nothing else.
class Fake_node final : public Node {
 public:
  // When false, get_lod_threshold returns false before touching its outputs; this stands for a
  // node that cannot answer a threshold at all.
  bool has_threshold = true;
  double value = 0.0;
  // While this stays not_set, get_lod_threshold returns true but leaves both outputs as the caller
  // passed them.
  Lod_metric_type metric = Lod_metric_type::not_set;
  // Empty means get_material returns false and leaves its output untouched.
  std::optional<Material_content> material;

  std::string get_id() const override { return "7"; }
  Clip_answer get_clip_state(const Clip_state&) const override { return {}; }
  Obb_abs get_bounding_volume(int32_t*) const override { return {}; }
  void get_child_ids(std::vector<std::string>&) const override {}
  size_t get_child_count() const override { return 0; }
  bool get_count(int32_t, int32_t&) const override { return false; }
  const double* get_bounding_volume_ref() const override { return nullptr; }
  // The third argument is ignored: the answer depends only on the three fields above.
  bool get_lod_threshold(double& v, Lod_metric_type& m, Lod_metric_type) const override {
    if (!has_threshold) return false;
    if (metric != Lod_metric_type::not_set) {
      v = value;
      m = metric;
    }
    return true;
  }
  bool has_mesh() const override { return false; }
  std::shared_ptr<Resource<Geometry_buffer>> get_geometry(int32_t, int32_t) const override { return nullptr; }
  std::shared_ptr<Resource<Attribute_buffer>> get_attribute(int32_t, int32_t, bool) const override { return nullptr; }
  std::shared_ptr<Resource<Texture_buffer>> get_texture(int32_t, int32_t, int32_t, int32_t*, bool*, int32_t) const override {
    return nullptr;
  }
  std::shared_ptr<Resource<const Node_page>> get_child(int32_t, int32_t&) const override { return nullptr; }
  std::shared_ptr<Resource<Shared_resource>> get_shared_resource() const override { return nullptr; }
  std::shared_ptr<Resource<Feature_resource>> get_feature_resource() const override { return nullptr; }
  bool get_material(Material_content& out, int32_t) const override {
    if (!material) return false;
    out = *material;
    return true;
  }
  void set_user_data(std::shared_ptr<void>) override {}
  std::shared_ptr<void> get_user_data() const override { return nullptr; }
  void set_legacy_shared(std::shared_ptr<const Legacy_shared_desc>) override {}
  std::shared_ptr<const Legacy_shared_desc> get_legacy_shared() const override { return nullptr; }
};

// Each case runs a fresh Fake_node through node_lod_threshold_sq. A max_screen_threshold of 10 is
// squared and scaled: 10 × 10 × 0.785398175 = 78.5398175. A value already in
// max_screen_threshold_sq passes unchanged. Every other metric, and a node that has no threshold,
// makes the call return false.
TEST(Upgrade, thresholds_become_max_screen_threshold_sq_or_the_node_is_refused) {
  struct Case {
    bool has_threshold;
    Lod_metric_type metric;
    double value;
    bool ok;
    double expected;
  };
  const Case cases[] = {
      {true, Lod_metric_type::max_screen_threshold, 10.0, true, 78.5398175},
      {true, Lod_metric_type::max_screen_threshold_sq, 10.0, true, 10.0},
      {true, Lod_metric_type::not_set, 0.0, true, 0.0},  // a placeholder: no metric, value 0
      {true, Lod_metric_type::distance_range_from_default_camera, 10.0, false, 0.0},
      {true, Lod_metric_type::density_threshold, 10.0, false, 0.0},
      {true, Lod_metric_type::screen_space_relative, 10.0, false, 0.0},
      {false, Lod_metric_type::max_screen_threshold, 10.0, false, 0.0},
  };
  for (const Case& c : cases) {
    // The metric's integer value labels any failure, so a broken row of the table can be
    // identified.
    SCOPED_TRACE(static_cast<int>(c.metric));
    Fake_node node;
    node.has_threshold = c.has_threshold;
    node.metric = c.metric;
    node.value = c.value;
    // Starting at -1 rather than 0 shows that the not_set case really writes its expected 0
    // instead of leaving v alone.
    double v = -1.0;
    EXPECT_EQ(node_lod_threshold_sq(node, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.expected);  // the factor is the double 0.785398175 exactly
    }
  }
}

// Calls set_output_factors twice on the same Material_content: first with no source material, then
// with one, to show that the second call overwrites the writer's fields.
TEST(Upgrade, the_source_material_factors_reach_the_writers_fields) {
  Fake_node node;
  Material_content loaded;
  set_output_factors(node, loaded);
  EXPECT_EQ(loaded.output_metallic_factor, 0.0f);  // no material: no metal
  Material_content source;
  source.base_color_factor = {0.5f, 0.25f, 0.125f, 1.0f};
  source.metallic_factor = 0.3f;
  source.roughness_factor = 0.6f;
  node.material = source;
  set_output_factors(node, loaded);
  EXPECT_EQ(loaded.output_color_factor, source.base_color_factor);
  EXPECT_EQ(loaded.output_metallic_factor, 0.3f);
  // Roughness is checked on roughness_factor itself, not on an output_ field as color and metallic
  // are.
  EXPECT_EQ(loaded.roughness_factor, 0.6f);
}

using testgen::Test_layer;
using testgen::Test_layer_form;

// Reads the whole file as raw bytes, with no newline translation, so two packages can be compared
// byte for byte.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A copy of a package with every entry passed through `edit` (which may change its bytes) and
// `extra` entries appended.
bool rewrite_package(const std::filesystem::path& from, const std::filesystem::path& to,
                     const std::function<void(const std::string& name, std::string& bytes)>& edit,
                     const std::map<std::string, std::string>& extra = {}) {
  // package_at returns null when the target cannot be created; the copy then fails before reading
  // the source.
  auto out = test::package_at(to);
  if (!out) return false;
  // The structured binding copies each entry, so edit changes only the bytes written to the copy,
  // never the source map.
  for (auto [name, bytes] : test::package_entries(from)) {
    if (edit) edit(name, bytes);
    // Bytes are appended exactly as they stand, with no type or encoding flags. An edit of a
    // gzipped entry must therefore compress its result again, as the density edit below does.
    if (!out->append_file(name, bytes.data(), static_cast<int32_t>(bytes.size()), utl::k_type_none,
                          utl::k_encoding_none))
      return false;
  }
  // Extra entries go after every source entry, in the map's key order.
  for (const auto& [name, bytes] : extra)
    if (!out->append_file(name, bytes.data(), static_cast<int32_t>(bytes.size()), utl::k_type_none,
                          utl::k_encoding_none))
      return false;
  // Nothing is on disk as a finished package until save succeeds; its result is the function's
  // answer.
  return out->save();
}

std::filesystem::path generated_path(Test_layer layer, Test_layer_form form = Test_layer_form::package) {
  std::string uri = test::generated_layer_uri(layer, form);
  return uri.substr(std::string("file://").size());
}

// Runs the whole upgrade in its constructor. The entries map is filled only when the run succeeds,
// so it stays empty after a refusal.
struct Upgrade_run {
  test::Writing w;
  std::filesystem::path output;
  bool ok = false;
  std::map<std::string, std::string> entries;
  Upgrade_run(const std::filesystem::path& input, const std::filesystem::path& out, int threads,
              const std::vector<std::string>& copies = {}) {
    // The thread count must be set before upgrade_layer starts, because the builder's context is
    // read during the run.
    w.builder->context->thread_count = threads;
    output = out;
    // No writer is passed here, unlike the nested-run test below, which hands in its own open
    // package.
    ok = upgrade_layer(utl::local_location(input), out.string(), w.builder, copies, nullptr);
    if (ok) entries = test::package_entries(out);
  }
  // Finds "nodeCount": in metadata.json and parses what follows its 13 characters. For example,
  // "nodeCount": 10, gives 10. A missing entry or key yields 0, but text after the key with no
  // leading digits makes std::stoul throw.
  size_t node_count() const {
    const std::string metadata = entries.count("metadata.json") ? entries.at("metadata.json") : "";
    const size_t at = metadata.find("\"nodeCount\": ");
    return at == std::string::npos ? 0 : std::stoul(metadata.substr(at + 13));
  }
};

// A finished or refused run must leave none of these suffixed files next to the output path.
bool no_side_files(const std::filesystem::path& output) {
  for (const char* suffix : {".pending", ".tmp", ".tmpx"})
    if (std::filesystem::exists(output.string() + suffix)) return false;
  return true;
}

// Each layer is upgraded from both a package and a folder, with 4 threads. Only two message ids
// are tolerated; any other message fails the case and prints its text.
TEST(Upgrade_layer, converts_every_generated_layer_from_a_package_and_from_a_folder) {
  struct Case {
    Test_layer layer;
    size_t nodes;
  };
  const Case cases[] = {{Test_layer::object_14, 10}, {Test_layer::object_16, 10}, {Test_layer::object_17, 10},
                        {Test_layer::mesh_16, 10},   {Test_layer::mesh_18, 10},   {Test_layer::point_16, 7},
                        {Test_layer::point_18, 7}};
  for (const Case& c : cases)
    for (Test_layer_form form : {Test_layer_form::package, Test_layer_form::folder}) {
      SCOPED_TRACE(std::string(testgen::test_layer_info(c.layer).name) + (form == Test_layer_form::folder ? " folder" : ""));
      test::Scratch_folder dir;
      // Only the point layers are given "resources" to copy; the others pass an empty copy list.
      const bool point = c.layer == Test_layer::point_16 || c.layer == Test_layer::point_18;
      Upgrade_run run(generated_path(c.layer, form), dir.path() / "out.slpk", 4,
                      point ? std::vector<std::string>{"resources"} : std::vector<std::string>{});
      ASSERT_TRUE(run.ok);
      EXPECT_EQ(run.node_count(), c.nodes);
      for (const auto& m : run.w.tracker->messages())
        if (m.id != msg::IDS_I3S_MISSING_ATTRIBUTE_STATS && m.id != msg::IDS_SLL_LOADED_RESOURCES) ADD_FAILURE() << m.text;
      EXPECT_TRUE(no_side_files(run.output));
    }
}

// Extra entries are added under resources/ to a point package. Each must reach the output byte for
// byte, even a .png that holds no image, so the copy never decodes what it copies.
TEST(Upgrade_layer, copies_the_resources_of_a_point_layer_once_each) {
  test::Scratch_folder dir;
  const auto input = dir.path() / "points.slpk";
  const std::map<std::string, std::string> extra{{"resources/styles/root.json", "{\"a\": 1}"},
                                                 {"resources/icons/resources.png", "not really a png"}};
  ASSERT_TRUE(rewrite_package(generated_path(Test_layer::point_16), input, nullptr, extra));
  Upgrade_run run(input, dir.path() / "out.slpk", 2, {"resources", "icons"});
  ASSERT_TRUE(run.ok);
  for (const auto& [name, bytes] : extra) EXPECT_EQ(run.entries.at(name), bytes) << name;
}

TEST(Upgrade_layer, refusals_leave_no_output) {
  test::Scratch_folder dir;
  const auto density = dir.path() / "density.slpk";
  // Renames the first maxScreenThreshold key in the layer document. The replacement runs from the
  // match up to the next quote, so "maxScreenThreshold" or "maxScreenThresholdSQ" becomes
  // "density-threshold" as a whole word.
  ASSERT_TRUE(rewrite_package(generated_path(Test_layer::object_17), density, [](const std::string& name, std::string& b) {
    if (name != "3dSceneLayer.json.gz") return;
    std::string doc;
    // An ASSERT here returns only from this lambda: the rewrite goes on, but the failure is still
    // recorded.
    ASSERT_TRUE(utl::gzip_decompress(b, doc));
    const size_t at = doc.find("maxScreenThreshold");
    ASSERT_NE(at, std::string::npos);
    doc.replace(at, doc.find('"', at) - at, "density-threshold");
    b.clear();
    ASSERT_TRUE(utl::gzip_compress(nullptr, doc, b));
  }));
  struct Case {
    const char* why;
    std::filesystem::path input;
    std::filesystem::path output;
    int32_t message;
  };
  // Each refusal must post its own message id and leave neither the output nor any side file. The
  // third case writes into a folder "no" that does not exist.
  const Case cases[] = {
      {"a metric without a maxScreenThresholdSQ form", density, dir.path() / "a.slpk", msg::IDS_I3S_INVALID_LOD_METRIC},
      {"too many missing resources", generated_path(Test_layer::broken_missing_geometry), dir.path() / "b.slpk",
       msg::IDS_I3S_INTERNAL_ERROR},
      {"an output that cannot be created", generated_path(Test_layer::object_17), dir.path() / "no" / "c.slpk",
       msg::IDS_SLL_STORE_CREATE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Upgrade_run run(c.input, c.output, 4);
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(run.w.find(c.message));
    EXPECT_FALSE(std::filesystem::exists(c.output));
    EXPECT_TRUE(no_side_files(c.output));
  }
  // A Point layer whose resources would have to come from a service is refused before the walk.
  test::Writing w;
  // An http location with "resources" to copy; the test expects a single debug message and no side
  // file.
  const utl::Location service = utl::parse_location("http://127.0.0.1:9/arcgis/rest/services/p/SceneServer");
  EXPECT_FALSE(upgrade_layer(service, (dir.path() / "d.slpk").string(), w.builder, {"resources"}, nullptr));
  ASSERT_EQ(w.tracker->messages().size(), 1u);
  EXPECT_EQ(w.tracker->messages()[0].id, msg::IDS_SLL_DEBUG_MSG);
  EXPECT_TRUE(no_side_files(dir.path() / "d.slpk"));
}

// With a given writer and nested set to 1, upgrade_layer must leave nested unchanged. On success
// the writer stays open for more entries; on failure the package is discarded, so later appends
// fail.
TEST(Upgrade_layer, a_nested_run_leaves_a_given_package_open_and_discards_it_on_failure) {
  test::Scratch_folder dir;
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing" : "succeeding");
    const auto out = dir.path() / (fail ? "f.slpk" : "s.slpk");
    test::Writing w;
    w.builder->nested = 1;
    std::shared_ptr<utl::Slpk_writer> writer = utl::make_slpk_package_writer();
    ASSERT_TRUE(writer->create(out, 0));
    const auto input = generated_path(fail ? Test_layer::broken_missing_geometry : Test_layer::object_16);
    EXPECT_EQ(upgrade_layer(utl::local_location(input), out.string(), w.builder, {}, writer), !fail);
    EXPECT_EQ(w.builder->nested, 1);
    if (fail) {
      EXPECT_TRUE(no_side_files(out));
      // A writer discarded by the failed run accepts no more entries.
      EXPECT_FALSE(writer->append_file("after", "x", 1, utl::k_type_none, utl::k_encoding_none));
    } else {
      EXPECT_TRUE(writer->append_file("after", "x", 1, utl::k_type_none, utl::k_encoding_none));
      // The caller, not upgrade_layer, saves the package it handed in; the appended entry then
      // appears in it.
      ASSERT_TRUE(writer->save());
      EXPECT_EQ(test::package_entries(out).count("after"), 1u);
    }
  }
}

// Two single-thread upgrades of one layer must yield identical bytes.
TEST(Upgrade_layer, one_thread_writes_the_same_package_twice) {
  test::Scratch_folder dir;
  std::string first;
  for (int run = 0; run < 2; ++run) {
    const auto out = dir.path() / ("r" + std::to_string(run) + ".slpk");
    Upgrade_run r(generated_path(Test_layer::object_16), out, 1);
    ASSERT_TRUE(r.ok);
    if (run == 0) {
      first = file_bytes(out);
    } else {
      // A plain boolean check, so a mismatch does not print two whole binary packages.
      EXPECT_TRUE(file_bytes(out) == first);
    }
  }
}

// A tracker that keeps the progress values it is given (and drops messages).
class Progress_recorder final : public utl::Basic_tracker {
 public:
  void set_progress_total(int64_t) override {}
  // Several worker threads report progress, so each push is taken under the mutex.
  void report_progress(int64_t value) override {
    std::lock_guard lock(mutex);
    values.push_back(value);
  }
  int32_t set_status(int32_t) override { return utl::k_status_ok; }
  int32_t get_status() const override { return utl::k_status_ok; }
  void log(int32_t, int32_t, uint64_t, const std::string*) override {}
  std::mutex mutex;
  std::vector<int64_t> values;
};

// Progress counts the nodes visited: 0 to N - 1, each once, so that the line can only grow and
// ends at N of N, whatever order the nodes finish in.
TEST(Upgrade_layer, progress_counts_the_nodes_visited) {
  test::Scratch_folder dir;
  test::Writing w;
  auto recorder = std::make_shared<Progress_recorder>();
  w.builder->context->tracker = recorder;
  w.builder->context->thread_count = 8;
  ASSERT_TRUE(upgrade_layer(utl::local_location(generated_path(Test_layer::mesh_18)), (dir.path() / "p.slpk").string(),
                            w.builder, {}, nullptr));
  // Values are sorted because workers finish in any order. mesh_18 has 10 nodes, so the expected
  // set is 0 through 9, each once.
  std::vector<int64_t> values = recorder->values;
  std::sort(values.begin(), values.end());
  std::vector<int64_t> expected(10);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(values, expected);
}

// The layer of another producer keeps its nodes, triangles and texture sizes.
TEST(Upgrade_layer, the_peer_layer_keeps_its_nodes_triangles_and_textures) {
  // The peer layer is optional test data; without it the test is skipped, not failed.
  const auto peer = test::peer_layer_path();
  if (peer.empty()) GTEST_SKIP() << "no peer test data";
  test::Source_layer source;
  ASSERT_TRUE(test::load_source_layer("file://" + peer.generic_string(), source));
  test::Scratch_folder dir;
  Upgrade_run run(peer, dir.path() / "peer.slpk", 8);
  ASSERT_TRUE(run.ok);
  test::Source_layer converted;
  ASSERT_TRUE(test::load_source_layer("file://" + (dir.path() / "peer.slpk").generic_string(), converted));
  // Reduces each node to its first geometry's face count and first texture's size, using 0 when
  // either is absent. A multiset compares the two layers regardless of node order or ids.
  const auto summary = [](const test::Source_layer& l) {
    std::multiset<std::tuple<int64_t, int32_t, int32_t>> s;  // triangles, texture width, height
    for (const auto& n : l.nodes) {
      const auto& g = n.content.mesh.geometries;
      const auto& t = n.content.mesh.material.textures[0];
      s.insert({g.empty() ? 0 : g[0]->get_mesh()->get_face_count(), t.empty() ? 0 : t[0].width,
                t.empty() ? 0 : t[0].height});
    }
    return s;
  };
  EXPECT_EQ(converted.nodes.size(), source.nodes.size());
  EXPECT_EQ(summary(converted), summary(source));
}

}  // namespace
}  // namespace quarn::i3s
