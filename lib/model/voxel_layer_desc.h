#pragma once
// The "3dSceneLayer" document of a Voxel layer, in either of its forms: the layer itself at the
// root (Vxl_layer_desc), or a layer model (Vxl_layer_model_desc) that holds the layer under
// "layer" and adds the state of a voxel view. Only ever read: the member visits take an input
// archive alone.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"
#include "model/store_desc.h"
#include "model/visit.h"
#include "model/voxel_style_desc.h"
#include "model/voxel_value_desc.h"
#include "utl/archive.h"
#include "utl/archive_in_json.h"
#include "utl/tracker.h"

namespace quarn::i3s {

// {"scale": 1000, "offset": 0}
struct Regular_spacing_desc {
  static constexpr std::string_view k_object_name = "Regular_spacing_desc";
  double scale = 1.0;
  double offset = 0.0;
};
void visit_members(utl::Archive_in& ar, Regular_spacing_desc& d);

// {"values": [0, 10, 25]}
struct Irregular_spacing_desc {
  static constexpr std::string_view k_object_name = "Irregular_spacing_desc";
  std::vector<double> values;
};
void visit_members(utl::Archive_in& ar, Irregular_spacing_desc& d);

// One axis of a volume: {"name": "x", "size": 128, "regularSpacing": {...},
//  "quantity": "horizontal-coordinate"}
struct Vxl_dimension_desc {
  static constexpr std::string_view k_object_name = "Vxl_dimension_desc";
  std::string name;
  std::string label;
  std::string unit;
  int32_t size = 0;
  bool isPositiveUp = true;
  Regular_spacing_desc regularSpacing;
  Irregular_spacing_desc irregularSpacing;
  Vxl_dimension_quantity quantity = Vxl_dimension_quantity::not_set;
  bool isWrappedDateLine = false;
};
void visit_members(utl::Archive_in& ar, Vxl_dimension_desc& d);

// {"id": 0, "dimensions": [x, y, z, time]}; a shorter list leaves the last axes as constructed.
struct Vxl_volume_desc {
  static constexpr std::string_view k_object_name = "Vxl_volume_desc";
  int32_t id = 0;
  std::array<Vxl_dimension_desc, 4> dimensions;
};
void visit_members(utl::Archive_in& ar, Vxl_volume_desc& d);

// "index": {"brickSize": [32, 32, 32], "nodeSize": [4, 4, 4], "apronWidth": 1, "maxLodLevel": 3}
struct Volume_index_desc {
  static constexpr std::string_view k_object_name = "Volume_index_desc";
  std::array<int32_t, 3> brickSize{};
  std::array<int32_t, 3> nodeSize{};
  int32_t apronWidth = 0;
  int32_t maxLodLevel = 0;
};
void visit_members(utl::Archive_in& ar, Volume_index_desc& d);

// {"id": 0, "name": "temperature", "volumeId": 0, "renderingFormat": {"type": "Float32"}, ...}
struct Vxl_variable_desc {
  static constexpr std::string_view k_object_name = "Vxl_variable_desc";
  int32_t id = 0;
  std::string name;
  std::string description;
  int32_t volumeId = 0;
  std::string unit;
  Vxl_format_desc originalFormat;
  Vxl_format_desc renderingFormat;
  Vxl_variable_semantic semantic = Vxl_variable_semantic::not_set;
  Vxl_variable_fingerprint_desc fingerprint;
};
void visit_members(utl::Archive_in& ar, Vxl_variable_desc& d);

// The voxel layer. The constructed value is the layer of a model document that gives none.
struct Vxl_layer_desc {
  static constexpr std::string_view k_object_name = "Vxl_layer_desc";
  Layer_type layerType = Layer_type::not_set;
  std::string version;  // as written, not interpreted here
  std::string name;
  Spatial_reference_desc spatialReference;
  Full_extent_desc fullExtent;
  std::vector<Vxl_volume_desc> volumes;
  std::vector<Vxl_variable_desc> variables;
  Volume_index_desc index;
  std::vector<Vxl_section_desc> sections;
  Vxl_style_desc style;
};
void visit_members(utl::Archive_in& ar, Vxl_layer_desc& d);

// {"stats": {...}, "status": "final"}
struct Vxl_rw_stats_desc {
  static constexpr std::string_view k_object_name = "Vxl_rw_stats_desc";
  Vxl_stats_desc stats;
  Vxl_stats_status status = Vxl_stats_status::not_set;
};
void visit_members(utl::Archive_in& ar, Vxl_rw_stats_desc& d);

// The view's extras of one variable: {"variableId": 0, "stats": {...}, "colorscheme": [{...}]}
struct Vxl_var_extended_model_desc {
  static constexpr std::string_view k_object_name = "Vxl_var_extended_model_desc";
  int32_t variableId = 0;
  Vxl_rw_stats_desc stats;
  std::vector<Rgba8> colorscheme;
};
void visit_members(utl::Archive_in& ar, Vxl_var_extended_model_desc& d);

// The layer model form: the layer and the state of a voxel view.
struct Vxl_layer_model_desc {
  static constexpr std::string_view k_object_name = "Vxl_layer_model_desc";
  Vxl_layer_desc layer;
  Vxl_renderer_setting_desc render;
  std::vector<Vxl_var_extended_model_desc> varExtra;
  bool enableCacheRead = true;
  bool enableCacheWrite = true;
  std::array<double, 3> lightDirection{0.5, 0.3, -0.4};  // x, y, z
  int32_t currentTimeId = 0;
};
void visit_members(utl::Archive_in& ar, Vxl_layer_model_desc& d);

// Reads the current value (the document's root, for the layer form) as the object
// "Vxl_layer_desc" into `d`. Posts nothing: the caller takes and reports the archive's errors,
// and may read the document again in the model form when this fails.
void read_vxl_layer_desc(utl::Archive_in& ar, Vxl_layer_desc& d);

// Reads the document held by `reader` in the model form. False when it cannot be read: message
// 7009 at Error with `path` was posted (when there is a tracker).
bool parse_vxl_layer_model_desc(utl::Json_reader& reader, Vxl_layer_model_desc& d, utl::Tracker_arg trk,
                                std::string_view path);

}  // namespace quarn::i3s
