/*
 * Table tests for check_geometry_schema, check_attribute_declarations and href_matches_path. Each
 * case builds descriptors with the small helpers below and runs a check with a fresh log tracker.
 * It compares both the boolean result and the exact sequence of reported message ids. Warnings
 * leave the result true, while the failing cases report only the message that fails them.
 */
#include "reader/layer_checks.h"

#include <gtest/gtest.h>

#include "utl/archive_in_json.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

// The messages of the checks, by short names for the tables below.
constexpr int32_t k_may_be_required = msg::IDS_I3S_MISSING_PROPERTY_COMPATIBILITY_WARNING;
// Short names for the message ids, so each table row stays on one line.
constexpr int32_t k_expects = msg::IDS_I3S_EXPECTS;
constexpr int32_t k_plain_buffer_index = msg::IDS_I3S_INVALID_UNCOMPRESSED_GEOMETRY_INDEX;
constexpr int32_t k_no_storage = msg::IDS_I3S_MISSING_ATTRIBUTE_STORAGE_DECL;
constexpr int32_t k_key_twice = msg::IDS_I3S_DUPLICATE_ATTRIBUTE_KEY;
constexpr int32_t k_name_twice = msg::IDS_I3S_DUPLICATE_ATTRIBUTE_NAME;
constexpr int32_t k_path_warning = msg::IDS_I3S_PATH_COMPATIBILITY_WARNING;
constexpr int32_t k_unknown_statistics = msg::IDS_I3S_STATS_DECL_UNKNOWN_ATTRIBUTE;
constexpr int32_t k_no_statistics = msg::IDS_I3S_MISSING_ATTRIBUTE_STATS_DECL;

// The topology is left at its default, which the Point-layer message at the end reports as
// "triangles".
Geometry_schema_desc mesh_schema(bool normals) {
  Geometry_schema_desc s;
  s.header = {{Geometry_header_property::vertex_count, Value_type::uint32},
              {Geometry_header_property::feature_count, Value_type::uint32}};
  s.vertexAttributes.position = make_typed_array(Value_type::float32, 3);
  if (normals) s.vertexAttributes.normal = make_typed_array(Value_type::float32, 3);
  return s;
}

// An uncompressed buffer at offset 8 holding position, featureId and faceRange.
Geometry_buffer_desc plain_buffer() {
  Geometry_buffer_desc b;
  b.offset = 8;
  b.position = {Value_type::float32, 3, Attribute_binding::per_vertex};
  b.featureId = {Value_type::uint64, 1, Attribute_binding::per_feature};
  b.faceRange = {Value_type::uint32, 2, Attribute_binding::per_feature};
  return b;
}

// A compressed buffer carrying only Draco-encoded positions.
Geometry_buffer_desc draco_buffer() {
  Geometry_buffer_desc b;
  b.compressedAttributes.encoding = Compressed_geometry_encoding::draco;
  b.compressedAttributes.attributes = {Compressed_attribute::position};
  return b;
}

// Only the ids, in the order the checks reported them.
std::vector<int32_t> ids(const utl::Log_tracker& t) {
  std::vector<int32_t> out;
  for (const auto& m : t.messages()) out.push_back(m.id);
  return out;
}

TEST(Geometry_schema_check, legacy_schema_and_definitions) {
  struct Case {
    const char* why;
    Layer_type type;
    Geometry_schema_desc schema;
    uint32_t version;
    std::vector<Geometry_definition_desc> definitions;
    bool ok;
    std::vector<int32_t> ids;
  };
  Geometry_schema_desc points = mesh_schema(true);
  Geometry_schema_desc lines = mesh_schema(true);
  lines.geometryType = Mesh_topology::lines;
  const Geometry_definition_desc plain_then_draco{Mesh_topology::triangles, {plain_buffer(), draco_buffer()}};
  const Geometry_definition_desc draco_then_plain{Mesh_topology::triangles, {draco_buffer(), plain_buffer()}};
  const Geometry_definition_desc draco_only{Mesh_topology::triangles, {draco_buffer()}};
  // Without normals the 1.6 schema warns three times, and with them twice. The 1.7 cases require
  // definitions whose plain buffer comes first. The 2.0 cases accept only the Draco-only
  // definition and refuse one with a plain buffer.
  const std::vector<Case> cases = {
      {"1.6 position only warns three times", Layer_type::object3d, mesh_schema(false), 0x106, {}, true,
       {k_may_be_required, k_may_be_required, k_may_be_required}},
      {"triangles on a Point layer", Layer_type::point, mesh_schema(true), 0x106, {}, false, {k_expects}},
      {"lines pass the topology rows", Layer_type::object3d, lines, 0x106, {}, true,
       {k_may_be_required, k_may_be_required}},
      {"1.7 plain first, Draco second", Layer_type::object3d, mesh_schema(true), 0x107, {plain_then_draco}, true,
       {k_may_be_required, k_may_be_required}},
      {"1.7 plain buffer second", Layer_type::object3d, mesh_schema(true), 0x107, {draco_then_plain}, false,
       {k_may_be_required, k_may_be_required, k_plain_buffer_index}},
      {"1.7 without definitions", Layer_type::object3d, mesh_schema(true), 0x107, {}, false,
       {k_may_be_required, k_may_be_required, k_expects}},
      {"2.0 needs one compressed buffer", Layer_type::object3d, mesh_schema(true), 0x200, {plain_then_draco}, false,
       {k_may_be_required, k_may_be_required, k_expects}},
      {"2.0 with one Draco buffer", Layer_type::object3d, mesh_schema(true), 0x200, {draco_only}, true,
       {k_may_be_required, k_may_be_required}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto trk = utl::make_log_tracker();
    EXPECT_EQ(check_geometry_schema(c.type, c.schema, c.version, c.definitions, trk), c.ok);
    EXPECT_EQ(ids(*trk), c.ids);
  }
  auto trk = utl::make_log_tracker();
  check_geometry_schema(Layer_type::point, mesh_schema(true), 0x106, {}, trk);
  // The message arguments are the property path, the topology the Point layer expects, and the one
  // the schema has.
  EXPECT_EQ(trk->messages().at(0).arguments, (std::vector<std::string>{"defaultGeometrySchema.topology", "points", "triangles"}));
  // A null tracker is accepted, and warnings alone still give true.
  EXPECT_TRUE(check_geometry_schema(Layer_type::object3d, mesh_schema(false), 0x106, {}, nullptr));
}

// A UTF-8 string attribute: count and byte-count header, with byte counts stored before the
// values.
Attribute_storage_info_desc string_entry(const std::string& key, const std::string& name) {
  Attribute_storage_info_desc e;
  e.key = key;
  e.name = name;
  e.header = {{Attribute_header_property::count, Value_type::uint32},
              {Attribute_header_property::attribute_values_byte_count, Value_type::uint32}};
  e.ordering = {Attribute_storage_ordering::attribute_byte_counts, Attribute_storage_ordering::attribute_values};
  e.attributeByteCounts = make_typed_array(Value_type::uint32, 1);
  e.attributeValues = make_typed_array(Value_type::string, 1);
  e.attributeValues.encoding = Text_encoding::utf8;
  return e;
}

TEST(Attribute_declaration_check, findings) {
  Attribute_storage_info_desc oid;
  oid.key = "f_1";
  oid.name = "OBJECTID";
  oid.header = {{Attribute_header_property::count, Value_type::uint32}};
  oid.ordering = {Attribute_storage_ordering::object_ids};
  oid.objectIds = make_typed_array(Value_type::uint32, 1);
  Attribute_storage_info_desc latin = string_entry("f_2", "latin");
  // latin differs only in its unset encoding; the table shows this warns but passes.
  latin.attributeValues.encoding = Text_encoding::not_set;
  // A copy of the object-id entry with float32 ids, which the check refuses.
  Attribute_storage_info_desc float_ids = oid;
  float_ids.objectIds.valueType = Value_type::float32;
  // No storage entry in the table matches "ghost", so every passing case reports at least one
  // k_no_storage. A case without the OBJECTID entry reports two.
  std::vector<Field_desc> fields(3);
  fields[0].name = "label";
  fields[0].type = Field_type::string;
  fields[1].name = "OBJECTID";
  fields[1].type = Field_type::oid;
  fields[2].name = "ghost";
  fields[2].type = Field_type::string;
  struct Case {
    const char* why;
    std::vector<Attribute_storage_info_desc> storage;
    std::vector<Statistics_href_desc> statistics;
    bool ok;
    std::vector<int32_t> ids;
  };
  // Statistics rows are key, name and href. The OBJECTID entry needs no statistics, since the
  // well-declared case reports none missing for it. The failing duplicate and integer cases stop
  // before the missing-storage checks.
  const std::vector<Case> cases = {
      {"well declared", {string_entry("abc", "label"), oid}, {{"abc", "label", "./statistics/ABC/0"}}, true,
       {k_no_storage}},
      {"duplicate key", {string_entry("abc", "label"), string_entry("abc", "other")}, {}, false, {k_key_twice}},
      {"duplicate name", {string_entry("abc", "label"), string_entry("abd", "label")}, {}, false, {k_name_twice}},
      {"href elsewhere and unknown key", {string_entry("abc", "label")}, {{"abc", "label", "stats/abc"}, {"x", "y", "statistics/x"}},
       true, {k_path_warning, k_unknown_statistics, k_no_storage, k_no_storage}},
      {"missing statistics", {string_entry("abc", "label")}, {}, true, {k_no_statistics, k_no_storage, k_no_storage}},
      {"text encoding only warns", {string_entry("abc", "label"), latin}, {{"abc", "label", "statistics/abc"}}, true,
       {k_expects, k_no_storage, k_no_storage}},
      {"object ids must be integers", {float_ids}, {}, false, {k_expects}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto trk = utl::make_log_tracker();
    // Every case runs with the same version argument and the same three fields.
    EXPECT_EQ(check_attribute_declarations(fields, c.storage, c.statistics, 0x106, trk), c.ok);
    EXPECT_EQ(ids(*trk), c.ids);
  }
}

TEST(Attribute_declaration_check, href_matching) {
  // Matching ignores case, a leading "./", doubled and trailing slashes, and resolves "..".
  EXPECT_TRUE(href_matches_path("./statistics/ABC/0", "statistics/abc/0"));
  EXPECT_TRUE(href_matches_path("statistics//abc/", "statistics/abc"));
  EXPECT_TRUE(href_matches_path("statistics/x/../abc", "statistics/abc"));
  // A different folder name does not match.
  EXPECT_FALSE(href_matches_path("stats/abc", "statistics/abc"));
}

}  // namespace
}  // namespace quarn::i3s
