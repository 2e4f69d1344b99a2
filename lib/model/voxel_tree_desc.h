#pragma once
// The documents around the trees of a voxel variable: the per-variable tree index a published
// layer carries ("variables/<v>/index"), and the tree metadata and tree document that the voxel
// cache writes beside the tree records of each variable and reads back.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/visit.h"
#include "model/voxel_value_desc.h"

namespace quarn::i3s {

// One entry of "trees": {"treeNodeCount": 9, "treeChildrenListCount": 8, "leafBrickCount": 8}
struct Vxl_tree_entry_desc {
  static constexpr std::string_view k_object_name = "Vxl_tree_entry_desc";
  int32_t treeNodeCount = 0;
  int32_t treeChildrenListCount = 0;
  int32_t leafBrickCount = 0;
};
template <class Archive>
void visit_members(Archive& ar, Vxl_tree_entry_desc& d) {
  required(ar, "treeNodeCount", d.treeNodeCount);
  required(ar, "treeChildrenListCount", d.treeChildrenListCount);
  required(ar, "leafBrickCount", d.leafBrickCount);
}

// {"volumeSize": [64, 64, 32], "trees": [{...}, ...]}: one entry per tree (time step).
struct Vxl_tree_index_desc {
  static constexpr std::string_view k_object_name = "Vxl_tree_index_desc";
  std::array<int32_t, 3> volumeSize{};
  std::vector<Vxl_tree_entry_desc> trees;
};
template <class Archive>
void visit_members(Archive& ar, Vxl_tree_index_desc& d) {
  required(ar, "volumeSize", d.volumeSize);
  required(ar, "trees", d.trees);
}

// What a reader of one tree needs to know before its bricks: sizes, formats, counts and the
// fingerprint of the variable it was made from. The constructed value is the empty meta.
struct Vxl_cached_tree_meta_desc {
  static constexpr std::string_view k_object_name = "Vxl_cached_tree_meta_desc";
  std::array<int32_t, 3> brickSize{};
  std::array<int32_t, 3> volumeSize{};
  Vxl_format_desc cacheFormat;
  Vxl_format_desc originalFormat;
  int32_t apronWidth = 0;
  int32_t treeNodeCount = 0;
  int32_t treeChildrenListCount = 0;
  int32_t leafBrickCount = 0;
  Vxl_variable_fingerprint_desc originalVariableFingerprint;
};
template <class Archive>
void visit_members(Archive& ar, Vxl_cached_tree_meta_desc& d) {
  required(ar, "brickSize", d.brickSize);
  required(ar, "volumeSize", d.volumeSize);
  optional_written_always(ar, "cacheFormat", d.cacheFormat, {});
  optional_written_always(ar, "originalFormat", d.originalFormat, {});
  required(ar, "apronWidth", d.apronWidth);
  required(ar, "treeNodeCount", d.treeNodeCount);
  required(ar, "treeChildrenListCount", d.treeChildrenListCount);
  required(ar, "leafBrickCount", d.leafBrickCount);
  optional_written_always(ar, "originalVariableFingerprint", d.originalVariableFingerprint, {});
}

// The tree document of the voxel cache: {"treeMeta": {...}, "stats": {...}}.
struct Vxl_cached_tree_desc {
  static constexpr std::string_view k_object_name = "Vxl_cached_tree_desc";
  Vxl_cached_tree_meta_desc treeMeta;
  Vxl_stats_desc stats;
};
template <class Archive>
void visit_members(Archive& ar, Vxl_cached_tree_desc& d) {
  optional_written_always(ar, "treeMeta", d.treeMeta, {});
  optional_written_always(ar, "stats", d.stats, {});
}

}  // namespace quarn::i3s
