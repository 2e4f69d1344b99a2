/*
 * Describes how legacy geometry buffers are laid out: a header of typed fields, per-vertex
 * attribute arrays, and per-feature id and face-range arrays. Each struct pairs its fields with a
 * visit_members template that serves reading and writing alike. That template names each JSON
 * member as required or optional, with the default an absent member reads as. Geometry_schema_desc
 * nests the others, so one visit of it walks the whole schema.
 */
#pragma once
// The layout of legacy geometry buffers, declared once per layer as the store's
// "defaultGeometrySchema".
#include <string_view>
#include <vector>

#include "model/attribute_desc.h"
#include "model/enums.h"
#include "model/visit.h"

namespace quarn::i3s {

// {"property": "vertexCount", "type": "UInt32"}
struct Binary_header_desc {
  static constexpr std::string_view k_object_name = "Binary_header_desc";
  Geometry_header_property property = Geometry_header_property::vertex_count;
  Value_type type = Value_type::uint32;
  bool operator==(const Binary_header_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Binary_header_desc& d) {
  required(ar, "property", d.property);
  required(ar, "type", d.type);
}

// {"position": {...}, "normal": {...}, "uv0": {...}, "color": {...}, "region": {...}}
struct Vertex_attributes_desc {
  static constexpr std::string_view k_object_name = "Vertex_attributes_desc";
  Typed_array_desc position;
  Typed_array_desc normal;
  Typed_array_desc uv0;
  Typed_array_desc color;
  Typed_array_desc region;
  bool operator==(const Vertex_attributes_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Vertex_attributes_desc& d) {
  required(ar, "position", d.position);
  // The four optional arrays read as a constructed Typed_array_desc when absent; only position
  // must be present.
  optional(ar, "normal", d.normal, {});
  optional(ar, "uv0", d.uv0, {});
  optional(ar, "color", d.color, {});
  optional(ar, "region", d.region, {});
}

// {"id": {"valueType": "UInt64", "valuesPerElement": 1}, "faceRange": {"valueType": "UInt32", ...}}
struct Feature_attributes_desc {
  static constexpr std::string_view k_object_name = "Feature_attributes_desc";
  // Feature ids default to one UInt64 per element and face ranges to two UInt32 values per
  // element.
  Typed_array_desc id = make_typed_array(Value_type::uint64, 1);
  Typed_array_desc faceRange = make_typed_array(Value_type::uint32, 2);
  bool operator==(const Feature_attributes_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Feature_attributes_desc& d) {
  required(ar, "id", d.id);
  required(ar, "faceRange", d.faceRange);
}

// Shared by the field's initializer and its read default, so a constructed schema and one read
// without the member hold the same order: id, then face_range.
inline const std::vector<Feature_attribute_name> k_default_feature_attribute_order{
    Feature_attribute_name::id, Feature_attribute_name::face_range};

// The store writes its schema only when it differs from the constructed one.
struct Geometry_schema_desc {
  static constexpr std::string_view k_object_name = "Geometry_schema_desc";
  Mesh_topology geometryType = Mesh_topology::triangles;
  Geometry_schema_topology topology = Geometry_schema_topology::per_attribute_array;
  std::vector<Binary_header_desc> header;
  Vertex_attributes_desc vertexAttributes;
  std::vector<Vertex_attribute_name> ordering;
  std::vector<Feature_attribute_name> featureAttributeOrder = k_default_feature_attribute_order;
  Feature_attributes_desc featureAttributes;
  bool operator==(const Geometry_schema_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Geometry_schema_desc& d) {
  // Absent reads as triangles, the constructed value, so its absence does not make a schema differ
  // from the constructed one.
  optional(ar, "geometryType", d.geometryType, Mesh_topology::triangles);
  // header, topology, ordering and vertexAttributes must be present; a document missing any of
  // them fails the read.
  required(ar, "header", d.header);
  required(ar, "topology", d.topology);
  required(ar, "ordering", d.ordering);
  required(ar, "vertexAttributes", d.vertexAttributes);
  optional_written_always(ar, "featureAttributeOrder", d.featureAttributeOrder, k_default_feature_attribute_order);
  optional_written_always(ar, "featureAttributes", d.featureAttributes, {});
}

}  // namespace quarn::i3s
