#pragma once
// The "3dSceneLayer" document of a Building layer: a tree of sublayers (groups down to the leaf
// layers stored under "sublayers/" and their id) and the filters that choose what is drawn and how.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"
#include "model/store_desc.h"
#include "model/visit.h"
#include "utl/archive.h"
#include "utl/archive_in_json.h"
#include "utl/tracker.h"

namespace quarn::i3s {

// Deepest nesting of sublayers a document may have; the top-level list is level 1. Reading
// recurses once per level, so a hostile document must be refused before it runs the stack out.
inline constexpr uint32_t k_max_sublayer_depth = 32;

// {"type": "solid", "edges": {"type": "solid", "color": [0, 0, 0, 255]}}
struct Bsl_filter_mode_desc {
  static constexpr std::string_view k_object_name = "Bsl_filter_mode_desc";
  Bsl_filter_mode_type type = Bsl_filter_mode_type::not_set;
  std::string edges;
  bool operator==(const Bsl_filter_mode_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Bsl_filter_mode_desc& d) {
  optional(ar, "type", d.type, Bsl_filter_mode_type::not_set);
  optional_raw_json(ar, "edges", d.edges);
}

// {"title": "Walls", "filterMode": {...}, "filterExpression": "Category = 'Walls'"}
struct Bsl_filter_block_desc {
  static constexpr std::string_view k_object_name = "Bsl_filter_block_desc";
  std::string title;
  Bsl_filter_mode_desc filterMode;
  std::string filterExpression;
  bool operator==(const Bsl_filter_block_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Bsl_filter_block_desc& d) {
  required(ar, "title", d.title);
  required(ar, "filterMode", d.filterMode);
  required(ar, "filterExpression", d.filterExpression);
}

// {"filterType": "BldgLevel", "filterValues": ["1", "2"]}
struct Bsl_filter_authoring_filter_type_desc {
  static constexpr std::string_view k_object_name = "Bsl_filter_authoring_filter_type_desc";
  std::string filterType;
  std::vector<std::string> filterValues;
  bool operator==(const Bsl_filter_authoring_filter_type_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Bsl_filter_authoring_filter_type_desc& d) {
  required(ar, "filterType", d.filterType);
  required(ar, "filterValues", d.filterValues);
}

// {"filterTypes": [...]}
struct Bsl_filter_authoring_blocks_desc {
  static constexpr std::string_view k_object_name = "Bsl_filter_authoring_blocks_desc";
  std::vector<Bsl_filter_authoring_filter_type_desc> filterTypes;
  bool operator==(const Bsl_filter_authoring_blocks_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Bsl_filter_authoring_blocks_desc& d) {
  required(ar, "filterTypes", d.filterTypes);
}

// {"type": "checkbox", "filterBlocks": [...]}
struct Bsl_filter_authoring_desc {
  static constexpr std::string_view k_object_name = "Bsl_filter_authoring_desc";
  std::string type;
  std::vector<Bsl_filter_authoring_blocks_desc> filterBlocks;
  bool operator==(const Bsl_filter_authoring_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Bsl_filter_authoring_desc& d) {
  required(ar, "type", d.type);
  required(ar, "filterBlocks", d.filterBlocks);
}

// {"id": "f1", "name": "Levels", "description": "", "filterBlocks": [...], "isVisible": false}
struct Bsl_filter_desc {
  static constexpr std::string_view k_object_name = "Bsl_filter_desc";
  std::string id;
  std::string name;
  std::string description;
  std::vector<Bsl_filter_block_desc> filterBlocks;
  Bsl_filter_authoring_desc filterAuthoringInfo;
  bool isDefaultFilter = false;
  bool isVisible = true;
  bool operator==(const Bsl_filter_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Bsl_filter_desc& d) {
  required(ar, "id", d.id);
  required(ar, "name", d.name);
  required(ar, "description", d.description);
  required(ar, "filterBlocks", d.filterBlocks);
  optional(ar, "filterAuthoringInfo", d.filterAuthoringInfo, {});
  optional(ar, "isDefaultFilter", d.isDefaultFilter, false);
  optional(ar, "isVisible", d.isVisible, true);
}

// One sublayer entry without its own sublayers: what a reader hands out for each entry.
struct Bsl_sublayer_entry {
  int32_t id = 0;
  std::string name;
  std::string alias;
  std::string discipline;
  std::string modelName;
  Layer_type layerType = Layer_type::object3d;
  bool visibility = true;
  bool isEmpty = false;
  bool operator==(const Bsl_sublayer_entry&) const = default;
};

// {"id": 1, "name": "Architectural", "layerType": "group", "visibility": true, "isEmpty": false,
//  "sublayers": [...]}
struct Bsl_sublayer_desc : Bsl_sublayer_entry {
  static constexpr std::string_view k_object_name = "Bsl_sublayer_desc";
  std::vector<Bsl_sublayer_desc> sublayers;
  bool operator==(const Bsl_sublayer_desc&) const = default;
};

// "sublayers" of a sublayer. Reading refuses children past k_max_sublayer_depth (error kind 128:
// the list at that depth must be empty). Writing: a group always carries its list, even an empty
// one, so that readers can tell an empty group from a leaf; a leaf only when it has children.
void sublayer_children(utl::Archive_in& ar, Bsl_sublayer_desc& d);
void sublayer_children(utl::Archive_out& ar, const Bsl_sublayer_desc& d);

template <class Archive>
void visit_members(Archive& ar, Bsl_sublayer_desc& d) {
  required(ar, "id", d.id);
  required(ar, "name", d.name);
  optional(ar, "alias", d.alias, "");
  optional(ar, "discipline", d.discipline, "");
  optional(ar, "modelName", d.modelName, "");
  required(ar, "layerType", d.layerType);
  optional_written_always(ar, "visibility", d.visibility, true);
  optional_written_always(ar, "isEmpty", d.isEmpty, false);
  sublayer_children(ar, d);
}

// The building scene layer document. The constructed value is what the building conversion
// starts its output from.
struct Bsl_layer_desc {
  static constexpr std::string_view k_object_name = "Bsl_layer_desc";
  int32_t id = -1;
  std::string name;
  std::string version;
  std::string alias;
  Layer_type layerType = Layer_type::building;
  std::string description;
  std::string copyright;
  Full_extent_desc fullExtent;
  Spatial_reference_desc spatialReference;
  Height_model_info_desc heightModelInfo;
  std::string activeFilterId;
  std::string statisticsHRef;
  std::vector<Layer_capability> capabilities;
  std::vector<Bsl_sublayer_desc> sublayers;
  std::vector<Bsl_filter_desc> filters;
  bool operator==(const Bsl_layer_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Bsl_layer_desc& d) {
  required(ar, "id", d.id);
  required(ar, "name", d.name);
  required(ar, "version", d.version);
  optional(ar, "alias", d.alias, "");
  // Any layer type reads; the building conversion refuses a document that is not "Building".
  required(ar, "layerType", d.layerType);
  optional(ar, "description", d.description, "");
  optional(ar, "copyright", d.copyright, "");
  required(ar, "fullExtent", d.fullExtent);
  required(ar, "spatialReference", d.spatialReference);
  optional(ar, "heightModelInfo", d.heightModelInfo, {});
  optional(ar, "activeFilterId", d.activeFilterId, "");
  optional(ar, "statisticsHRef", d.statisticsHRef, "");
  optional(ar, "capabilities", d.capabilities, {});
  required(ar, "sublayers", d.sublayers);
  optional(ar, "filters", d.filters, {});
}

// Reads the document held by `reader` into `d`. False when the document cannot be read: message
// 7009 at Error with `path` was posted (when there is a tracker); `d` keeps what was read before.
bool parse_bsl_layer_desc(utl::Json_reader& reader, Bsl_layer_desc& d, utl::Tracker_arg trk,
                          std::string_view path);

// The document as JSON text, members equal to their defaults left out.
std::string bsl_layer_desc_to_json(const Bsl_layer_desc& d);

}  // namespace quarn::i3s
