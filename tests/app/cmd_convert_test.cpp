/*
 * Exercises convert_command and parse_date_options directly, and the built executable as a child
 * process. Most tests build options with convert_options and write a generated layer with
 * write_layer. They then run the conversion against a captured console and a Log_tracker, and
 * check the console text, the logged message ids, and that the output exists with no side files
 * beside it. Refused inputs and options must leave neither a package nor side files. The last test
 * spawns the executable, waits until its .pending file grows past 100000 bytes, kills it, and
 * checks that only .pending or .tmp names remain.
 */
#include "app/cmd_convert.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/app_test_support.h"
#include "resources/ktx.h"
#include "storage/slpk_reader.h"
#include "support/test_layers.h"
#include "utl/message_ids.h"

// The process environment, handed unchanged to the spawned executable.
extern char** environ;

namespace quarn::app {
namespace {
namespace fs = std::filesystem;
using testgen::Test_layer;
using testgen::Test_layer_form;

// The options of a convert whose checks have run: the input parsed, the output named.
Command_options convert_options(const fs::path& input, const fs::path& dest, const std::string& stem) {
  Command_options o;
  o.command = k_cmd_convert;
  o.input = "file://" + input.generic_string();
  o.input_location = utl::parse_location(o.input);
  o.dest = dest.string();
  // The output name is the stem plus _v19.slpk. A convert-and-extract run writes the same stem
  // with .eslpk instead, as the first test expects.
  o.output_name = stem + "_v19.slpk";
  o.thread_count = 4;
  return o;
}

// Writes a generated layer under its standard file name in tmp. A failed write is reported, but
// the path is still returned and the test carries on.
fs::path write_layer(const test::Temp_folder& tmp, Test_layer layer, Test_layer_form form = Test_layer_form::package) {
  const fs::path path = tmp.path() / testgen::test_layer_file_name(layer, form);
  EXPECT_TRUE(testgen::write_test_layer(layer, path, form));
  return path;
}

bool no_side_files(const fs::path& output) {
  for (const char* suffix : {".pending", ".tmp", ".tmpx"})
    if (fs::exists(output.string() + suffix)) return false;
  return true;
}

// Ids of all logged messages in order, duplicates kept, for membership and count checks.
std::vector<int32_t> ids_of(const utl::Log_tracker& t) {
  std::vector<int32_t> ids;
  for (const auto& m : t.messages()) ids.push_back(m.id);
  return ids;
}

TEST(Convert, writes_a_package_or_a_folder) {
  test::Temp_folder tmp;
  const fs::path input = write_layer(tmp, Test_layer::object_17);
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "convert-and-extract" : "convert");
    Command_options o = convert_options(input, tmp.path(), "object_17");
    o.convert_and_extract = folder;
    auto trk = std::make_shared<utl::Log_tracker>();
    test::Captured_console con;
    ASSERT_TRUE(convert_command(o, trk, con.console)) << con.err_str();
    const fs::path out = tmp.path() / (folder ? "object_17_v19.eslpk" : "object_17_v19.slpk");
    EXPECT_EQ(con.out_str(), "Writing to: \"" + out.string() + "\"\n");
    EXPECT_EQ(folder ? fs::is_directory(out) : fs::is_regular_file(out), true);
    if (folder) {
      // An extracted layer names its files without the package's suffixes.
      EXPECT_TRUE(fs::exists(out / "nodepages" / "0"));
      EXPECT_TRUE(fs::exists(out / "metadata"));
    }
    EXPECT_TRUE(no_side_files(out));
    EXPECT_TRUE(trk->is_ok());
  }
}

TEST(Convert, a_converted_layer_is_at_the_latest_version_and_converts_again) {
  test::Temp_folder tmp;
  const fs::path input = write_layer(tmp, Test_layer::mesh_16);
  auto trk = std::make_shared<utl::Log_tracker>();
  test::Captured_console first;
  ASSERT_TRUE(convert_command(convert_options(input, tmp.path(), "mesh"), trk, first.console));
  const fs::path again = tmp.path() / "again";
  fs::create_directory(again);
  test::Captured_console second;
  // The second convert reads the first one's output and must still succeed. It prints the
  // already-latest notice on standard error and writes a package into the new folder.
  EXPECT_TRUE(convert_command(convert_options(tmp.path() / "mesh_v19.slpk", again, "mesh"), trk, second.console));
  EXPECT_EQ(second.err_str(), "Slpk is already at latest version.\n");
  EXPECT_TRUE(fs::is_regular_file(again / "mesh_v19.slpk"));
}

TEST(Convert, refused_layers_and_options_leave_no_output) {
  test::Temp_folder tmp;
  const fs::path cloud = write_layer(tmp, Test_layer::pointcloud_20);
  const fs::path object = write_layer(tmp, Test_layer::object_17);
  const fs::path missing = write_layer(tmp, Test_layer::broken_missing_geometry);
  struct Case {
    const char* why;
    fs::path input;
    std::function<void(Command_options&)> edit;
    std::string err;
    int32_t message;  // 0: none
  };
  const Case cases[] = {
      {"a PointCloud layer", cloud, nullptr,
       "Can only convert 3DObject, IntegratedMesh, Building, and Point layer types.\n", 0},
      {"a date format that is not supported", object, [](Command_options& o) { o.date_format = "QQ"; }, "",
       msg::IDS_I3S_INTERNAL_ERROR},
      {"a UTC offset with one hour digit", object,
       [](Command_options& o) {
         o.date_format = "YYYY-MM-DD";
         o.utc_offset = "+3:00";
       },
       "", msg::IDS_I3S_EXPECTS},
      {"too many missing resources", missing, nullptr, "", msg::IDS_I3S_INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Command_options o = convert_options(c.input, tmp.path(), "out");
    // Cases without an edit keep the plain options, so only their input differs.
    if (c.edit) c.edit(o);
    auto trk = std::make_shared<utl::Log_tracker>();
    test::Captured_console con;
    EXPECT_FALSE(convert_command(o, trk, con.console));
    EXPECT_EQ(con.err_str(), c.err);
    const auto ids = ids_of(*trk);
    // A zero message means the refusal is only printed to standard error and nothing is logged.
    if (c.message != 0) {
      EXPECT_NE(std::find(ids.begin(), ids.end(), c.message), ids.end());
    } else {
      EXPECT_TRUE(ids.empty());
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "out_v19.slpk"));
    EXPECT_TRUE(no_side_files(tmp.path() / "out_v19.slpk"));
  }
}

TEST(Convert, dates_in_the_given_format_and_offset) {
  auto trk = std::make_shared<utl::Log_tracker>();
  // The minus sign gives a west offset, so utc_offset_east is false with hours 3 and minutes 30.
  auto format = parse_date_options("MM/DD/YYYY", "-03:30", trk);
  ASSERT_TRUE(format);
  EXPECT_FALSE(format->utc_offset_east);
  EXPECT_EQ(format->utc_offset_hours, 3);
  EXPECT_EQ(format->utc_offset_minutes, 30);
  EXPECT_FALSE(parse_date_options("QQ", "", trk));
  const auto* m = &trk->messages().back();
  EXPECT_EQ(m->arguments, std::vector<std::string>{"Date format: QQ is not supported."});
  // The offset needs a sign and two hour digits. The failure's arguments name the option, the
  // expected pattern and the given text.
  EXPECT_FALSE(parse_date_options("YYYY", "3:00", trk));
  EXPECT_EQ(trk->messages().back().arguments, (std::vector<std::string>{"UTC offset", "[-/+]hh:mm", "3:00"}));
  EXPECT_TRUE(parse_date_options("YYYY", "", trk));  // the local zone's offset
}

// -k: every texture set gets a KTX2 texture beside JPEG and DDS (our encoder), with no warning.
TEST(Convert, ktx2_textures_asked_for_are_written) {
  test::Temp_folder tmp;
  Command_options o = convert_options(write_layer(tmp, Test_layer::object_16), tmp.path(), "o");
  o.create_ktx2 = true;
  o.convert_and_extract = true;
  auto trk = std::make_shared<utl::Log_tracker>();
  test::Captured_console con;
  ASSERT_TRUE(convert_command(o, trk, con.console)) << con.err_str();
  EXPECT_TRUE(trk->is_ok());
  const auto ids = ids_of(*trk);
  // The no-warning claim above is checked as zero debug messages in the log.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), msg::IDS_SLL_DEBUG_MSG), 0);
  const fs::path textures = tmp.path() / "o_v19.eslpk" / "nodes" / "0" / "textures";
  // Texture 1 is read as the KTX2 file; 0 and 0_0_1 are only checked to exist.
  std::ifstream in(textures / "1", std::ios::binary);
  const std::vector<uint8_t> ktx2((std::istreambuf_iterator<char>(in)), {});
  int width = 0, height = 0, levels = 0;
  ASSERT_TRUE(i3s::read_ktx2_info(ktx2.data(), ktx2.size(), &width, &height, &levels));
  EXPECT_EQ(width, 32);
  // Six levels for width 32 is a full mip chain: 32, 16, 8, 4, 2 and 1. Transcoding must return
  // one image per level.
  EXPECT_EQ(levels, 6);
  EXPECT_EQ(i3s::transcode_ktx2_levels(ktx2.data(), ktx2.size(), i3s::k_ktx2_target_rgba32).size(), 6u);
  EXPECT_TRUE(fs::exists(textures / "0"));
  EXPECT_TRUE(fs::exists(textures / "0_0_1"));
}

// A run killed outright leaves at most the package writer's side files, never a package under the
// output's name.
TEST(Convert, a_killed_run_leaves_no_package_under_the_output_name) {
  test::Temp_folder tmp;
  const fs::path input = tmp.path() / "wide.slpk";
  ASSERT_TRUE(testgen::write_wide_test_layer(3000, 4, input, Test_layer_form::package));
  // SCENEPACK_EXE serves as argv[0] and also as the path given to posix_spawn, which does not
  // search PATH.
  std::vector<std::string> args{SCENEPACK_EXE, "-u", input.string(), "-d", tmp.path().string(), "-t", "1"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and error go to /dev/null so the child's progress text stays out of the test's
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const fs::path output = tmp.path() / "wide_v19.slpk";
  const fs::path pending = output.string() + ".pending";
  // Killed once the package is being written.
  std::error_code ec;
  // Polls every 5 ms until the .pending file holds more than 100000 bytes or 60 seconds pass.
  // Passing ec makes exists return false instead of throwing while the file is not there yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(fs::exists(pending, ec) && fs::file_size(pending, ec) > 100000) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // If the child exited on its own before the kill, its output proves nothing, so the test stops
  // here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(output.string() + ".tmpx"));
  // Any leftover starting with the output stem must be a .pending or .tmp side file; the final
  // name and .tmpx were ruled out above.
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("wide_v19")) {
      EXPECT_TRUE(name.ends_with(".pending") || name.ends_with(".tmp")) << name;
    }
  }
}

}  // namespace
}  // namespace quarn::app
