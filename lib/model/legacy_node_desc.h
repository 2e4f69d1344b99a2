#pragma once
// The node index document ("nodes/<id>/3dNodeIndexDocument") of layers before version 1.7: one
// per node, naming its bounding volumes, level-of-detail selection, relatives and resources.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"
#include "model/node_page_desc.h"
#include "model/visit.h"
#include "utl/archive_in_json.h"
#include "utl/tracker.h"

namespace quarn::i3s {

// {"id": "3", "version": "...", "href": "../3", "mbs": [x, y, z, r], "obb": {...}}
// The constructed reference (id "-1") stands for no node. Numbers compare with ==, so a NaN makes
// two references unequal.
struct Node_ref_desc {
  static constexpr std::string_view k_object_name = "Node_ref_desc";
  std::string id = "-1";
  std::string version;
  std::string href;
  std::array<double, 4> mbs{};
  Obb_abs obb;
  bool operator==(const Node_ref_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Node_ref_desc& d) {
  required(ar, "id", d.id);
  optional(ar, "version", d.version, "");
  required(ar, "href", d.href);
  optional(ar, "mbs", d.mbs, {});
  optional(ar, "obb", d.obb, {});
}

// {"metricType": "maxScreenThreshold", "maxError": 196.5}
struct Lod_selection_desc {
  static constexpr std::string_view k_object_name = "Lod_selection_desc";
  Lod_metric_type metricType = Lod_metric_type::not_set;
  double maxError = 0.0;
  bool operator==(const Lod_selection_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Lod_selection_desc& d) {
  required(ar, "metricType", d.metricType);
  required(ar, "maxError", d.maxError);
}

// {"href": "./features/0", "featureRange": [0, 12]}
struct Feature_ref_desc {
  static constexpr std::string_view k_object_name = "Feature_ref_desc";
  std::string href;
  std::array<int32_t, 2> featureRange{};
  bool operator==(const Feature_ref_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Feature_ref_desc& d) {
  required(ar, "href", d.href);
  optional(ar, "featureRange", d.featureRange, {});
}

// {"id": "3", "level": 2, "mbs": [...], "obb": {...}, "lodSelection": [...], "featureData": [...],
//  "geometryData": [...], "textureData": [...], "sharedResource": {...}, "parentNode": {...},
//  "children": [...], "attributeData": [...]}
struct Legacy_node_desc {
  static constexpr std::string_view k_object_name = "Legacy_node_desc";
  std::string id;
  int32_t level = 0;
  std::string version;
  std::array<double, 4> mbs{};  // centre x, y, z and radius
  Obb_abs obb;
  std::string created;
  std::string expires;
  std::vector<double> transform;
  std::vector<Lod_selection_desc> lodSelection;
  std::vector<Feature_ref_desc> featureData;
  std::vector<Attribute_data_ref_desc> geometryData;
  std::vector<Attribute_data_ref_desc> textureData;
  Attribute_data_ref_desc sharedResource;
  Node_ref_desc parentNode;
  std::vector<Node_ref_desc> children;
  std::vector<Attribute_data_ref_desc> attributeData;
  bool operator==(const Legacy_node_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Legacy_node_desc& d) {
  required(ar, "id", d.id);
  required(ar, "level", d.level);
  optional(ar, "version", d.version, "");
  optional(ar, "mbs", d.mbs, {});
  optional(ar, "obb", d.obb, {});
  optional(ar, "created", d.created, "");
  optional(ar, "expires", d.expires, "");
  optional(ar, "transform", d.transform, {});
  required(ar, "lodSelection", d.lodSelection);
  optional(ar, "featureData", d.featureData, {});
  optional(ar, "geometryData", d.geometryData, {});
  optional(ar, "textureData", d.textureData, {});
  optional(ar, "sharedResource", d.sharedResource, {});
  optional(ar, "parentNode", d.parentNode, {});
  optional(ar, "children", d.children, {});
  optional(ar, "attributeData", d.attributeData, {});
}

// Read entry point: false, with 7009 posted at Error naming `path`, when the document does not
// read; each tolerated error is posted as 7009 at Warning.
bool parse_legacy_node_desc(utl::Json_reader& reader, Legacy_node_desc& node, utl::Tracker_arg trk,
                            std::string_view path);

// The document as JSON text, defaults left out.
std::string legacy_node_desc_to_json(const Legacy_node_desc& node);

}  // namespace quarn::i3s
