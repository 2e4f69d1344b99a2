/*
 * Validates a layer document's geometry schema, its geometry definitions and its attribute
 * declarations. Each check runs its steps in a fixed order and returns at the first error, and the
 * logger's answer for that error becomes its result. Mismatches that only touch compatibility are
 * logged as warnings and let the check pass. Every message names the document member by a dotted
 * label, together with the wanted text and the text found. href_matches_path compares statistics
 * hrefs with the paths they should have.
 */
#include "reader/layer_checks.h"

#include "reader/detail/decimal.h"
#include "utl/message_ids.h"
#include "utl/text.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace quarn::i3s {
namespace {

// Versions are compared numerically with these constants; the rules change below 1.6, from 1.7 and
// from 2.0.
constexpr uint32_t k_version_1_6 = 0x106;
constexpr uint32_t k_version_1_7 = 0x107;
constexpr uint32_t k_version_2_0 = 0x200;

std::string number_text(int64_t n) { return detail::decimal(n); }

// Logs the expects message with the label, the wanted text and the text found; callers return its
// answer as their failure result.
bool expected(utl::Tracker_arg trk, std::string_view label, std::string_view want, std::string_view got) {
  return utl::log_error3(trk, msg::IDS_I3S_EXPECTS, label, want, got);
}

// 7011 with a number as the value found.
bool report_expected_int(utl::Tracker_arg trk, std::string_view label, int64_t want, int64_t got) {
  // Both numbers are printed as decimals, so the message reads like the text variants.
  return expected(trk, label, number_text(want), number_text(got));
}

// Counts arrive as size_t and are cast to int64_t for the message.
bool report_expected_count(utl::Tracker_arg trk, std::string_view label, int64_t want, size_t got) {
  return expected(trk, label, number_text(want), number_text(static_cast<int64_t>(got)));
}

// Used for an uncompressed buffer that is not the first of its definition; index is that buffer's
// position.
bool report_uncompressed_buffer_index(utl::Tracker_arg trk, size_t index) {
  return utl::log_error2(trk, msg::IDS_I3S_INVALID_UNCOMPRESSED_GEOMETRY_INDEX, "0", number_text(static_cast<int64_t>(index)));
}

// Only these two layer types carry triangle meshes with the full vertex schema.
bool is_mesh(Layer_type t) { return t == Layer_type::object3d || t == Layer_type::integrated_mesh; }

// A buffer counts as compressed only when it names an encoding and also lists at least one
// compressed attribute; an encoding alone is not enough.
bool is_compressed(const Geometry_buffer_desc& b) {
  return b.compressedAttributes.encoding != Compressed_geometry_encoding::not_set &&
         !b.compressedAttributes.attributes.empty();
}

// Both 32-bit integer types pass where the messages ask for UInt32.
bool is_word_type(Value_type t) { return t == Value_type::int32 || t == Value_type::uint32; }

// A declared vertex attribute of the legacy schema: its type, then its width.
bool check_schema_attribute(utl::Tracker_arg trk, const Typed_array_desc& a, std::string_view name,
                            Value_type type, int32_t width) {
  // Example: the name "uv0" gives labels such as
  // defaultGeometrySchema.vertexAttributes.uv0.value_type. Only the first mismatch is reported,
  // and the type comes before the width.
  const std::string label = std::string("defaultGeometrySchema.vertexAttributes.") + std::string(name);
  if (a.valueType != type) return expected(trk, label + ".value_type", to_string(type), to_string(a.valueType));
  if (a.valuesPerElement != width) return report_expected_int(trk, label + ".values_per_element", width, a.valuesPerElement);
  return true;
}

bool check_topology(Layer_type t, const Geometry_schema_desc& s, utl::Tracker_arg trk) {
  // Points topology is refused for mesh layers, and triangles for point and point cloud layers; a
  // Point layer needs nothing further.
  const bool points_layer = t == Layer_type::point || t == Layer_type::point_cloud;
  if (s.geometryType == Mesh_topology::points && is_mesh(t))
    return expected(trk, "defaultGeometrySchema.topology", "triangles", "points");
  if (s.geometryType == Mesh_topology::triangles && points_layer)
    return expected(trk, "defaultGeometrySchema.topology", "points", "triangles");
  if (t == Layer_type::point) return true;
  // Every other layer type must declare PerAttributeArray. Feature attributes are checked only
  // when the id has a nonzero width: a one-wide UInt64 id and a two-wide UInt32 face range.
  if (s.topology != Geometry_schema_topology::per_attribute_array)
    return expected(trk, "defaultGeometrySchema.topology", "PerAttributeArray", to_string(s.topology));
  const Feature_attributes_desc& fa = s.featureAttributes;
  if (fa.id.valuesPerElement == 0) return true;
  const std::string prefix = "defaultGeometrySchema.featureAttributes.";
  if (fa.id.valueType != Value_type::uint64)
    return expected(trk, prefix + "id.value_type", "UInt64", to_string(fa.id.valueType));
  if (fa.id.valuesPerElement != 1) return report_expected_int(trk, prefix + "id.values_per_element", 1, fa.id.valuesPerElement);
  if (fa.faceRange.valueType != Value_type::uint32)
    return expected(trk, prefix + "face_range.value_type", "UInt32", to_string(fa.faceRange.valueType));
  if (fa.faceRange.valuesPerElement != 2)
    return report_expected_int(trk, prefix + "face_range.values_per_element", 2, fa.faceRange.valuesPerElement);
  return true;
}

bool check_point_cloud_schema(const Geometry_schema_desc& s, uint32_t version, utl::Tracker_arg trk) {
  // Point cloud positions must be three values wide: Float64 from version 2.0, Int32 before it.
  const Value_type want = version >= k_version_2_0 ? Value_type::float64 : Value_type::int32;
  return check_schema_attribute(trk, s.vertexAttributes.position, "position", want, 3);
}

bool check_mesh_schema(const Geometry_schema_desc& s, utl::Tracker_arg trk) {
  // A mesh layer needs exactly two headers, vertexCount and then featureCount, and positions that
  // are three Float32 values.
  if (s.header.size() != 2) return report_expected_count(trk, "defaultGeometrySchema.headers.size()", 2, s.header.size());
  if (s.header[0].property != Geometry_header_property::vertex_count)
    return expected(trk, "defaultGeometrySchema.headers[0].prop", "vertexCount", to_string(s.header[0].property));
  if (s.header[1].property != Geometry_header_property::feature_count)
    return expected(trk, "defaultGeometrySchema.headers[1].prop", "featureCount", to_string(s.header[1].property));
  const Vertex_attributes_desc& va = s.vertexAttributes;
  if (!check_schema_attribute(trk, va.position, "position", Value_type::float32, 3)) return false;
  struct Optional_attribute {
    const Typed_array_desc& desc;
    const char* name;
    Value_type type;
    int32_t width;
    const char* missing;  // null: nothing to say when absent
  };
  // A width of 0 means the optional attribute is absent. An absent normal, uv0 or color warns for
  // compatibility and an absent region says nothing; a present one must match the type and width
  // listed here.
  const Optional_attribute attributes[] = {
      {va.normal, "normal", Value_type::float32, 3, "[geometries/0] : vertex normals"},
      {va.uv0, "uv0", Value_type::float32, 2, "[geometries/0] : texture coordinates"},
      {va.color, "color", Value_type::uint8, 4, "[geometries/0] : Vertex colors"},
      {va.region, "region", Value_type::uint16, 4, nullptr}};
  for (const Optional_attribute& a : attributes) {
    if (a.desc.valuesPerElement == 0) {
      if (a.missing) utl::log_warning1(trk, msg::IDS_I3S_MISSING_PROPERTY_COMPATIBILITY_WARNING, a.missing);
      continue;
    }
    if (!check_schema_attribute(trk, a.desc, a.name, a.type, a.width)) return false;
  }
  return true;
}

// The members of a compressed buffer that must stay undeclared, with their label names.
bool check_compressed_buffer(const Geometry_buffer_desc& b, const std::string& label, utl::Tracker_arg trk) {
  // A compressed buffer must leave all seven uncompressed members undeclared; the first declared
  // one, in this order, is reported with "<null>" as the wanted text.
  const std::pair<const VB_attribute_desc*, const char*> members[] = {
      {&b.position, "position.type"}, {&b.normal, "normal.type"},        {&b.uv0, "uv0.type"},
      {&b.color, "color.type"},       {&b.uvRegion, "uv_region.type"},   {&b.featureId, "feature_id.type"},
      {&b.faceRange, "face_range.type"}};
  for (const auto& [m, name] : members)
    if (m->type != Value_type::not_set) return expected(trk, label + "." + name, "<null>", to_string(m->type));
  return true;
}

// Compares the type and then the component count with the schema's value type and width.
bool check_vb_against_schema(const VB_attribute_desc& a, const Typed_array_desc& s, const std::string& label,
                             utl::Tracker_arg trk) {
  if (a.type != s.valueType) return expected(trk, label + ".type", to_string(s.valueType), to_string(a.type));
  if (a.component != s.valuesPerElement) return report_expected_int(trk, label + ".component", s.valuesPerElement, a.component);
  return true;
}

bool check_uncompressed_buffer(const Geometry_buffer_desc& b, const Geometry_schema_desc& s, const std::string& label,
                               utl::Tracker_arg trk) {
  // Checks run in this order and stop at the first failure: no compressed encoding, a Float32
  // position, byte offset 8, three components, then per-vertex binding.
  if (b.compressedAttributes.encoding != Compressed_geometry_encoding::not_set)
    return expected(trk, label + ".compressed.encoding", "Not_set", to_string(b.compressedAttributes.encoding));
  if (b.position.type != Value_type::float32) return expected(trk, label + ".position.type", "Float32", to_string(b.position.type));
  if (b.offset != 8) return report_expected_int(trk, label + ".offset", 8, b.offset);
  if (b.position.component != 3) return report_expected_int(trk, label + ".position.component", 3, b.position.component);
  if (b.position.binding != Attribute_binding::per_vertex)
    return expected(trk, label + ".position.binding", "per-vertex", to_string(b.position.binding));
  const Vertex_attributes_desc& va = s.vertexAttributes;
  const std::tuple<const VB_attribute_desc&, const Typed_array_desc&, const char*> vertex[] = {
      {b.normal, va.normal, ".normal"}, {b.uv0, va.uv0, ".uv0"}, {b.color, va.color, ".color"},
      {b.uvRegion, va.region, ".uv_region"}};
  for (const auto& [a, sa, name] : vertex) {
    // A component count of 0 or 1 counts as not stored and is skipped; a stored attribute must
    // match the schema and be per-vertex.
    if (a.component <= 1) continue;
    if (!check_vb_against_schema(a, sa, label + name, trk)) return false;
    if (a.binding != Attribute_binding::per_vertex)
      return expected(trk, label + name + ".binding", "per-vertex", to_string(a.binding));
  }
  const Feature_attributes_desc& fa = s.featureAttributes;
  // Feature id and face range are compared with the schema even when the buffer leaves them out,
  // so a buffer whose types differ from the schema's fails, a missing one included.
  if (!check_vb_against_schema(b.featureId, fa.id, label + ".feature_id", trk)) return false;
  if (!check_vb_against_schema(b.faceRange, fa.faceRange, label + ".face_range", trk)) return false;
  // Without a feature id the bindings go unchecked; with one, both the id and the face range must
  // be per-feature.
  if (b.featureId.type == Value_type::not_set) return true;
  if (b.featureId.binding != Attribute_binding::per_feature)
    return expected(trk, label + ".feature_id.binding", "per-feature", to_string(b.featureId.binding));
  if (b.faceRange.binding != Attribute_binding::per_feature)
    return expected(trk, label + ".face_range.binding", "per-feature", to_string(b.faceRange.binding));
  return true;
}

bool check_definition(Layer_type t, const Geometry_schema_desc& s, uint32_t version, size_t i,
                      const Geometry_definition_desc& d, utl::Tracker_arg trk) {
  // Example: definition 2 is labelled layer.geometryDefinitions[2]. An empty buffer list is
  // reported as length 0 where 1 was expected.
  const std::string def_label = "layer.geometryDefinitions[" + number_text(static_cast<int64_t>(i)) + "]";
  if (d.geometryBuffers.empty()) return report_expected_count(trk, "length(" + def_label + ")", 1, 0);
  // From 2.0, and for Point layers at any version, a definition holds exactly one buffer, and that
  // buffer must be compressed.
  if (version >= k_version_2_0 || t == Layer_type::point) {
    if (d.geometryBuffers.size() != 1) return report_expected_count(trk, "length(" + def_label + ")", 1, d.geometryBuffers.size());
    if (!is_compressed(d.geometryBuffers[0]))
      return expected(trk, def_label, "Compressed geometry buffer", "Uncompressed geometry buffer");
    return true;
  }
  // Older layers may mix buffers. Compressed ones are checked for stray uncompressed members, and
  // an uncompressed one is allowed only at index 0. Example: [uncompressed, compressed] passes,
  // while [compressed, uncompressed] fails at index 1.
  for (size_t j = 0; j < d.geometryBuffers.size(); ++j) {
    const Geometry_buffer_desc& b = d.geometryBuffers[j];
    const std::string label = def_label + ".geometryBuffers[" + number_text(static_cast<int64_t>(j)) + "]";
    if (is_compressed(b)) {
      if (!check_compressed_buffer(b, label, trk)) return false;
    } else if (j > 0) {
      return report_uncompressed_buffer_index(trk, j);
    } else if (!check_uncompressed_buffer(b, s, label, trk)) {
      return false;
    }
  }
  return true;
}

bool check_string_storage(const Attribute_storage_info_desc& e, const std::string& l, utl::Tracker_arg trk) {
  // The caller has already required two headers, so header[1] is in range. String values need
  // header[1] to be attributeValuesByteCount of a 32-bit integer type.
  if (e.header[1].property != Attribute_header_property::attribute_values_byte_count)
    return expected(trk, l + ".header[1].property", "attributeValuesByteCount", to_string(e.header[1].property));
  if (!is_word_type(e.header[1].valueType)) return expected(trk, l + ".header[1].valueType", "UInt32", to_string(e.header[1].valueType));
  // The ordering must be exactly byte counts and then values; the counts are one wide with a
  // 32-bit integer type, and the values are one wide.
  if (e.ordering.size() != 2) return report_expected_count(trk, l + ".ordering", 2, e.ordering.size());
  if (e.ordering[0] != Attribute_storage_ordering::attribute_byte_counts)
    return expected(trk, l + ".ordering[0]", "attributeByteCounts", to_string(e.ordering[0]));
  if (e.ordering[1] != Attribute_storage_ordering::attribute_values)
    return expected(trk, l + ".ordering[1]", "attributeValues", to_string(e.ordering[1]));
  if (e.attributeByteCounts.valuesPerElement != 1)
    return report_expected_int(trk, l + ".attributeByteCounts.values_per_element", 1, e.attributeByteCounts.valuesPerElement);
  if (!is_word_type(e.attributeByteCounts.valueType))
    return expected(trk, l + ".attributeByteCounts.valueType", "UInt32", to_string(e.attributeByteCounts.valueType));
  if (e.attributeValues.valuesPerElement != 1)
    return report_expected_int(trk, l + ".attributeValues.values_per_element", 1, e.attributeValues.valuesPerElement);
  // A non-UTF-8 encoding only warns, and the entry still passes.
  if (e.attributeValues.encoding != Text_encoding::utf8)
    utl::log_warning3(trk, msg::IDS_I3S_EXPECTS, l + ".attributeValues.encoding", "UTF-8", to_string(e.attributeValues.encoding));
  return true;
}

bool check_value_storage(const Attribute_storage_info_desc& e, const std::string& l, uint32_t version,
                         utl::Tracker_arg trk) {
  // Non-string values need exactly one ordering entry, and that entry decides which members get
  // checked.
  if (e.ordering.size() != 1) return report_expected_count(trk, l + ".ordering", 1, e.ordering.size());
  switch (e.ordering[0]) {
    case Attribute_storage_ordering::attribute_values:
      if (e.attributeValues.valuesPerElement != 1)
        return report_expected_int(trk, l + ".attributeValues.valuesPerElement", 1, e.attributeValues.valuesPerElement);
      return true;
    case Attribute_storage_ordering::object_ids:
      // Before 1.6, object ids pass whatever their width and type. From 1.6 they need width 1 and
      // a type ordered before float32 in Value_type.
      if (e.objectIds.valuesPerElement == 1 || version < k_version_1_6) {
        if (version >= k_version_1_6 && e.objectIds.valueType >= Value_type::float32)
          return expected(trk, l + ".objectIds.valueType", "INTEGER_TYPE", to_string(e.objectIds.valueType));
        return true;
      }
      return report_expected_int(trk, l + ".objectIds.valuesPerElement", 1, e.objectIds.valuesPerElement);
    // Byte counts alone belong to String storage and are refused here; any other ordering value
    // passes unchecked.
    case Attribute_storage_ordering::attribute_byte_counts:
      return expected(trk, l + ".ordering[0]", "attributeValues", "attributeByteCounts");
    default:
      return true;
  }
}

// Tells whether a field should have a statistics entry. An entry without any ordering should. Oid
// fields, object-id storage and oid32 or oid64 values should not.
bool needs_statistics(const Field_desc& field, const Attribute_storage_info_desc& e) {
  if (e.ordering.empty()) return true;
  if (field.type == Field_type::oid) return false;
  if (e.ordering[0] == Attribute_storage_ordering::object_ids) return false;
  const Value_type vt = e.attributeValues.valueType;
  return !(e.ordering[0] == Attribute_storage_ordering::attribute_values &&
           (vt == Value_type::oid32 || vt == Value_type::oid64));
}

void check_statistics_hrefs(const std::vector<Attribute_storage_info_desc>& storage,
                            const std::vector<Statistics_href_desc>& statistics, utl::Tracker_arg trk) {
  // Only warns. The key and the name are each searched across all storage entries on their own, so
  // they may match different entries.
  for (const Statistics_href_desc& s : statistics) {
    const bool key_known = std::any_of(storage.begin(), storage.end(), [&](const auto& e) { return e.key == s.key; });
    const bool name_known = std::any_of(storage.begin(), storage.end(), [&](const auto& e) { return e.name == s.name; });
    if (!key_known || !name_known) utl::report_warning2(trk, msg::IDS_I3S_STATS_DECL_UNKNOWN_ATTRIBUTE, s.key, s.name);
    const std::string base = "statistics/" + s.key;
    // The href may be statistics/<key> or statistics/<key>/0 once normalised; the warning offers
    // the /0 form.
    if (!href_matches_path(s.href, base) && !href_matches_path(s.href, base + "/0"))
      utl::log_warning3(trk, msg::IDS_I3S_PATH_COMPATIBILITY_WARNING, "layer.statisticsInfo[]", s.href, base + "/0");
  }
}

}  // namespace

bool check_geometry_schema(Layer_type type, const Geometry_schema_desc& schema, uint32_t version,
                           const std::vector<Geometry_definition_desc>& definitions, utl::Tracker_arg trk) {
  // The schema checks run before the definitions, and their first failure ends the call.
  if (!check_topology(type, schema, trk)) return false;
  if (type == Layer_type::point_cloud && !check_point_cloud_schema(schema, version, trk)) return false;
  if (is_mesh(type) && !check_mesh_schema(schema, trk)) return false;
  // Definitions are required only from 1.7 and never for point clouds; otherwise at least one must
  // exist and each is checked in order.
  if (version < k_version_1_7 || type == Layer_type::point_cloud) return true;
  if (definitions.empty()) return report_expected_count(trk, "length( layer.geometryDefinitions)", 1, 0);
  for (size_t i = 0; i < definitions.size(); ++i)
    if (!check_definition(type, schema, version, i, definitions[i], trk)) return false;
  return true;
}

bool check_attribute_storage_info(const Attribute_storage_info_desc& e, size_t index, uint32_t version,
                                  utl::Tracker_arg trk) {
  const std::string l = "layer.attributeStorageInfo[" + number_text(static_cast<int64_t>(index)) + "]";
  const bool is_string = e.attributeValues.valueType == Value_type::string;
  // Without a header nothing below can be checked; a String entry would otherwise read past it.
  if (e.header.empty()) return true;
  // A String entry carries two headers and any other entry one. header[0] must be a count of a
  // 32-bit integer type before the ordering is looked at.
  const size_t want = is_string ? 2 : 1;
  if (e.header.size() != want)
    return report_expected_count(trk, "length( " + l + ".header)", static_cast<int64_t>(want), e.header.size());
  if (e.header[0].property != Attribute_header_property::count)
    return expected(trk, l + ".header[0].count", "count", to_string(e.header[0].property));
  if (!is_word_type(e.header[0].valueType)) return expected(trk, l + ".header[0].valueType", "UInt32", to_string(e.header[0].valueType));
  return is_string ? check_string_storage(e, l, trk) : check_value_storage(e, l, version, trk);
}

bool check_attribute_declarations(const std::vector<Field_desc>& fields,
                                  const std::vector<Attribute_storage_info_desc>& storage,
                                  const std::vector<Statistics_href_desc>& statistics, uint32_t version,
                                  utl::Tracker_arg trk) {
  // Keys and names must each be unique across the entries. The first repeat is an error and ends
  // the call before any entry's contents are checked.
  std::set<std::string> keys, names;
  for (const Attribute_storage_info_desc& e : storage) {
    if (!keys.insert(e.key).second) return utl::log_error1(trk, msg::IDS_I3S_DUPLICATE_ATTRIBUTE_KEY, e.key);
    if (!names.insert(e.name).second) return utl::log_error1(trk, msg::IDS_I3S_DUPLICATE_ATTRIBUTE_NAME, e.name);
  }
  // Entries are checked in order, and the first one that fails decides the result.
  for (size_t i = 0; i < storage.size(); ++i)
    if (!check_attribute_storage_info(storage[i], i, version, trk)) return false;
  // Everything from here on only warns, so once the entries pass the result is true.
  check_statistics_hrefs(storage, statistics, trk);
  for (const Field_desc& f : fields) {
    // Each field is matched to the first storage entry with the same name. A field with no entry
    // warns; one that needs statistics while no statistics entry carries its storage key warns
    // too.
    auto e = std::find_if(storage.begin(), storage.end(), [&](const auto& s) { return s.name == f.name; });
    if (e == storage.end()) {
      utl::log_warning1(trk, msg::IDS_I3S_MISSING_ATTRIBUTE_STORAGE_DECL, f.name);
      continue;
    }
    const bool declared = std::any_of(statistics.begin(), statistics.end(), [&](const auto& s) { return s.key == e->key; });
    if (needs_statistics(f, *e) && !declared) utl::log_warning1(trk, msg::IDS_I3S_MISSING_ATTRIBUTE_STATS_DECL, e->name);
  }
  return true;
}

bool href_matches_path(std::string_view href, std::string_view expected_path) {
  // The href is normalised lexically with forward slashes, trailing slashes are dropped, a lone
  // "." becomes empty, and the result is lower-cased; expected_path is used as given. Example:
  // "./Statistics/f_1/" becomes "statistics/f_1".
  std::string text = std::filesystem::path(std::string(href)).lexically_normal().generic_string();
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text == ".") text.clear();
  return utl::to_lower_ascii(text) == expected_path;
}

}  // namespace quarn::i3s
