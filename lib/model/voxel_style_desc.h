#pragma once
// The display state a Voxel layer document carries: its style ("style"), its static sections
// ("sections") and, in the layer model form, the render settings of a voxel view ("render").
// These descriptors are only ever read: their member visits take an input archive alone.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"
#include "model/visit.h"
#include "model/voxel_value_desc.h"
#include "utl/archive.h"

namespace quarn::i3s {

// A colour. As an object {"r": 1, "g": 2, "b": 3, "a": 255} in a colour scheme (every component
// required); as an array [r, g, b, a] in "color" members (see required_rgba8_array).
struct Rgba8 {
  static constexpr std::string_view k_object_name = "Rgba8";
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
};
void visit_members(utl::Archive_in& ar, Rgba8& d);

// Required member `key` as an array of at most 4 components in the order r, g, b, a: a shorter
// array sets the leading components and keeps the others; a longer one is error kind 128 ("4").
void required_rgba8_array(utl::Archive_in& ar, const char* key, Rgba8& color);

// {"diffuseFactor": 0.5, "specularFactor": 0.5}
struct Simple_shading_desc {
  static constexpr std::string_view k_object_name = "Simple_shading_desc";
  double diffuseFactor = 0.5;
  double specularFactor = 0.5;
};
void visit_members(utl::Archive_in& ar, Simple_shading_desc& d);

// {"point": [0, 0, 10], "normal": [0, 0, 1], "enabled": true, "label": "top"}: a plane through a
// volume. A dynamic section has the same members under its own object name.
struct Vxl_slice_desc {
  static constexpr std::string_view k_object_name = "Vxl_slice_desc";
  std::array<double, 3> point{};
  std::array<double, 3> normal{};
  bool enabled = true;
  std::string label;
};
void visit_members(utl::Archive_in& ar, Vxl_slice_desc& d);

struct Vxl_dynamic_section_desc : Vxl_slice_desc {
  static constexpr std::string_view k_object_name = "Vxl_dynamic_section_desc";
};

// {"volumeId": 0, "verticalExaggeration": 2, "exaggerationMode": "scale-height", ...}
struct Vxl_volume_style_desc {
  static constexpr std::string_view k_object_name = "Vxl_volume_style_desc";
  int32_t volumeId = 0;
  double verticalExaggeration = 1.0;
  Vxl_exaggeration_mode exaggerationMode = Vxl_exaggeration_mode::scale_height;
  double verticalOffset = 0.0;
  std::vector<Vxl_slice_desc> slices;
  std::vector<Vxl_dynamic_section_desc> dynamicSections;
};
void visit_members(utl::Archive_in& ar, Vxl_volume_style_desc& d);

// {"range": [0, 10], "enabled": true}
struct Range_filter_desc {
  static constexpr std::string_view k_object_name = "Range_filter_desc";
  std::array<double, 2> range{};
  bool enabled = false;
};
void visit_members(utl::Archive_in& ar, Range_filter_desc& d);

// {"color": [255, 0, 0, 255], "position": 0.5}
struct Color_stop_desc {
  static constexpr std::string_view k_object_name = "Color_stop_desc";
  Rgba8 color;
  double position = 0.0;
};
void visit_members(utl::Archive_in& ar, Color_stop_desc& d);

// {"alpha": 0.8, "position": 0.5}
struct Alpha_stop_desc {
  static constexpr std::string_view k_object_name = "Alpha_stop_desc";
  double alpha = 0.0;
  double position = 0.0;
};
void visit_members(utl::Archive_in& ar, Alpha_stop_desc& d);

// {"interpolation": "linear", "stretchRange": [0, 10], "colorStops": [...], "alphaStops": [...],
//  "rangeFilter": {...}}
struct Vxl_xfer_function_style_desc {
  static constexpr std::string_view k_object_name = "Vxl_xfer_function_style_desc";
  Vxl_interpolation interpolation = Vxl_interpolation::not_set;
  std::array<double, 2> stretchRange{};
  std::vector<Color_stop_desc> colorStops;
  std::vector<Alpha_stop_desc> alphaStops;
  Range_filter_desc rangeFilter;
};
void visit_members(utl::Archive_in& ar, Vxl_xfer_function_style_desc& d);

// {"color": [0, 0, 255, 255], "value": 3, "enabled": true, "label": "clay"}
struct Unique_value_style_desc {
  static constexpr std::string_view k_object_name = "Unique_value_style_desc";
  Rgba8 color;
  int32_t value = 0;
  bool enabled = true;
  std::string label;
};
void visit_members(utl::Archive_in& ar, Unique_value_style_desc& d);

// {"color": [0, 255, 0, 255], "value": 12.5, "enabled": true, "label": "", "colorLocked": false}
struct Vxl_isosurface_style_desc {
  static constexpr std::string_view k_object_name = "Vxl_isosurface_style_desc";
  Rgba8 color;
  double value = 0.0;
  bool enabled = true;
  std::string label;
  bool colorLocked = false;
};
void visit_members(utl::Archive_in& ar, Vxl_isosurface_style_desc& d);

// {"variableId": 0, "transferFunction": {...}, "uniqueValues": [...], "isosurfaces": [...]}
struct Vxl_variable_style_desc {
  static constexpr std::string_view k_object_name = "Vxl_variable_style_desc";
  int32_t variableId = 0;
  Vxl_xfer_function_style_desc transferFunction;
  std::vector<Unique_value_style_desc> uniqueValues;
  std::vector<Vxl_isosurface_style_desc> isosurfaces;
  std::string label;
};
void visit_members(utl::Archive_in& ar, Vxl_variable_style_desc& d);

// "style" of a voxel layer; the constructed value is the style of a layer that gives none.
struct Vxl_style_desc {
  static constexpr std::string_view k_object_name = "Vxl_style_desc";
  std::vector<Vxl_volume_style_desc> volumeStyles;
  int32_t currentVariableId = 0;
  Vxl_render_mode renderMode = Vxl_render_mode::volume;
  std::vector<Vxl_variable_style_desc> variableStyles;
  bool enableSections = true;
  bool enableDynamicSections = true;
  bool enableIsosurfaces = true;
  bool enableSlices = true;
  Simple_shading_desc shading;
};
void visit_members(utl::Archive_in& ar, Vxl_style_desc& d);

// One element of "sections": a plane through a volume whose pixels are the resource "href"
// (4 bytes per pixel once gunzipped).
struct Vxl_section_desc {
  static constexpr std::string_view k_object_name = "Vxl_section_desc";
  int32_t id = 0;
  std::string href;
  int32_t variableId = 0;
  int32_t timeId = 0;
  std::array<int32_t, 2> sizeInPixel{};
  std::array<double, 3> point{};
  std::array<double, 3> normal{};
  bool enabled = true;
  std::vector<Vxl_slice_desc> slices;
  Vxl_format_desc renderingFormat;
  std::string label;
};
void visit_members(utl::Archive_in& ar, Vxl_section_desc& d);

// {"enabled": true, "targetFpsStatic": 30, "targetFpsMoving": 15}
struct Vxl_dynamic_resolution_desc {
  static constexpr std::string_view k_object_name = "Vxl_dynamic_resolution_desc";
  bool enabled = true;
  int32_t targetFpsStatic = 30;
  int32_t targetFpsMoving = 15;
};
void visit_members(utl::Archive_in& ar, Vxl_dynamic_resolution_desc& d);

// {"selectedSliceIdx": 0, "selectedDynsecIdx": -1, "selectedSectionIdx": -1}; -1 selects nothing.
struct Vxl_selection_desc {
  static constexpr std::string_view k_object_name = "Vxl_selection_desc";
  int32_t selectedSliceIdx = -1;
  int32_t selectedDynsecIdx = -1;
  int32_t selectedSectionIdx = -1;
};
void visit_members(utl::Archive_in& ar, Vxl_selection_desc& d);

// "render" of the layer model.
struct Vxl_renderer_setting_desc {
  static constexpr std::string_view k_object_name = "Vxl_renderer_setting_desc";
  Vxl_render_quality quality = Vxl_render_quality::high;
  Vxl_dynamic_resolution_desc dynRes;
  bool showBricks = false;
  bool showSemitransparentShell = false;
  Vxl_selection_desc selection;
};
void visit_members(utl::Archive_in& ar, Vxl_renderer_setting_desc& d);

}  // namespace quarn::i3s
