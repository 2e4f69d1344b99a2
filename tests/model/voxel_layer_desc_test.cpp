/*
 * Checks the voxel layer descriptions in two forms. In the layer form, read_vxl_layer_desc reads
 * into a Vxl_layer_desc. In the model form, parse_vxl_layer_model_desc or parse_text reads into a
 * Vxl_layer_model_desc that nests the layer under "layer". The fixture strings and layer() build
 * documents with the required members, and the cases add, cut or replace text in them. The tests
 * cover the values that absent members keep, that a read replaces rather than merges earlier
 * contents, and the error text and dotted path each damaged document reports.
 */
#include "model/voxel_layer_desc.h"

#include <gtest/gtest.h>

#include <string>

#include "model/desc_round_trip.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using test::parse_text;

// A variable with only the required members, so everything else must read as not set.
const std::string k_variable = R"({"id": 0, "name": "temp", "renderingFormat": {"type": "Float32"}})";
// Three of the four axes. The third sets every optional member so that its values can be told
// apart from the defaults.
const std::string k_volume = R"({"id": 0, "dimensions": [{"name": "x", "size": 10}, {"name": "y", "size": 20},
    {"name": "z", "size": 5, "isPositiveUp": false, "regularSpacing": {"scale": 2}, "quantity": "vertical-coordinate"}]})";
// brickSize has two of its three values, which shows that a short array keeps the remaining place.
const std::string k_index = R"({"brickSize": [32, 32], "nodeSize": [4, 4, 4], "apronWidth": 1, "maxLodLevel": 3})";

// A layer-form document; `extra` replaces or adds members after the required ones.
std::string layer(const std::string& volumes, const std::string& variables, const std::string& extra = "") {
  // extra goes after the index member and before the closing brace, so it must start with a comma.
  // Some failure cases cut or replace text in this result by searching for its exact spelling.
  return R"({"layerType": "Voxel", "version": "1.0", "name": "V", "spatialReference": {"wkid": 3857},
      "fullExtent": {"xmin": 0, "xmax": 1, "ymin": 0, "ymax": 1, "zmin": 0, "zmax": 1},
      "volumes": )" + volumes + R"(, "variables": )" + variables + R"(, "index": )" + k_index + extra + "}";
}

struct Read_result {
  bool ok = false;
  std::string error;
};

// Reads the layer form the way the voxel layer reader does: no entry point, errors stay in the
// archive.
Read_result read_layer(const std::string& json, Vxl_layer_desc& d) {
  utl::Json_reader reader(json, 0);
  read_vxl_layer_desc(reader.archive, d);
  // ok is true when the archive has not failed, and error carries the archive's text either way.
  return {!reader.archive.has_failed(), reader.archive.get_error_text()};
}

TEST(Vxl_layer_desc, layer_form_reads) {
  Vxl_layer_desc d;
  const Read_result r = read_layer(layer("[" + k_volume + "]", "[" + k_variable + R"(, {"id": 1, "name": "class",
      "description": "d", "volumeId": 0, "unit": "m", "semantic": "stc-estimated-bin",
      "originalFormat": {"type": "Int32", "continuity": "discrete"}, "renderingFormat": {"type": "UInt8"},
      "fingerprint": {"hashVersion": 2, "hash": "abc"}}])",
                                          R"(, "sections": [{"id": 0, "href": "s", "variableId": 1,
      "sizeInPixel": [2, 2], "point": [0, 0, 0], "normal": [0, 0, 1]}], "style": {"currentVariableId": 1})"),
                                    d);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(d.layerType, Layer_type::voxel);
  EXPECT_EQ(d.spatialReference.wkid, 3857);
  EXPECT_EQ(d.fullExtent.xmax, 1);
  EXPECT_EQ(d.index.brickSize, (std::array<int32_t, 3>{32, 32, 0})) << "a short array keeps the rest";
  EXPECT_EQ(d.index.maxLodLevel, 3);

  ASSERT_EQ(d.volumes.size(), 1u);
  const auto& dims = d.volumes[0].dimensions;
  EXPECT_EQ(dims[2].size, 5);
  EXPECT_FALSE(dims[2].isPositiveUp);
  EXPECT_EQ(dims[2].regularSpacing.scale, 2);
  EXPECT_EQ(dims[2].quantity, Vxl_dimension_quantity::vertical_coordinate);
  // An axis without "quantity" stays not_set.
  EXPECT_EQ(dims[0].quantity, Vxl_dimension_quantity::not_set);
  // The fourth axis is not in the document and stays as constructed.
  EXPECT_EQ(dims[3].name, "");
  EXPECT_EQ(dims[3].size, 0);
  EXPECT_TRUE(dims[3].isPositiveUp);
  EXPECT_EQ(dims[3].regularSpacing.scale, 1);
  EXPECT_EQ(dims[3].regularSpacing.offset, 0);

  ASSERT_EQ(d.variables.size(), 2u);
  // The first variable is k_variable, so its absent originalFormat, semantic and fingerprint keep
  // their constructed values.
  EXPECT_EQ(d.variables[0].originalFormat.type, Value_type::not_set);
  EXPECT_EQ(d.variables[0].originalFormat.continuity, Vxl_continuity::not_set);
  EXPECT_EQ(d.variables[0].renderingFormat.type, Value_type::float32);
  EXPECT_EQ(d.variables[0].semantic, Vxl_variable_semantic::not_set);
  EXPECT_EQ(d.variables[0].fingerprint.hashVersion, 0);
  const Vxl_variable_desc& v = d.variables[1];
  EXPECT_EQ(v.semantic, Vxl_variable_semantic::stc_estimated_bin);
  EXPECT_EQ(v.originalFormat.continuity, Vxl_continuity::discrete);
  EXPECT_EQ(v.renderingFormat.type, Value_type::uint8);
  EXPECT_EQ(v.fingerprint.hash, "abc");
  EXPECT_EQ(v.unit, "m");

  ASSERT_EQ(d.sections.size(), 1u);
  EXPECT_EQ(d.sections[0].variableId, 1);
  EXPECT_EQ(d.style.currentVariableId, 1);
}

TEST(Vxl_layer_desc, absent_and_empty_members) {
  Vxl_layer_desc d;
  // The description is changed before the read to show that the read replaces its contents: an
  // absent style returns to the default, and a null "sections" empties the list.
  d.style.enableSlices = false;
  d.sections.resize(2);
  const Read_result r = read_layer(layer("[]", R"([{"id": 0, "name": "n", "renderingFormat": {"type": "Int8"},
      "fingerprint": {}}])", R"(, "sections": null)"), d);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(d.volumes.empty());
  EXPECT_TRUE(d.sections.empty());
  EXPECT_TRUE(d.style.enableSlices) << "an absent style is the default style";
  EXPECT_EQ(d.style.shading.specularFactor, 0.5);
  // A fingerprint given as {} reads with an empty hash, so its members are optional even when the
  // object is present.
  EXPECT_EQ(d.variables.at(0).fingerprint.hash, "");

  Vxl_layer_desc spacing;
  ASSERT_TRUE(read_layer(layer(R"([{"id": 0, "dimensions": [{"name": "t", "size": 3, "irregularSpacing": {}},
      {"name": "u", "size": 3, "irregularSpacing": {"values": [0, 1.5, 4]}}]}])", "[]"), spacing).ok);
  // An empty irregularSpacing object likewise reads as an empty value list.
  EXPECT_TRUE(spacing.volumes[0].dimensions[0].irregularSpacing.values.empty());
  EXPECT_EQ(spacing.volumes[0].dimensions[1].irregularSpacing.values, (std::vector<double>{0, 1.5, 4}));
}

TEST(Vxl_layer_desc, damaged_layers_fail) {
  struct Fail_case {
    const char* why;
    std::string in;
    const char* error;
  };
  // Five axes, one more than the fixed array of four dimensions holds.
  const std::string five_dims = R"([{"id": 0, "dimensions": [{"name": "a", "size": 1}, {"name": "b", "size": 1},
      {"name": "c", "size": 1}, {"name": "d", "size": 1}, {"name": "e", "size": 1}]}])";
  // "no variables" removes the 17 characters of "variables": [], from a layer document. "long
  // brick size" swaps the 8 characters of [32, 32] for four values, and "index member missing"
  // replaces the 16 characters of "maxLodLevel": 3. Lowercase "voxel" is rejected as a layer type.
  // A present but empty style fails because it lacks currentVariableId.
  const Fail_case cases[] = {
      {"no volumes",
       R"({"layerType": "Voxel", "version": "1", "name": "V", "spatialReference": {}, "fullExtent": {"xmin": 0,
           "xmax": 0, "ymin": 0, "ymax": 0, "zmin": 0, "zmax": 0}, "variables": []})",
       R"(JSON node not found:"volumes")"},
      {"no variables", layer("[]", "[]").replace(layer("[]", "[]").find(R"("variables": [], )"), 17, ""),
       R"(JSON node not found:"variables")"},
      {"five dimensions", layer(five_dims, "[]"), R"("JSON array "volumes.dimensions" must be of size "4")"},
      {"variable without rendering format", layer("[]", R"([{"id": 0, "name": "n"}])"),
       R"(JSON node not found:"variables.renderingFormat")"},
      {"unknown semantic", layer("[]", R"([{"id": 0, "name": "n", "renderingFormat": {"type": "Int8"},
           "semantic": "hot"}])"),
       "(hot)"},
      {"unknown quantity", layer(R"([{"id": 0, "dimensions": [{"name": "a", "size": 1, "quantity": "depth"}]}])", "[]"),
       "(depth)"},
      {"unknown layer type", R"({"layerType": "voxel"})", "(voxel)"},
      {"long brick size", layer("[]", "[]").replace(layer("[]", "[]").find("[32, 32]"), 8, "[1, 2, 3, 4]"),
       R"("JSON array "index.brickSize" must be of size "3")"},
      {"index member missing", layer("[]", "[]").replace(layer("[]", "[]").find(R"("maxLodLevel": 3)"), 16, R"("x": 0)"),
       R"(JSON node not found:"index.maxLodLevel")"},
      {"empty style", layer("[]", "[]", R"(, "style": {})"), R"(JSON node not found:"style.currentVariableId")"},
  };
  for (const Fail_case& c : cases) {
    SCOPED_TRACE(c.why);
    Vxl_layer_desc d;
    const Read_result r = read_layer(c.in, d);
    EXPECT_FALSE(r.ok);
    // The expected text only has to appear somewhere in the archive's error text.
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

// The layer is nested under "layer". The model members around it may be given or left out, as the
// absent render defaults below show.
TEST(Vxl_layer_model_desc, model_form_reads) {
  const std::string json = R"({"layer": )" + layer("[]", "[" + k_variable + "]") + R"(,
      "render": {"quality": "low"},
      "varExtra": [{"variableId": 0, "stats": {"status": "final", "stats": {"mean": 2.5, "dataRange": [1, 4]}},
                    "colorscheme": [{"r": 1, "g": 2, "b": 3, "a": 4}, {"r": 255, "g": 0, "b": 0, "a": 255}]},
                   {"variableId": 1}],
      "enableCacheRead": false, "lightDirection": [1, 0], "currentTimeId": 7})";
  utl::Json_reader reader(json, 0);
  Vxl_layer_model_desc m;
  ASSERT_TRUE(parse_vxl_layer_model_desc(reader, m, nullptr, "3dSceneLayer.json"));
  EXPECT_EQ(m.layer.layerType, Layer_type::voxel);
  EXPECT_EQ(m.layer.variables.size(), 1u);
  EXPECT_EQ(m.render.quality, Vxl_render_quality::low);
  // targetFpsStatic is not in the document, so 30 is its default.
  EXPECT_EQ(m.render.dynRes.targetFpsStatic, 30);
  ASSERT_EQ(m.varExtra.size(), 2u);
  EXPECT_EQ(m.varExtra[0].stats.status, Vxl_stats_status::final);
  EXPECT_EQ(m.varExtra[0].stats.stats.mean, 2.5);
  EXPECT_EQ(m.varExtra[0].stats.stats.dataRange[1], 4);
  ASSERT_EQ(m.varExtra[0].colorscheme.size(), 2u);
  EXPECT_EQ(m.varExtra[0].colorscheme[0].a, 4);
  EXPECT_EQ(m.varExtra[0].colorscheme[1].r, 255);
  // A varExtra entry with only variableId keeps not_set stats and an empty color scheme.
  EXPECT_EQ(m.varExtra[1].stats.status, Vxl_stats_status::not_set);
  EXPECT_TRUE(m.varExtra[1].colorscheme.empty());
  EXPECT_FALSE(m.enableCacheRead);
  EXPECT_TRUE(m.enableCacheWrite);
  EXPECT_EQ(m.lightDirection, (std::array<double, 3>{1, 0, -0.4})) << "a short direction keeps z";
  EXPECT_EQ(m.currentTimeId, 7);
}

TEST(Vxl_layer_model_desc, forms_and_defaults) {
  // The layer form fills the model's layer; the rest of the model keeps its defaults.
  Vxl_layer_model_desc m;
  utl::Json_reader reader(layer("[]", "[]"), 0);
  // Reading the layer form straight into m.layer leaves every other model member at its default,
  // as the checks below show.
  read_vxl_layer_desc(reader.archive, m.layer);
  ASSERT_FALSE(reader.archive.has_failed()) << reader.archive.get_error_text();
  EXPECT_EQ(m.layer.name, "V");
  EXPECT_TRUE(m.enableCacheRead && m.enableCacheWrite);
  EXPECT_EQ(m.lightDirection, (std::array<double, 3>{0.5, 0.3, -0.4}));
  EXPECT_EQ(m.currentTimeId, 0);

  // A model without "layer" holds the constructed layer, even over a layer read before.
  Vxl_layer_model_desc empty = m;
  // "layer" is absent and "render" is null, so both return to their constructed values; a null
  // render gives quality high and selectedSectionIdx -1.
  ASSERT_TRUE(parse_text(R"({"render": null})", empty).ok);
  EXPECT_EQ(empty.layer.layerType, Layer_type::not_set);
  EXPECT_EQ(empty.layer.name, "");
  EXPECT_TRUE(empty.layer.volumes.empty() && empty.layer.variables.empty() && empty.layer.sections.empty());
  EXPECT_EQ(empty.render.quality, Vxl_render_quality::high);
  EXPECT_EQ(empty.render.selection.selectedSectionIdx, -1);
}

// Each damaged model yields exactly one message with the JSON parsing error id, and its text holds
// the archive's error. A color entry without "a" fails, and the number 1 is not accepted as a
// Bool.
TEST(Vxl_layer_model_desc, damaged_models_fail_with_one_error) {
  const char* const cases[][2] = {
      {R"({"lightDirection": [1, 2, 3, 4]})", R"("JSON array "lightDirection" must be of size "3")"},
      {R"({"varExtra": [{"colorscheme": [{"r": 1, "g": 2, "b": 3}]}]})", R"(JSON node not found:"varExtra.colorscheme.a")"},
      {R"({"varExtra": [{"stats": {"status": "done"}}]})", "(done)"},
      {R"({"layer": {"layerType": "Voxel"}})", R"(JSON node not found:"layer.version")"},
      {R"({"enableCacheWrite": 1})", "Value is not convertible to Bool."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    Vxl_layer_model_desc m;
    const test::Parsed p = parse_text(c[0], m);
    EXPECT_FALSE(p.ok);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].id, msg::IDS_I3S_JSON_PARSING_ERROR);
    EXPECT_NE(p.messages[0].text.find(c[1]), std::string::npos) << p.messages[0].text;
  }
}

}  // namespace
}  // namespace quarn::i3s
