#pragma once
// The layer document ("3dSceneLayer") of 3DObject, IntegratedMesh, Point and PointCloud layers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/attribute_desc.h"
#include "model/enums.h"
#include "model/material_desc.h"
#include "model/store_desc.h"
#include "model/texture_set_desc.h"
#include "model/visit.h"
#include "utl/archive_in_json.h"
#include "utl/tracker.h"

namespace quarn::i3s {

// {"lastUpdate": 1700000000000}
struct Last_update_desc {
  static constexpr std::string_view k_object_name = "Last_update_desc";
  int64_t lastUpdate = 0;
  bool operator==(const Last_update_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Last_update_desc& d) {
  required(ar, "lastUpdate", d.lastUpdate);
}

// {"nodesPerPage": 64, "lodSelectionMetricType": "maxScreenThreshold", "rootIndex": 0}
// The constructed value (1, 0, "maxScreenThreshold") is that of a layer without node pages.
struct Node_pages_desc {
  static constexpr std::string_view k_object_name = "Node_pages_desc";
  uint32_t nodesPerPage = 1;
  uint32_t rootIndex = 0;
  Lod_metric_type lodSelectionMetricType = Lod_metric_type::max_screen_threshold;
  bool operator==(const Node_pages_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Node_pages_desc& d) {
  required(ar, "nodesPerPage", d.nodesPerPage);
  required(ar, "lodSelectionMetricType", d.lodSelectionMetricType);
  optional(ar, "rootIndex", d.rootIndex, 0);
}

// {"key": "f_1", "name": "NAME", "href": "./statistics/f_1/0"}
struct Statistics_href_desc {
  static constexpr std::string_view k_object_name = "Statistics_href_desc";
  std::string key;
  std::string name;
  std::string href;
  bool operator==(const Statistics_href_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Statistics_href_desc& d) {
  required(ar, "key", d.key);
  required(ar, "name", d.name);
  required(ar, "href", d.href);
}

// What an absent "spatialReference" reads as; a constructed layer has every id -1 instead.
inline const Spatial_reference_desc k_wgs84_reference{4326, 4326, -1, -1, {}};

// The whole layer document. The constructed value is what the layer writer starts from: id -1, no
// layer type, an unset spatial reference, capabilities View and Query, a constructed store.
struct Layer_desc {
  static constexpr std::string_view k_object_name = "Layer_desc";
  int32_t id = -1;
  std::string version;
  std::string name;
  std::string href;
  std::string copyrightText;
  Layer_type layerType = Layer_type::not_set;
  Layer_priority priority = Layer_priority::high;
  Layer_semantic semantic = Layer_semantic::none;
  Full_extent_desc fullExtent;
  Spatial_reference_desc spatialReference;
  std::string alias;
  std::string description;  // "desc" in a PointCloud layer
  Last_update_desc serviceUpdateTimeStamp;
  std::vector<Layer_capability> capabilities{Layer_capability::view, Layer_capability::query};
  bool disablePopup = false;
  Store_desc store;
  std::vector<Field_desc> fields;
  std::vector<Attribute_storage_info_desc> attributeStorageInfo;
  std::vector<Statistics_href_desc> statisticsInfo;
  Height_model_info_desc heightModelInfo;
  std::string drawingInfo;  // the four raw members hold compact JSON text
  std::string popupInfo;
  std::string elevationInfo;
  std::string cachedDrawingInfo;
  Node_pages_desc nodePages;  // "pointNodePages" in a Point layer
  std::vector<Material_desc> materialDefinitions;
  std::vector<Texture_definition_desc> textureSetDefinitions;
  std::vector<Geometry_definition_desc> geometryDefinitions;
  std::vector<Attribute_buffer_desc> attributeDefinitions;
  bool operator==(const Layer_desc&) const = default;
};

// "heightModelInfo" of a layer of `type`. A PointCloud layer may say "" for no height model.
void height_model_member(utl::Archive_in& ar, Layer_type type, Height_model_info_desc& info);
void height_model_member(utl::Archive_out& ar, Layer_type type, const Height_model_info_desc& info);

template <class Archive>
void visit_members(Archive& ar, Layer_desc& d) {
  required(ar, "id", d.id);
  optional(ar, "version", d.version, "");
  optional(ar, "name", d.name, "");
  optional(ar, "href", d.href, "");
  // Decides the keys below; a document without it has failed here already.
  required(ar, "layerType", d.layerType);
  optional(ar, "fullExtent", d.fullExtent, {});
  optional_written_always(ar, "spatialReference", d.spatialReference, k_wgs84_reference);
  optional(ar, "alias", d.alias, "");
  optional(ar, d.layerType == Layer_type::point_cloud ? "desc" : "description", d.description, "");
  optional(ar, "priority", d.priority, Layer_priority::high);
  optional(ar, "semantic", d.semantic, Layer_semantic::none);
  optional(ar, "copyrightText", d.copyrightText, "");
  optional(ar, "serviceUpdateTimeStamp", d.serviceUpdateTimeStamp, {});
  required(ar, "capabilities", d.capabilities);
  optional(ar, "disablePopup", d.disablePopup, false);
  required(ar, "store", d.store);
  optional(ar, "fields", d.fields, {});
  optional(ar, "attributeStorageInfo", d.attributeStorageInfo, {});
  optional(ar, "statisticsInfo", d.statisticsInfo, {});
  height_model_member(ar, d.layerType, d.heightModelInfo);
  optional_raw_json(ar, "cachedDrawingInfo", d.cachedDrawingInfo);
  optional_raw_json(ar, "drawingInfo", d.drawingInfo);
  optional_raw_json(ar, "popupInfo", d.popupInfo);
  optional_raw_json(ar, "elevationInfo", d.elevationInfo);
  // Skipped only when equal to the constructed value in full, so that a root index other than 0
  // survives a round trip even when the other two members are at their defaults.
  optional(ar, d.layerType == Layer_type::point ? "pointNodePages" : "nodePages", d.nodePages, {});
  optional(ar, "materialDefinitions", d.materialDefinitions, {});
  optional(ar, "textureSetDefinitions", d.textureSetDefinitions, {});
  optional(ar, "geometryDefinitions", d.geometryDefinitions, {});
  optional(ar, "attributeDefinitions", d.attributeDefinitions, {});
}

// Reads the document held by `reader` into `layer` (usually constructed). False, with 7009 posted
// at Error naming `path`, when it does not read; each tolerated error (an unknown normal reference
// frame in the store, ...) is posted as 7009 at Warning and the result is true.
bool parse_layer_desc(utl::Json_reader& reader, Layer_desc& layer, utl::Tracker_arg trk, std::string_view path);

// The document as JSON text, defaults left out.
std::string layer_desc_to_json(const Layer_desc& layer);

}  // namespace quarn::i3s
