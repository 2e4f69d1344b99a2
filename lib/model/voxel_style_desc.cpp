/*
 * Reads the voxel style, section and render-setting descriptors, each visit_members overload
 * naming its struct's JSON keys through the visit helpers. Colours come either as an Rgba8 object
 * or, through required_rgba8_array, as an [r, g, b, a] array. Every default passed to optional
 * equals the field's initializer, so an absent key reads as the constructed value.
 */
#include "model/voxel_style_desc.h"

namespace quarn::i3s {

void visit_members(utl::Archive_in& ar, Rgba8& d) {
  required(ar, "r", d.r);
  required(ar, "g", d.g);
  required(ar, "b", d.b);
  required(ar, "a", d.a);
}

// The current components seed the array so that a shorter JSON array keeps the rest: [255, 0] on
// {1, 2, 3, 4} gives {255, 0, 3, 4}.
void required_rgba8_array(utl::Archive_in& ar, const char* key, Rgba8& color) {
  std::array<uint8_t, 4> rgba{color.r, color.g, color.b, color.a};
  required(ar, key, rgba);
  // Any failure (absent key, more than 4 elements, a bad component) leaves the colour untouched,
  // since the partly read array is only copied back on success.
  if (ar.has_failed()) return;
  color = Rgba8{rgba[0], rgba[1], rgba[2], rgba[3]};
}

void visit_members(utl::Archive_in& ar, Simple_shading_desc& d) {
  optional(ar, "diffuseFactor", d.diffuseFactor, 0.5);
  optional(ar, "specularFactor", d.specularFactor, 0.5);
}

void visit_members(utl::Archive_in& ar, Vxl_slice_desc& d) {
  required(ar, "point", d.point);
  // point and normal are required fixed arrays of three, and a shorter JSON array keeps the
  // trailing coordinates as they were.
  required(ar, "normal", d.normal);
  optional(ar, "enabled", d.enabled, true);
  optional(ar, "label", d.label, "");
}

void visit_members(utl::Archive_in& ar, Vxl_volume_style_desc& d) {
  required(ar, "volumeId", d.volumeId);
  optional(ar, "verticalExaggeration", d.verticalExaggeration, 1.0);
  optional(ar, "exaggerationMode", d.exaggerationMode, Vxl_exaggeration_mode::scale_height);
  optional(ar, "verticalOffset", d.verticalOffset, 0.0);
  optional(ar, "slices", d.slices, {});
  // Vxl_dynamic_section_desc has no overload of its own: its objects are begun with its own name,
  // and the Vxl_slice_desc overload above reads their members through the base class.
  optional(ar, "dynamicSections", d.dynamicSections, {});
}

void visit_members(utl::Archive_in& ar, Range_filter_desc& d) {
  required(ar, "range", d.range);
  optional(ar, "enabled", d.enabled, false);
}

void visit_members(utl::Archive_in& ar, Color_stop_desc& d) {
  required_rgba8_array(ar, "color", d.color);
  required(ar, "position", d.position);
}

void visit_members(utl::Archive_in& ar, Alpha_stop_desc& d) {
  required(ar, "alpha", d.alpha);
  required(ar, "position", d.position);
}

void visit_members(utl::Archive_in& ar, Vxl_xfer_function_style_desc& d) {
  optional(ar, "interpolation", d.interpolation, Vxl_interpolation::not_set);
  // Required, unlike the other transfer-function members, so a "transferFunction" object without
  // it is an error; an absent "transferFunction" still reads as the constructed value.
  required(ar, "stretchRange", d.stretchRange);
  optional(ar, "colorStops", d.colorStops, {});
  optional(ar, "alphaStops", d.alphaStops, {});
  optional(ar, "rangeFilter", d.rangeFilter, {});
}

void visit_members(utl::Archive_in& ar, Unique_value_style_desc& d) {
  required_rgba8_array(ar, "color", d.color);
  // Read as int32_t here, but as double for isosurfaces.
  required(ar, "value", d.value);
  optional(ar, "enabled", d.enabled, true);
  optional(ar, "label", d.label, "");
}

void visit_members(utl::Archive_in& ar, Vxl_isosurface_style_desc& d) {
  required_rgba8_array(ar, "color", d.color);
  required(ar, "value", d.value);
  optional(ar, "enabled", d.enabled, true);
  optional(ar, "label", d.label, "");
  optional(ar, "colorLocked", d.colorLocked, false);
}

void visit_members(utl::Archive_in& ar, Vxl_variable_style_desc& d) {
  required(ar, "variableId", d.variableId);
  optional(ar, "transferFunction", d.transferFunction, {});
  optional(ar, "uniqueValues", d.uniqueValues, {});
  optional(ar, "isosurfaces", d.isosurfaces, {});
  optional(ar, "label", d.label, "");
}

void visit_members(utl::Archive_in& ar, Vxl_style_desc& d) {
  optional(ar, "volumeStyles", d.volumeStyles, {});
  // Required even though "style" itself is optional in the layer: a missing style reads as
  // constructed, but a style object without this key is an error.
  required(ar, "currentVariableId", d.currentVariableId);
  optional(ar, "renderMode", d.renderMode, Vxl_render_mode::volume);
  optional(ar, "variableStyles", d.variableStyles, {});
  optional(ar, "enableSections", d.enableSections, true);
  optional(ar, "enableDynamicSections", d.enableDynamicSections, true);
  optional(ar, "enableIsosurfaces", d.enableIsosurfaces, true);
  optional(ar, "enableSlices", d.enableSlices, true);
  optional(ar, "shading", d.shading, {});
}

void visit_members(utl::Archive_in& ar, Vxl_section_desc& d) {
  required(ar, "id", d.id);
  required(ar, "href", d.href);
  required(ar, "variableId", d.variableId);
  optional(ar, "timeId", d.timeId, 0);
  required(ar, "sizeInPixel", d.sizeInPixel);
  required(ar, "point", d.point);
  required(ar, "normal", d.normal);
  optional(ar, "enabled", d.enabled, true);
  optional(ar, "slices", d.slices, {});
  // Optional here, while a variable requires its renderingFormat.
  optional(ar, "renderingFormat", d.renderingFormat, {});
  optional(ar, "label", d.label, "");
}

void visit_members(utl::Archive_in& ar, Vxl_dynamic_resolution_desc& d) {
  optional(ar, "enabled", d.enabled, true);
  optional(ar, "targetFpsStatic", d.targetFpsStatic, 30);
  optional(ar, "targetFpsMoving", d.targetFpsMoving, 15);
}

void visit_members(utl::Archive_in& ar, Vxl_selection_desc& d) {
  // Absent indices reset to -1 rather than keeping the previous selection.
  optional(ar, "selectedSliceIdx", d.selectedSliceIdx, -1);
  optional(ar, "selectedDynsecIdx", d.selectedDynsecIdx, -1);
  optional(ar, "selectedSectionIdx", d.selectedSectionIdx, -1);
}

void visit_members(utl::Archive_in& ar, Vxl_renderer_setting_desc& d) {
  optional(ar, "quality", d.quality, Vxl_render_quality::high);
  optional(ar, "dynRes", d.dynRes, {});
  optional(ar, "showBricks", d.showBricks, false);
  optional(ar, "showSemitransparentShell", d.showSemitransparentShell, false);
  optional(ar, "selection", d.selection, {});
}

}  // namespace quarn::i3s
