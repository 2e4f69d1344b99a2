/*
 * Tests the layer generator by writing each layer into a temporary folder and checking the output
 * with outside tools and with the project's own readers. The fixture makes a fresh temporary
 * folder per test, writes the Python check script into it, and removes it in TearDown. Folder
 * outputs are checked by the script through python3, packages through unzip, with each package
 * listing compared to the folder written just before it. A second group reads every sound layer
 * with the document model and the geometry decoders, and a separate test checks the LEPCC encoder
 * against the decoder.
 */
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

// The folder form must come first: the package checks count the files of the folder written
// earlier in the same layer's loop.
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

// Output is thrown away and the raw std::system status is returned, so callers only compare with
// 0; a missing python3 or unzip also gives a status other than 0.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The names are listed by "unzip -Z1" into a side file "<package>.list" beside the package, which
// lies outside the layer's folder and so does not disturb the file count; a failing command yields
// an empty list, which the caller asserts against.
std::vector<std::string> entry_names(const fs::path& package) {
  const fs::path list = package.string() + ".list";
  const std::string command = "unzip -Z1 '" + package.string() + "' > '" + list.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::vector<std::string> names;
  std::string text = utl::read_file(list), line;
  for (char c : text) {
    // A name is kept only when its newline is seen, so a last line without one is dropped.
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
    // The length is taken through std::string, so the terminating null is not written into the
    // script.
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
        // The script gets the expected layer type and version, and "1" for broken layers, which
        // lets only the layer document itself fail to parse.
        EXPECT_EQ(run("python3 '" + (folder_ / "check.py").string() + "' '" + out.string() + "' '" + info.layer_type +
                      "' '" + info.version + "' " + (info.broken ? "1" : "0")),
                  0);
        continue;
      }
      EXPECT_EQ(run("unzip -tq '" + out.string() + "'"), 0);
      const std::vector<std::string> names = entry_names(out);
      ASSERT_FALSE(names.empty());
      // The layer document must be the first entry, and the hash index the last one only in the
      // indexed form.
      EXPECT_EQ(names.front(), "3dSceneLayer.json.gz");
      const bool indexed = form == Test_layer_form::package;
      EXPECT_EQ(names.back() == "@specialIndexFileHASH128@", indexed);
      size_t files = 0;
      // This is the folder form written in the first pass of the form loop for the same layer.
      for (auto it = fs::recursive_directory_iterator(folder_ / info.name); it != fs::recursive_directory_iterator();
           ++it) {
        files += it->is_regular_file() ? 1 : 0;
      }
      // The indexed package holds exactly one entry more than the folder: the index.
      EXPECT_EQ(names.size(), files + (indexed ? 1 : 0)) << "the package and the folder hold the same entries";
    }
  }
}

TEST_F(Test_layers, a_truncated_layer_document_does_not_parse) {
  const fs::path out = folder_ / "truncated";
  ASSERT_TRUE(write_test_layer(Test_layer::broken_truncated_json, out, Test_layer_form::folder));
  // Parsed directly, since the check script skips this very failure for broken layers.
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
    // Two writes into separate files must match byte for byte, showing no clock or random value
    // reaches the output.
    EXPECT_EQ(utl::read_file(a), utl::read_file(b));
  }
}

TEST_F(Test_layers, a_folder_that_is_not_empty_is_refused) {
  const fs::path out = folder_ / "busy";
  fs::create_directories(out);
  ASSERT_TRUE(utl::write_file(out / "keep.txt", "x", 1));
  EXPECT_FALSE(write_test_layer(Test_layer::voxel, out, Test_layer_form::folder));
  // The kept file is unchanged, so the refusal happened before anything was written.
  EXPECT_EQ(utl::read_file(out / "keep.txt"), "x");
}

TEST(Test_layer_table, follows_the_enumeration) {
  size_t i = 0;
  for (const Test_layer_info& info : test_layer_table()) {
    EXPECT_EQ(static_cast<size_t>(info.layer), i++) << info.name;
    // Equal addresses show test_layer_info returns the table row itself, found by the enumerator's
    // index.
    EXPECT_EQ(&test_layer_info(info.layer), &info);
  }
}

// The encoder's blobs must decode to the grid points it was given, in row order, with the
// colours and intensities in that same order.
TEST(Lepcc_encoder, blobs_decode_to_what_was_encoded) {
  const std::vector<utl::Vec3d> points = {{12, 40, 3}, {10, 40, 2.5}, {14, 38, 2}, {10, 38, 3.5}, {11, 41, 2}};
  std::vector<uint32_t> order;
  // Every coordinate is a multiple of its scale (x and y of 0.5, z of 0.25), so decoding gives the
  // exact values and EXPECT_EQ can compare doubles.
  const std::string xyz = lepcc_encode_xyz(points, {0.5, 0.5, 0.25}, &order);
  ASSERT_FALSE(xyz.empty());
  // y = 38 holds points 3 (x 10) and 2 (x 14), y = 40 holds 1 (x 10) and 0 (x 12), y = 41 holds 4.
  const std::vector<uint32_t> expected_order = {3, 2, 1, 0, 4};  // rows y = 38, 40, 41; x ascending
  EXPECT_EQ(order, expected_order);

  lepcc::Lepcc_context* ctx = lepcc::lepcc_create_context();
  const auto* p = reinterpret_cast<const unsigned char*>(xyz.data());
  // The count goes in as room for 8 points and must come back as the 5 actually decoded.
  uint32_t count = 8;
  std::vector<double> out(3 * count);
  ASSERT_EQ(lepcc::lepcc_decode_xyz(ctx, &p, static_cast<int>(xyz.size()), &count, out.data()), 0);
  ASSERT_EQ(count, points.size());
  for (size_t i = 0; i < count; ++i) {
    // Decoded points come out in the encoder's order, so order[i] maps each back to its input
    // point.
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

  // The ends of the 16-bit range check that no intensity is clipped.
  const std::vector<uint16_t> intensity = {0, 7, 65535};
  const std::string int_blob = lepcc_encode_intensity(intensity);
  p = reinterpret_cast<const unsigned char*>(int_blob.data());
  count = 3;
  std::vector<uint16_t> int_out(3);
  ASSERT_EQ(lepcc::lepcc_decode_intensity(ctx, &p, static_cast<int>(int_blob.size()), &count, int_out.data()), 0);
  EXPECT_EQ(int_out, intensity);
  lepcc::lepcc_delete_context(&ctx);

  // An empty point list and a zero scale both make the encoder return an empty blob.
  EXPECT_TRUE(lepcc_encode_xyz({}, {0.5, 0.5, 0.5}).empty());
  EXPECT_TRUE(lepcc_encode_xyz(points, {0, 0.5, 0.5}).empty());
}

}  // namespace
}  // namespace quarn::testgen

#include "model/building_layer_desc.h"
#include "model/enums.h"
#include "model/i3s_version.h"
#include "model/layer_desc.h"
#include "model/layer_scan.h"
#include "model/legacy_feature_desc.h"
#include "model/legacy_node_desc.h"
#include "model/legacy_shared_resource_desc.h"
#include "model/node_page_desc.h"
#include "model/statistics_desc.h"
#include "model/voxel_layer_desc.h"
#include "resources/draco_decoder.h"
#include "resources/legacy_geometry_buffer.h"
#include "utl/archive_in_json.h"
#include "utl/gzip.h"

namespace quarn::testgen {
namespace {

using namespace quarn::i3s;

// A failed decompression gives an empty string, which the parser that follows then refuses.
std::string read_entry(const fs::path& file) {
  std::string bytes = utl::read_file(file), text;
  if (file.extension() != ".gz") return bytes;
  return utl::gzip_decompress(bytes, text) ? text : std::string();
}

// Reads every document of one layer folder with the document model, and every geometry buffer
// with its decoder, as the layer readers will.
void check_with_the_model(const fs::path& root, const Test_layer_info& info) {
  // The scan reads with version 0, since the store version is known only after this scan; the full
  // readers below use scan.version.
  utl::Json_reader layer_reader(read_entry(root / "3dSceneLayer.json.gz"), 0);
  Layer_scan scan;
  ASSERT_TRUE(parse_layer_scan(layer_reader, scan, nullptr, "3dSceneLayer"));
  EXPECT_EQ(layer_type_to_string(scan.layerType), info.layer_type);
  EXPECT_EQ(format_i3s_version(scan.version), info.version);
  const uint32_t version = scan.version;
  Layer_desc layer;
  // Relies on the Layer_type order: the types up to point_cloud have ordinary layer documents,
  // while building and voxel have their own parsers; `layer` is filled only here, and the legacy
  // geometry check below reads its schema only for mesh types, which all fall in this range.
  bool simple = scan.layerType <= Layer_type::point_cloud;
  if (simple) {
    utl::Json_reader reader(read_entry(root / "3dSceneLayer.json.gz"), version);
    ASSERT_TRUE(parse_layer_desc(reader, layer, nullptr, "3dSceneLayer"));
    EXPECT_TRUE(reader.errors.empty());
  } else if (scan.layerType == Layer_type::building) {
    utl::Json_reader reader(read_entry(root / "3dSceneLayer.json.gz"), version);
    Bsl_layer_desc building;
    EXPECT_TRUE(parse_bsl_layer_desc(reader, building, nullptr, "3dSceneLayer"));
  } else {
    utl::Json_reader reader(read_entry(root / "3dSceneLayer.json.gz"), version);
    Vxl_layer_model_desc model;
    // Only the model form is parsed here; the voxel layer in layer form is checked by the scan
    // alone.
    if (info.layer == Test_layer::voxel_model) {
      EXPECT_TRUE(parse_vxl_layer_model_desc(reader, model, nullptr, "3dSceneLayer"));
      EXPECT_EQ(model.layer.variables.size(), 1u);
    }
  }
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (rel.starts_with("sublayers/")) continue;  // each sublayer is checked as a layer of its own
    SCOPED_TRACE(rel);
    const std::string text = read_entry(it->path());
    utl::Json_reader reader(text, version);
    // Point cloud pages have their own page document; every other paged type uses the 1.7 form.
    if (rel.starts_with("nodepages/")) {
      if (scan.layerType == Layer_type::point_cloud) {
        Pcsl_node_page_desc page;
        EXPECT_TRUE(parse_pcsl_node_page_desc(reader, page, nullptr, rel));
        EXPECT_FALSE(page.nodes.empty());
      } else {
        Node_page_desc_v17 page;
        EXPECT_TRUE(parse_node_page_desc_v17(reader, page, nullptr, rel));
        EXPECT_FALSE(page.nodes.empty());
      }
    } else if (rel.ends_with("3dNodeIndexDocument.json.gz")) {
      Legacy_node_desc node;
      EXPECT_TRUE(parse_legacy_node_desc(reader, node, nullptr, rel));
    } else if (rel.ends_with("sharedResource.json.gz")) {
      Legacy_shared_desc shared;
      // This parser takes the raw text and the version rather than a reader.
      EXPECT_TRUE(parse_legacy_shared_desc(text, shared, nullptr, rel, version));
      EXPECT_FALSE(shared.texture.images.empty());
    } else if (rel.ends_with("features/0.json.gz") && simple && scan.layerType != Layer_type::point) {
      Legacy_feature_desc features;
      EXPECT_TRUE(parse_legacy_feature_desc(reader, features, nullptr, rel));
    } else if (rel == "statistics/summary.json.gz") {
      Bsl_stats_summary_desc summary;
      EXPECT_TRUE(parse_bsl_stats_summary_desc(reader, summary, nullptr, rel));
    } else if (rel.starts_with("statistics/")) {
      Stats_document stats;
      EXPECT_TRUE(parse_stats_document(reader, stats, nullptr, rel));
    } else if (rel.ends_with("geometries/0.bin.gz") && scan.layerType <= Layer_type::integrated_mesh) {
      const utl::Buffer_view<const char> bytes = utl::make_buffer_copy(text.data(), static_cast<int64_t>(text.size()));
      Mesh_data mesh;
      EXPECT_TRUE(decode_legacy_geometry_buffer(bytes, true, k_mesh_position | k_mesh_normal | k_mesh_uv0 |
                                                                 k_mesh_color | k_mesh_feature_id,
                                                rel, mesh, layer.store.defaultGeometrySchema, nullptr));
      // Each generated legacy node's first geometry holds 12 positions.
      EXPECT_EQ(mesh.positions.count(), 12);
    } else if (rel.starts_with("nodes/") && rel.find("/geometries/") != std::string::npos &&
               rel.ends_with(".bin.gz")) {
      Mesh_data mesh;
      Has_fids width = Has_fids::none;
      EXPECT_TRUE(draco_decode_geometry(text.data(), static_cast<int64_t>(text.size()), mesh, width));
      EXPECT_GT(mesh.positions.count(), 0);
    }
  }
}

TEST_F(Test_layers, documents_and_geometry_read_with_the_document_model_and_the_decoders) {
  for (const Test_layer_info& info : test_layer_table()) {
    // Broken layers are skipped, as the model is expected to refuse them.
    if (info.broken) continue;
    SCOPED_TRACE(info.name);
    const fs::path out = folder_ / info.name;
    ASSERT_TRUE(write_test_layer(info.layer, out, Test_layer_form::folder));
    check_with_the_model(out, info);
  }
  const fs::path building = folder_ / "building_16" / "sublayers" / "1";
  // Sublayer 1 of the building is skipped by the loop over the whole layer, so it is checked here
  // against a row made on the spot: a 3DObject 1.6 layer.
  check_with_the_model(building, {Test_layer::object_16, "sublayer 1", "3DObject", "1.6", false});
}

}  // namespace
}  // namespace quarn::testgen
