/*
 * Holds one compile-time table of every enumeration's texts and maps between values and texts in
 * both directions. Rows are grouped in one contiguous run per Enum_id, with values 0, 1, 2 and so
 * on, and make_runs finds each run at compile time and refuses a table that breaks this. As a
 * result a value indexes straight into its run. enum_text goes from value to canonical text.
 * enum_value goes from text to value, trying canonical texts first, then aliases, then, for field
 * types only, the part of the text from "FieldType" on.
 */
#include "model/enums.h"

#include <array>

namespace quarn::i3s {
namespace {

using E = Enum_id;

// One run per enumeration, canonical values in value order. Aliases are texts older or other
// producers wrote; they are read, never written.
constexpr Enum_row k_rows[] = {
    {E::layer_capability, 0, "View", {}}, {E::layer_capability, 1, "Query", {}},
    {E::layer_capability, 2, "Edit", {}}, {E::layer_capability, 3, "Extract", {}},
    {E::layer_semantic, 0, "None", {}}, {E::layer_semantic, 1, "Labels", {}},
    {E::layer_priority, 0, "High", {}}, {E::layer_priority, 1, "Low", {}},
    {E::vxl_stats_status, 0, "partial", {}}, {E::vxl_stats_status, 1, "final", {}},
    {E::vxl_render_mode, 0, "volume", {}}, {E::vxl_render_mode, 1, "surfaces", {}},
    {E::vxl_interpolation, 0, "linear", {}}, {E::vxl_interpolation, 1, "nearest", {}},
    {E::vxl_render_quality, 0, "low", {}}, {E::vxl_render_quality, 1, "medium", {}},
    {E::vxl_render_quality, 2, "high", {}}, {E::vxl_render_quality, 3, "custom", {}},
    {E::vxl_exaggeration_mode, 0, "scale-position", {}}, {E::vxl_exaggeration_mode, 1, "scale-height", {}},
    {E::vxl_variable_semantic, 0, "stc-hot-spot-results", {}},
    {E::vxl_variable_semantic, 1, "stc-cluster-outlier-results", {}},
    {E::vxl_variable_semantic, 2, "stc-estimated-bin", {}},
    {E::vxl_variable_semantic, 3, "generic-nearest-interpolated", {}},
    {E::bounding_volume_type, 0, "obb", {}}, {E::bounding_volume_type, 1, "mbs", {}},
    {E::vxl_dimension_quantity, 0, "horizontal-coordinate", {}},
    {E::vxl_dimension_quantity, 1, "vertical-coordinate", {}},
    {E::vxl_dimension_quantity, 2, "time", {}}, {E::vxl_dimension_quantity, 3, "none", {}},
    {E::vxl_continuity, 0, "continuous", {}}, {E::vxl_continuity, 1, "discrete", {}},
    {E::linear_unit, 0, "meter", {"Meter", "Meters"}},
    {E::linear_unit, 1, "us-foot", {"foot_us", nullptr}},
    {E::linear_unit, 2, "foot", {}},
    {E::linear_unit, 3, "clarke-foot", {"foot_clarke", nullptr}},
    {E::linear_unit, 4, "clarke-yard", {"yard_clarke", nullptr}},
    {E::linear_unit, 5, "clarke-link", {"link_clarke", nullptr}},
    {E::linear_unit, 6, "sears-yard", {"yard_sears", nullptr}},
    {E::linear_unit, 7, "sears-foot", {"foot_sears", nullptr}},
    {E::linear_unit, 8, "sears-chain", {"chain_sears", nullptr}},
    {E::linear_unit, 9, "benoit-1895-b-chain", {"chain_benoit_1895_b", nullptr}},
    {E::linear_unit, 10, "indian-yard", {"yard_indian", nullptr}},
    {E::linear_unit, 11, "indian-1937-yard", {"yard_indian_1937", nullptr}},
    {E::linear_unit, 12, "gold-coast-foot", {"foot_gold_coast", nullptr}},
    {E::linear_unit, 13, "sears-1922-trunctuated-chain", {"chain_sears_1922_trunctuated", nullptr}},
    {E::linear_unit, 14, "us-inch", {"inch_us", "inch"}},
    {E::linear_unit, 15, "us-mile", {"mile_us", nullptr}},
    {E::linear_unit, 16, "us-yard", {"yard_us", nullptr}},
    {E::linear_unit, 17, "millimeter", {}}, {E::linear_unit, 18, "decimeter", {}},
    {E::linear_unit, 19, "centimeter", {}}, {E::linear_unit, 20, "kilometer", {}},
    {E::height_model, 0, "gravity_related_height", {}}, {E::height_model, 1, "ellipsoidal", {}},
    {E::height_model, 2, "orthometric", {}},
    {E::bsl_filter_mode_type, 0, "solid", {}}, {E::bsl_filter_mode_type, 1, "wireFrame", {}},
    {E::attribute_storage_encoding, 0, "embedded-elevation", {}},
    {E::attribute_storage_encoding, 1, "lepcc-xyz", {}},
    {E::attribute_storage_encoding, 2, "lepcc-rgb", {}},
    {E::attribute_storage_encoding, 3, "lepcc-intensity", {}},
    {E::time_encoding, 0, "ECMA_ISO8601", {}},
    {E::text_encoding, 0, "UTF-8", {}},
    {E::uv_set, 0, "uv0", {}},
    {E::image_mime_type, 0, "image/jpeg", {"data:image/jpeg", nullptr}},
    {E::image_mime_type, 1, "image/png", {"data:image/png", nullptr}},
    {E::image_mime_type, 2, "image/vnd-ms.dds", {"data:image/vnd-ms.dds", nullptr}},
    {E::image_mime_type, 3, "image/ktx", {"data:image/ktx", nullptr}},
    {E::image_mime_type, 4, "image/basis", {}}, {E::image_mime_type, 5, "image/ktx2", {}},
    {E::texture_wrap_mode, 0, "none", {}}, {E::texture_wrap_mode, 1, "repeat", {}},
    {E::texture_wrap_mode, 2, "mirror", {}},
    {E::texture_channels, 0, "rgba", {}}, {E::texture_channels, 1, "rgb", {"", nullptr}},
    {E::compressed_geometry_encoding, 0, "Not_set", {}}, {E::compressed_geometry_encoding, 1, "draco", {}},
    {E::compressed_geometry_encoding, 2, "lepcc", {}},
    {E::attribute_storage_ordering, 0, "attributeValues", {}},
    {E::attribute_storage_ordering, 1, "attributeByteCounts", {}},
    {E::attribute_storage_ordering, 2, "ObjectIds", {"objectIds", nullptr}},
    {E::attribute_header_property, 0, "count", {}},
    {E::attribute_header_property, 1, "attributeValuesByteCount", {}},
    {E::compressed_attribute, 0, "position", {}}, {E::compressed_attribute, 1, "normal", {}},
    {E::compressed_attribute, 2, "uv0", {}}, {E::compressed_attribute, 3, "color", {}},
    {E::compressed_attribute, 4, "uv-region", {}}, {E::compressed_attribute, 5, "feature-index", {}},
    {E::compressed_attribute, 6, "flag", {}},
    {E::normal_reference_frame, 0, "east-north-up", {}}, {E::normal_reference_frame, 1, "earth-centered", {}},
    {E::normal_reference_frame, 2, "vertex-reference-frame", {}},
    {E::attribute_binding, 0, "per-vertex", {}}, {E::attribute_binding, 1, "per-uv-region", {}},
    {E::attribute_binding, 2, "per-feature", {}},
    {E::layer_type, 0, "3DObject", {}}, {E::layer_type, 1, "IntegratedMesh", {}},
    {E::layer_type, 2, "Point", {}}, {E::layer_type, 3, "PointCloud", {}},
    {E::layer_type, 4, "Building", {}}, {E::layer_type, 5, "Voxel", {}}, {E::layer_type, 6, "group", {}},
    {E::lod_metric_type, 0, "maxScreenThresholdSQ", {}}, {E::lod_metric_type, 1, "maxScreenThreshold", {}},
    {E::lod_metric_type, 2, "distanceRangeFromDefaultCamera", {}},
    {E::lod_metric_type, 3, "density-threshold", {}}, {E::lod_metric_type, 4, "screenSpaceRelative", {}},
    {E::attribute_encoding, 0, "none", {}}, {E::attribute_encoding, 1, "string-utf8", {}},
    {E::mesh_topology, 0, "triangles", {"triangle", nullptr}}, {E::mesh_topology, 1, "lines", {}},
    {E::mesh_topology, 2, "points", {}},
    {E::geometry_header_property, 0, "vertexCount", {}},
    {E::geometry_header_property, 1, "featureCount", {"faceCount", nullptr}},
    {E::feature_attribute_name, 0, "id", {}}, {E::feature_attribute_name, 1, "faceRange", {}},
    {E::vertex_attribute_name, 0, "position", {}}, {E::vertex_attribute_name, 1, "normal", {}},
    {E::vertex_attribute_name, 2, "uv0", {}}, {E::vertex_attribute_name, 3, "color", {}},
    {E::vertex_attribute_name, 4, "region", {}},
    {E::geometry_schema_topology, 0, "PerAttributeArray", {}},
    {E::key_value_encoding_type, 0, "SeparatedKeyValues", {}},
    {E::field_type, 0, "tavoFieldTypeDate", {}}, {E::field_type, 1, "tavoFieldTypeSingle", {}},
    {E::field_type, 2, "tavoFieldTypeDouble", {}}, {E::field_type, 3, "tavoFieldTypeGUID", {}},
    {E::field_type, 4, "tavoFieldTypeGlobalID", {}},
    {E::field_type, 5, "tavoFieldTypeInteger", {"FieldTypeInteger", nullptr}},
    {E::field_type, 6, "tavoFieldTypeOID", {}}, {E::field_type, 7, "tavoFieldTypeSmallInteger", {}},
    {E::field_type, 8, "tavoFieldTypeString", {}}, {E::field_type, 9, "tavoFieldTypeXML", {}},
    {E::domain_type, 0, "codedValue", {}}, {E::domain_type, 1, "range", {}},
    {E::value_type, 0, "Int8", {}}, {E::value_type, 1, "UInt8", {}}, {E::value_type, 2, "Int16", {}},
    {E::value_type, 3, "UInt16", {}}, {E::value_type, 4, "Int32", {}}, {E::value_type, 5, "UInt32", {}},
    {E::value_type, 6, "Oid32", {}}, {E::value_type, 7, "Int64", {}}, {E::value_type, 8, "UInt64", {}},
    {E::value_type, 9, "Oid64", {}}, {E::value_type, 10, "Float32", {}}, {E::value_type, 11, "Float64", {}},
    {E::value_type, 12, "String", {}}, {E::value_type, 13, "Date", {}}, {E::value_type, 14, "GlobalID", {}},
    {E::value_type, 15, "GUID", {}},
    {E::cull_face, 0, "none", {}}, {E::cull_face, 1, "front", {}}, {E::cull_face, 2, "back", {}},
    {E::alpha_mode, 0, "opaque", {}}, {E::alpha_mode, 1, "mask", {}}, {E::alpha_mode, 2, "blend", {}},
};

// One Run per Enum_id, indexed by the enumerator's integer value, so Enum_id::count must stay the
// last enumerator.
constexpr size_t k_enum_count = static_cast<size_t>(Enum_id::count);

// Position of an enumeration's rows in k_rows: the index of its first row and how many rows follow
// it.
struct Run {
  size_t first = 0;
  size_t count = 0;
};

// Positions of the runs, found once at compile time; the checks keep a mistyped row from
// shifting every text of its enumeration.
constexpr std::array<Run, k_enum_count> make_runs() {
  // Scans every row once. A row's enumeration must either start a new run or continue the current
  // one exactly at first + count. Its value must equal the count so far. For example, the
  // layer_semantic rows come after the four layer_capability rows, giving first 4 and count 2. A
  // layer_semantic row placed after layer_priority would throw.
  std::array<Run, k_enum_count> runs{};
  // seen separates a run that has not started from one that ended earlier, since both can leave
  // count at 0 before the row's own increment.
  std::array<bool, k_enum_count> seen{};
  for (size_t i = 0; i < std::size(k_rows); ++i) {
    const size_t e = static_cast<size_t>(k_rows[i].enumeration);
    if (runs[e].count == 0) {
      if (seen[e]) throw "an enumeration has two runs";
      seen[e] = true;
      runs[e].first = i;
    } else if (i != runs[e].first + runs[e].count) {
      throw "an enumeration has two runs";
    }
    // Values must run 0, 1, 2 within the run, which is what lets enum_text use a value as an index
    // into the run.
    if (k_rows[i].value != static_cast<int32_t>(runs[e].count)) throw "values out of order";
    ++runs[e].count;
  }
  // Every Enum_id must own at least one row, so no enumeration gets an empty span by accident.
  for (bool s : seen) {
    if (!s) throw "an enumeration has no run";
  }
  return runs;
}
// Being constexpr, any throw inside make_runs turns into a compile error rather than a run-time
// failure.
constexpr std::array<Run, k_enum_count> k_runs = make_runs();

constexpr std::string_view k_field_type_stem = "FieldType";

// Other producers put their own prefix before "FieldType"; the rest names the type.
bool field_type_by_stem(std::span<const Enum_row> run, std::string_view text, int32_t& out) {
  // The stem is taken from the first occurrence of "FieldType" in the text. For example,
  // "xyzFieldTypeString" gives "FieldTypeString", which matches the stem of "tavoFieldTypeString"
  // and yields 8. A text without "FieldType" is false at once.
  const size_t at = text.find(k_field_type_stem);
  if (at == std::string_view::npos) return false;
  const std::string_view stem = text.substr(at);
  for (const Enum_row& row : run) {
    const size_t row_at = row.text.find(k_field_type_stem);
    // Rows whose text has no "FieldType" are passed over; the first row with an equal stem wins.
    if (row_at != std::string_view::npos && row.text.substr(row_at) == stem) {
      out = row.value;
      return true;
    }
  }
  return false;
}

}  // namespace

// The whole table, all enumerations, in row order.
std::span<const Enum_row> enum_table() { return k_rows; }

std::span<const Enum_row> enum_rows(Enum_id e) {
  const size_t i = static_cast<size_t>(e);
  // An Enum_id outside the table's range gets an empty run, so enum_text returns an empty view and
  // enum_value returns false for it.
  if (i >= k_enum_count) return {};
  return std::span<const Enum_row>(k_rows).subspan(k_runs[i].first, k_runs[i].count);
}

std::string_view enum_text(Enum_id e, uint32_t value) {
  const std::span<const Enum_row> run = enum_rows(e);
  // Works because of the value-order check: enum_text(layer_type, 5) is run[5], "Voxel". A value
  // past the run, such as 7 for layer_type, gives an empty view.
  return value < run.size() ? run[value].text : std::string_view{};
}

bool enum_value(Enum_id e, std::string_view text, int32_t& out) {
  const std::span<const Enum_row> run = enum_rows(e);
  // Canonical texts come first, so a text that is canonical in this run is never taken as another
  // row's alias. The matching is exact and case-sensitive: "meter" matches value 0 here, while
  // "Meter" only matches later, as an alias.
  for (const Enum_row& row : run) {
    if (row.text == text) {
      out = row.value;
      return true;
    }
  }
  for (const Enum_row& row : run) {
    // Each row carries a fixed pair of alias slots. Null slots are unused and are skipped, and a
    // row without aliases has both slots null.
    for (const char* alias : row.aliases) {
      if (alias && text == alias) {
        out = row.value;
        return true;
      }
    }
  }
  // The stem fallback is tried for field types only and only after all exact and alias matches
  // failed. For every other enumeration an unknown text is false, and out is left untouched.
  return e == Enum_id::field_type && field_type_by_stem(run, text, out);
}

}  // namespace quarn::i3s
