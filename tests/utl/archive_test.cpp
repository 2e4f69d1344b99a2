#include "utl/archive.h"

#include <gtest/gtest.h>

#include "utl/archive_in_json.h"

namespace quarn::utl {
namespace {

TEST(Archive_error, texts) {
  struct Case {
    uint32_t kind;
    const char* message;
    const char* text;
  };
  const Case cases[] = {
      {1, "version", "JSON node not found:\"store.version\""},
      {2, "version", "JSON Object scope error: \"store.version\""},
      {4, "<any>", "JSON Object is expected for anonynous field:\"store.version\""},
      {8, "blue", "JSON string \"store.version\" is not a known value for this enumeration (blue)"},
      {16, "kArrayType", "\"Unexpected JSON array: \"store.version\""},
      {32, "kObjectType", "\"Unexpected JSON object: \"store.version\""},
      {64, "_open_sequence", "\"JSON array expected: \"store.version\""},
      {128, "3", "\"JSON array \"store.version\" must be of size \"3\""},
      {256, "Store_desc", "\"Object expected: \"store.version\""},
      {512, "Value is not convertible to Int.", "Value is not convertible to Int."},
      {1024, "x", ""},
      {3, "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(archive_error_text(c.kind, "store.version", c.message), c.text);
  }
}

TEST(Archive_in, failure_names_the_path) {
  Archive_in_json_dom ar(R"({"store": {"id": 1}})", 0);
  ar.begin_object("Layer_desc");
  ASSERT_TRUE(ar.begin_field("store"));
  ar.begin_object("Store_desc");
  EXPECT_FALSE(ar.begin_field("version"));
  EXPECT_TRUE(ar.has_failed());
  EXPECT_EQ(ar.failure_kind(), k_archive_member_not_found);
  EXPECT_EQ(ar.get_error_text(), "JSON node not found:\"store.version\"");
}

TEST(Archive_in, listed_error_in_a_scope) {
  Archive_in_json_dom ar(R"({"a": {"color": "blue"}})", 0);
  ar.begin_object("X");
  ASSERT_TRUE(ar.begin_field("a"));
  ar.begin_object("A");
  ASSERT_TRUE(ar.begin_field("color"));
  ar.push_error_filter(k_archive_unknown_enum);
  ar.add_error(k_archive_unknown_enum, "blue");
  uint32_t kinds = 0;
  EXPECT_TRUE(ar.pop_error_filter(&kinds));
  EXPECT_EQ(kinds, k_archive_unknown_enum);
  EXPECT_FALSE(ar.has_failed());

  std::vector<Archive_error> errors{{1, "stale", "stale"}};
  ar.take_errors(errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind, k_archive_unknown_enum);
  EXPECT_EQ(errors[0].path, "a.color");
  EXPECT_EQ(errors[0].text, "JSON string \"a.color\" is not a known value for this enumeration (blue)");
  ar.take_errors(errors);
  EXPECT_TRUE(errors.empty());
}

TEST(Archive_in, scopes) {
  Archive_in_json_dom ar("{}", 0);
  // Nothing went wrong: false, kinds 0.
  ar.push_error_filter(k_archive_unknown_enum);
  uint32_t kinds = 99;
  EXPECT_FALSE(ar.pop_error_filter(&kinds));
  EXPECT_EQ(kinds, 0u);

  // An outer scope's error stays listed but is not seen by an inner scope.
  ar.push_error_filter(k_archive_unknown_enum);
  ar.add_error(k_archive_unknown_enum, "x");
  ar.push_error_filter(k_archive_array_too_long);
  ar.add_error(k_archive_array_too_long, "3");
  EXPECT_TRUE(ar.pop_error_filter(&kinds));
  EXPECT_EQ(kinds, k_archive_array_too_long);
  EXPECT_TRUE(ar.pop_error_filter(&kinds));
  EXPECT_EQ(kinds, k_archive_unknown_enum | k_archive_array_too_long);
  EXPECT_EQ(ar.error_count(), 2u);
  EXPECT_FALSE(ar.has_failed());

  // The inner mask replaces the outer one.
  ar.push_error_filter(k_archive_unknown_enum);
  ar.push_error_filter(k_archive_array_expected);
  ar.add_error(k_archive_unknown_enum, "y");
  EXPECT_TRUE(ar.has_failed());
  EXPECT_EQ(ar.failure_kind(), k_archive_unknown_enum);
}

}  // namespace
}  // namespace quarn::utl
