#pragma once
// Node pages ("nodepages/N") of layers from version 1.7 on, the point-cloud node pages, and the
// oriented box every node descriptor carries.
#include <array>
#include <cfloat>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/store_desc.h"
#include "model/vec3_field.h"
#include "model/visit.h"
#include "utl/archive_in_json.h"
#include "utl/tracker.h"
#include "utl/vec.h"

namespace quarn::i3s {

// {"center": [x, y, z], "halfSize": [hx, hy, hz], "quaternion": [x, y, z, w]}
// The constructed box (half sizes FLT_MAX, 0, 0 and a zero quaternion) means "never set". The
// numbers compare with ==, so a box holding a NaN equals no box, itself included.
struct Obb_abs {
  static constexpr std::string_view k_object_name = "Obb_abs";
  utl::Vec3d center{};
  utl::Vec3f halfSize{FLT_MAX, 0.0f, 0.0f};
  std::array<double, 4> quaternion{};
  bool operator==(const Obb_abs&) const = default;
};

// The half sizes as a fixed array of 3 floats: a shorter array keeps the trailing sizes.
void read_half_size(utl::Archive_in& ar, const char* key, utl::Vec3f& v);
void write_half_size(utl::Archive_out& ar, const char* key, const utl::Vec3f& v);

template <class Archive>
void visit_members(Archive& ar, Obb_abs& d) {
  if constexpr (is_reading<Archive>) {
    if (!ar.has_failed() && ar.begin_field("center")) {
      read_vec3_field(ar, d.center);
      if (!ar.has_failed()) ar.end_field("center");
    }
    read_half_size(ar, "halfSize", d.halfSize);
  } else {
    write_vec3_field(ar, "center", d.center);
    write_half_size(ar, "halfSize", d.halfSize);
  }
  required(ar, "quaternion", d.quaternion);
}

// {"href": "../shared/0"}: a reference to one resource document.
struct Attribute_data_ref_desc {
  static constexpr std::string_view k_object_name = "Attribute_data_ref_desc";
  std::string href;
  bool operator==(const Attribute_data_ref_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Attribute_data_ref_desc& d) {
  required(ar, "href", d.href);
}

// {"definition": 0, "resource": 3, "texelCountHint": 65536}
struct Mesh_material_ref_desc {
  static constexpr std::string_view k_object_name = "Mesh_material_ref_desc";
  int32_t definition = -1;
  int32_t resource = -1;
  int32_t texelCountHint = 0;
  bool operator==(const Mesh_material_ref_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Mesh_material_ref_desc& d) {
  required(ar, "definition", d.definition);
  optional(ar, "resource", d.resource, -1);
  optional(ar, "texelCountHint", d.texelCountHint, 0);
}

// {"definition": 0, "resource": 3, "vertexCount": 300, "featureCount": 2}
struct Mesh_geometry_ref_desc {
  static constexpr std::string_view k_object_name = "Mesh_geometry_ref_desc";
  int32_t definition = -1;
  uint32_t resource = UINT32_MAX;
  int32_t vertexCount = 0;
  int32_t featureCount = 0;
  bool operator==(const Mesh_geometry_ref_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Mesh_geometry_ref_desc& d) {
  required(ar, "definition", d.definition);
  required(ar, "resource", d.resource);
  required(ar, "vertexCount", d.vertexCount);
  optional(ar, "featureCount", d.featureCount, 0);
}

// {"resource": 3}
struct Mesh_attribute_ref_desc {
  static constexpr std::string_view k_object_name = "Mesh_attribute_ref_desc";
  uint32_t resource = UINT32_MAX;
  bool operator==(const Mesh_attribute_ref_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Mesh_attribute_ref_desc& d) {
  required(ar, "resource", d.resource);
}

// {"material": {...}, "geometry": {...}, "attribute": {...}}; each reference is written only when
// set, and the constructed mesh (no references at all) is not written.
struct Mesh_desc_v17 {
  static constexpr std::string_view k_object_name = "Mesh_desc_v17";
  Mesh_material_ref_desc material;
  Mesh_geometry_ref_desc geometry;
  Mesh_attribute_ref_desc attribute;
  bool operator==(const Mesh_desc_v17&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Mesh_desc_v17& d) {
  optional(ar, "material", d.material, {});
  optional(ar, "geometry", d.geometry, {});
  optional(ar, "attribute", d.attribute, {});
}

// {"index": 1, "parentIndex": 0, "lodThreshold": 120.5, "obb": {...}, "mesh": {...},
//  "children": [4, 5], "sharedResource": {"href": "..."}}
struct Node_desc_v17 {
  static constexpr std::string_view k_object_name = "Node_desc_v17";
  uint32_t index = UINT32_MAX;
  double lodThreshold = 0.0;
  Obb_abs obb;
  Mesh_desc_v17 mesh;
  std::string sharedResource;
  uint32_t parentIndex = UINT32_MAX;  // all bits set: the root
  std::vector<uint32_t> children;
  bool operator==(const Node_desc_v17&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Node_desc_v17& d) {
  required(ar, "index", d.index);
  optional(ar, "parentIndex", d.parentIndex, UINT32_MAX);
  optional(ar, "lodThreshold", d.lodThreshold, 0.0);
  required(ar, "obb", d.obb);
  optional(ar, "mesh", d.mesh, {});
  optional(ar, "children", d.children, {});
  // The text travels as {"href": text}: an empty text is no reference and is not written.
  Attribute_data_ref_desc ref{d.sharedResource};
  optional(ar, "sharedResource", ref, {});
  if constexpr (is_reading<Archive>) {
    if (!ar.has_failed()) d.sharedResource = std::move(ref.href);
  }
}

// {"nodes": [...]}
struct Node_page_desc_v17 {
  static constexpr std::string_view k_object_name = "Node_page_desc_v17";
  std::vector<Node_desc_v17> nodes;
  bool operator==(const Node_page_desc_v17&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Node_page_desc_v17& d) {
  required(ar, "nodes", d.nodes);
}

// A point-cloud node: {"resourceId": 12, "obb": {...}, "firstChild": 40, "childCount": 4,
// "vertexCount": 5000, "lodThreshold": 1.5}; version 1.x says "pointCount" and "effectiveArea".
// Its children are the run firstChild .. firstChild + childCount - 1.
struct Pcsl_node_desc {
  static constexpr std::string_view k_object_name = "Pcsl_node_desc";
  uint64_t resourceId = 0;
  Obb_abs obb;
  uint32_t firstChild = 0;
  uint32_t vertexCount = 0;
  float lodThreshold = 0.0f;
  // Wider than the 8 bits documents promise, so that a larger count is kept, not wrapped.
  uint32_t childCount = 0;
  bool operator==(const Pcsl_node_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Pcsl_node_desc& d) {
  const bool v1 = is_version_1x(ar.get_version());
  required(ar, "resourceId", d.resourceId);
  required(ar, "obb", d.obb);
  required(ar, "firstChild", d.firstChild);
  required(ar, "childCount", d.childCount);
  required(ar, v1 ? "pointCount" : "vertexCount", d.vertexCount);
  required(ar, v1 ? "effectiveArea" : "lodThreshold", d.lodThreshold);
}

// Version 1.x pages keep only their first "actualCount" nodes (none when it is absent). A count
// below 0 or above the nodes the page holds is refused: it would invent nodes that no document
// describes.
void read_actual_count(utl::Archive_in& ar, std::vector<Pcsl_node_desc>& nodes);

// {"nodes": [...], "actualCount": 64}; read only.
struct Pcsl_node_page_desc {
  static constexpr std::string_view k_object_name = "Pcsl_node_page_desc";
  std::vector<Pcsl_node_desc> nodes;
  bool operator==(const Pcsl_node_page_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Pcsl_node_page_desc& d) {
  required(ar, "nodes", d.nodes);
  if constexpr (is_reading<Archive>) {
    if (is_version_1x(ar.get_version())) read_actual_count(ar, d.nodes);
  }
}

// Read entry points: false, with 7009 posted at Error naming `path`, when the page does not read;
// each tolerated error is posted as 7009 at Warning. The reader carries the layer's version.
bool parse_node_page_desc_v17(utl::Json_reader& reader, Node_page_desc_v17& page, utl::Tracker_arg trk,
                              std::string_view path);
bool parse_pcsl_node_page_desc(utl::Json_reader& reader, Pcsl_node_page_desc& page, utl::Tracker_arg trk,
                               std::string_view path);

// The page as JSON text, defaults left out.
std::string node_page_desc_v17_to_json(const Node_page_desc_v17& page);

}  // namespace quarn::i3s
