#pragma once
// The resource shapes a layer declares once in its layer document: texture sets
// ("textureSetDefinitions"), geometry layouts ("geometryDefinitions") and attribute buffers
// ("attributeDefinitions"). A node's mesh refers to them by position.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/attribute_desc.h"
#include "model/enums.h"
#include "model/image_format.h"
#include "model/visit.h"

namespace quarn::i3s {

// The member `key` as a texture format name ("jpg", "png", "dds", "ktx" or "ktx-etc2", "basis",
// "ktx2") into its Image_format bit; another text is error kind 8 and leaves `format` as it was.
void read_image_format_member(utl::Archive_in& ar, const char* key, int32_t& format);
// Written always, as image_format_to_name(format).
void write_image_format_member(utl::Archive_out& ar, const char* key, int32_t format);

// The resource name older writers left out when they numbered formats by "index".
std::string default_texture_resource_name(int32_t format);

// {"name": "0_0_1", "format": "dds"}
// "index" is not kept: when it was given and "name" was not, the name comes from the format.
struct Texture_format_desc {
  static constexpr std::string_view k_object_name = "Texture_format_desc";
  std::string name;
  int32_t format = 0;  // one Image_format bit
  bool operator==(const Texture_format_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Texture_format_desc& d) {
  int32_t index = -1;
  optional(ar, "index", index, -1);
  optional(ar, "name", d.name, "");
  if constexpr (is_reading<Archive>) {
    read_image_format_member(ar, "format", d.format);
    if (!ar.has_failed() && index != -1 && d.name.empty()) d.name = default_texture_resource_name(d.format);
  } else {
    write_image_format_member(ar, "format", d.format);
  }
}

// {"formats": [{"name": "0", "format": "jpg"}], "atlas": true}
struct Texture_definition_desc {
  static constexpr std::string_view k_object_name = "Texture_definition_desc";
  std::vector<Texture_format_desc> formats;
  bool atlas = false;
  bool operator==(const Texture_definition_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Texture_definition_desc& d) {
  required(ar, "formats", d.formats);
  optional(ar, "atlas", d.atlas, false);
}

// {"type": "Float32", "component": 3, "binding": "per-vertex"}
// The constructed value (type not set, component 1) is "no attribute", the default of every
// attribute member of a geometry buffer.
struct VB_attribute_desc {
  static constexpr std::string_view k_object_name = "VB_attribute_desc";
  Value_type type = Value_type::not_set;
  int32_t component = 1;
  Attribute_binding binding = Attribute_binding::per_vertex;
  bool operator==(const VB_attribute_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, VB_attribute_desc& d) {
  required(ar, "type", d.type);
  required(ar, "component", d.component);
  optional(ar, "binding", d.binding, Attribute_binding::per_vertex);
}

inline constexpr VB_attribute_desc k_no_vb_attribute{};

// {"offset": 8, "position": {...}, "normal": {...}, ...} or
// {"compressedAttributes": {"encoding": "draco", "attributes": ["position", ...]}}
struct Geometry_buffer_desc {
  static constexpr std::string_view k_object_name = "Geometry_buffer_desc";
  int32_t offset = 0;
  VB_attribute_desc position;
  VB_attribute_desc normal;
  VB_attribute_desc uv0;
  VB_attribute_desc uv1;
  VB_attribute_desc color;
  VB_attribute_desc uvRegion;
  VB_attribute_desc featureId;
  VB_attribute_desc faceRange;
  Compressed_attrb_desc compressedAttributes;
  bool operator==(const Geometry_buffer_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Geometry_buffer_desc& d) {
  optional(ar, "offset", d.offset, 0);
  optional(ar, "position", d.position, k_no_vb_attribute);
  optional(ar, "normal", d.normal, k_no_vb_attribute);
  optional(ar, "uv0", d.uv0, k_no_vb_attribute);
  optional(ar, "uv1", d.uv1, k_no_vb_attribute);
  optional(ar, "color", d.color, k_no_vb_attribute);
  optional(ar, "uvRegion", d.uvRegion, k_no_vb_attribute);
  optional(ar, "featureId", d.featureId, k_no_vb_attribute);
  optional(ar, "faceRange", d.faceRange, k_no_vb_attribute);
  optional(ar, "compressedAttributes", d.compressedAttributes, {});
}

// {"topology": "triangles", "geometryBuffers": [...]}
struct Geometry_definition_desc {
  static constexpr std::string_view k_object_name = "Geometry_definition_desc";
  Mesh_topology topology = Mesh_topology::triangles;
  std::vector<Geometry_buffer_desc> geometryBuffers;
  bool operator==(const Geometry_definition_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Geometry_definition_desc& d) {
  optional(ar, "topology", d.topology, Mesh_topology::triangles);
  required(ar, "geometryBuffers", d.geometryBuffers);
}

// {"id": 0, "name": "NAME", "alias": "Name", "type": "String", "encoding": "string-utf8",
//  "binding": "per-feature", "offset": 0, "hasNullMask": true}
// An absent alias is the name, so one equal to the name is left out.
struct Attribute_buffer_desc {
  static constexpr std::string_view k_object_name = "Attribute_buffer_desc";
  int32_t id = 0;
  std::string name;
  std::string alias;
  Value_type type = Value_type::not_set;
  int32_t offset = 0;
  Attribute_encoding encoding = Attribute_encoding::none;
  Attribute_binding binding = Attribute_binding::not_set;
  bool hasNullMask = false;
  bool operator==(const Attribute_buffer_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Attribute_buffer_desc& d) {
  required(ar, "id", d.id);
  required(ar, "name", d.name);
  optional(ar, "alias", d.alias, d.name);
  required(ar, "type", d.type);
  optional(ar, "encoding", d.encoding, Attribute_encoding::none);
  required(ar, "binding", d.binding);
  optional(ar, "offset", d.offset, 0);
  optional(ar, "hasNullMask", d.hasNullMask, false);
}

}  // namespace quarn::i3s
