// Convert of Building layers through the tool's own entry: a generated building converted and
// accepted by validate, and buildings whose conversion fails exit 1 with their message and leave
// no output.
#include <gtest/gtest.h>

#include "app/app_main.h"
#include "app/app_test_support.h"
#include "app/cmd_convert.h"
#include "app/cmd_validate.h"
#include "app/command_options.h"
#include "model/building_layer_desc.h"
#include "storage/slpk_reader.h"
#include "support/test_layers.h"
#include "utl/archive_in_json.h"
#include "utl/gzip.h"
#include "utl/message_ids.h"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;
using testgen::Building_layer_options;
using testgen::Test_layer_form;

// Holds what one run of the tool's entry leaves behind. exit_code starts at -1 so a run that never
// sets it stands out, messages are copied from the tracker, and err holds captured standard error.
struct Convert_run {
  int exit_code = -1;
  std::vector<utl::Tracker_message> messages;
  std::string err;
};

// Runs the full argument path with the real command table, except that convert is wrapped so the
// tracker's messages can be copied out after convert_command returns. The cast gives null for a
// tracker that is not a Log_tracker, which leaves messages empty.
Convert_run run_convert(const fs::path& input, const fs::path& dest) {
  test::Captured_console con;
  Convert_run run;
  Command_table table = available_commands();
  table.convert = [&](const Command_options& o, const Tracker_ptr& trk) {
    const bool ok = convert_command(o, trk, con.console);
    if (auto log = std::dynamic_pointer_cast<utl::Log_tracker>(trk)) run.messages = log->messages();
    return ok;
  };
  const std::vector<std::string> args{"scenepack", "-u", input.string(), "-d", dest.string(), "-t", "4"};
  run.exit_code = run_main(args, table, con.console);
  run.err = con.err_str();
  return run;
}

// Returns the first message with the given id, or null when none matches, so callers assert
// non-null before reading it.
const utl::Tracker_message* find(const Convert_run& run, int32_t id) {
  for (const auto& m : run.messages)
    if (m.id == id) return &m;
  return nullptr;
}

// True only when none of the three side-file names beside output exists.
bool no_side_files(const fs::path& output) {
  for (const char* suffix : {".pending", ".tmp", ".tmpx"})
    if (fs::exists(output.string() + suffix)) return false;
  return true;
}

// Reads the package entries in order and returns the data of the first one named name. An
// unopenable package, a failed read and no match all give an empty string, so callers cannot tell
// a missing entry from an empty one.
std::string entry(const fs::path& package, const std::string& name) {
  auto reader = utl::open_slpk_sequential(package);
  for (uint64_t i = 0; reader && i < reader->entry_count(); ++i) {
    std::string data;
    utl::Entry_info info;
    if (reader->read_entry(i, &data, &info) != utl::k_read_ok) return {};
    if (info.name == name) return data;
  }
  return {};
}

TEST(Convert_building, writes_the_building_and_its_sublayers_and_validate_accepts_them) {
  test::Temp_folder tmp;
  const fs::path input = tmp.path() / "building.slpk";
  ASSERT_TRUE(testgen::write_test_layer(testgen::Test_layer::building_16, input, Test_layer_form::package));
  const Convert_run run = run_convert(input, tmp.path());
  ASSERT_EQ(run.exit_code, k_exit_ok) << run.err;
  // The output is the input stem with _v19.slpk appended, so building.slpk becomes
  // building_v19.slpk in the destination folder.
  const fs::path output = tmp.path() / "building_v19.slpk";
  ASSERT_TRUE(fs::is_regular_file(output));
  EXPECT_TRUE(no_side_files(output));

  std::string json;
  ASSERT_TRUE(utl::gzip_decompress(entry(output, "3dSceneLayer.json.gz"), json));
  utl::Json_reader reader(json, 0);
  i3s::Bsl_layer_desc building;
  ASSERT_TRUE(i3s::parse_bsl_layer_desc(reader, building, nullptr, "3dSceneLayer"));
  // The top building description keeps version 1.8, while each sublayer's metadata, checked below,
  // carries I3SVersion 1.9.
  EXPECT_EQ(building.version, "1.8");
  EXPECT_EQ(entry(output, "metadata.json"), "{\"folderPattern\": \"EXTENDED\"}");
  EXPECT_EQ(entry(output, "statistics/summary.json.gz"), entry(input, "statistics/summary.json.gz"));
  for (const char* id : {"0", "1", "2"}) {
    const std::string metadata = entry(output, std::string("sublayers/") + id + "/metadata.json");
    EXPECT_NE(metadata.find("\"I3SVersion\": \"1.9\""), std::string::npos) << id << ": " << metadata;
  }

  // Validate finds nothing to report in the converted package.
  auto trk = std::make_shared<utl::Log_tracker>();
  test::Captured_console con;
  Command_options v;
  v.command = k_cmd_validate;
  v.input = "file://" + output.generic_string();
  v.input_location = utl::parse_location(v.input);
  v.thread_count = 4;
  EXPECT_TRUE(validate_command(v, trk, con.console)) << con.err_str();
  // Every message the validator logged must be informational; any other text fails the test and is
  // printed.
  for (const utl::Tracker_message& m : trk->messages()) EXPECT_TRUE(m.text.starts_with("Information")) << m.text;
}

TEST(Convert_building, a_building_that_fails_exits_1_with_its_message_and_leaves_no_output) {
  struct Case {
    const char* why;
    Building_layer_options::Variant variant;
    int32_t id;
    const char* argument;  // a part of the message's first argument, "" for none
  };
  const Case cases[] = {
      {"a sublayer that fails to write", Building_layer_options::Variant::repeated_id, msg::IDS_I3S_IO_WRITE_FAILED,
       "was written twice"},
      {"only groups", Building_layer_options::Variant::only_groups, msg::IDS_UNNAMED_7054, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::Temp_folder tmp;
    const fs::path input = tmp.path() / "building.slpk";
    ASSERT_TRUE(testgen::write_building_test_layer({c.variant}, input, Test_layer_form::package));
    const Convert_run run = run_convert(input, tmp.path());
    // k_exit_failed is the exit code the test name calls 1.
    EXPECT_EQ(run.exit_code, k_exit_failed);
    const utl::Tracker_message* m = find(run, c.id);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->text.starts_with("Error")) << m->text;
    // An empty argument skips the first-argument check; the only-groups case has none.
    if (*c.argument) {
      EXPECT_NE(m->arguments.at(0).find(c.argument), std::string::npos) << m->text;
    }
    const fs::path output = tmp.path() / "building_v19.slpk";
    // A failed conversion must leave neither the package nor any of its side files.
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(no_side_files(output));
  }
}

}  // namespace
}  // namespace quarn::app
