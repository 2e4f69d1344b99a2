#include "app/cmd_extract.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "app/app_test_support.h"
#include "app/cmd_slpk_info.h"
#include "storage/eslpk_writer.h"
#include "storage/slpk_reader.h"
#include "support/test_layers.h"
#include "utl/archive_in_json.h"
#include "utl/file.h"

namespace quarn::app {
namespace {
namespace fs = std::filesystem;
using testgen::Test_layer;
using testgen::Test_layer_form;

// The hash index is the package's own lookup table, not a layer resource: a folder never holds it.
constexpr const char* k_index_entry = "@specialIndexFileHASH128@";

std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) names.insert(fs::relative(e.path(), root).generic_string());
  return names;
}

// Every file and folder below `root` with its size (folders 0): what a refused command must leave.
std::set<std::pair<std::string, uintmax_t>> tree_of(const fs::path& root) {
  std::set<std::pair<std::string, uintmax_t>> tree;
  for (const auto& e : fs::recursive_directory_iterator(root))
    tree.emplace(fs::relative(e.path(), root).generic_string(), e.is_regular_file() ? e.file_size() : 0);
  return tree;
}

// Entry names as an archive tool lists them, from the central directory.
std::set<std::string> zip_entries(const fs::path& package) {
  std::set<std::string> names;
  std::string listing;
  const std::string command = "unzip -Z1 '" + package.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char buf[4096];
  while (fgets(buf, sizeof buf, pipe)) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    names.insert(line);
  }
  pclose(pipe);
  return names;
}

// The options of a command whose input check has run: the input parsed into its location.
Command_options with_input(const std::string& input) {
  Command_options o;
  o.input = input;
  o.input_location = utl::parse_location(input);
  return o;
}

Command_options options_for(const fs::path& input, const fs::path& dest, const std::string& name) {
  Command_options o = with_input("file://" + input.generic_string());
  o.dest = dest.string();
  o.output_name = name + ".eslpk";
  return o;
}

TEST(Slpk_info, prints_type_and_version_of_every_profile) {
  test::Temp_folder tmp;
  for (const testgen::Test_layer_info& info : testgen::test_layer_table()) {
    for (auto form : {Test_layer_form::package, Test_layer_form::folder}) {
      const fs::path layer = tmp.path() / testgen::test_layer_file_name(info.layer, form);
      ASSERT_TRUE(testgen::write_test_layer(info.layer, layer, form));
      SCOPED_TRACE(layer.string());
      test::Captured_console con;
      const Command_options o = with_input("file://" + layer.generic_string());
      const bool ok = slpk_info_command(o, con.console);
      const std::string name = info.name;
      if (name.starts_with("broken_") && name.find("missing") == std::string::npos && name.find("cycle") == std::string::npos) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(con.out_str(), "");
        // The generic line, then the reason the layer did not open.
        EXPECT_TRUE(con.err_str().starts_with("Failed to get slpk layer type or version\nError : "))
            << con.err_str();
        continue;
      }
      ASSERT_TRUE(ok) << con.err_str();
      const std::string version = info.layer == Test_layer::voxel || info.layer == Test_layer::voxel_model
                                      ? std::string("2.0")
                                      : info.version;
      EXPECT_EQ(con.out_str(),
                "Layer profile type: " + std::string(info.layer_type) + "\nI3S-spec version: " + version + "\n");
    }
  }
}

TEST(Slpk_info, refuses_a_cloud_input) {
  test::Captured_console con;
  const Command_options o = with_input("s3://bucket/a.slpk");
  EXPECT_FALSE(slpk_info_command(o, con.console));
  EXPECT_EQ(con.out_str(), "Operation not supported for slpk located in a cloud store.\n");
}

// A version line has one digit on each side of the point; a minor of 10 or more would read as
// another version, so only the type is printed.
TEST(Slpk_info, leaves_out_a_version_it_cannot_print_in_one_digit_each) {
  test::Temp_folder tmp;
  tmp.make_file("3dSceneLayer.json", R"({"id": 0, "name": "b", "version": "1.10", "layerType": "Building",
      "fullExtent": {"spatialReference": {"wkid": 3857}, "xmin": 0, "xmax": 1, "ymin": 0, "ymax": 1, "zmin": 0,
      "zmax": 1}, "spatialReference": {"wkid": 3857}, "sublayers": []})");
  test::Captured_console con;
  const Command_options o = with_input("file://" + tmp.path().generic_string());
  EXPECT_TRUE(slpk_info_command(o, con.console)) << con.err_str();
  EXPECT_EQ(con.out_str(), "Layer profile type: Building\n");
}

// Every package our generator makes for a version extract accepts.
TEST(Extract, copies_every_entry_of_a_package) {
  test::Temp_folder tmp;
  for (Test_layer layer : {Test_layer::object_17, Test_layer::mesh_18, Test_layer::point_18, Test_layer::pointcloud_20,
                           Test_layer::voxel, Test_layer::voxel_model}) {
    for (auto form : {Test_layer_form::package, Test_layer_form::package_no_index}) {
      const fs::path package = tmp.path() / testgen::test_layer_file_name(layer, form);
      ASSERT_TRUE(testgen::write_test_layer(layer, package, form));
      SCOPED_TRACE(package.string());
      test::Captured_console con;
      auto trk = std::make_shared<utl::Log_tracker>();
      const std::string name = package.stem().string();
      ASSERT_TRUE(extract_command(options_for(package, tmp.path(), name), trk, con.console)) << con.err_str();
      std::set<std::string> expected = zip_entries(package);
      expected.erase(k_index_entry);
      EXPECT_EQ(files_under(tmp.path() / (name + ".eslpk")), expected);
      EXPECT_NE(con.out_str().find("Extracting: "), std::string::npos);
      EXPECT_TRUE(trk->messages().empty()) << trk->messages().front().text;
    }
  }
}

// Opens of one file, as the kernel reports them (inotify): it sees every open(2) of the file,
// whichever part of the program makes it, and nothing else. The kernel merges an event into an
// identical one still unread, so reads and closes are watched too: they separate the opens.
class File_open_counter {
 public:
  explicit File_open_counter(const fs::path& file) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE);
  }
  ~File_open_counter() {
    if (fd_ >= 0) close(fd_);
  }
  File_open_counter(const File_open_counter&) = delete;
  File_open_counter& operator=(const File_open_counter&) = delete;
  bool watching() const { return watch_ >= 0; }
  // The opens since the watch began.
  int opens() {
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = read(fd_, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        inotify_event e;
        std::memcpy(&e, events + at, sizeof e);
        count_ += (e.mask & IN_OPEN) != 0;
        at += static_cast<ssize_t>(sizeof e + e.len);
      }
    }
    return count_;
  }

 private:
  int fd_;
  int watch_ = -1;
  int count_ = 0;
};

// A whole extract, probe included, opens the package file once and parses the layer document
// once: the probe's connection and the copy share the reader the command opened.
TEST(Extract, opens_the_package_once_and_parses_its_layer_document_once) {
  test::Temp_folder tmp;
  for (auto form : {Test_layer_form::package, Test_layer_form::package_no_index}) {
    const fs::path package = tmp.path() / testgen::test_layer_file_name(Test_layer::object_17, form);
    ASSERT_TRUE(testgen::write_test_layer(Test_layer::object_17, package, form));
    SCOPED_TRACE(package.string());
    File_open_counter counter(package);
    ASSERT_TRUE(counter.watching());
    const uint64_t parsed_before = utl::detail::json_documents_parsed();
    test::Captured_console con;
    const std::string name = form == Test_layer_form::package ? "indexed" : "plain";
    ASSERT_TRUE(extract_command(options_for(package, tmp.path(), name), std::make_shared<utl::Log_tracker>(),
                                con.console))
        << con.err_str();
    EXPECT_EQ(counter.opens(), 1);
    EXPECT_EQ(utl::detail::json_documents_parsed() - parsed_before, 1u);
  }
}

TEST(Extract, refuses_what_it_cannot_copy) {
  test::Temp_folder tmp;
  const fs::path old = tmp.path() / "object_16.slpk";
  ASSERT_TRUE(testgen::write_test_layer(Test_layer::object_16, old, Test_layer_form::package));
  const fs::path broken = tmp.path() / "broken.slpk";
  ASSERT_TRUE(testgen::write_test_layer(Test_layer::broken_truncated_json, broken, Test_layer_form::package));
  struct Case {
    const char* why;
    Command_options options;
    std::string err;
  };
  Command_options http = options_for(old, tmp.path(), "http");
  http.input = "https://user:secret@example.invalid/Vistahub/layers/0?token=abc";
  http.input_location = utl::parse_location(http.input);
  const Case cases[] = {
      {"too old", options_for(old, tmp.path(), "old"),
       "Can only extract Point cloud, version 2.0, or version 1.7+ for other layer types.\n"},
      {"no layer", options_for(broken, tmp.path(), "broken"),
       "Failed to get slpk layer type or version\nError :  JSON parsing error in \"\":  Missing a closing quotation mark"},
      {"a service", http,
       "Can only extract a local scene layer package, not a scene service: https://example.invalid/Vistahub/layers/0?token=***\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::Captured_console con;
    auto trk = std::make_shared<utl::Log_tracker>();
    const auto before = tree_of(tmp.path());
    EXPECT_FALSE(extract_command(c.options, trk, con.console));
    EXPECT_TRUE(con.err_str().starts_with(c.err)) << con.err_str();
    EXPECT_EQ(con.err_str().find("secret"), std::string::npos);
    EXPECT_EQ(tree_of(tmp.path()), before) << "the destination is left as it was";
  }
}

// A run killed half way leaves only its staging folder; the next run says so and removes it.
// A folder that only looks like one is named and left alone.
TEST(Extract, says_what_an_interrupted_run_left_and_removes_only_its_own) {
  test::Temp_folder tmp;
  const fs::path package = tmp.path() / "layer.slpk";
  ASSERT_TRUE(testgen::write_test_layer(Test_layer::object_17, package, Test_layer_form::package));
  const fs::path output = tmp.path() / "layer.eslpk";
  {
    auto dropped = utl::make_extracted_slpk_writer();  // dropped without save, as a killed run is
    ASSERT_TRUE(dropped->create(output, 0));
    ASSERT_TRUE(dropped->append_file("nodes/0/half", "x", 1, 1, 1));
  }
  fs::path left;
  for (const auto& e : fs::directory_iterator(tmp.path()))
    if (e.path().filename().string().starts_with("layer.eslpk.incomplete-")) left = e.path();
  ASSERT_FALSE(left.empty());
  const fs::path foreign = tmp.path() / "layer.eslpk.incomplete-zzzzzz";
  fs::create_directories(foreign);
  test::Captured_console con;
  auto trk = std::make_shared<utl::Log_tracker>();
  ASSERT_TRUE(extract_command(options_for(package, tmp.path(), "layer"), trk, con.console)) << con.err_str();
  std::set<std::string> texts;
  for (const utl::Tracker_message& m : trk->messages()) texts.insert(m.text);
  EXPECT_EQ(texts, (std::set<std::string>{
                       "Warning : An interrupted run left " + left.string() + "; it was removed",
                       "Warning : " + foreign.string() +
                           " is named like the folder of an interrupted run but was not made by this tool; it was "
                           "left in place"}));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_FALSE(fs::exists(output / "nodes/0/half"));
  EXPECT_TRUE(fs::exists(output / "3dSceneLayer.json.gz"));
}

// Two runs that copy two different layers under one name into one folder: one wins, the other
// fails, and the folder holds exactly the winner's files.
TEST(Extract, two_runs_into_one_name_never_mix_their_layers) {
  test::Temp_folder tmp;
  const fs::path first = tmp.path() / "one" / "a.slpk", second = tmp.path() / "two" / "a.slpk";
  fs::create_directories(first.parent_path());
  fs::create_directories(second.parent_path());
  ASSERT_TRUE(testgen::write_test_layer(Test_layer::object_17, first, Test_layer_form::package));
  ASSERT_TRUE(testgen::write_test_layer(Test_layer::mesh_18, second, Test_layer_form::package));
  const fs::path dest = tmp.path() / "out";
  bool ok[2] = {};
  std::thread runs[2];
  for (int i = 0; i < 2; ++i) {
    runs[i] = std::thread([&, i] {
      test::Captured_console con;
      ok[i] = static_cast<bool>(
          extract_command(options_for(i == 0 ? first : second, dest, "a"), std::make_shared<utl::Log_tracker>(),
                          con.console));
    });
  }
  for (std::thread& t : runs) t.join();
  ASSERT_NE(ok[0], ok[1]);
  std::set<std::string> expected = zip_entries(ok[0] ? first : second);
  expected.erase(k_index_entry);
  EXPECT_EQ(files_under(dest / "a.eslpk"), expected);
}

// A layer document stored as ".gz" that is not gzip is named as stored, with why; bytes after a
// gzip document are a Warning of the run.
TEST(Extract, names_a_damaged_layer_document_and_warns_about_trailing_bytes) {
  test::Temp_folder tmp;
  ASSERT_TRUE(testgen::write_test_layer(Test_layer::object_17, tmp.path() / "folder", Test_layer_form::folder));
  const std::string document = utl::read_file(tmp.path() / "folder/3dSceneLayer.json.gz");
  ASSERT_TRUE(test::write_layer_with_document(tmp.path() / "plain.slpk", "{\"layerType\": \"3DObject\"}"));
  ASSERT_TRUE(test::write_layer_with_document(tmp.path() / "trailing.slpk", document + "JUNK"));
  {
    test::Captured_console con;
    EXPECT_FALSE(extract_command(options_for(tmp.path() / "plain.slpk", tmp.path(), "plain"),
                                 std::make_shared<utl::Log_tracker>(), con.console));
    EXPECT_NE(con.err_str().find("Loading resource 3dSceneLayer.json.gz failed with error:it is stored as gzip data "
                                 "but is not gzip data"),
              std::string::npos)
        << con.err_str();
  }
  test::Captured_console con;
  auto trk = std::make_shared<utl::Log_tracker>();
  ASSERT_TRUE(extract_command(options_for(tmp.path() / "trailing.slpk", tmp.path(), "trailing"), trk, con.console));
  ASSERT_EQ(trk->messages().size(), 1u);
  EXPECT_EQ(trk->messages()[0].text,
            "Warning : 3dSceneLayer.json.gz: 4 bytes after the end of its gzip data were ignored");
}

TEST(Extract, peer_package) {
  const char* data = std::getenv("QUARN_TESTDATA");
  const fs::path package = fs::path(data ? data : "") / "peer-integratedmesh-v18.slpk";
  if (!data || !fs::exists(package)) GTEST_SKIP() << "no peer test data";
  test::Temp_folder tmp;
  test::Captured_console con;
  const Command_options info = with_input("file://" + package.generic_string());
  ASSERT_TRUE(slpk_info_command(info, con.console));
  EXPECT_EQ(con.out_str(), "Layer profile type: IntegratedMesh\nI3S-spec version: 1.8\n");
  auto trk = std::make_shared<utl::Log_tracker>();
  ASSERT_TRUE(extract_command(options_for(package, tmp.path(), "peer"), trk, con.console));
  std::set<std::string> expected = zip_entries(package);
  expected.erase(k_index_entry);
  EXPECT_EQ(files_under(tmp.path() / "peer.eslpk"), expected);
}

}  // namespace
}  // namespace quarn::app
