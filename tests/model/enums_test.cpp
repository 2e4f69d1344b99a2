/*
 * Checks the shared enumeration table against fixed row and alias counts and checks exact lookups
 * in both directions. Text-to-value lookup accepts the canonical text or an alias, while
 * value-to-text always gives the canonical text. Values with no text give the empty string.
 */
#include "model/enums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace quarn::i3s {
namespace {

// The counts pin the table's size, so adding or removing any row or alias breaks this test on
// purpose. Each row is one canonical text, and null entries in a row's fixed alias array are
// skipped.
TEST(Enum_table, counts_of_runs_values_and_aliases) {
  std::set<Enum_id> runs;
  size_t canonical = 0;
  size_t aliases = 0;
  size_t linear_unit_aliases = 0;
  for (const Enum_row& row : enum_table()) {
    runs.insert(row.enumeration);
    ++canonical;
    for (const char* a : row.aliases) {
      if (!a) continue;
      ++aliases;
      if (row.enumeration == Enum_id::linear_unit) ++linear_unit_aliases;
    }
  }
  EXPECT_EQ(runs.size(), 42u);
  EXPECT_EQ(canonical, 159u);
  EXPECT_EQ(aliases, 27u);
  EXPECT_EQ(linear_unit_aliases, 18u);
  EXPECT_EQ(enum_rows(Enum_id::value_type).size(), 16u);
  EXPECT_EQ(enum_rows(Enum_id::linear_unit).size(), 21u);
}

TEST(Enum_table, every_canonical_text_reads_back_as_its_value) {
  for (const Enum_row& row : enum_table()) {
    SCOPED_TRACE(std::string(row.text));
    int32_t v = -1;
    // Text to value and back must return the row's own text, so no value within one enumeration
    // maps to two canonical rows.
    ASSERT_TRUE(enum_value(row.enumeration, row.text, v));
    EXPECT_EQ(v, row.value);
    EXPECT_EQ(enum_text(row.enumeration, static_cast<uint32_t>(row.value)), row.text);
  }
}

struct Lookup_case {
  Enum_id e;
  const char* text;
  // A value of -1 means the text must not match, and `written` is then unused.
  int32_t value;  // -1: no match
  const char* written;
};
// Matching is case-sensitive and rejects surrounding spaces. An empty text is valid for texture
// channels. For field types, any prefix before "FieldType" is accepted, but the rest must match
// exactly, "FieldType" alone fails, and the prefix rule does not apply to value types.
const Lookup_case k_lookups[] = {
    {Enum_id::mesh_topology, "triangle", 0, "triangles"},
    {Enum_id::mesh_topology, "Triangle", -1, nullptr},
    {Enum_id::mesh_topology, " triangles", -1, nullptr},
    {Enum_id::texture_channels, "", 1, "rgb"},
    {Enum_id::field_type, "FieldTypeInteger", 5, "tavoFieldTypeInteger"},
    {Enum_id::attribute_storage_ordering, "objectIds", 2, "ObjectIds"},
    {Enum_id::geometry_header_property, "faceCount", 1, "featureCount"},
    {Enum_id::linear_unit, "Meters", 0, "meter"},
    {Enum_id::linear_unit, "Meter", 0, "meter"},
    {Enum_id::linear_unit, "inch", 14, "us-inch"},
    {Enum_id::linear_unit, "inch_us", 14, "us-inch"},
    {Enum_id::linear_unit, "foot_us", 1, "us-foot"},
    {Enum_id::linear_unit, "foot", 2, "foot"},
    {Enum_id::image_mime_type, "data:image/ktx", 3, "image/ktx"},
    {Enum_id::image_mime_type, "data:image/basis", -1, nullptr},
    {Enum_id::image_mime_type, "data:image/ktx2", -1, nullptr},
    {Enum_id::cull_face, "none", 0, "none"},
    {Enum_id::vxl_dimension_quantity, "none", 3, "none"},
    {Enum_id::layer_type, "3dobject", -1, nullptr},
    // Other producers' prefixes before "FieldType".
    {Enum_id::field_type, "esriFieldTypeOID", 6, "tavoFieldTypeOID"},
    {Enum_id::field_type, "FieldTypeString", 8, "tavoFieldTypeString"},
    {Enum_id::field_type, "xFieldTypeGlobalID", 4, "tavoFieldTypeGlobalID"},
    {Enum_id::field_type, "esriFieldTypeRaster", -1, nullptr},
    {Enum_id::field_type, "esrifieldtypeoid", -1, nullptr},
    {Enum_id::field_type, "FieldType", -1, nullptr},
    {Enum_id::value_type, "esriFieldTypeOID", -1, nullptr},
};

TEST(Enum_table, lookup_is_exact_with_aliases_and_writes_canonical_texts) {
  for (const Lookup_case& c : k_lookups) {
    SCOPED_TRACE(c.text);
    // The value is preset to 99 so that the failure branch can prove a failed lookup writes
    // nothing.
    int32_t v = 99;
    EXPECT_EQ(enum_value(c.e, c.text, v), c.value >= 0);
    if (c.value < 0) {
      EXPECT_EQ(v, 99) << "a failed lookup leaves the member";
      continue;
    }
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(enum_text(c.e, static_cast<uint32_t>(v)), c.written);
  }
}

TEST(Enum_table, values_without_a_text_give_the_empty_text) {
  // not_set and out-of-range values give "". The exception is the compressed geometry encoding,
  // whose not_set has the text "Not_set", as the compressed-attribute tests also rely on.
  EXPECT_EQ(to_string(Layer_type::not_set), "");
  EXPECT_EQ(to_string(static_cast<Layer_type>(-1)), "");
  EXPECT_EQ(to_string(Linear_unit::kilometer), "kilometer");
  EXPECT_EQ(to_string(Linear_unit::not_set), "");
  EXPECT_EQ(to_string(Compressed_geometry_encoding::not_set), "Not_set");
  EXPECT_EQ(layer_type_to_string(Layer_type::group), "group");
  EXPECT_EQ(compressed_attribute_to_string(Compressed_attribute::feature_index), "feature-index");
  EXPECT_EQ(attribute_binding_to_string(Attribute_binding::not_set), "");
  EXPECT_EQ(enum_text(Enum_id::count, 0), "");
}

}  // namespace
}  // namespace quarn::i3s
