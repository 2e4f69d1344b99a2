/*
 * Drives the input archive over small JSON documents and checks how it reports errors. With no
 * filter scope open, an error fails the archive and records its kind, path and text. Inside a
 * scope opened with push_error_filter, kinds in that scope's mask are listed instead, and
 * pop_error_filter reports which kinds were seen. take_errors moves the listed errors out. The
 * path joins the keys given to begin_field with dots, so tests also check that a failed
 * begin_field leaves the path as it was.
 */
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
  // Each single kind gets its own wording around the quoted path. A kind outside the table, such
  // as 1024, or a mix of kinds, such as 3 (1 and 2 together), gives an empty text.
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
  // store holds only id, so version is absent; with no filter pushed this fails the archive
  // outright, and the path built so far gives store.version.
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
  // The mask covers the one kind added next, so that error is listed rather than failing the
  // archive.
  ar.push_error_filter(k_archive_unknown_enum);
  ar.add_error(k_archive_unknown_enum, "blue");
  uint32_t kinds = 0;
  // True because an error was listed while this scope was open; kinds receives the kinds seen.
  EXPECT_TRUE(ar.pop_error_filter(&kinds));
  EXPECT_EQ(kinds, k_archive_unknown_enum);
  EXPECT_FALSE(ar.has_failed());

  // The stale entry checks that take_errors replaces the vector's contents instead of appending to
  // them.
  std::vector<Archive_error> errors{{1, "stale", "stale"}};
  ar.take_errors(errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind, k_archive_unknown_enum);
  EXPECT_EQ(errors[0].path, "a.color");
  EXPECT_EQ(errors[0].text, "JSON string \"a.color\" is not a known value for this enumeration (blue)");
  // A second take finds nothing because the first one emptied the archive's list.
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
  // The inner pop reports only the kind added while it was innermost.
  EXPECT_TRUE(ar.pop_error_filter(&kinds));
  EXPECT_EQ(kinds, k_archive_array_too_long);
  // The outer pop reports the kinds of both scopes, so errors listed in a nested scope count for
  // the enclosing one too.
  EXPECT_TRUE(ar.pop_error_filter(&kinds));
  EXPECT_EQ(kinds, k_archive_unknown_enum | k_archive_array_too_long);
  // Both errors stay listed after their scopes close; popping does not drop them.
  EXPECT_EQ(ar.error_count(), 2u);
  EXPECT_FALSE(ar.has_failed());

  // The inner mask replaces the outer one.
  ar.push_error_filter(k_archive_unknown_enum);
  ar.push_error_filter(k_archive_array_expected);
  // Only the innermost mask, array_expected, is consulted, so this unknown_enum fails the archive
  // even though the outer scope would list it.
  ar.add_error(k_archive_unknown_enum, "y");
  EXPECT_TRUE(ar.has_failed());
  EXPECT_EQ(ar.failure_kind(), k_archive_unknown_enum);
}

// A member that a scope tolerates as absent must not leave its key on the path: the next
// member's errors would otherwise name the wrong place.
TEST(Archive_in, a_tolerated_missing_member_leaves_the_path_as_it_was) {
  Archive_in_json_dom ar(R"({"e": {}, "n": null, "a": {"b": "x"}})", 0);
  ar.begin_object("T");
  ar.push_error_filter(k_archive_member_not_found | k_archive_anonymous_field);
  EXPECT_FALSE(ar.begin_field("missing"));
  // A member whose value is null counts as not found, like an absent one.
  EXPECT_FALSE(ar.begin_field("n"));
  EXPECT_EQ(ar.get_path(), "");
  ASSERT_TRUE(ar.begin_field("e"));
  ar.begin_object("E");
  EXPECT_FALSE(ar.begin_field(nullptr));  // an empty object has no anonymous member
  // The listed error named e.<any>, yet the path is back to e.
  EXPECT_EQ(ar.get_path(), "e");
  ar.end_object("E");
  ar.end_field("e");
  EXPECT_TRUE(ar.pop_error_filter());

  ASSERT_TRUE(ar.begin_field("a"));
  ar.begin_object("A");
  ASSERT_TRUE(ar.begin_field("b"));
  int32_t value = 0;
  ar.read(value);
  // The int read of "x" fails and is named a.b, with no key left over from the tolerated members
  // before it.
  EXPECT_EQ(ar.failure_path(), "a.b");

  std::vector<Archive_error> errors;
  ar.take_errors(errors);
  // Three errors: the two absent members and the anonymous field. The failed read is not among the
  // listed errors.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].text, "JSON node not found:\"missing\"");
  EXPECT_EQ(errors[1].text, "JSON node not found:\"n\"");
  EXPECT_EQ(errors[2].kind, k_archive_anonymous_field);
  EXPECT_EQ(errors[2].path, "e.<any>");
}

// Taking the errors while a scope is open must not hide the errors listed after it.
TEST(Archive_in, a_scope_still_open_across_take_errors_sees_later_errors) {
  Archive_in_json_dom ar("{}", 0);
  ar.push_error_filter(k_archive_unknown_enum);
  ar.add_error(k_archive_unknown_enum, "x");
  ar.add_error(k_archive_unknown_enum, "y");
  // This inner scope opens after x and y, so it must report only z.
  ar.push_error_filter(k_archive_unknown_enum);
  std::vector<Archive_error> errors;
  // Emptying the list while the inner scope is open must not stop that scope from seeing z, which
  // is listed afterwards.
  ar.take_errors(errors);
  EXPECT_EQ(errors.size(), 2u);
  ar.add_error(k_archive_unknown_enum, "z");
  uint32_t kinds = 0;
  EXPECT_TRUE(ar.pop_error_filter(&kinds));
  EXPECT_EQ(kinds, k_archive_unknown_enum);
  // The outer scope also returns true.
  EXPECT_TRUE(ar.pop_error_filter(&kinds));
  EXPECT_FALSE(ar.has_failed());
}

}  // namespace
}  // namespace quarn::utl
