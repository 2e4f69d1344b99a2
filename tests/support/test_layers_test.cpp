#include "support/test_layers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "resources/lepcc.h"
#include "support/lepcc_encoder.h"
#include "utl/file.h"

namespace quarn::testgen {
namespace {

namespace fs = std::filesystem;

constexpr Test_layer_form k_forms[] = {Test_layer_form::folder, Test_layer_form::package,
                                       Test_layer_form::package_no_index};

// Reads every JSON document of an extracted layer (gzip or not), checks that each parses and
// that the layer document names the expected type and version; a broken layer only needs its
// other documents to parse. Exit code 0 when all holds.
constexpr const char* k_check_script = R"(
import gzip, json, os, sys
root, layer_type, version, broken = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
count = 0
for folder, _, files in os.walk(root):
    for name in files:
        path = os.path.join(folder, name)
        if name.endswith(".json.gz"):
            text = gzip.open(path).read()
        elif name.endswith(".json"):
            text = open(path, "rb").read()
        else:
            continue
        is_layer = os.path.relpath(path, root) == "3dSceneLayer.json.gz"
        try:
            doc = json.loads(text)
        except ValueError:
            if broken and is_layer:
                continue
            sys.exit("does not parse: " + path)
        count += 1
        if is_layer and not broken:
            inner = doc.get("layer", doc)
            found = inner.get("version") if inner.get("layerType") in ("Building", "Voxel") else doc["store"]["version"]
            if inner.get("layerType") != layer_type or found != version:
                sys.exit("layer document says %s %s" % (inner.get("layerType"), found))
if count == 0:
    sys.exit("no JSON documents")
)";

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::vector<std::string> entry_names(const fs::path& package) {
  const fs::path list = package.string() + ".list";
  const std::string command = "unzip -Z1 '" + package.string() + "' > '" + list.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::vector<std::string> names;
  std::string text = utl::read_file(list), line;
  for (char c : text) {
    if (c != '\n') { line += c; continue; }
    names.push_back(line);
    line.clear();
  }
  return names;
}

class Test_layers : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = utl::make_temp_folder("test_support");
    ASSERT_FALSE(folder_.empty());
    ASSERT_TRUE(utl::write_file(folder_ / "check.py", k_check_script, std::string(k_check_script).size()));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  fs::path folder_;
};

TEST_F(Test_layers, every_layer_in_every_form_is_a_valid_folder_or_package) {
  for (const Test_layer_info& info : test_layer_table()) {
    SCOPED_TRACE(info.name);
    for (Test_layer_form form : k_forms) {
      const fs::path out = folder_ / test_layer_file_name(info.layer, form);
      ASSERT_TRUE(write_test_layer(info.layer, out, form));
      if (form == Test_layer_form::folder) {
        EXPECT_EQ(run("python3 '" + (folder_ / "check.py").string() + "' '" + out.string() + "' '" + info.layer_type +
                      "' '" + info.version + "' " + (info.broken ? "1" : "0")),
                  0);
        continue;
      }
      EXPECT_EQ(run("unzip -tq '" + out.string() + "'"), 0);
      const std::vector<std::string> names = entry_names(out);
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names.front(), "3dSceneLayer.json.gz");
      const bool indexed = form == Test_layer_form::package;
      EXPECT_EQ(names.back() == "@specialIndexFileHASH128@", indexed);
      size_t files = 0;
      for (auto it = fs::recursive_directory_iterator(folder_ / info.name); it != fs::recursive_directory_iterator();
           ++it) {
        files += it->is_regular_file() ? 1 : 0;
      }
      EXPECT_EQ(names.size(), files + (indexed ? 1 : 0)) << "the package and the folder hold the same entries";
    }
  }
}

TEST_F(Test_layers, a_truncated_layer_document_does_not_parse) {
  const fs::path out = folder_ / "truncated";
  ASSERT_TRUE(write_test_layer(Test_layer::broken_truncated_json, out, Test_layer_form::folder));
  EXPECT_NE(run("python3 -c \"import gzip, json; json.loads(gzip.open('" + (out / "3dSceneLayer.json.gz").string() +
                "').read())\""),
            0);
}

TEST_F(Test_layers, the_same_layer_is_written_byte_for_byte_twice) {
  for (Test_layer layer : {Test_layer::object_17, Test_layer::pointcloud_20, Test_layer::building_16}) {
    SCOPED_TRACE(test_layer_info(layer).name);
    const fs::path a = folder_ / "a.slpk", b = folder_ / "b.slpk";
    ASSERT_TRUE(write_test_layer(layer, a, Test_layer_form::package));
    ASSERT_TRUE(write_test_layer(layer, b, Test_layer_form::package));
    EXPECT_EQ(utl::read_file(a), utl::read_file(b));
  }
}

TEST_F(Test_layers, a_folder_that_is_not_empty_is_refused) {
  const fs::path out = folder_ / "busy";
  ASSERT_TRUE(utl::write_file(out / "keep.txt", "x", 1) || (fs::create_directories(out), utl::write_file(out / "keep.txt", "x", 1)));
  EXPECT_FALSE(write_test_layer(Test_layer::voxel, out, Test_layer_form::folder));
  EXPECT_EQ(utl::read_file(out / "keep.txt"), "x");
}

TEST(Test_layer_table, follows_the_enumeration) {
  size_t i = 0;
  for (const Test_layer_info& info : test_layer_table()) {
    EXPECT_EQ(static_cast<size_t>(info.layer), i++) << info.name;
    EXPECT_EQ(&test_layer_info(info.layer), &info);
  }
}

// The encoder's blobs must decode to the grid points it was given, in row order, with the
// colours and intensities in that same order.
TEST(Lepcc_encoder, blobs_decode_to_what_was_encoded) {
  const std::vector<utl::Vec3d> points = {{12, 40, 3}, {10, 40, 2.5}, {14, 38, 2}, {10, 38, 3.5}, {11, 41, 2}};
  std::vector<uint32_t> order;
  const std::string xyz = lepcc_encode_xyz(points, {0.5, 0.5, 0.25}, &order);
  ASSERT_FALSE(xyz.empty());
  const std::vector<uint32_t> expected_order = {3, 2, 1, 0, 4};  // rows y = 38, 40, 41; x ascending
  EXPECT_EQ(order, expected_order);

  lepcc::Lepcc_context* ctx = lepcc::lepcc_create_context();
  const auto* p = reinterpret_cast<const unsigned char*>(xyz.data());
  uint32_t count = 8;
  std::vector<double> out(3 * count);
  ASSERT_EQ(lepcc::lepcc_decode_xyz(ctx, &p, static_cast<int>(xyz.size()), &count, out.data()), 0);
  ASSERT_EQ(count, points.size());
  for (size_t i = 0; i < count; ++i) {
    const utl::Vec3d& q = points[order[i]];
    EXPECT_EQ(out[3 * i], q.x);
    EXPECT_EQ(out[3 * i + 1], q.y);
    EXPECT_EQ(out[3 * i + 2], q.z);
  }

  const std::vector<uint8_t> rgb = {1, 2, 3, 250, 251, 252};
  const std::string rgb_blob = lepcc_encode_rgb(rgb);
  p = reinterpret_cast<const unsigned char*>(rgb_blob.data());
  count = 2;
  std::vector<uint8_t> rgb_out(6);
  ASSERT_EQ(lepcc::lepcc_decode_rgb(ctx, &p, static_cast<int>(rgb_blob.size()), &count, rgb_out.data()), 0);
  EXPECT_EQ(rgb_out, rgb);

  const std::vector<uint16_t> intensity = {0, 7, 65535};
  const std::string int_blob = lepcc_encode_intensity(intensity);
  p = reinterpret_cast<const unsigned char*>(int_blob.data());
  count = 3;
  std::vector<uint16_t> int_out(3);
  ASSERT_EQ(lepcc::lepcc_decode_intensity(ctx, &p, static_cast<int>(int_blob.size()), &count, int_out.data()), 0);
  EXPECT_EQ(int_out, intensity);
  lepcc::lepcc_delete_context(&ctx);

  EXPECT_TRUE(lepcc_encode_xyz({}, {0.5, 0.5, 0.5}).empty());
  EXPECT_TRUE(lepcc_encode_xyz(points, {0, 0.5, 0.5}).empty());
}

}  // namespace
}  // namespace quarn::testgen
