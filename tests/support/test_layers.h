#pragma once
// Small synthetic I3S layers for the reading, extract, convert and validate tests and for the
// demo. Every layer is built from fixed numbers (no clock, no random source), so two runs write
// identical bytes.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace quarn::testgen {

enum class Test_layer {
  object_17,              // 3DObject 1.7: 10 nodes on 3 node pages, Draco and plain geometry, jpg + dds
  object_16,              // 3DObject 1.6: legacy node documents, shared resources, features
  object_14,              // 3DObject 1.4: as 1.6, with the single-value texture forms of that era
  mesh_16,                // IntegratedMesh 1.6 (legacy)
  mesh_18,                // IntegratedMesh 1.8 (node pages)
  point_16,               // Point 1.6: legacy nodes with point feature documents
  point_18,               // Point 1.8: point node pages, Draco points and point features
  pointcloud_20,          // PointCloud 2.0: LEPCC positions, colours and intensities
  building_16,            // Building 1.6: nested group sublayers over small 3DObject sublayers
  voxel,                  // Voxel 3.0, the layer form of the document
  voxel_model,            // Voxel 3.0, the layer model form (the layer under "layer")
  broken_truncated_json,  // the layer document ends in the middle
  broken_no_layer_type,   // no "layerType"
  broken_no_version,      // no store version
  broken_version_25,      // 3DObject "2.5": above the supported range
  broken_version_13,      // 3DObject "1.3": below the supported range
  broken_nodes_per_page_0,
  broken_missing_node,    // a node page names children and resources that are not there
  broken_missing_legacy_node,  // 3DObject 1.6: a child document and one node's resources are not there
  broken_missing_geometry,     // 3DObject 1.7: no node's geometry is there
  broken_missing_root_page,    // 3DObject 1.7: the page of the root is not there
  broken_cycle_legacy,    // a legacy child points back to the root
  broken_cycle_paged,     // a paged child index points back to an ancestor
};

enum class Test_layer_form {
  folder,            // an extracted package: one file per entry
  package,           // stored ZIP64 entries closed by the "@specialIndexFileHASH128@" index
  package_no_index,  // stored ZIP entries without the hash index
};

struct Test_layer_info {
  Test_layer layer;
  const char* name;        // file-name stem, e.g. "object_17"
  const char* layer_type;  // the "layerType" text the document holds ("" when it has none)
  const char* version;     // the version text the layer scan finds ("" when none)
  bool broken;             // a reader must refuse it, or find a damaged node tree
};

// Every layer the generator makes, in enumeration order.
std::span<const Test_layer_info> test_layer_table();
const Test_layer_info& test_layer_info(Test_layer layer);

// Writes `layer` at `out`: a folder (made when absent; false when it exists and is not empty)
// or a package file (replaced when present). False when anything could not be written or
// encoded; posts nothing.
bool write_test_layer(Test_layer layer, const std::filesystem::path& out, Test_layer_form form);

// The file or folder name of one layer in one form: "<name>" for a folder, "<name>.slpk" for a
// package and "<name>_noindex.slpk" for a package without index.
std::string test_layer_file_name(Test_layer layer, Test_layer_form form);

// The Voxel layer (Test_layer::voxel) and its variants for the voxel tests: one float32 variable
// over a volume of 32^3 (one brick of 32 with an apron of 1), nodes of 4, one LOD, one tree of one
// node with its bundle, the index, the statistics and one section image of 256 x 128 pixels.
struct Voxel_layer_options {
  enum class Index { valid, missing, bad_json };
  bool model_form = false;  // the layer under "layer" of a layer model
  int apron_width = 1;
  int max_lod_level = 0;
  std::array<int, 3> brick_size{32, 32, 32};
  Index index = Index::valid;
  int64_t section_bytes = -1;  // what the section image unpacks to; -1: 256 x 128 x 4
  int variable_count = 1;      // variables 0, 1, ... with the same data
  int volume_count = 1;        // further volumes are copies of the first
  int time_steps = 0;          // > 0: a fourth dimension of that size, one tree per step
};
bool write_voxel_test_layer(const Voxel_layer_options& options, const std::filesystem::path& out,
                            Test_layer_form form);

// The Building layer (Test_layer::building_16) and its variants for the building conversion
// tests. The sound layer: a 3DObject sublayer 0 ("Overview") at the top, beside a group 100
// ("Full Model") holding a group 200 ("Architectural") of the 3DObject sublayers 1 ("Walls") and
// 2 ("Roofs"); each sublayer a 1.6 layer of 3 nodes, placed 60 m east of the one before it.
struct Building_layer_options {
  enum class Variant {
    sound,
    only_groups,  // the groups 100 and 200, and a group 300 beside 200: no sublayer with content
    repeated_id,  // a third leaf of group 200 names sublayer 1 again (its content is there once)
    empty_leaf,   // sublayer 2 says "isEmpty" and has no content in the package
  };
  Variant variant = Variant::sound;
};
bool write_building_test_layer(const Building_layer_options& options, const std::filesystem::path& out,
                               Test_layer_form form);

// A 3DObject 1.7 layer of `node_count` small nodes (a tree of the given fanout, 64 nodes per
// page) at `out`, for the traversal benchmark. False when it could not be written.
bool write_wide_test_layer(uint32_t node_count, uint32_t fanout, const std::filesystem::path& out,
                           Test_layer_form form);

// Writes every layer in every form into `folder` under test_layer_file_name. False at the
// first failure.
bool write_all_test_layers(const std::filesystem::path& folder);

}  // namespace quarn::testgen
