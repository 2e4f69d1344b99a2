/*
 * Turns each named test layer into a list of named entries and writes that list as a folder, an
 * indexed package or a plain ZIP. write_test_layer and its option-taking siblings fill a fresh
 * Layer_entries through build or one of the detail builders, then write_entries checks
 * entries.ok() and hands the list to the writer for the chosen form. k_layers is indexed by the
 * enumeration value, so its rows must stay in enumeration order. Broken layers come from a Fault
 * passed to a builder, from writing only a layer document, or from dropping entries after a sound
 * build.
 */
#include "support/test_layers.h"

#include <zlib.h>

#include <cstring>
#include <system_error>

#include "storage/slpk_writer.h"
#include "support/bytes.h"
#include "support/layer_content.h"
#include "utl/file.h"

namespace quarn::testgen {

namespace {

namespace fs = std::filesystem;
using detail::Entry;
using detail::Fault;
using detail::Layer_entries;

// test_layer_info finds a row by casting the enumerator to an index, so each new Test_layer needs
// its row at the same position; layer_type and version are the texts the tests expect the written
// layer document to hold.
constexpr Test_layer_info k_layers[] = {
    {Test_layer::object_17, "object_17", "3DObject", "1.7", false},
    {Test_layer::object_16, "object_16", "3DObject", "1.6", false},
    {Test_layer::object_14, "object_14", "3DObject", "1.4", false},
    {Test_layer::mesh_16, "mesh_16", "IntegratedMesh", "1.6", false},
    {Test_layer::mesh_18, "mesh_18", "IntegratedMesh", "1.8", false},
    {Test_layer::point_16, "point_16", "Point", "1.6", false},
    {Test_layer::point_18, "point_18", "Point", "1.8", false},
    {Test_layer::pointcloud_20, "pointcloud_20", "PointCloud", "2.0", false},
    {Test_layer::building_16, "building_16", "Building", "1.6", false},
    {Test_layer::voxel, "voxel", "Voxel", "3.0", false},
    {Test_layer::voxel_model, "voxel_model", "Voxel", "3.0", false},
    {Test_layer::broken_truncated_json, "broken_truncated_json", "", "", true},
    {Test_layer::broken_no_layer_type, "broken_no_layer_type", "", "1.7", true},
    {Test_layer::broken_no_version, "broken_no_version", "3DObject", "", true},
    {Test_layer::broken_version_25, "broken_version_25", "3DObject", "2.5", true},
    {Test_layer::broken_version_13, "broken_version_13", "3DObject", "1.3", true},
    {Test_layer::broken_nodes_per_page_0, "broken_nodes_per_page_0", "3DObject", "1.7", true},
    {Test_layer::broken_missing_node, "broken_missing_node", "3DObject", "1.7", true},
    {Test_layer::broken_missing_legacy_node, "broken_missing_legacy_node", "3DObject", "1.6", true},
    {Test_layer::broken_missing_geometry, "broken_missing_geometry", "3DObject", "1.7", true},
    {Test_layer::broken_missing_root_page, "broken_missing_root_page", "3DObject", "1.7", true},
    {Test_layer::broken_cycle_legacy, "broken_cycle_legacy", "3DObject", "1.6", true},
    {Test_layer::broken_cycle_paged, "broken_cycle_paged", "3DObject", "1.7", true},
};

// A layer document and metadata only: these are refused before any node is read.
void document_only(Layer_entries& e, std::string layer_type, std::string version, bool truncate) {
  detail::Layer_doc d;
  d.name = "broken";
  d.layer_type = std::move(layer_type);
  d.version = std::move(version);
  d.profile = "meshpyramids";
  // Only the first box of a one-node tree is taken, as the document's root; no node of that tree
  // is written.
  d.root = detail::make_tree(1).boxes[0];
  d.schema = detail::mesh_geometry_schema_json();
  std::string text = detail::layer_document(d);
  // Halving cuts the JSON in the middle, e.g. 800 characters become 400, so the document cannot
  // parse while the metadata entry stays whole.
  if (truncate) text.resize(text.size() / 2);
  e.json("3dSceneLayer", text);
  // The metadata is written with the same arguments whatever version the document claims.
  e.metadata("1.7", 0);
}

// Leaves out the entries whose names hold `part`.
void drop_entries(Layer_entries& e, std::string_view part) {
  // The match is anywhere in the name: "/geometries/" removes the geometry of every node, and
  // "nodepages/0." removes page 0 but not "nodepages/10.", which does not hold that text.
  std::erase_if(e.list(), [&](const Entry& entry) { return entry.name.find(part) != std::string::npos; });
}

void build(Test_layer layer, Layer_entries& e) {
  // Each case returns, so none falls through; the two cases that drop entries must build first,
  // since the drop works only on entries already listed.
  switch (layer) {
    case Test_layer::object_17: return build_paged_mesh_layer(e, "3DObject", "1.7", Fault::none);
    case Test_layer::object_16: return build_legacy_mesh_layer(e, "3DObject", "1.6", 10, 0, Fault::none);
    case Test_layer::object_14: return build_legacy_mesh_layer(e, "3DObject", "1.4", 10, 0, Fault::none);
    case Test_layer::mesh_16: return build_legacy_mesh_layer(e, "IntegratedMesh", "1.6", 10, 0, Fault::none);
    case Test_layer::mesh_18: return build_paged_mesh_layer(e, "IntegratedMesh", "1.8", Fault::none);
    case Test_layer::point_16: return build_point_layer(e, "1.6");
    case Test_layer::point_18: return build_point_layer(e, "1.8");
    case Test_layer::pointcloud_20: return build_pointcloud_layer(e);
    case Test_layer::building_16: return build_building_layer(e, {});
    case Test_layer::voxel: return build_voxel_layer(e, {});
    case Test_layer::voxel_model: return build_voxel_layer(e, {.model_form = true});
    case Test_layer::broken_truncated_json: return document_only(e, "3DObject", "1.7", true);
    case Test_layer::broken_no_layer_type: return document_only(e, "", "1.7", false);
    case Test_layer::broken_no_version: return document_only(e, "3DObject", "", false);
    case Test_layer::broken_version_25: return document_only(e, "3DObject", "2.5", false);
    case Test_layer::broken_version_13: return document_only(e, "3DObject", "1.3", false);
    case Test_layer::broken_nodes_per_page_0:
      return build_paged_mesh_layer(e, "3DObject", "1.7", Fault::nodes_per_page_0);
    case Test_layer::broken_missing_node: return build_paged_mesh_layer(e, "3DObject", "1.7", Fault::missing_node);
    case Test_layer::broken_missing_legacy_node:
      return build_legacy_mesh_layer(e, "3DObject", "1.6", 10, 0, Fault::missing_node);
    case Test_layer::broken_missing_geometry:
      build_paged_mesh_layer(e, "3DObject", "1.7", Fault::none);
      return drop_entries(e, "/geometries/");
    case Test_layer::broken_missing_root_page:
      build_paged_mesh_layer(e, "3DObject", "1.7", Fault::none);
      return drop_entries(e, "nodepages/0.");
    case Test_layer::broken_cycle_legacy:
      return build_legacy_mesh_layer(e, "3DObject", "1.6", 10, 0, Fault::cycle);
    case Test_layer::broken_cycle_paged: return build_paged_mesh_layer(e, "3DObject", "1.7", Fault::cycle);
  }
}

// An existing folder that holds anything is refused, so a fixture never mixes with old files; the
// folder and its subfolders are made through create_directories on each file's parent.
bool write_folder(const std::vector<Entry>& entries, const fs::path& out) {
  std::error_code ec;
  if (fs::exists(out, ec) && !fs::is_empty(out, ec)) return false;
  for (const Entry& e : entries) {
    const fs::path file = out / fs::path(e.name);
    fs::create_directories(file.parent_path(), ec);
    // The loop stops at the first failure and leaves files already written in place.
    if (ec || !utl::write_file(file, e.data.data(), e.data.size())) return false;
  }
  return true;
}

// Entries are appended in list order and save closes the package; a failed append calls discard
// before returning false.
bool write_indexed_package(const std::vector<Entry>& entries, const fs::path& out) {
  auto writer = utl::make_slpk_package_writer();
  if (!writer->create(out, 0)) return false;
  for (const Entry& e : entries) {
    // Type and encoding 1: the names already carry their suffixes.
    if (!writer->append_file(e.name, e.data.data(), static_cast<int32_t>(e.data.size()), 1, 1)) {
      writer->discard();
      return false;
    }
  }
  return writer->save();
}

// A plain ZIP of stored entries with no hash index, as packages made by general zip tools are.
// The fixtures are small, so no ZIP64 records are needed.
bool write_plain_package(const std::vector<Entry>& entries, const fs::path& out) {
  // Local headers with their data go into `zip` and the central directory into `central`; the
  // directory is appended only after all data, since each central record needs the offset of its
  // local header.
  std::string zip, central;
  for (const Entry& e : entries) {
    const auto crc = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const auto size = static_cast<uint32_t>(e.data.size());
    const auto name_size = static_cast<uint16_t>(e.name.size());
    // Taken before the local header is added, so it is that header's offset in the file.
    const auto offset = static_cast<uint32_t>(zip.size());
    put<uint32_t>(zip, 0x04034b50);
    // Version needed 20, no flags, method 0 (stored), then fixed time and date fields, so the
    // bytes never depend on the clock.
    for (uint16_t v : {uint16_t{20}, uint16_t{0}, uint16_t{0}, uint16_t{0}, uint16_t{0x21}}) put<uint16_t>(zip, v);
    // Stored data is not compressed, so the compressed and the uncompressed size are both `size`.
    for (uint32_t v : {crc, size, size}) put<uint32_t>(zip, v);
    put<uint16_t>(zip, name_size);
    // No extra field, so the data follows the name directly.
    put<uint16_t>(zip, 0);
    zip += e.name;
    zip += e.data;
    put<uint32_t>(central, 0x02014b50);
    // Version made by and version needed, then the same flags, method, time and date as the local
    // header.
    for (uint16_t v : {uint16_t{20}, uint16_t{20}, uint16_t{0}, uint16_t{0}, uint16_t{0}, uint16_t{0x21}}) {
      put<uint16_t>(central, v);
    }
    for (uint32_t v : {crc, size, size}) put<uint32_t>(central, v);
    // Name length, then zero extra, comment, disk and internal attribute fields.
    for (uint16_t v : {name_size, uint16_t{0}, uint16_t{0}, uint16_t{0}, uint16_t{0}}) put<uint16_t>(central, v);
    put<uint32_t>(central, 0);
    // Points the reader back at the local header recorded above.
    put<uint32_t>(central, offset);
    central += e.name;
  }
  // The directory starts right after the last entry's data.
  const auto directory_at = static_cast<uint32_t>(zip.size());
  // The end record holds the count in 16 bits, which the small fixtures never exceed.
  const auto count = static_cast<uint16_t>(entries.size());
  zip += central;
  put<uint32_t>(zip, 0x06054b50);
  // Disk numbers 0, then the entry count on this disk and in total.
  for (uint16_t v : {uint16_t{0}, uint16_t{0}, count, count}) put<uint16_t>(zip, v);
  put<uint32_t>(zip, static_cast<uint32_t>(central.size()));
  put<uint32_t>(zip, directory_at);
  put<uint16_t>(zip, 0);
  std::error_code ec;
  // A file already at `out` is removed first; the error code absorbs the case where there is none.
  fs::remove(out, ec);
  return utl::write_file(out, zip.data(), zip.size());
}

}  // namespace

std::span<const Test_layer_info> test_layer_table() { return k_layers; }

const Test_layer_info& test_layer_info(Test_layer layer) { return k_layers[static_cast<size_t>(layer)]; }

std::string test_layer_file_name(Test_layer layer, Test_layer_form form) {
  const std::string name = test_layer_info(layer).name;
  switch (form) {
    case Test_layer_form::folder: return name;
    case Test_layer_form::package: return name + ".slpk";
    case Test_layer_form::package_no_index: return name + "_noindex.slpk";
  }
  // Reached only for a value outside the enumerators.
  return name;
}

namespace {

bool write_entries(Layer_entries& entries, const fs::path& out, Test_layer_form form) {
  // A list that reports not ok is not written at all, so nothing is created at `out`.
  if (!entries.ok()) return false;
  switch (form) {
    case Test_layer_form::folder: return write_folder(entries.list(), out);
    case Test_layer_form::package: return write_indexed_package(entries.list(), out);
    case Test_layer_form::package_no_index: return write_plain_package(entries.list(), out);
  }
  return false;
}

}  // namespace

bool write_test_layer(Test_layer layer, const fs::path& out, Test_layer_form form) {
  Layer_entries entries;
  build(layer, entries);
  return write_entries(entries, out, form);
}

bool write_voxel_test_layer(const Voxel_layer_options& options, const fs::path& out, Test_layer_form form) {
  Layer_entries entries;
  build_voxel_layer(entries, options);
  return write_entries(entries, out, form);
}

bool write_building_test_layer(const Building_layer_options& options, const fs::path& out, Test_layer_form form) {
  Layer_entries entries;
  build_building_layer(entries, options);
  return write_entries(entries, out, form);
}

bool write_wide_test_layer(uint32_t node_count, uint32_t fanout, const fs::path& out, Test_layer_form form) {
  Layer_entries entries;
  // A fanout of 0 is raised to 1, so the builder never gets zero children per node.
  detail::build_wide_paged_layer(entries, node_count, fanout < 1 ? 1 : fanout);
  return write_entries(entries, out, form);
}

// The three forms get distinct names, e.g. "object_17", "object_17.slpk" and
// "object_17_noindex.slpk"; because folders that are not empty are refused, a second run into the
// same folder fails at the first layer.
bool write_all_test_layers(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const Test_layer_info& info : k_layers) {
    for (Test_layer_form form : {Test_layer_form::folder, Test_layer_form::package, Test_layer_form::package_no_index}) {
      if (!write_test_layer(info.layer, folder / test_layer_file_name(info.layer, form), form)) return false;
    }
  }
  return true;
}

}  // namespace quarn::testgen
