// The validate command from the command line: exit codes, console and run log, for every
// generated package (and a copy named .spk), damaged ones and the voxel variants; a run writes
// nothing but its log.
#include "app/cmd_validate.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <set>
#include <utility>

#include "app/app_main.h"
#include "app/app_test_support.h"
#include "support/test_layers.h"
#include "utl/file.h"

namespace quarn::app {
namespace {
namespace fs = std::filesystem;
using testgen::Test_layer;
using testgen::Test_layer_form;

struct Log_entry {
  std::string code;
  std::string message;
  bool operator==(const Log_entry&) const = default;
};

struct Validate_run {
  int exit_code = -1;
  std::string out;
  std::string err;
  bool log_read = false;
  bool success = false;
  std::vector<Log_entry> log;

  bool logged(const std::string& code, const std::string& part = "") const {
    for (const Log_entry& e : log)
      if (e.code == code && e.message.find(part) != std::string::npos) return true;
    return false;
  }
  bool has_error() const {
    for (const Log_entry& e : log)
      if (e.message.starts_with("Error")) return true;
    return false;
  }
  std::string log_text() const {
    std::string text;
    for (const Log_entry& e : log) text += e.code + ": " + e.message + "\n";
    return text;
  }
};

void read_log(const fs::path& path, Validate_run& run) {
  rapidjson::Document doc;
  const std::string text = utl::read_file(path);
  if (doc.Parse(text.c_str()).HasParseError() || !doc.IsObject()) return;
  if (!doc.HasMember("log") || !doc["log"].IsArray() || !doc.HasMember("success")) return;
  for (const auto& e : doc["log"].GetArray()) run.log.push_back({e["code"].GetString(), e["message"].GetString()});
  run.success = doc["success"].GetBool();
  run.log_read = true;
}

// Runs "scenepack -v <input> -t 4" in `cwd`, where the log goes (no destination given).
Validate_run run_validate(const fs::path& input, const fs::path& cwd) {
  test::Captured_console con;
  Command_table table = available_commands();
  table.validate = [&con](const Command_options& o, const Tracker_ptr& trk) {
    return validate_command(o, trk, con.console);
  };
  const std::vector<std::string> args{"scenepack", "-v", input.string(), "-t", "4"};
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  Validate_run run;
  run.exit_code = run_main(args, table, con.console);
  fs::current_path(before);
  run.out = con.out_str();
  run.err = con.err_str();
  read_log(cwd / (input.stem().string() + "_v19.log.json"), run);
  return run;
}

// Every file and folder below `root` with its size and time (folders 0): what a run must leave.
std::set<std::pair<std::string, uintmax_t>> tree_of(const fs::path& root) {
  std::set<std::pair<std::string, uintmax_t>> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const uintmax_t stamp = e.is_regular_file()
                                ? e.file_size() ^ static_cast<uintmax_t>(e.last_write_time().time_since_epoch().count())
                                : 0;
    tree.emplace(fs::relative(e.path(), root).generic_string(), stamp);
  }
  return tree;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(Validate_command, passes_every_generated_package_and_writes_nothing_but_its_log) {
  test::Temp_folder inputs, work;
  std::vector<fs::path> packages;
  for (const testgen::Test_layer_info& info : testgen::test_layer_table()) {
    if (info.broken) continue;
    for (auto form : {Test_layer_form::package, Test_layer_form::package_no_index}) {
      const fs::path out = inputs.path() / testgen::test_layer_file_name(info.layer, form);
      ASSERT_TRUE(testgen::write_test_layer(info.layer, out, form));
      packages.push_back(out);
    }
    const fs::path spk = inputs.path() / (std::string(info.name) + "_copy.spk");
    fs::copy_file(packages[packages.size() - 2], spk);
    packages.push_back(spk);
  }
  const auto inputs_before = tree_of(inputs.path());
  std::set<std::string> logs;
  for (const fs::path& package : packages) {
    SCOPED_TRACE(package.filename().string());
    const Validate_run run = run_validate(package, work.path());
    EXPECT_EQ(run.exit_code, k_exit_ok) << run.out << run.err;
    EXPECT_TRUE(run.out.starts_with("Validating: \"file://" + package.generic_string() + "\"\n")) << run.out;
    EXPECT_NE(run.out.find("Scenepack ran successfully"), std::string::npos) << run.out;
    ASSERT_TRUE(run.log_read);
    EXPECT_TRUE(run.success);
    for (const Log_entry& e : run.log) EXPECT_TRUE(e.message.starts_with("Information")) << e.message;
    logs.insert(package.stem().string() + "_v19.log.json");
  }
  EXPECT_EQ(tree_of(inputs.path()), inputs_before);
  EXPECT_EQ(names_in(work.path()), logs);
}

struct Damaged_case {
  const char* name;
  std::function<fs::path(const fs::path& dir)> make;
  int exit_code;
  std::vector<std::pair<std::string, std::string>> logged;  // code and a part of its message
};

fs::path generated(Test_layer layer, const fs::path& dir) {
  const fs::path out = dir / testgen::test_layer_file_name(layer, Test_layer_form::package);
  EXPECT_TRUE(testgen::write_test_layer(layer, out, Test_layer_form::package));
  return out;
}

fs::path voxel(const testgen::Voxel_layer_options& options, const std::string& name, const fs::path& dir) {
  const fs::path out = dir / (name + ".slpk");
  EXPECT_TRUE(testgen::write_voxel_test_layer(options, out, Test_layer_form::package));
  return out;
}

// Each damaged layer names its node or resource in the log by the message's symbolic name. An
// Error fails the run; findings that are Warnings (a few missing resources) are reported and
// the run succeeds.
TEST(Validate_command, reports_the_findings_of_damaged_layers_by_name) {
  using Voxel = testgen::Voxel_layer_options;
  const Damaged_case cases[] = {
      {"cycle", [](const fs::path& d) { return generated(Test_layer::broken_cycle_paged, d); }, k_exit_failed,
       {{"IDS_I3S_WRONG_CHILD_LINK", "Error"}}},
      {"missing root page", [](const fs::path& d) { return generated(Test_layer::broken_missing_root_page, d); },
       k_exit_failed,
       {{"IDS_I3S_CONNECTION_ERROR", "nodepages/0"}, {"IDS_I3S_INTERNAL_ERROR", "root node"}}},
      {"every geometry missing", [](const fs::path& d) { return generated(Test_layer::broken_missing_geometry, d); },
       k_exit_failed,
       {{"IDS_I3S_CONNECTION_ERROR", "geometries/1"}, {"IDS_I3S_INTERNAL_ERROR", "Too many resources"}}},
      {"layer document cut short", [](const fs::path& d) { return generated(Test_layer::broken_truncated_json, d); },
       k_exit_failed, {{"IDS_I3S_JSON_PARSING_ERROR", ""}}},
      {"unsupported version", [](const fs::path& d) { return generated(Test_layer::broken_version_13, d); },
       k_exit_failed, {{"IDS_I3S_UNSUPPORTED_VERSION", "\"1.3\""}}},
      {"package cut short",
       [](const fs::path& d) {
         const fs::path p = generated(Test_layer::object_17, d);
         fs::resize_file(p, fs::file_size(p) / 2);
         return p;
       },
       k_exit_failed, {{"IDS_I3S_IO_OPEN_FAILED", "object_17.slpk"}}},
      {"a missing node page", [](const fs::path& d) { return generated(Test_layer::broken_missing_node, d); },
       k_exit_ok,
       {{"IDS_I3S_WRONG_CHILD_LINK", "Warning"}, {"IDS_I3S_CONNECTION_ERROR", "nodepages/3"},
        {"IDS_I3S_EMPTY_LEAF_NODE", "Warning"}}},
      // The voxel validation goes on past its findings; an Error among them fails the run.
      {"voxel layout", [](const fs::path& d) { return voxel({.apron_width = 2, .max_lod_level = 3, .brick_size = {16, 32, 32}}, "layout", d); },
       k_exit_failed,
       {{"IDS_I3S_EXPECTS", "Expected value \"1\" for layer.apronWidth. Got \"2\""},
        {"IDS_I3S_EXPECTS", "Expected value \"[32, 32, 32]\" for layer.index.brickSize. Got \"[16, 32, 32]\""},
        {"IDS_I3S_EXPECTS", "Expected value \"0\" for layer.maxLodLevel. Got \"3\""}}},
      {"voxel index missing", [](const fs::path& d) { return voxel({.index = Voxel::Index::missing}, "no_index", d); },
       k_exit_failed, {{"IDS_I3S_IO_OPEN_FAILED", "/variables/0/index"}}},
      {"voxel index not JSON", [](const fs::path& d) { return voxel({.index = Voxel::Index::bad_json}, "bad_index", d); },
       k_exit_failed, {{"IDS_I3S_JSON_PARSING_ERROR", "variables/0/index"}}},
      {"voxel section short", [](const fs::path& d) { return voxel({.section_bytes = 131071}, "short_section", d); },
       k_exit_failed, {{"IDS_I3S_EXPECTS", "size:sections/0"}}},
  };
  for (const Damaged_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Temp_folder inputs, work;
    const fs::path package = c.make(inputs.path());
    const Validate_run run = run_validate(package, work.path());
    EXPECT_EQ(run.exit_code, c.exit_code) << run.log_text();
    const char* verdict = c.exit_code == k_exit_ok ? "Scenepack ran successfully"
                                                   : "Scenepack encountered a problem and did not complete";
    EXPECT_NE(run.out.find(verdict), std::string::npos) << run.out;
    ASSERT_TRUE(run.log_read);
    EXPECT_EQ(run.success, c.exit_code == k_exit_ok);
    EXPECT_EQ(run.has_error(), c.exit_code != k_exit_ok) << run.log_text();
    // In the order given: the log keeps the posting order.
    size_t from = 0;
    for (const auto& [code, part] : c.logged) {
      size_t i = from;
      while (i < run.log.size() && !(run.log[i].code == code && run.log[i].message.find(part) != std::string::npos)) ++i;
      EXPECT_LT(i, run.log.size()) << code << " " << part << "\n" << run.log_text();
      if (i < run.log.size()) from = i + 1;
    }
    EXPECT_EQ(names_in(work.path()), std::set<std::string>{package.stem().string() + "_v19.log.json"});
  }
}

// A service location's user info and query never reach the console or the log.
TEST(Validate_command, keeps_the_secrets_of_a_service_location) {
  test::Temp_folder work;
  const std::string secret = "S3CR3T";
  // Nothing listens on the discard port: the connection fails at once.
  const Validate_run run =
      run_validate("https://user:" + secret + "@127.0.0.1:9/arcgis/rest/services/City/SceneServer?token=" + secret,
                   work.path());
  EXPECT_EQ(run.exit_code, k_exit_failed);
  EXPECT_NE(run.out.find("Validating: \"https://127.0.0.1:9/arcgis/rest/services/City/SceneServer?token=***\""),
            std::string::npos)
      << run.out;
  for (const std::string& text : {run.out, run.err, utl::read_file(work.path() / "City_v19.log.json")})
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

}  // namespace
}  // namespace quarn::app
