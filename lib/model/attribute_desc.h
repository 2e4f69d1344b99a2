#pragma once
// Attribute fields ("fields"), their value domains, the storage layouts of attribute buffers
// ("attributeStorageInfo") and the typed-array layout they and the legacy geometry schema share.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"
#include "model/visit.h"
#include "utl/variant.h"

namespace quarn::i3s {

// {"key": "k1", "compressedKey": "a"}
struct Compressed_key {
  static constexpr std::string_view k_object_name = "Compressed_key";
  std::string key;
  std::string compressedKey;
  bool operator==(const Compressed_key&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Compressed_key& d) {
  required(ar, "key", d.key);
  required(ar, "compressedKey", d.compressedKey);
}

// {"type": "SeparatedKeyValues", "compressedKeys": [...]}; the constructed value is the unset one.
struct Key_value_encoding {
  static constexpr std::string_view k_object_name = "Key_value_encoding";
  Key_value_encoding_type type = Key_value_encoding_type::not_set;
  std::vector<Compressed_key> compressedKeys;
  bool operator==(const Key_value_encoding&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Key_value_encoding& d) {
  optional(ar, "type", d.type, Key_value_encoding_type::not_set);
  optional(ar, "compressedKeys", d.compressedKeys, {});
}

// {"valueType": "UInt32", "valuesPerElement": 1, "encoding": "UTF-8", ...}
// The constructed value is the unset typed array, the default of every optional one.
struct Typed_array_desc {
  static constexpr std::string_view k_object_name = "Typed_array_desc";
  Value_type valueType = Value_type::not_set;
  int32_t valuesPerElement = 0;
  Text_encoding encoding = Text_encoding::not_set;
  Time_encoding timeEncoding = Time_encoding::not_set;
  Key_value_encoding keyValueEncoding;
  bool operator==(const Typed_array_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Typed_array_desc& d) {
  required(ar, "valueType", d.valueType);
  required(ar, "valuesPerElement", d.valuesPerElement);
  optional(ar, "encoding", d.encoding, Text_encoding::not_set);
  // Producers write free texts here; an unknown one must not cost the layer.
  optional_tolerant(ar, utl::k_archive_unknown_enum, "keyValueEncoding", d.keyValueEncoding, {});
  optional_tolerant(ar, utl::k_archive_unknown_enum, "timeEncoding", d.timeEncoding, Time_encoding::not_set);
}

// A layout of `values_per_element` values of `type`, the other members unset.
inline Typed_array_desc make_typed_array(Value_type type, int32_t values_per_element) {
  Typed_array_desc t;
  t.valueType = type;
  t.valuesPerElement = values_per_element;
  return t;
}

// {"name": "A", "code": 1}; the code keeps the JSON scalar's own type.
struct Domain_coded_value {
  static constexpr std::string_view k_object_name = "Domain_coded_value";
  std::string name;
  utl::Variant code;
  bool operator==(const Domain_coded_value&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Domain_coded_value& d) {
  required(ar, "name", d.name);
  required(ar, "code", d.code);
}

// {"type": "range", "name": "heights", "range": [0, 100]}; the constructed value is the empty domain.
struct Domain_desc {
  static constexpr std::string_view k_object_name = "Domain_desc";
  Domain_type type = Domain_type::not_set;
  std::string name;
  std::string description;
  Field_type fieldType = Field_type::not_set;
  std::array<double, 2> range{};
  std::vector<Domain_coded_value> codedValues;
  bool operator==(const Domain_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Domain_desc& d) {
  required(ar, "type", d.type);
  required(ar, "name", d.name);
  optional(ar, "description", d.description, "");
  optional(ar, "fieldType", d.fieldType, Field_type::not_set);
  optional(ar, "range", d.range, {});
  optional(ar, "codedValues", d.codedValues, {});
}

// {"name": "NAME", "type": "tavoFieldTypeString", "alias": "Name"}
struct Field_desc {
  static constexpr std::string_view k_object_name = "Field_desc";
  std::string name;
  Field_type type = Field_type::not_set;
  std::string alias;
  Domain_desc domain;
  bool operator==(const Field_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Field_desc& d) {
  required(ar, "name", d.name);
  required(ar, "type", d.type);
  optional(ar, "alias", d.alias, "");
  optional(ar, "domain", d.domain, {});
}

// {"property": "count", "valueType": "UInt32"}
struct Header_desc {
  static constexpr std::string_view k_object_name = "Header_desc";
  Attribute_header_property property = Attribute_header_property::count;
  Value_type valueType = Value_type::int8;
  bool operator==(const Header_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Header_desc& d) {
  required(ar, "property", d.property);
  required(ar, "valueType", d.valueType);
}

// {"key": "f_0", "name": "NAME", "header": [...], "ordering": [...], "attributeValues": {...}}
struct Attribute_storage_info_desc {
  static constexpr std::string_view k_object_name = "Attribute_storage_info_desc";
  std::string key;
  std::string name;
  std::vector<Header_desc> header;
  std::vector<Attribute_storage_ordering> ordering;
  Typed_array_desc objectIds;
  Typed_array_desc attributeByteCounts;
  Typed_array_desc attributeValues;
  Attribute_storage_encoding encoding = Attribute_storage_encoding::not_set;
  bool operator==(const Attribute_storage_info_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Attribute_storage_info_desc& d) {
  required(ar, "key", d.key);
  required(ar, "name", d.name);
  optional(ar, "header", d.header, {});
  optional(ar, "ordering", d.ordering, {});
  optional(ar, "objectIds", d.objectIds, {});
  optional(ar, "attributeByteCounts", d.attributeByteCounts, {});
  optional(ar, "attributeValues", d.attributeValues, {});
  optional(ar, "encoding", d.encoding, Attribute_storage_encoding::not_set);
}

// {"encoding": "draco", "attributes": ["position", "normal"]}
struct Compressed_attrb_desc {
  static constexpr std::string_view k_object_name = "Compressed_attrb_desc";
  Compressed_geometry_encoding encoding = Compressed_geometry_encoding::not_set;
  std::vector<Compressed_attribute> attributes;
  bool operator==(const Compressed_attrb_desc&) const = default;
  // True when the buffer is declared compressed: an encoding and at least one attribute.
  bool is_set() const { return encoding != Compressed_geometry_encoding::not_set && !attributes.empty(); }
};
template <class Archive>
void visit_members(Archive& ar, Compressed_attrb_desc& d) {
  required(ar, "encoding", d.encoding);
  required(ar, "attributes", d.attributes);
}

}  // namespace quarn::i3s
