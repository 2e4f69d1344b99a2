#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace quarn::i3s {

// Every enumerated member of an I3S document. A descriptor holds the value as a 32-bit integer
// (the enum's underlying type); `not_set`, one past the last value with a text, means that the
// document does not say. A value without a text is written as the empty text.
enum class Layer_capability : int32_t { view, query, edit, extract, not_set };
enum class Layer_semantic : int32_t { none, labels, not_set };
enum class Layer_priority : int32_t { high, low, not_set };
enum class Vxl_stats_status : int32_t { partial, final, not_set };
enum class Vxl_render_mode : int32_t { volume, surfaces, not_set };
enum class Vxl_interpolation : int32_t { linear, nearest, not_set };
enum class Vxl_render_quality : int32_t { low, medium, high, custom, not_set };
enum class Vxl_exaggeration_mode : int32_t { scale_position, scale_height, not_set };
enum class Vxl_variable_semantic : int32_t {
  stc_hot_spot_results, stc_cluster_outlier_results, stc_estimated_bin, generic_nearest_interpolated, not_set };
enum class Bounding_volume_type : int32_t { obb, mbs, not_set };
enum class Vxl_dimension_quantity : int32_t { horizontal_coordinate, vertical_coordinate, time, none, not_set };
enum class Vxl_continuity : int32_t { continuous, discrete, not_set };
enum class Linear_unit : int32_t {
  meter, us_foot, foot, clarke_foot, clarke_yard, clarke_link, sears_yard, sears_foot, sears_chain,
  benoit_1895_b_chain, indian_yard, indian_1937_yard, gold_coast_foot, sears_1922_trunctuated_chain,
  us_inch, us_mile, us_yard, millimeter, decimeter, centimeter, kilometer, not_set };
enum class Height_model : int32_t { gravity_related_height, ellipsoidal, orthometric, not_set };
enum class Bsl_filter_mode_type : int32_t { solid, wire_frame, not_set };
enum class Attribute_storage_encoding : int32_t {
  embedded_elevation, lepcc_xyz, lepcc_rgb, lepcc_intensity, not_set };
enum class Time_encoding : int32_t { ecma_iso8601, not_set };
enum class Text_encoding : int32_t { utf8, not_set };
enum class Uv_set : int32_t { uv0, not_set };
enum class Image_mime_type : int32_t { jpeg, png, dds, ktx, basis, ktx2, not_set };
enum class Texture_wrap_mode : int32_t { none, repeat, mirror, not_set };
enum class Texture_channels : int32_t { rgba, rgb, not_set };
// "Not_set" is a text of its own here, so value 0 is the unset one.
enum class Compressed_geometry_encoding : int32_t { not_set, draco, lepcc };
enum class Attribute_storage_ordering : int32_t { attribute_values, attribute_byte_counts, object_ids, not_set };
enum class Attribute_header_property : int32_t { count, attribute_values_byte_count, not_set };
enum class Compressed_attribute : int32_t {
  position, normal, uv0, color, uv_region, feature_index, flag, not_set };
enum class Normal_reference_frame : int32_t { east_north_up, earth_centered, vertex_reference_frame, not_set };
enum class Attribute_binding : int32_t { per_vertex, per_uv_region, per_feature, not_set };
enum class Layer_type : int32_t {
  object3d, integrated_mesh, point, point_cloud, building, voxel, group, not_set };
enum class Lod_metric_type : int32_t {
  max_screen_threshold_sq, max_screen_threshold, distance_range_from_default_camera, density_threshold,
  screen_space_relative, not_set };
enum class Attribute_encoding : int32_t { none, string_utf8, not_set };
enum class Mesh_topology : int32_t { triangles, lines, points, not_set };
enum class Geometry_header_property : int32_t { vertex_count, feature_count, not_set };
enum class Feature_attribute_name : int32_t { id, face_range, not_set };
enum class Vertex_attribute_name : int32_t { position, normal, uv0, color, region, not_set };
enum class Geometry_schema_topology : int32_t { per_attribute_array, not_set };
enum class Key_value_encoding_type : int32_t { separated_key_values, not_set };
enum class Field_type : int32_t {
  date, single, double_, guid, global_id, integer, oid, small_integer, string, xml, not_set };
enum class Domain_type : int32_t { coded_value, range, not_set };
enum class Value_type : int32_t {
  int8, uint8, int16, uint16, int32, uint32, oid32, int64, uint64, oid64, float32, float64, string, date,
  global_id, guid, not_set };
enum class Cull_face : int32_t { none, front, back, not_set };
enum class Alpha_mode : int32_t { opaque, mask, blend, not_set };

// Names the enumeration a row of the name table belongs to; one per enum above.
enum class Enum_id : uint8_t {
  layer_capability, layer_semantic, layer_priority, vxl_stats_status, vxl_render_mode, vxl_interpolation,
  vxl_render_quality, vxl_exaggeration_mode, vxl_variable_semantic, bounding_volume_type,
  vxl_dimension_quantity, vxl_continuity, linear_unit, height_model, bsl_filter_mode_type,
  attribute_storage_encoding, time_encoding, text_encoding, uv_set, image_mime_type, texture_wrap_mode,
  texture_channels, compressed_geometry_encoding, attribute_storage_ordering, attribute_header_property,
  compressed_attribute, normal_reference_frame, attribute_binding, layer_type, lod_metric_type,
  attribute_encoding, mesh_topology, geometry_header_property, feature_attribute_name,
  vertex_attribute_name, geometry_schema_topology, key_value_encoding_type, field_type, domain_type,
  value_type, cull_face, alpha_mode, count
};

// One value of an enumeration: its canonical text (the only one ever written) and up to two
// further texts that older documents carry for it (read only). A null alias is no alias; the
// empty text is a real alias (of Texture_channels::rgb).
struct Enum_row {
  Enum_id enumeration;
  int32_t value;
  std::string_view text;
  const char* aliases[2];
};

// The whole name table: one run of rows per enumeration, values 0..n-1 in order.
std::span<const Enum_row> enum_table();

// The run of `e`: its canonical rows.
std::span<const Enum_row> enum_rows(Enum_id e);

// The canonical text of `value`, or the empty text when `value` (taken unsigned) has no text.
std::string_view enum_text(Enum_id e, uint32_t value);

// Looks `text` up in the run of `e`: canonical texts first, then the aliases, byte-exact and
// case-sensitive. False when nothing matches (`out` untouched). Field types also match by the
// text from "FieldType" on, whatever prefix another producer put before it.
bool enum_value(Enum_id e, std::string_view text, int32_t& out);

// Maps each enum type onto its run; lets the visit helpers read and write any enum member.
constexpr Enum_id enum_id_of(Layer_capability) { return Enum_id::layer_capability; }
constexpr Enum_id enum_id_of(Layer_semantic) { return Enum_id::layer_semantic; }
constexpr Enum_id enum_id_of(Layer_priority) { return Enum_id::layer_priority; }
constexpr Enum_id enum_id_of(Vxl_stats_status) { return Enum_id::vxl_stats_status; }
constexpr Enum_id enum_id_of(Vxl_render_mode) { return Enum_id::vxl_render_mode; }
constexpr Enum_id enum_id_of(Vxl_interpolation) { return Enum_id::vxl_interpolation; }
constexpr Enum_id enum_id_of(Vxl_render_quality) { return Enum_id::vxl_render_quality; }
constexpr Enum_id enum_id_of(Vxl_exaggeration_mode) { return Enum_id::vxl_exaggeration_mode; }
constexpr Enum_id enum_id_of(Vxl_variable_semantic) { return Enum_id::vxl_variable_semantic; }
constexpr Enum_id enum_id_of(Bounding_volume_type) { return Enum_id::bounding_volume_type; }
constexpr Enum_id enum_id_of(Vxl_dimension_quantity) { return Enum_id::vxl_dimension_quantity; }
constexpr Enum_id enum_id_of(Vxl_continuity) { return Enum_id::vxl_continuity; }
constexpr Enum_id enum_id_of(Linear_unit) { return Enum_id::linear_unit; }
constexpr Enum_id enum_id_of(Height_model) { return Enum_id::height_model; }
constexpr Enum_id enum_id_of(Bsl_filter_mode_type) { return Enum_id::bsl_filter_mode_type; }
constexpr Enum_id enum_id_of(Attribute_storage_encoding) { return Enum_id::attribute_storage_encoding; }
constexpr Enum_id enum_id_of(Time_encoding) { return Enum_id::time_encoding; }
constexpr Enum_id enum_id_of(Text_encoding) { return Enum_id::text_encoding; }
constexpr Enum_id enum_id_of(Uv_set) { return Enum_id::uv_set; }
constexpr Enum_id enum_id_of(Image_mime_type) { return Enum_id::image_mime_type; }
constexpr Enum_id enum_id_of(Texture_wrap_mode) { return Enum_id::texture_wrap_mode; }
constexpr Enum_id enum_id_of(Texture_channels) { return Enum_id::texture_channels; }
constexpr Enum_id enum_id_of(Compressed_geometry_encoding) { return Enum_id::compressed_geometry_encoding; }
constexpr Enum_id enum_id_of(Attribute_storage_ordering) { return Enum_id::attribute_storage_ordering; }
constexpr Enum_id enum_id_of(Attribute_header_property) { return Enum_id::attribute_header_property; }
constexpr Enum_id enum_id_of(Compressed_attribute) { return Enum_id::compressed_attribute; }
constexpr Enum_id enum_id_of(Normal_reference_frame) { return Enum_id::normal_reference_frame; }
constexpr Enum_id enum_id_of(Attribute_binding) { return Enum_id::attribute_binding; }
constexpr Enum_id enum_id_of(Layer_type) { return Enum_id::layer_type; }
constexpr Enum_id enum_id_of(Lod_metric_type) { return Enum_id::lod_metric_type; }
constexpr Enum_id enum_id_of(Attribute_encoding) { return Enum_id::attribute_encoding; }
constexpr Enum_id enum_id_of(Mesh_topology) { return Enum_id::mesh_topology; }
constexpr Enum_id enum_id_of(Geometry_header_property) { return Enum_id::geometry_header_property; }
constexpr Enum_id enum_id_of(Feature_attribute_name) { return Enum_id::feature_attribute_name; }
constexpr Enum_id enum_id_of(Vertex_attribute_name) { return Enum_id::vertex_attribute_name; }
constexpr Enum_id enum_id_of(Geometry_schema_topology) { return Enum_id::geometry_schema_topology; }
constexpr Enum_id enum_id_of(Key_value_encoding_type) { return Enum_id::key_value_encoding_type; }
constexpr Enum_id enum_id_of(Field_type) { return Enum_id::field_type; }
constexpr Enum_id enum_id_of(Domain_type) { return Enum_id::domain_type; }
constexpr Enum_id enum_id_of(Value_type) { return Enum_id::value_type; }
constexpr Enum_id enum_id_of(Cull_face) { return Enum_id::cull_face; }
constexpr Enum_id enum_id_of(Alpha_mode) { return Enum_id::alpha_mode; }

template <class E>
concept Enum_member = requires(E e) { enum_id_of(e); };

// The canonical text of an enum member; empty for a value without one.
template <Enum_member E>
std::string_view to_string(E value) {
  return enum_text(enum_id_of(value), static_cast<uint32_t>(value));
}

// The named conversions that messages, console output and other modules call.
inline std::string_view layer_type_to_string(Layer_type v) { return to_string(v); }
inline std::string_view linear_unit_to_string(Linear_unit v) { return to_string(v); }
inline std::string_view height_model_to_string(Height_model v) { return to_string(v); }
inline std::string_view value_type_to_string(Value_type v) { return to_string(v); }
inline std::string_view field_type_to_string(Field_type v) { return to_string(v); }
inline std::string_view domain_type_to_string(Domain_type v) { return to_string(v); }
inline std::string_view mesh_topology_to_string(Mesh_topology v) { return to_string(v); }
inline std::string_view lod_metric_type_to_string(Lod_metric_type v) { return to_string(v); }
inline std::string_view normal_reference_frame_to_string(Normal_reference_frame v) { return to_string(v); }
inline std::string_view image_mime_type_to_string(Image_mime_type v) { return to_string(v); }
inline std::string_view cull_face_to_string(Cull_face v) { return to_string(v); }
inline std::string_view alpha_mode_to_string(Alpha_mode v) { return to_string(v); }
inline std::string_view bounding_volume_type_to_string(Bounding_volume_type v) { return to_string(v); }
inline std::string_view vxl_continuity_to_string(Vxl_continuity v) { return to_string(v); }
inline std::string_view bsl_filter_mode_type_to_string(Bsl_filter_mode_type v) { return to_string(v); }
inline std::string_view attribute_storage_encoding_to_string(Attribute_storage_encoding v) { return to_string(v); }
inline std::string_view text_encoding_to_string(Text_encoding v) { return to_string(v); }
inline std::string_view uv_set_to_string(Uv_set v) { return to_string(v); }
inline std::string_view texture_channels_to_string(Texture_channels v) { return to_string(v); }
inline std::string_view compressed_geometry_encoding_to_string(Compressed_geometry_encoding v) { return to_string(v); }
inline std::string_view attribute_storage_ordering_to_string(Attribute_storage_ordering v) { return to_string(v); }
inline std::string_view attribute_header_property_to_string(Attribute_header_property v) { return to_string(v); }
inline std::string_view compressed_attribute_to_string(Compressed_attribute v) { return to_string(v); }
inline std::string_view attribute_binding_to_string(Attribute_binding v) { return to_string(v); }
inline std::string_view attribute_encoding_to_string(Attribute_encoding v) { return to_string(v); }
inline std::string_view geometry_header_property_to_string(Geometry_header_property v) { return to_string(v); }
inline std::string_view geometry_schema_topology_to_string(Geometry_schema_topology v) { return to_string(v); }

}  // namespace quarn::i3s
