/*
 * Reads the voxel layer descriptors: each visit_members overload lists its struct's JSON keys
 * through the required and optional helpers, which recurse into nested descriptors, lists and
 * fixed arrays. An absent optional key resets its field to the default given here. Each default
 * equals the field's initializer, so an absent key reads as the constructed value.
 */
#include "model/voxel_layer_desc.h"

namespace quarn::i3s {

void visit_members(utl::Archive_in& ar, Regular_spacing_desc& d) {
  optional(ar, "scale", d.scale, 1.0);
  optional(ar, "offset", d.offset, 0.0);
}

void visit_members(utl::Archive_in& ar, Irregular_spacing_desc& d) {
  optional(ar, "values", d.values, {});
}

void visit_members(utl::Archive_in& ar, Vxl_dimension_desc& d) {
  required(ar, "name", d.name);
  optional(ar, "label", d.label, "");
  optional(ar, "unit", d.unit, "");
  required(ar, "size", d.size);
  optional(ar, "isPositiveUp", d.isPositiveUp, true);
  optional(ar, "regularSpacing", d.regularSpacing, {});
  optional(ar, "irregularSpacing", d.irregularSpacing, {});
  optional(ar, "quantity", d.quantity, Vxl_dimension_quantity::not_set);
  optional(ar, "isWrappedDateLine", d.isWrappedDateLine, false);
}

void visit_members(utl::Archive_in& ar, Vxl_volume_desc& d) {
  required(ar, "id", d.id);
  // A fixed array of four axes: [x, y] fills the first two and leaves the last two as they were,
  // while five elements skip the array and raise kind 128 with "4".
  required(ar, "dimensions", d.dimensions);
}

void visit_members(utl::Archive_in& ar, Volume_index_desc& d) {
  // Each three-int array keeps the places the JSON leaves out: "brickSize": [32, 32] on a
  // constructed descriptor gives {32, 32, 0}.
  required(ar, "brickSize", d.brickSize);
  required(ar, "nodeSize", d.nodeSize);
  required(ar, "apronWidth", d.apronWidth);
  required(ar, "maxLodLevel", d.maxLodLevel);
}

void visit_members(utl::Archive_in& ar, Vxl_variable_desc& d) {
  required(ar, "id", d.id);
  required(ar, "name", d.name);
  optional(ar, "description", d.description, "");
  optional(ar, "volumeId", d.volumeId, 0);
  optional(ar, "unit", d.unit, "");
  optional(ar, "originalFormat", d.originalFormat, {});
  required(ar, "renderingFormat", d.renderingFormat);
  optional(ar, "semantic", d.semantic, Vxl_variable_semantic::not_set);
  optional(ar, "fingerprint", d.fingerprint, {});
}

void visit_members(utl::Archive_in& ar, Vxl_layer_desc& d) {
  required(ar, "layerType", d.layerType);
  required(ar, "version", d.version);
  required(ar, "name", d.name);
  required(ar, "spatialReference", d.spatialReference);
  required(ar, "fullExtent", d.fullExtent);
  // The list is rebuilt to the JSON array's length, so an empty array gives no volumes, while
  // leaving the key out is an error.
  required(ar, "volumes", d.volumes);
  required(ar, "variables", d.variables);
  required(ar, "index", d.index);
  optional(ar, "sections", d.sections, {});
  optional(ar, "style", d.style, {});
}

void visit_members(utl::Archive_in& ar, Vxl_rw_stats_desc& d) {
  optional(ar, "stats", d.stats, {});
  optional(ar, "status", d.status, Vxl_stats_status::not_set);
}

void visit_members(utl::Archive_in& ar, Vxl_var_extended_model_desc& d) {
  optional(ar, "variableId", d.variableId, 0);
  optional(ar, "stats", d.stats, {});
  optional(ar, "colorscheme", d.colorscheme, {});
}

void visit_members(utl::Archive_in& ar, Vxl_layer_model_desc& d) {
  optional(ar, "layer", d.layer, {});
  optional(ar, "render", d.render, {});
  optional(ar, "varExtra", d.varExtra, {});
  optional(ar, "enableCacheRead", d.enableCacheRead, true);
  optional(ar, "enableCacheWrite", d.enableCacheWrite, true);
  // Given [1, 0] on a constructed model, x and y become 1 and 0 and z stays -0.4; an absent key
  // resets all three to this default.
  optional(ar, "lightDirection", d.lightDirection, {0.5, 0.3, -0.4});
  optional(ar, "currentTimeId", d.currentTimeId, 0);
}

// Unlike parse_desc, this neither clears nor reports the archive's errors; they stay with the
// archive for the caller.
void read_vxl_layer_desc(utl::Archive_in& ar, Vxl_layer_desc& d) { read_object(ar, d); }

bool parse_vxl_layer_model_desc(utl::Json_reader& reader, Vxl_layer_model_desc& d, utl::Tracker_arg trk,
                                std::string_view path) {
  return parse_desc(reader, d, trk, path);
}

}  // namespace quarn::i3s
