#include "app/cmd_extract.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "app/app_test_support.h"
#include "app/cmd_slpk_info.h"
#include "storage/slpk_reader.h"
#include "support/test_layers.h"
#include "utl/archive_in_json.h"

namespace quarn::app {
namespace {
namespace fs = std::filesystem;
using testgen::Test_layer;
using testgen::Test_layer_form;

// The hash index is the package's own lookup table, not a layer resource: whether a folder
// keeps it is not compared.
constexpr const char* k_index_entry = "@specialIndexFileHASH128@";

std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) names.insert(fs::relative(e.path(), root).generic_string());
  names.erase(k_index_entry);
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
    const fs::path package = tmp.path() / testgen::test_layer_file_name(layer, Test_layer_form::package);
    ASSERT_TRUE(testgen::write_test_layer(layer, package, Test_layer_form::package));
    SCOPED_TRACE(package.string());
    test::Captured_console con;
    auto trk = std::make_shared<utl::Log_tracker>();
    const std::string name = testgen::test_layer_info(layer).name;
    ASSERT_TRUE(extract_command(options_for(package, tmp.path(), name), trk, con.console)) << con.err_str();
    std::set<std::string> expected = zip_entries(package);
    expected.erase(k_index_entry);
    EXPECT_EQ(files_under(tmp.path() / (name + ".eslpk")), expected);
    EXPECT_NE(con.out_str().find("Extracting: "), std::string::npos);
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
