/*
 * Exercises the member-visit helpers through Probe_desc, a description with one member of each
 * kind they handle. visit_members lists the members once and serves both reading and writing,
 * since it is templated on the archive. The k_cases table runs through check_round_trip, and the
 * remaining tests drive the helpers directly on an archive. They show scoped error tolerance,
 * where the reader stands after a tolerated error, how NaN and out-of-range enumerations are
 * written, and how input_alias and fixed_text behave on each side.
 */
#include "model/visit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "model/desc_round_trip.h"
#include "utl/archive_out_json.h"

namespace quarn::i3s {
namespace {

// One member of each kind the helpers handle.
struct Probe_desc {
  static constexpr std::string_view k_object_name = "Probe_desc";
  int32_t count = 0;
  float ratio = 0.5f;
  std::string label;
  std::array<int32_t, 3> triple{0, 0, 9};
  std::vector<double> values;
  Cull_face face = Cull_face::not_set;
  std::vector<Layer_capability> capabilities;
  bool operator==(const Probe_desc&) const = default;
};
// Members are written in this call order, as the "every member given" row shows. Each optional
// default matches its field initializer, so an untouched Probe_desc writes only "count".
template <class Archive>
void visit_members(Archive& ar, Probe_desc& d) {
  required(ar, "count", d.count);
  optional(ar, "ratio", d.ratio, 0.5f);
  optional(ar, "label", d.label, "");
  optional(ar, "triple", d.triple, {0, 0, 9});
  optional(ar, "values", d.values, {});
  optional(ar, "face", d.face, Cull_face::not_set);
  // Unknown enumeration text inside "capabilities" is tolerated: the read goes on, one error is
  // kept, and the member ends at its default. The row with "Fly" shows this by writing only
  // "count".
  optional_tolerant(ar, utl::k_archive_unknown_enum, "capabilities", d.capabilities, {});
}

using test::check_round_trip;
using test::Round_trip_case;

// A null counts as absent, so a required member given as null fails as not found, while a null
// optional takes its default. The numeric field is 1 only for the row whose error is tolerated
// while the read still succeeds and writes output.
const Round_trip_case k_cases[] = {
    {"defaults are left out", R"({"count": 1})", R"({"count":1})"},
    {"null optionals take their defaults", R"({"count": 1, "ratio": null, "label": null, "face": null})",
     R"({"count":1})"},
    {"keys the visit does not name are ignored", R"({"count": 1, "other": {"x": [1]}})", R"({"count":1})"},
    {"every member given", R"({"count": -2, "ratio": 0.25, "label": "a", "triple": [1, 2, 3],
      "values": [1.5, 2], "face": "back", "capabilities": ["View", "Edit"]})",
     R"({"count":-2,"ratio":0.25,"label":"a","triple":[1,2,3],"values":[1.5,2],"face":"back","capabilities":["View","Edit"]})"},
    {"a short fixed array fills the leading places", R"({"count": 1, "triple": [4, 5]})",
     R"({"count":1,"triple":[4,5,9]})"},
    {"an empty list reads empty", R"({"count": 1, "values": []})", R"({"count":1})"},
    {"required given as null", R"({"count": null})", nullptr, 0, R"(JSON node not found:"count")"},
    {"required absent", R"({})", nullptr, 0, R"(JSON node not found:"count")"},
    {"optional number given as text", R"({"count": 1, "ratio": "2"})", nullptr, 0,
     "Value is not convertible to Float."},
    {"fixed array too long", R"({"count": 1, "triple": [1, 2, 3, 4]})", nullptr, 0,
     R"("JSON array "triple" must be of size "3")"},
    {"list given as a number", R"({"count": 1, "values": 3})", nullptr, 0, R"("JSON array expected: "values")"},
    {"list element of the wrong type", R"({"count": 1, "values": [1, null, 3]})", nullptr, 0,
     "Value is not convertible to Variant"},
    {"unknown enumeration text outside a scope", R"({"count": 1, "face": "Back"})", nullptr, 0,
     R"(JSON string "face" is not a known value for this enumeration (Back))"},
    {"enumeration given as a number", R"({"count": 1, "face": 2})", nullptr, 0,
     "Value is not convertible to String."},
    {"unknown enumeration text inside a scope", R"({"count": 1, "capabilities": ["View", "Fly", "Edit"]})",
     R"({"count":1})", 1, R"(JSON string "capabilities" is not a known value for this enumeration (Fly))"},
    {"a document that does not parse", R"({"count": 1,})", nullptr, 0, "at position"},
};

TEST(Member_visit, reads_writes_and_reports) {
  for (const Round_trip_case& c : k_cases) check_round_trip<Probe_desc>(c);
}

TEST(Member_visit, an_unmatched_list_element_stays_zero_inside_a_scope) {
  // The list reader goes on past a tolerated element; the member-level scope may then reset it.
  utl::Json_reader reader(R"({"c": ["View", "Fly", "Edit"]})", 0);
  std::vector<Layer_capability> caps;
  reader.archive.begin_object("x");
  reader.archive.push_error_filter(utl::k_archive_unknown_enum);
  // required opens no scope of its own, so nothing resets the list. "Fly" keeps the zero value,
  // which compares as view here, and only the filter pushed above keeps the archive from failing.
  required(reader.archive, "c", caps);
  EXPECT_TRUE(reader.archive.pop_error_filter());
  EXPECT_FALSE(reader.archive.has_failed());
  EXPECT_EQ(caps, (std::vector{Layer_capability::view, Layer_capability::view, Layer_capability::edit}));
}

TEST(Member_visit, a_tolerated_long_array_leaves_the_reader_after_it) {
  utl::Json_reader reader(R"({"t": [1, 2, 3, 4, 5], "n": 7})", 0);
  std::array<int32_t, 3> t{};
  int32_t n = 0;
  reader.archive.begin_object("x");
  // The tolerated error is kept with its kind, and "n" still reads 7, so the whole too-long array
  // is skipped.
  optional_tolerant(reader.archive, utl::k_archive_array_too_long, "t", t, {});
  required(reader.archive, "n", n);
  EXPECT_FALSE(reader.archive.has_failed());
  EXPECT_EQ(n, 7);
  reader.archive.take_errors(reader.errors);
  ASSERT_EQ(reader.errors.size(), 1u);
  EXPECT_EQ(reader.errors[0].kind, utl::k_archive_array_too_long);
}

TEST(Member_visit, writing_nan_and_out_of_range_enums_and_the_write_defaults_flag) {
  Probe_desc d;
  d.ratio = std::numeric_limits<float>::quiet_NaN();
  // 7 is outside Cull_face. It is written as an empty string, the same text that not_set writes.
  d.face = static_cast<Cull_face>(7);
  // A NaN never equals its default, so it is written (as null: the writer keeps the output JSON).
  EXPECT_EQ(test::compact(desc_to_json(d)), R"({"count":0,"ratio":null,"face":""})");

  std::ostringstream out;
  // With k_archive_write_defaults every member is written, including an empty "values" list and
  // "face" as "".
  utl::Archive_out_json ar(out, utl::k_archive_write_defaults, 0);
  write_object(ar, Probe_desc{});
  EXPECT_EQ(test::compact(out.str()),
            R"({"count":0,"ratio":0.5,"label":"","triple":[0,0,9],"values":[],"face":"","capabilities":[]})");
}

TEST(Member_visit, input_alias_and_fixed_text) {
  struct Alias_case {
    const char* json;
    const char* expected;
  };
  // The alias fills v only when "v" left it unset. "own" from "v" wins over "x", and an empty
  // alias leaves v empty.
  const Alias_case cases[] = {{R"({"a": "x"})", "x"}, {R"({"v": "own", "a": "x"})", "own"}, {R"({"a": ""})", ""}};
  for (const Alias_case& c : cases) {
    SCOPED_TRACE(c.json);
    utl::Json_reader reader(c.json, 0);
    std::string v;
    reader.archive.begin_object("x");
    optional(reader.archive, "v", v, "");
    input_alias(reader.archive, "a", v);
    // On reading, fixed_text does not fail when the key holds some other text.
    fixed_text(reader.archive, "a", "ignored");
    EXPECT_FALSE(reader.archive.has_failed());
    EXPECT_EQ(v, c.expected);
  }
  std::ostringstream out;
  utl::Archive_out_json ar(out);
  ar.begin_object("x");
  // On writing, input_alias emits nothing and fixed_text emits its text, so only "href" appears.
  input_alias(ar, "a", std::string("x"));
  fixed_text(ar, "href", "./nodepages");
  ar.end_object("x");
  EXPECT_EQ(test::compact(out.str()), R"({"href":"./nodepages"})");
}

}  // namespace
}  // namespace quarn::i3s
