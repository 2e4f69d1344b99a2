/*
 * Round-trip tests for Layer_desc. parse_text reads a layer document into the struct, optionally
 * at a given version. layer_desc_to_json writes it back, and compact strips the whitespace so the
 * result can be compared with golden text. Each layer kind is covered because the reader picks
 * keys by layerType, such as "desc" against "description" and "pointNodePages" against
 * "nodePages". The writer emits members in its own fixed order, writes a WGS84 spatial reference
 * when none was read, and leaves out members equal to their empty or default value.
 */
#include "model/layer_desc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/desc_round_trip.h"
#include "model/layer_scan.h"

namespace quarn::i3s {
namespace {

using test::check_round_trip;
using test::compact;
using test::parse_text;
using test::Round_trip_case;

// The same store member in input spacing and in the compact form the writer produces, so cases can
// be built by concatenation.
constexpr const char* k_store_in = R"("store": {"profile": "meshpyramids", "version": "1.7"})";
constexpr const char* k_store_out = R"("store":{"profile":"meshpyramids","version":"1.7"})";

// The document of a converted 1.7 3DObject layer, every member this document knows present once.
constexpr const char* k_object_17 = R"({"id": 0, "version": "5C3E1A2B-0000", "name": "Buildings", "href": "./layers/0",
  "layerType": "3DObject",
  "fullExtent": {"spatialReference": {"wkid": 4326}, "xmin": -1, "xmax": 1, "ymin": -2, "ymax": 2, "zmin": 0, "zmax": 50},
  "spatialReference": {"wkid": 102100, "latestWkid": 3857}, "alias": "Bldg", "description": "Town buildings",
  "copyrightText": "(c) town", "serviceUpdateTimeStamp": {"lastUpdate": 1700000000000},
  "capabilities": ["View", "Query"], "disablePopup": true,
  "store": {"profile": "meshpyramids", "version": "1.7"},
  "fields": [{"name": "OID", "type": "esriFieldTypeOID"}],
  "attributeStorageInfo": [{"key": "f_0", "name": "OID"}],
  "statisticsInfo": [{"key": "f_0", "name": "OID", "href": "./statistics/f_0/0"}],
  "heightModelInfo": {"heightModel": "gravity_related_height", "vertCRS": "EGM96_Geoid", "heightUnit": "meter"},
  "drawingInfo": {"renderer": {"type": "simple", "symbol": null}}, "popupInfo": {"title": "{NAME}"},
  "elevationInfo": {"mode": "absoluteHeight"}, "cachedDrawingInfo": {"color": false},
  "nodePages": {"nodesPerPage": 64, "lodSelectionMetricType": "maxScreenThresholdSQ"},
  "materialDefinitions": [{"doubleSided": true, "pbrMetallicRoughness": {"metallicFactor": 0,
    "baseColorTexture": {"textureSetDefinitionId": 0}}}],
  "textureSetDefinitions": [{"formats": [{"name": "0", "format": "jpg"}, {"name": "0_0_1", "format": "dds"}]}],
  "geometryDefinitions": [{"geometryBuffers": [{"offset": 8, "position": {"type": "Float32", "component": 3}},
    {"compressedAttributes": {"encoding": "draco", "attributes": ["position", "uv0"]}}]}],
  "attributeDefinitions": [{"id": 0, "name": "OID", "type": "Oid32", "binding": "per-feature"}]})";

// Written in visit order, not in the order above: "cachedDrawingInfo" comes before "drawingInfo".
constexpr const char* k_object_17_out = R"({"id":0,"version":"5C3E1A2B-0000","name":"Buildings","href":"./layers/0",)"
  R"("layerType":"3DObject","fullExtent":{"spatialReference":{"wkid":4326},"xmin":-1,"xmax":1,"ymin":-2,"ymax":2,)"
  R"("zmin":0,"zmax":50},"spatialReference":{"wkid":102100,"latestWkid":3857},"alias":"Bldg",)"
  R"("description":"Town buildings","copyrightText":"(c) town","serviceUpdateTimeStamp":{"lastUpdate":1700000000000},)"
  R"("capabilities":["View","Query"],"disablePopup":true,"store":{"profile":"meshpyramids","version":"1.7"},)"
  R"("fields":[{"name":"OID","type":"tavoFieldTypeOID"}],"attributeStorageInfo":[{"key":"f_0","name":"OID"}],)"
  R"("statisticsInfo":[{"key":"f_0","name":"OID","href":"./statistics/f_0/0"}],)"
  R"("heightModelInfo":{"heightModel":"gravity_related_height","vertCRS":"EGM96_Geoid","heightUnit":"meter"},)"
  R"("cachedDrawingInfo":{"color":false},"drawingInfo":{"renderer":{"type":"simple","symbol":null}},)"
  R"("popupInfo":{"title":"{NAME}"},"elevationInfo":{"mode":"absoluteHeight"},)"
  R"("nodePages":{"nodesPerPage":64,"lodSelectionMetricType":"maxScreenThresholdSQ"},)"
  R"("materialDefinitions":[{"doubleSided":true,"pbrMetallicRoughness":{"baseColorTexture":{"textureSetDefinitionId":0},)"
  R"("metallicFactor":0}}],"textureSetDefinitions":[{"formats":[{"name":"0","format":"jpg"},)"
  R"({"name":"0_0_1","format":"dds"}]}],"geometryDefinitions":[{"geometryBuffers":[{"offset":8,)"
  R"("position":{"type":"Float32","component":3}},{"compressedAttributes":{"encoding":"draco",)"
  R"("attributes":["position","uv0"]}}]}],"attributeDefinitions":[{"id":0,"name":"OID","type":"Oid32",)"
  R"("binding":"per-feature"}]})";

TEST(Layer_desc, golden_object_layer_1_7) {
  Layer_desc d;
  // The third argument matches the store version of the document, 0x107 for "1.7", the same
  // packing the layer scan reports.
  const test::Parsed p = parse_text(k_object_17, d, 0x107);
  // On failure the first recorded message is streamed into the assertion, so the cause shows in
  // the test log.
  ASSERT_TRUE(p.ok) << (p.messages.empty() ? "" : p.messages[0].text);
  EXPECT_EQ(d.layerType, Layer_type::object3d);
  EXPECT_EQ(d.fullExtent.zmax, 50.0);
  EXPECT_EQ(d.spatialReference.latestWkid, 3857);
  EXPECT_EQ(d.serviceUpdateTimeStamp.lastUpdate, 1700000000000);
  // The braces give pages size, root index and metric in that order; the document has no
  // "rootIndex", so it reads as 0.
  EXPECT_EQ(d.nodePages, (Node_pages_desc{64, 0, Lod_metric_type::max_screen_threshold_sq}));
  // Free-form members such as drawingInfo are kept as compact JSON text instead of being parsed
  // into fields.
  EXPECT_EQ(d.drawingInfo, R"({"renderer":{"type":"simple","symbol":null}})");
  EXPECT_EQ(d.heightModelInfo.heightUnit, Linear_unit::meter);
  ASSERT_EQ(d.materialDefinitions.size(), 1u);
  EXPECT_EQ(d.materialDefinitions[0].pbrMetallicRoughness.baseColorTexture.textureSetDefinitionId, 0);
  ASSERT_EQ(d.textureSetDefinitions.size(), 1u);
  // Texture format names become image format codes; the second entry "dds" reads as k_image_dds.
  EXPECT_EQ(d.textureSetDefinitions[0].formats[1].format, k_image_dds);
  EXPECT_EQ(d.geometryDefinitions[0].geometryBuffers[1].compressedAttributes.encoding,
            Compressed_geometry_encoding::draco);
  // The attribute definition has no alias in the input, so the reader fills it from its name
  // "OID".
  EXPECT_EQ(d.attributeDefinitions[0].alias, "OID");
  // Matching the golden text also checks the write order, which differs from the input for
  // cachedDrawingInfo and for the keys inside pbrMetallicRoughness.
  EXPECT_EQ(compact(layer_desc_to_json(d)), k_object_17_out);
}

// A 1.6 layer whose null nodePages and materialDefinitions read as absent; the store's rootNode
// and textureEncoding survive the round trip.
TEST(Layer_desc, golden_legacy_layer_1_6) {
  const char* in = R"({"id": 0, "version": "{ABC}", "name": "Mesh", "layerType": "IntegratedMesh",
    "spatialReference": {"wkid": 4326, "latestWkid": 4326},
    "capabilities": ["View", "Query", "Extract"],
    "store": {"profile": "meshpyramids", "version": "1.6", "rootNode": "./nodes/root", "textureEncoding": ["image/jpeg"]},
    "nodePages": null, "materialDefinitions": null})";
  Layer_desc d;
  ASSERT_TRUE(parse_text(in, d, 0x106).ok);
  // A null nodePages leaves the pages at their constructed value.
  EXPECT_EQ(d.nodePages, Node_pages_desc{});
  EXPECT_EQ(d.capabilities.back(), Layer_capability::extract);
  EXPECT_TRUE(d.materialDefinitions.empty());
  // Neither null member is written back, and the spatial reference given in the input takes the
  // place of the WGS84 default.
  EXPECT_EQ(compact(layer_desc_to_json(d)),
            R"({"id":0,"version":"{ABC}","name":"Mesh","layerType":"IntegratedMesh",)"
            R"("spatialReference":{"wkid":4326,"latestWkid":4326},"capabilities":["View","Query","Extract"],)"
            R"("store":{"profile":"meshpyramids","version":"1.6","rootNode":"./nodes/root",)"
            R"("textureEncoding":["image/jpeg"]}})");
}

// For a Point layer, "pointNodePages" feeds nodePages and the plain "nodePages" is ignored;
// "description" is read and "desc" is dropped.
TEST(Layer_desc, golden_point_layer) {
  const char* in = R"({"id": 1, "layerType": "Point", "capabilities": ["View"],
    "store": {"profile": "points", "version": "1.7"},
    "pointNodePages": {"nodesPerPage": 16, "lodSelectionMetricType": "density-threshold", "rootIndex": 2},
    "nodePages": {"nodesPerPage": 99, "lodSelectionMetricType": "maxScreenThreshold"},
    "description": "bus stops", "desc": "ignored"})";
  Layer_desc d;
  ASSERT_TRUE(parse_text(in, d, 0x107).ok);
  // The values come from pointNodePages: 16 per page and root index 2; the 99 of the plain
  // nodePages is gone.
  EXPECT_EQ(d.nodePages, (Node_pages_desc{16, 2, Lod_metric_type::density_threshold}));
  EXPECT_EQ(d.description, "bus stops");
  // The pages are written back under "pointNodePages", and the spatial reference missing from the
  // input is written as WGS84.
  EXPECT_EQ(compact(layer_desc_to_json(d)),
            R"({"id":1,"layerType":"Point","spatialReference":{"wkid":4326,"latestWkid":4326},"description":"bus stops",)"
            R"("capabilities":["View"],"store":{"profile":"points","version":"1.7"},)"
            R"("pointNodePages":{"nodesPerPage":16,"lodSelectionMetricType":"density-threshold","rootIndex":2}})");
}

// A PointCloud layer reverses the key choice: "desc" is read and "description" is ignored. An
// empty string is accepted for heightModelInfo here, while the same input fails for a 3DObject
// layer.
TEST(Layer_desc, golden_point_cloud_layer) {
  const char* in = R"({"id": 0, "layerType": "PointCloud", "name": "Lidar", "desc": "survey", "description": "ignored",
    "heightModelInfo": "", "capabilities": ["View", "Query"],
    "store": {"profile": "PointCloud", "version": "2.0", "index": {"nodeVersion": 1, "boundingVolumeType": "obb",
      "nodesPerPage": 64, "lodSelectionMetricType": "density-threshold"}},
    "drawingInfo": "", "nodePages": {"nodesPerPage": 8, "lodSelectionMetricType": "maxScreenThreshold"}})";
  Layer_desc d;
  ASSERT_TRUE(parse_text(in, d, 0x200).ok);
  EXPECT_EQ(d.description, "survey");
  // The empty string leaves the height model at its default instead of failing.
  EXPECT_EQ(d.heightModelInfo, Height_model_info_desc{});
  // The point-cloud store keeps its own "index" block, which is read apart from the layer's
  // nodePages.
  EXPECT_EQ(d.store.index.nodesPerPage, 64u);
  // A raw member keeps a JSON string literal with its quotes.
  EXPECT_EQ(d.drawingInfo, R"("")");
  // The description is written under "desc", and both the store index and the layer's nodePages
  // are written. Eight per page is not the default paging, so the pages are kept.
  EXPECT_EQ(compact(layer_desc_to_json(d)),
            R"({"id":0,"name":"Lidar","layerType":"PointCloud","spatialReference":{"wkid":4326,"latestWkid":4326},)"
            R"("desc":"survey","capabilities":["View","Query"],"store":{"profile":"PointCloud","version":"2.0",)"
            R"("index":{"nodeVersion":1,"boundingVolumeType":"obb","nodesPerPage":64,)"
            R"("lodSelectionMetricType":"density-threshold"}},"drawingInfo":"",)"
            R"("nodePages":{"nodesPerPage":8,"lodSelectionMetricType":"maxScreenThreshold"}})");

  // A real height model object is still read for point clouds; this parse passes no version.
  Layer_desc with_model;
  const std::string text = R"({"id": 0, "layerType": "PointCloud", "capabilities": [], )" + std::string(k_store_in) +
                           R"(, "heightModelInfo": {"heightModel": "ellipsoidal"}})";
  ASSERT_TRUE(parse_text(text, with_model).ok);
  EXPECT_EQ(with_model.heightModelInfo.heightModel, Height_model::ellipsoidal);
}

TEST(Layer_desc, round_trip) {
  // The smallest valid 3DObject document: id, layerType, capabilities and store are required, as
  // the missing-member cases below show.
  const std::string head = R"({"id": 0, "layerType": "3DObject", "capabilities": [], )" + std::string(k_store_in);
  // The expected output of head: the writer inserts the WGS84 spatial reference between layerType
  // and capabilities.
  const std::string head_out =
      R"({"id":0,"layerType":"3DObject","spatialReference":{"wkid":4326,"latestWkid":4326},"capabilities":[],)" +
      std::string(k_store_out);
  struct Case {
    const char* why;
    std::string in;
    std::string out;  // empty: the parse fails with `error`
    const char* error = nullptr;
  };
  // nodePages with one per page, maxScreenThreshold and no root index counts as default and is
  // left out, while a nonzero rootIndex keeps it. "desc" is ignored for 3DObject. A null raw
  // member is dropped and an array raw member is kept verbatim. Empty lists and an all-zero extent
  // are not written. Unknown enum text fails with the text in parentheses.
  const Case cases[] = {
      {"minimal document", head + "}", head_out + "}"},
      {"root index alone is kept", head + R"(, "nodePages": {"nodesPerPage": 1, "lodSelectionMetricType":
         "maxScreenThreshold", "rootIndex": 5}})",
       head_out + R"(,"nodePages":{"nodesPerPage":1,"lodSelectionMetricType":"maxScreenThreshold","rootIndex":5}})"},
      {"default paging is not written", head + R"(, "nodePages": {"nodesPerPage": 1, "lodSelectionMetricType":
         "maxScreenThreshold"}})",
       head_out + "}"},
      {"desc is not the key of a 3DObject layer", head + R"(, "desc": "x"})", head_out + "}"},
      {"null raw member", head + R"(, "drawingInfo": null, "popupInfo": [1, {"a": "b"}]})",
       head_out + R"(,"popupInfo":[1,{"a":"b"}]})"},
      {"empty lists", head + R"(, "materialDefinitions": [], "fields": [], "statisticsInfo": []})", head_out + "}"},
      {"a zero extent is not written", head + R"(, "fullExtent": {"xmin": 0, "xmax": 0, "ymin": 0, "ymax": 0,
         "zmin": 0, "zmax": 0}})",
       head_out + "}"},
      {"priority and semantic", head + R"(, "priority": "Low", "semantic": "Labels"})",
       R"({"id":0,"layerType":"3DObject","spatialReference":{"wkid":4326,"latestWkid":4326},"priority":"Low",)"
       R"("semantic":"Labels","capabilities":[],)" + std::string(k_store_out) + "}"},
      {"id missing", R"({"layerType": "3DObject", "capabilities": [], )" + std::string(k_store_in) + "}", "",
       R"(JSON node not found:"id")"},
      {"layerType missing", R"({"id": 0, "capabilities": [], )" + std::string(k_store_in) + "}", "",
       R"(JSON node not found:"layerType")"},
      {"capabilities missing", R"({"id": 0, "layerType": "3DObject", )" + std::string(k_store_in) + "}", "",
       R"(JSON node not found:"capabilities")"},
      {"store missing", R"({"id": 0, "layerType": "3DObject", "capabilities": []})", "", R"(JSON node not found:"store")"},
      {"unknown priority", head + R"(, "priority": "Medium"})", "", "(Medium)"},
      {"unknown semantic", head + R"(, "semantic": "Points"})", "", "(Points)"},
      {"unknown capability", R"({"id": 0, "layerType": "3DObject", "capabilities": ["View", "Fly"], )" +
                                 std::string(k_store_in) + "}",
       "", "(Fly)"},
      {"metric missing in node pages", head + R"(, "nodePages": {"nodesPerPage": 64}})", "",
       R"(JSON node not found:"nodePages.lodSelectionMetricType")"},
      {"empty string height model outside point clouds", head + R"(, "heightModelInfo": ""})", "",
       R"(Object expected: "heightModelInfo")"},
      {"statistics entry without href", head + R"(, "statisticsInfo": [{"key": "f", "name": "n"}]})", "",
       R"(JSON node not found:"statisticsInfo.href")"},
      {"statisticsInfo not an array", head + R"(, "statisticsInfo": {}})", "", "JSON array expected"},
  };
  // out is passed as null for failing cases, so check_round_trip matches the error text instead of
  // the written document.
  for (const Case& c : cases) {
    check_round_trip<Layer_desc>({c.why, c.in.c_str(), c.out.empty() ? nullptr : c.out.c_str(), 0, c.error});
  }
}

TEST(Layer_desc, constructed_and_absent_values) {
  const Layer_desc made;
  EXPECT_EQ(made.id, -1);
  EXPECT_EQ(made.layerType, Layer_type::not_set);
  EXPECT_EQ(made.spatialReference, Spatial_reference_desc{});
  // A constructed layer starts with View and Query, but reading replaces the list, so the read
  // below with [] ends up empty.
  EXPECT_EQ(made.capabilities, (std::vector<Layer_capability>{Layer_capability::view, Layer_capability::query}));

  Layer_desc read;
  ASSERT_TRUE(parse_text(R"({"id": 0, "layerType": "3DObject", "capabilities": [], )" + std::string(k_store_in) + "}",
                         read)
                  .ok);
  // Reading a document without spatialReference sets the WGS84 reference instead of keeping the
  // default-constructed one.
  EXPECT_EQ(read.spatialReference, k_wgs84_reference);
  EXPECT_EQ(read.nodePages, Node_pages_desc{});
  EXPECT_EQ(read.heightModelInfo, Height_model_info_desc{});
  EXPECT_TRUE(read.capabilities.empty());

  // NaN compares unequal to zero, so the zero-extent check fails and an extent holding one NaN is
  // still written.
  Layer_desc nan;
  nan.fullExtent.xmin = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(compact(layer_desc_to_json(nan)).find(R"("fullExtent":)"), std::string::npos);
}

// The layer reader scans the document first and then reads it in full from the same reader.
TEST(Layer_desc, reads_after_the_scan_on_one_reader) {
  // Here the reader itself is given the version 0x107.
  utl::Json_reader reader(k_object_17, 0x107);
  Layer_scan scan;
  ASSERT_TRUE(parse_layer_scan(reader, scan, nullptr, "3dSceneLayer"));
  // The scan derives 0x107 from the store's "1.7".
  EXPECT_EQ(scan.version, 0x107u);
  Layer_desc d;
  // No rewind is called between the scan and the full read, and the full read must still give the
  // golden output.
  ASSERT_TRUE(parse_layer_desc(reader, d, nullptr, "3dSceneLayer"));
  EXPECT_EQ(compact(layer_desc_to_json(d)), k_object_17_out);
}

// The store's normalReferenceFrame "local" is a tolerated error: the parse succeeds and records it
// as a warning.
TEST(Layer_desc, tolerated_store_errors_are_warnings) {
  const char* in = R"({"id": 0, "layerType": "3DObject", "capabilities": [],
    "store": {"profile": "meshpyramids", "version": "1.7", "normalReferenceFrame": "local"}})";
  Layer_desc d;
  const test::Parsed p = parse_text(in, d);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.messages.size(), 1u);
  // rfind from position 0 is a prefix test, so the message must start with "Warning".
  EXPECT_EQ(p.messages[0].text.rfind("Warning", 0), 0u) << p.messages[0].text;
  // The warning names the document path that parse_text uses, "doc.json".
  EXPECT_NE(p.messages[0].text.find("doc.json"), std::string::npos);
}

}  // namespace
}  // namespace quarn::i3s
