/*
 * Checks how the voxel style, section and renderer-setting descriptors are read from JSON through
 * test::parse_text. It covers the defaults for keys a document leaves out, a full style read into
 * its nested members, and refused documents. expect_refused is the shared helper for the failing
 * inputs: it parses into a fresh descriptor and requires a single message containing the expected
 * error text. The passing tests parse into descriptors, sometimes ones already holding other
 * values, and then inspect the members.
 */
#include "model/voxel_style_desc.h"

#include <gtest/gtest.h>

#include <string>

#include "model/desc_round_trip.h"

namespace quarn::i3s {
namespace {

using test::parse_text;

// Read-only descriptors: a parse that must fail names the error in its one message.
template <Descriptor D>
void expect_refused(const char* json, const char* error) {
  // The input text is attached to every failure below, so a table of refusals shows which document
  // went wrong.
  SCOPED_TRACE(json);
  D d;
  const test::Parsed p = parse_text(json, d);
  EXPECT_FALSE(p.ok);
  // ASSERT and not EXPECT, because messages[0] is read next. Exactly one message is required, so
  // parsing must stop at the first error rather than piling up follow-on messages.
  ASSERT_EQ(p.messages.size(), 1u);
  // A substring match lets callers pass only the distinctive part, such as "(Volume)". The whole
  // message is streamed when it does not match.
  EXPECT_NE(p.messages[0].text.find(error), std::string::npos) << p.messages[0].text;
}

TEST(Vxl_style_desc, defaults_fill_what_the_document_leaves_out) {
  Vxl_style_desc s;
  // Non-default values are set before the parse to prove that reading resets members rather than
  // leaving them alone: enableSlices false becomes true, and diffuseFactor 9 becomes 0.5.
  s.enableSlices = false;
  s.shading.diffuseFactor = 9;
  // "shading": null reads like an absent object, so both factors take their 0.5 defaults instead
  // of keeping 9.
  ASSERT_TRUE(parse_text(R"({"currentVariableId": 3, "shading": null})", s).ok);
  EXPECT_EQ(s.currentVariableId, 3);
  EXPECT_EQ(s.renderMode, Vxl_render_mode::volume);
  EXPECT_TRUE(s.enableSections && s.enableDynamicSections && s.enableIsosurfaces && s.enableSlices);
  EXPECT_EQ(s.shading.diffuseFactor, 0.5);
  EXPECT_EQ(s.shading.specularFactor, 0.5);
  EXPECT_TRUE(s.volumeStyles.empty() && s.variableStyles.empty());

  Vxl_variable_style_desc v;
  // No transferFunction key at all is accepted and yields an unset interpolation and a disabled
  // filter. An empty transferFunction object is refused instead (see damaged_styles_fail), because
  // stretchRange is required inside it.
  ASSERT_TRUE(parse_text(R"({"variableId": 1})", v).ok);
  EXPECT_EQ(v.transferFunction.interpolation, Vxl_interpolation::not_set);
  EXPECT_FALSE(v.transferFunction.rangeFilter.enabled);
}

TEST(Vxl_style_desc, full_style_reads) {
  Vxl_style_desc s;
  // Enumeration texts here are lowercase with hyphens ("scale-position", "surfaces", "nearest").
  // Optional keys are left out at several levels to check defaults deep inside arrays.
  ASSERT_TRUE(parse_text(R"({"volumeStyles": [{"volumeId": 2, "verticalExaggeration": 3,
      "exaggerationMode": "scale-position", "verticalOffset": -5,
      "slices": [{"point": [1, 2], "normal": [0, 0, 1], "enabled": false, "label": "s"}],
      "dynamicSections": [{"point": [4, 5, 6], "normal": [1, 0, 0]}]}],
    "currentVariableId": 1, "renderMode": "surfaces",
    "variableStyles": [{"variableId": 1, "label": "t",
      "transferFunction": {"interpolation": "nearest", "stretchRange": [0, 10],
        "colorStops": [{"color": [255, 0, 0], "position": 0}, {"color": [0, 0, 255, 128], "position": 1}],
        "alphaStops": [{"alpha": 0.25, "position": 0.5}], "rangeFilter": {"range": [0, 10]}},
      "uniqueValues": [{"color": [1, 2, 3, 4], "value": -7, "enabled": false, "label": "u"}],
      "isosurfaces": [{"color": [5, 6, 7, 8], "value": 12.5, "colorLocked": true}]}],
    "enableSections": false, "enableIsosurfaces": false,
    "shading": {"diffuseFactor": 0.8}})", s).ok);
  ASSERT_EQ(s.volumeStyles.size(), 1u);
  const Vxl_volume_style_desc& vs = s.volumeStyles[0];
  EXPECT_EQ(vs.volumeId, 2);
  EXPECT_EQ(vs.exaggerationMode, Vxl_exaggeration_mode::scale_position);
  EXPECT_EQ(vs.verticalOffset, -5);
  ASSERT_EQ(vs.slices.size(), 1u);
  // The reader fills the leading coordinates of a short array and leaves the rest at 0. Only a
  // longer array is refused, as with the four-number point in damaged_styles_fail.
  EXPECT_EQ(vs.slices[0].point, (std::array<double, 3>{1, 2, 0})) << "a short point keeps its last coordinate";
  EXPECT_FALSE(vs.slices[0].enabled);
  ASSERT_EQ(vs.dynamicSections.size(), 1u);
  EXPECT_EQ(vs.dynamicSections[0].point[2], 6);
  // The dynamic section has no "enabled" key, so it defaults to true, whereas the slice's explicit
  // false is kept.
  EXPECT_TRUE(vs.dynamicSections[0].enabled);
  EXPECT_EQ(s.renderMode, Vxl_render_mode::surfaces);

  const Vxl_xfer_function_style_desc& tf = s.variableStyles.at(0).transferFunction;
  EXPECT_EQ(tf.interpolation, Vxl_interpolation::nearest);
  ASSERT_EQ(tf.colorStops.size(), 2u);
  EXPECT_EQ(tf.colorStops[0].color.r, 255);
  EXPECT_EQ(tf.colorStops[0].color.a, 0) << "a three-number colour has alpha 0";
  EXPECT_EQ(tf.colorStops[1].color.b, 255);
  EXPECT_EQ(tf.colorStops[1].color.a, 128);
  EXPECT_EQ(tf.alphaStops.at(0).alpha, 0.25);
  EXPECT_EQ(tf.rangeFilter.range[1], 10);
  // A range filter that gives its range but no "enabled" stays disabled. The reverse, "enabled"
  // without "range", is refused.
  EXPECT_FALSE(tf.rangeFilter.enabled);
  const Unique_value_style_desc& u = s.variableStyles[0].uniqueValues.at(0);
  EXPECT_EQ(u.value, -7);
  EXPECT_EQ(u.color.g, 2);
  EXPECT_FALSE(u.enabled);
  const Vxl_isosurface_style_desc& iso = s.variableStyles[0].isosurfaces.at(0);
  EXPECT_EQ(iso.value, 12.5);
  EXPECT_EQ(iso.color.a, 8);
  // colorLocked is read from the document, while "enabled" is absent and defaults to true.
  EXPECT_TRUE(iso.colorLocked && iso.enabled);
  EXPECT_FALSE(s.enableSections || s.enableIsosurfaces);
  // enableSlices is absent from this document, so it stays at its default even though two sibling
  // flags were set false.
  EXPECT_TRUE(s.enableSlices);
  EXPECT_EQ(s.shading.diffuseFactor, 0.8);
  // A partly given shading object keeps the default for each factor it omits.
  EXPECT_EQ(s.shading.specularFactor, 0.5);
}

TEST(Vxl_style_desc, damaged_styles_fail) {
  // currentVariableId is the required top-level key, so an empty object fails naming it.
  expect_refused<Vxl_style_desc>(R"({})", R"(JSON node not found:"currentVariableId")");
  // Enumeration text is matched case-sensitively: "Volume" is refused, while "volume" is the
  // default it would stand for. The bad text appears in parentheses in the message.
  expect_refused<Vxl_style_desc>(R"({"currentVariableId": 0, "renderMode": "Volume"})", "(Volume)");
  expect_refused<Vxl_style_desc>(
      R"({"currentVariableId": 0, "volumeStyles": [{"volumeId": 0, "exaggerationMode": "scale"}]})", "(scale)");
  // Message paths join keys with dots through arrays, without indices. The empty normal is
  // accepted; only the four-number point exceeds its size of 3.
  expect_refused<Vxl_style_desc>(
      R"({"currentVariableId": 0, "volumeStyles": [{"volumeId": 0, "slices": [{"point": [1, 2, 3, 4], "normal": []}]}]})",
      R"("JSON array "volumeStyles.slices.point" must be of size "3")");
  expect_refused<Vxl_variable_style_desc>(R"({"variableId": 0, "transferFunction": {}})",
                                          R"(JSON node not found:"transferFunction.stretchRange")");
  expect_refused<Vxl_variable_style_desc>(
      R"({"variableId": 0, "transferFunction": {"stretchRange": [0, 1], "interpolation": "cubic"}})", "(cubic)");
  // A range filter that is switched on must still give its range.
  expect_refused<Vxl_variable_style_desc>(
      R"({"variableId": 0, "transferFunction": {"stretchRange": [0, 1], "rangeFilter": {"enabled": true}}})",
      R"(JSON node not found:"transferFunction.rangeFilter.range")");
  // A colour takes at most four numbers, so five are refused.
  expect_refused<Vxl_variable_style_desc>(
      R"({"variableId": 0, "transferFunction": {"stretchRange": [0, 1],
          "colorStops": [{"color": [1, 2, 3, 4, 5], "position": 0}]}})",
      R"(must be of size "4")");
  // Each unique value needs its colour, and each isosurface (below) needs its value.
  expect_refused<Vxl_variable_style_desc>(R"({"variableId": 0, "uniqueValues": [{"value": 1}]})",
                                          R"(JSON node not found:"uniqueValues.color")");
  expect_refused<Vxl_variable_style_desc>(R"({"variableId": 0, "isosurfaces": [{"color": [1, 2, 3, 4]}]})",
                                          R"(JSON node not found:"isosurfaces.value")");
}

TEST(Vxl_section_desc, reads_with_defaults_and_requires_its_size) {
  Vxl_section_desc s;
  // The short slice arrays [1] and [0, 1] are accepted, as for style slices. timeId, enabled and
  // renderingFormat are absent here to check their defaults.
  ASSERT_TRUE(parse_text(R"({"id": 3, "href": "./sections/3", "variableId": 1, "sizeInPixel": [64, 32],
      "point": [0, 0, 5], "normal": [0, 0, 1], "slices": [{"point": [1], "normal": [0, 1]}]})", s).ok);
  EXPECT_EQ(s.href, "./sections/3");
  EXPECT_EQ(s.sizeInPixel, (std::array<int32_t, 2>{64, 32}));
  EXPECT_EQ(s.timeId, 0);
  EXPECT_TRUE(s.enabled);
  ASSERT_EQ(s.slices.size(), 1u);
  EXPECT_EQ(s.renderingFormat.type, Value_type::not_set);
  EXPECT_EQ(s.renderingFormat.continuity, Vxl_continuity::not_set);

  // This second parse into the same object overwrites the first. Empty point and normal arrays are
  // accepted, and the format type uses its capitalised text "UInt8".
  ASSERT_TRUE(parse_text(R"({"id": 3, "href": "h", "variableId": 1, "sizeInPixel": [1, 1], "point": [], "normal": [],
      "renderingFormat": {"type": "UInt8", "scale": 2}, "label": "x", "timeId": 4})", s).ok);
  EXPECT_EQ(s.renderingFormat.type, Value_type::uint8);
  EXPECT_EQ(s.renderingFormat.scale, 2);
  EXPECT_EQ(s.timeId, 4);

  expect_refused<Vxl_section_desc>(R"({"id": 3, "href": "h", "variableId": 1, "point": [], "normal": []})",
                                   R"(JSON node not found:"sizeInPixel")");
  // Only href is reported, though sizeInPixel, point and normal are missing too: the first missing
  // required key ends the parse.
  expect_refused<Vxl_section_desc>(R"({"id": 3, "variableId": 1})", R"(JSON node not found:"href")");
  // sizeInPixel must have exactly two numbers; three are refused.
  expect_refused<Vxl_section_desc>(
      R"({"id": 3, "href": "h", "variableId": 1, "sizeInPixel": [1, 2, 3], "point": [], "normal": []})",
      R"(must be of size "2")");
}

TEST(Vxl_renderer_setting_desc, defaults_per_object) {
  Vxl_renderer_setting_desc r;
  // An empty selection object still yields the three -1 indices. A dynRes object giving only
  // "enabled" keeps the frame-rate defaults of 30 and 15.
  ASSERT_TRUE(parse_text(R"({"dynRes": {"enabled": false}, "selection": {}, "showBricks": true})", r).ok);
  EXPECT_EQ(r.quality, Vxl_render_quality::high);
  EXPECT_FALSE(r.dynRes.enabled);
  EXPECT_EQ(r.dynRes.targetFpsStatic, 30);
  EXPECT_EQ(r.dynRes.targetFpsMoving, 15);
  EXPECT_TRUE(r.showBricks);
  EXPECT_FALSE(r.showSemitransparentShell);
  EXPECT_EQ(r.selection.selectedSliceIdx, -1);
  EXPECT_EQ(r.selection.selectedDynsecIdx, -1);
  EXPECT_EQ(r.selection.selectedSectionIdx, -1);

  // Parsing again into r resets what this document omits: showBricks, true after the first parse,
  // is false again, and dynRes.enabled returns to true.
  ASSERT_TRUE(parse_text(R"({"quality": "custom", "dynRes": {"targetFpsMoving": 5},
      "selection": {"selectedDynsecIdx": 2}, "showSemitransparentShell": true})", r).ok);
  EXPECT_EQ(r.quality, Vxl_render_quality::custom);
  EXPECT_TRUE(r.dynRes.enabled);
  EXPECT_EQ(r.dynRes.targetFpsMoving, 5);
  EXPECT_EQ(r.selection.selectedDynsecIdx, 2);
  EXPECT_FALSE(r.showBricks);

  // An unknown quality name is refused with the name in parentheses.
  expect_refused<Vxl_renderer_setting_desc>(R"({"quality": "ultra"})", "(ultra)");
}

}  // namespace
}  // namespace quarn::i3s
