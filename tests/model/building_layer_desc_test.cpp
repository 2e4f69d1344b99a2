/*
 * Tests reading and writing the building scene layer descriptor: a full document, the rules that
 * decide which members are written, damaged documents that must fail with a single error, and the
 * limit on sublayer nesting depth. Small helpers build each document from a shared head holding
 * the required top-level members, so each case supplies only the members after it. In the expected
 * output the writer's fixed member order can differ from the input order, and some defaults are
 * written out.
 */
#include "model/building_layer_desc.h"

#include <gtest/gtest.h>

#include <string>

#include "model/desc_round_trip.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using test::check_round_trip;
using test::compact;
using test::parse_text;
using test::Round_trip_case;

// k_head has the required members in input layout with no braces; k_head_out is their compact
// written form, with the opening brace and no trailing comma.
const std::string k_head = R"("id": 1, "name": "B", "version": "1.8", "layerType": "Building",
    "fullExtent": {"xmin": 0, "xmax": 1, "ymin": 0, "ymax": 1, "zmin": 0, "zmax": 1},
    "spatialReference": {"wkid": 4326})";
const std::string k_head_out = R"({"id":1,"name":"B","version":"1.8","layerType":"Building",)"
                               R"("fullExtent":{"xmin":0,"xmax":1,"ymin":0,"ymax":1,"zmin":0,"zmax":1},)"
                               R"("spatialReference":{"wkid":4326})";

// Both helpers always insert a comma after the head, so `rest` must not be empty. doc_out adds
// only the closing brace because k_head_out already opens the object.
std::string doc(const std::string& rest) { return "{" + k_head + ", " + rest + "}"; }
std::string doc_out(const std::string& rest) { return k_head_out + "," + rest + "}"; }

// One filter around `inner`, the members after "filterBlocks".
std::string filter(const std::string& block, const std::string& inner) {
  // `inner` is appended directly after the closing bracket of filterBlocks, so it must start with
  // a comma or be empty.
  return R"("sublayers": [], "filters": [{"id": "f", "name": "F", "description": "D", "filterBlocks": [)" + block +
         "]" + inner + "}]";
}

TEST(Bsl_layer_desc, full_document_round_trips) {
  const std::string in = doc(R"("alias": "Bldg", "description": "d", "copyright": "c",
      "heightModelInfo": {"vertCRS": "EGM96"}, "activeFilterId": "f1", "statisticsHRef": "./statistics/summary",
      "capabilities": ["View", "Query"],
      "sublayers": [{"id": 0, "name": "Overview", "layerType": "3DObject", "visibility": false},
                    {"id": 1, "name": "Full Model", "alias": "FM", "discipline": "Arch", "modelName": "FullModel",
                     "layerType": "group", "isEmpty": true, "sublayers": [
                       {"id": 2, "name": "Walls", "layerType": "3DObject", "modelName": "Walls"},
                       {"id": 3, "name": "Empty", "layerType": "group"}]}],
      "filters": [{"id": "f1", "name": "Levels", "description": "By level", "isDefaultFilter": true,
                   "isVisible": false,
                   "filterBlocks": [{"title": "L1", "filterExpression": "Level = 1",
                                     "filterMode": {"type": "wireFrame", "edges": {"type": "solid", "color": [0, 0, 0, 255]}}}],
                   "filterAuthoringInfo": {"type": "checkbox", "filterBlocks": [
                     {"filterTypes": [{"filterType": "BldgLevel", "filterValues": ["1", "2"]}]}]}}])");
  // Compared with the input, alias moves after version and filterExpression moves after
  // filterMode. Every sublayer gains explicit visibility and isEmpty values (true and false unless
  // given). The group with no children gains "sublayers":[], while the 3DObject leaves gain
  // nothing.
  const std::string out =
      R"({"id":1,"name":"B","version":"1.8","alias":"Bldg","layerType":"Building","description":"d","copyright":"c",)"
      R"("fullExtent":{"xmin":0,"xmax":1,"ymin":0,"ymax":1,"zmin":0,"zmax":1},"spatialReference":{"wkid":4326},)"
      R"("heightModelInfo":{"vertCRS":"EGM96"},)"
      R"("activeFilterId":"f1","statisticsHRef":"./statistics/summary","capabilities":["View","Query"],)"
      R"("sublayers":[{"id":0,"name":"Overview","layerType":"3DObject","visibility":false,"isEmpty":false},)"
      R"({"id":1,"name":"Full Model","alias":"FM","discipline":"Arch","modelName":"FullModel","layerType":"group",)"
      R"("visibility":true,"isEmpty":true,"sublayers":[)"
      R"({"id":2,"name":"Walls","modelName":"Walls","layerType":"3DObject","visibility":true,"isEmpty":false},)"
      R"({"id":3,"name":"Empty","layerType":"group","visibility":true,"isEmpty":false,"sublayers":[]}]}],)"
      R"("filters":[{"id":"f1","name":"Levels","description":"By level","filterBlocks":[{"title":"L1",)"
      R"("filterMode":{"type":"wireFrame","edges":{"type":"solid","color":[0,0,0,255]}},"filterExpression":"Level = 1"}],)"
      R"("filterAuthoringInfo":{"type":"checkbox","filterBlocks":[{"filterTypes":[{"filterType":"BldgLevel",)"
      R"("filterValues":["1","2"]}]}]},"isDefaultFilter":true,"isVisible":false}]})";
  // The case is built from c_str pointers, which stay valid because `in` and `out` outlive the
  // call.
  check_round_trip<Bsl_layer_desc>({"full", in.c_str(), out.c_str()});

  Bsl_layer_desc d;
  // A direct parse checks that the texts "group" and "wireFrame" become the expected enumerators
  // deep in the tree.
  ASSERT_TRUE(parse_text(in, d).ok);
  ASSERT_EQ(d.sublayers.size(), 2u);
  EXPECT_EQ(d.sublayers[1].sublayers[1].layerType, Layer_type::group);
  EXPECT_EQ(d.filters[0].filterBlocks[0].filterMode.type, Bsl_filter_mode_type::wire_frame);
  // Written and read again, the document is the same descriptor.
  utl::Json_reader again(bsl_layer_desc_to_json(d), 0);
  Bsl_layer_desc d2;
  // The second read uses the named entry point with a null tracker and format version 0.
  ASSERT_TRUE(parse_bsl_layer_desc(again, d2, nullptr, "again"));
  // Equality after writing and reading again shows that the writer drops nothing the reader keeps.
  EXPECT_EQ(d2, d);
}

// Each case shows a rule. Absent filters, capabilities and heightModelInfo are not written.
// Children of a non-group sublayer are written when present. A filter whose authoring info has an
// empty type and no blocks, with isDefaultFilter false and isVisible true, writes none of those
// three, so false and true are the defaults that are omitted.
TEST(Bsl_layer_desc, members_written_by_their_own_rules) {
  const std::string min_in = doc(R"("sublayers": [])");
  const std::string min_out = doc_out(R"("sublayers":[])");
  const std::string leaf_in = doc(R"("sublayers": [{"id": 4, "name": "P", "layerType": "Point",
      "sublayers": [{"id": 5, "name": "Q", "layerType": "Point"}]}])");
  const std::string leaf_out = doc_out(
      R"("sublayers":[{"id":4,"name":"P","layerType":"Point","visibility":true,"isEmpty":false,)"
      R"("sublayers":[{"id":5,"name":"Q","layerType":"Point","visibility":true,"isEmpty":false}]}])");
  const std::string block = R"({"title": "T", "filterMode": {}, "filterExpression": "1=1"})";
  const std::string block_out = R"({"title":"T","filterMode":{},"filterExpression":"1=1"})";
  const std::string mode_in = doc(filter(block, R"(, "filterAuthoringInfo": {"type": "", "filterBlocks": []},
      "isDefaultFilter": false, "isVisible": true)"));
  const std::string mode_out =
      doc_out(R"("sublayers":[],"filters":[{"id":"f","name":"F","description":"D","filterBlocks":[)" + block_out +
              "]}]");
  // A layer type other than Building, an empty version and an empty spatialReference all read, and
  // they are written back unchanged.
  const std::string other_type_in = R"({"id": 1, "name": "B", "version": "", "layerType": "3DObject",
      "fullExtent": {"xmin": 0, "xmax": 0, "ymin": 0, "ymax": 0, "zmin": 0, "zmax": 0}, "spatialReference": {},
      "sublayers": []})";
  const Round_trip_case cases[] = {
      {"no filters, capabilities or height model: none written", min_in.c_str(), min_out.c_str()},
      {"a leaf with children writes them", leaf_in.c_str(), leaf_out.c_str()},
      {"mode without type or edges, empty authoring info, default flags", mode_in.c_str(), mode_out.c_str()},
      {"another layer type reads; the conversion refuses it", other_type_in.c_str(),
       R"({"id":1,"name":"B","version":"","layerType":"3DObject",)"
       R"("fullExtent":{"xmin":0,"xmax":0,"ymin":0,"ymax":0,"zmin":0,"zmax":0},"spatialReference":{},"sublayers":[]})"},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Bsl_layer_desc>(c);

  // A default-constructed descriptor writes id -1, layer type Building, a zero extent and an empty
  // sublayer list. The required members are written even when empty.
  EXPECT_EQ(compact(bsl_layer_desc_to_json(Bsl_layer_desc{})),
            R"({"id":-1,"name":"","version":"","layerType":"Building",)"
            R"("fullExtent":{"xmin":0,"xmax":0,"ymin":0,"ymax":0,"zmin":0,"zmax":0},"spatialReference":{},"sublayers":[]})");
}

TEST(Bsl_layer_desc, damaged_documents_fail_with_one_error) {
  const std::string block = R"({"title": "T", "filterMode": {}, "filterExpression": "x"})";
  // The input is a std::string because doc() builds it at run time; its c_str is handed to the
  // helper inside the loop while it is still alive.
  struct Fail_case {
    const char* why;
    std::string in;
    const char* error;
  };
  // Enumeration matching is exact: "building" in lower case and "solid " with a trailing space are
  // both rejected. Nested errors name the full dotted path, such as
  // filters.filterAuthoringInfo.filterBlocks.filterTypes.filterValues.
  const Fail_case cases[] = {
      {"layer type in lower case",
       R"({"id": 1, "name": "B", "version": "1.8", "layerType": "building", "fullExtent": {}, "spatialReference": {},
           "sublayers": []})",
       R"(JSON string "layerType" is not a known value for this enumeration (building))"},
      {"no sublayers", doc(R"("filters": [])"), R"(JSON node not found:"sublayers")"},
      {"sublayer without name", doc(R"("sublayers": [{"id": 1, "layerType": "Point"}])"),
       R"(JSON node not found:"sublayers.name")"},
      {"sublayer type unknown", doc(R"("sublayers": [{"id": 1, "name": "n", "layerType": "Mesh"}])"), "(Mesh)"},
      {"filter without description",
       doc(R"("sublayers": [], "filters": [{"id": "f", "name": "F", "filterBlocks": []}])"),
       R"(JSON node not found:"filters.description")"},
      {"block without filterMode", doc(filter(R"({"title": "T", "filterExpression": "x"})", "")),
       R"(JSON node not found:"filters.filterBlocks.filterMode")"},
      {"mode type unknown", doc(filter(R"({"title": "T", "filterMode": {"type": "solid "}, "filterExpression": "x"})", "")),
       "(solid )"},
      {"authoring info without type", doc(filter(block, R"(, "filterAuthoringInfo": {"filterBlocks": []})")),
       R"(JSON node not found:"filters.filterAuthoringInfo.type")"},
      {"authoring filter type without values",
       doc(filter(block, R"(, "filterAuthoringInfo": {"type": "t", "filterBlocks": [{"filterTypes": [{"filterType": "a"}]}]})")),
       R"(JSON node not found:"filters.filterAuthoringInfo.filterBlocks.filterTypes.filterValues")"},
      {"sublayers not an array", doc(R"("sublayers": {})"), "JSON array expected"},
  };
  for (const Fail_case& c : cases) {
    // A null out pointer makes the helper require exactly one parsing error that starts with
    // "Error".
    check_round_trip<Bsl_layer_desc>({c.why, c.in.c_str(), nullptr, 0, c.error});
  }
}

// A document whose sublayers nest `levels` deep, each group holding one child; the innermost is
// a group with an empty list.
std::string nested(int levels) {
  // For levels 2, open holds two group openings and close is "]}]}", giving sublayers [{id 1 ...
  // [{id 2 ... []}]}]. The innermost group therefore has id equal to levels and an empty list.
  std::string open, close;
  for (int i = 1; i <= levels; ++i) {
    open += R"({"id": )" + std::to_string(i) + R"(, "name": "g", "layerType": "group", "sublayers": [)";
    close += "]}";
  }
  return doc(R"("sublayers": [)" + open + close + "]");
}

TEST(Bsl_layer_desc, sublayer_nesting_is_bounded) {
  Bsl_layer_desc d;
  // Exactly k_max_sublayer_depth levels must still parse.
  const test::Parsed deepest = parse_text(nested(k_max_sublayer_depth), d);
  ASSERT_TRUE(deepest.ok) << deepest.messages[0].text;
  const Bsl_sublayer_desc* s = &d.sublayers[0];
  // Ids start at 1, so after depth-1 steps down the innermost sublayer's id equals the depth.
  // Using at(0) turns a shorter tree into a test failure rather than undefined behavior.
  for (uint32_t level = 1; level < k_max_sublayer_depth; ++level) s = &s->sublayers.at(0);
  EXPECT_EQ(s->id, static_cast<int32_t>(k_max_sublayer_depth));
  EXPECT_TRUE(s->sublayers.empty());
  Bsl_layer_desc back;
  EXPECT_TRUE(parse_text(bsl_layer_desc_to_json(d), back).ok) << "the deepest tree we read also reads back once written";

  // One level past the limit and a far deeper tree (400) each produce one parsing error. The error
  // text reports that the sublayers array at the cut-off must be of size 0, rather than giving the
  // depth itself.
  for (int levels : {static_cast<int>(k_max_sublayer_depth) + 1, 400}) {
    SCOPED_TRACE(levels);
    Bsl_layer_desc deep;
    const test::Parsed p = parse_text(nested(levels), deep);
    EXPECT_FALSE(p.ok);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].id, msg::IDS_I3S_JSON_PARSING_ERROR);
    EXPECT_NE(p.messages[0].text.find(R"(.sublayers" must be of size "0")"), std::string::npos) << p.messages[0].text;
  }
}

}  // namespace
}  // namespace quarn::i3s
