/*
 * Checks voxel layer validation in two ways. End to end, validate_voxel_location runs over
 * generated layers and is turned into an exit code. Directly, validate_voxel_layer walks an opened
 * loader with a recording visitor. The fixture gives each test a temporary folder and a log
 * tracker, writes layers with testgen, and builds a context around whichever tracker a test
 * supplies. Tests check the posted message ids, their arguments and order, the variables visited,
 * stopping on refusal or cancellation, and the tree count derived from volume dimensions.
 */
#include "voxel/validate_voxel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "reader/resource_loader_helper.h"
#include "resources/context.h"
#include "storage/location.h"
#include "support/test_layers.h"
#include "utl/file.h"
#include "utl/message_ids.h"
#include "utl/tracker.h"

namespace quarn::i3s {
namespace {

namespace fs = std::filesystem;
using testgen::Test_layer_form;
using testgen::Voxel_layer_options;

// Every file below `root`, as relative names.
std::set<std::string> listing(const fs::path& root) {
  std::set<std::string> out;
  // Names are made relative to root so that two listings of the same folder compare equal;
  // directories appear as entries too.
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

// A tracker that cancels the run once a given variable has been reported done.
class Cancelling_tracker final : public utl::Basic_tracker {
 public:
  explicit Cancelling_tracker(int64_t after) : after_(after) {}
  void set_progress_total(int64_t t) override { inner.set_progress_total(t); }
  void report_progress(int64_t v) override {
    // Cancels when the reported progress value equals after_. The other calls are forwarded to
    // inner, so inner still records the messages posted.
    if (v == after_) cancel();
  }
  int32_t set_status(int32_t s) override { return inner.set_status(s); }
  int32_t get_status() const override { return inner.get_status(); }
  void log(int32_t level, int32_t id, uint64_t count, const std::string* args) override {
    inner.log(level, id, count, args);
  }
  utl::Log_tracker inner;

 private:
  int64_t after_;
};

// Counts visits; refuses the visit of one variable position when asked.
struct Recording_visitor final : Variable_visitor {
  int refuse_at = -1;
  bool began = false;
  std::vector<int32_t> visited;
  std::vector<size_t> tree_counts;
  // Records that the layer walk began and always lets it go on.
  bool begin_layer(std::shared_ptr<const Voxel_layer>) override { return began = true; }
  bool visit_variable(Loaded_variable& v) override {
    visited.push_back(v.variable_id);
    tree_counts.push_back(v.trees.size());
    // Refuses only the visit at position refuse_at; the default of -1 never matches, so every
    // variable is accepted.
    return static_cast<int>(visited.size()) - 1 != refuse_at;
  }
  bool end_layer(int64_t) override { return true; }
};

class Validate_voxel : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = utl::make_temp_folder("voxel_validate");
    tracker_ = utl::make_log_tracker();
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::shared_ptr<Context> context(std::shared_ptr<utl::Basic_tracker> tracker) {
    Context_options options;
    options.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
    auto c = make_context(options);
    // The caller's tracker replaces the context's own, so a test can pass a cancelling tracker.
    c->tracker = std::move(tracker);
    return c;
  }
  fs::path write(const Voxel_layer_options& o, Test_layer_form form = Test_layer_form::package,
                 const std::string& name = "voxel.slpk") {
    const fs::path out = folder_ / name;
    EXPECT_TRUE(testgen::write_voxel_test_layer(o, out, form));
    return out;
  }
  // Validates as the command does; answers what its exit code would be.
  int validate(const fs::path& path, std::shared_ptr<utl::Basic_tracker> tracker = nullptr) {
    if (!tracker) tracker = tracker_;
    const bool ok = validate_voxel_location(utl::local_location(path), context(tracker));
    // The exit code is 0 only if validation returned true and the tracker still reports ok; a
    // posted error therefore yields 1 even when the call returned true.
    return ok && tracker->is_ok() ? 0 : 1;
  }
  // Collects the argument lists of messages with this id, in posting order.
  std::vector<std::vector<std::string>> messages(int32_t id) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& m : tracker_->messages()) {
      if (m.id == id) out.push_back(m.arguments);
    }
    return out;
  }

  fs::path folder_;
  std::shared_ptr<utl::Log_tracker> tracker_;
};

TEST_F(Validate_voxel, a_sound_layer_validates_from_a_package_a_folder_and_an_spk_copy_writing_nothing) {
  const fs::path package = write({});
  const fs::path folder = write({.model_form = true}, Test_layer_form::folder, "voxel");
  const fs::path spk = folder_ / "voxel.spk";
  fs::copy_file(package, spk);
  const auto before = listing(folder_);
  // The working directory is also listed, so a test fails if validation leaves anything there.
  const auto cwd_before = listing(fs::current_path());
  for (const fs::path& input : {package, folder, spk}) {
    SCOPED_TRACE(input.string());
    // A fresh tracker for each input keeps messages from carrying over; any message at all fails
    // the input.
    tracker_ = utl::make_log_tracker();
    EXPECT_EQ(validate(input), 0);
    for (const auto& m : tracker_->messages()) ADD_FAILURE() << m.text;
  }
  EXPECT_EQ(listing(folder_), before);
  EXPECT_EQ(listing(fs::current_path()), cwd_before);
}

TEST_F(Validate_voxel, layout_findings_are_posted_in_order_and_the_walk_goes_on) {
  // Three layout values are wrong and all three are reported, so the walk continues after a
  // finding. They come in the order apron, brick size, maxLodLevel, not in the order the options
  // were written.
  EXPECT_EQ(validate(write({.apron_width = 2, .max_lod_level = 3, .brick_size = {16, 32, 32}})), 1);
  const std::vector<std::vector<std::string>> expected = {{"layer.apronWidth", "1", "2"},
                                                          {"layer.index.brickSize", "[32, 32, 32]", "[16, 32, 32]"},
                                                          {"layer.maxLodLevel", "0", "3"}};
  EXPECT_EQ(messages(msg::IDS_I3S_EXPECTS), expected);
  EXPECT_EQ(tracker_->messages().size(), 3u);
  // The message text gives the expected value first, then the value found.
  EXPECT_EQ(tracker_->messages()[1].text,
            "Error : Expected value \"[32, 32, 32]\" for layer.index.brickSize. Got \"[16, 32, 32]\"");
}

TEST_F(Validate_voxel, broken_resources_give_their_messages) {
  struct Case {
    const char* name;
    Voxel_layer_options options;
    std::vector<int32_t> ids;
    std::vector<std::string> first_arguments;
  };
  // Each case lists the full sequence of message ids expected and the leading arguments of the
  // first message.
  const Case cases[] = {
      {"missing index", {.index = Voxel_layer_options::Index::missing}, {msg::IDS_I3S_IO_OPEN_FAILED},
       {"/variables/0/index"}},
      {"index not JSON", {.index = Voxel_layer_options::Index::bad_json},
       {msg::IDS_I3S_JSON_PARSING_ERROR, msg::IDS_I3S_IO_OPEN_FAILED}, {"variables/0/index"}},
      {"short section", {.section_bytes = 131071}, {msg::IDS_I3S_EXPECTS}, {"size:sections/0", "131072", "131071"}},
      {"two volumes", {.volume_count = 2}, {msg::IDS_I3S_EXPECTS}, {"length(layer.volumes[])", "1", "2"}},
      {"no variable", {.variable_count = 0}, {msg::IDS_I3S_EXPECTS}, {"length(layer.variables[])", ">=1", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker_ = utl::make_log_tracker();
    // Each case writes its own file name, so the packages do not overwrite each other.
    EXPECT_EQ(validate(write(c.options, Test_layer_form::package, std::string(c.name) + ".slpk")), 1);
    std::vector<int32_t> ids;
    for (const auto& m : tracker_->messages()) ids.push_back(m.id);
    EXPECT_EQ(ids, c.ids);
    ASSERT_FALSE(tracker_->messages().empty());
    const auto& args = tracker_->messages()[0].arguments;
    // Only the leading arguments are compared, so any further arguments are not constrained.
    ASSERT_GE(args.size(), c.first_arguments.size());
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + c.first_arguments.size()), c.first_arguments);
  }
}

TEST_F(Validate_voxel, a_section_that_is_not_gzip_is_found_empty_and_a_missing_one_is_reported) {
  const fs::path folder = write({}, Test_layer_form::folder, "voxel");
  fs::path section = folder / "sections" / "0.bin.gz";
  // Five plain bytes take the place of the gzip section, and it reads as empty: 0 bytes where
  // 131072 are expected.
  utl::write_file(section, "plain", 5);
  EXPECT_EQ(validate(folder), 1);
  EXPECT_EQ(messages(msg::IDS_I3S_EXPECTS), (std::vector<std::vector<std::string>>{{"size:sections/0", "131072", "0"}}));
  tracker_ = utl::make_log_tracker();
  fs::remove(section);
  // Once the file is gone, the finding changes from a size mismatch to a missing-resource message
  // for sections/0.
  EXPECT_EQ(validate(folder), 1);
  EXPECT_EQ(messages(msg::IDS_I3S_MISSING_RESOURCE), (std::vector<std::vector<std::string>>{{"sections/0"}}));
}

TEST_F(Validate_voxel, visits_every_variable_with_every_time_step_and_stops_at_a_refusal) {
  // Three variables with three time steps each; every visited variable is expected to carry three
  // trees.
  const fs::path path = write({.variable_count = 3, .time_steps = 3});
  Resource_loader_helper loader;
  ASSERT_TRUE(loader.open(utl::local_location(path), context(tracker_)));
  Recording_visitor all;
  EXPECT_TRUE(validate_voxel_layer(loader, &all, tracker_.get()));
  EXPECT_TRUE(all.began);
  EXPECT_EQ(all.visited, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(all.tree_counts, (std::vector<size_t>{3, 3, 3}));
  EXPECT_TRUE(tracker_->messages().empty());

  Recording_visitor refusing;
  refusing.refuse_at = 1;
  // Refusing the second visit makes the walk return false, so variable 2 is never visited.
  EXPECT_FALSE(validate_voxel_layer(loader, &refusing, tracker_.get()));
  EXPECT_EQ(refusing.visited, (std::vector<int32_t>{0, 1}));

  // Without a tracker the checks run alike.
  Recording_visitor quiet;
  // A null tracker is accepted, and all three variables are still visited.
  EXPECT_TRUE(validate_voxel_layer(loader, &quiet, nullptr));
  EXPECT_EQ(quiet.visited.size(), 3u);
}

TEST_F(Validate_voxel, a_layer_without_variables_is_not_visited) {
  const fs::path path = write({.variable_count = 0});
  Resource_loader_helper loader;
  ASSERT_TRUE(loader.open(utl::local_location(path), context(tracker_)));
  Recording_visitor visitor;
  // With no variables the walk returns false before begin_layer is called.
  EXPECT_FALSE(validate_voxel_layer(loader, &visitor, tracker_.get()));
  EXPECT_FALSE(visitor.began);
}

TEST_F(Validate_voxel, cancelling_while_a_variable_loads_leaves_it_unvisited) {
  const fs::path path = write({.variable_count = 3, .time_steps = 2});
  // Progress 0 triggers cancellation at the first report, so variable 0 is visited and the next
  // one is not.
  auto tracker = std::make_shared<Cancelling_tracker>(0);
  Resource_loader_helper loader;
  ASSERT_TRUE(loader.open(utl::local_location(path), context(tracker)));
  Recording_visitor visitor;
  EXPECT_FALSE(validate_voxel_layer(loader, &visitor, tracker.get()));
  EXPECT_EQ(visitor.visited, (std::vector<int32_t>{0}));
  // Cancellation posts exactly one message, the user-canceled id, and no validation findings.
  ASSERT_EQ(tracker->inner.messages().size(), 1u);
  EXPECT_EQ(tracker->inner.messages()[0].id, msg::IDS_SLL_USER_CANCELED);
}

TEST(Voxel_tree_count, is_the_fourth_size_when_the_third_and_fourth_are_set) {
  struct Case {
    int32_t third, fourth;
    int64_t trees;
  };
  // The fourth size is the tree count only when both it and the third size are positive; zero or
  // negative in either gives 1.
  for (const Case& c : {Case{20, 12, 12}, Case{20, 0, 1}, Case{0, 12, 1}, Case{20, -5, 1}}) {
    Vxl_layer_desc layer;
    layer.volumes.resize(1);
    layer.volumes[0].dimensions[2].size = c.third;
    layer.volumes[0].dimensions[3].size = c.fourth;
    EXPECT_EQ(voxel_tree_count(layer), c.trees);
  }
  // A descriptor with no volumes also gives 1.
  EXPECT_EQ(voxel_tree_count(Vxl_layer_desc{}), 1);
}

}  // namespace
}  // namespace quarn::i3s
