/*
 * Round-trip tests for the voxel format, statistics and fingerprint descriptors. Each
 * Round_trip_case gives an input text and either the expected compact output or nullptr plus an
 * error substring, and check_round_trip runs it. The expected outputs list keys in visit order and
 * leave out members equal to their defaults. Further tests cover the write side: an unset type
 * written as "", NaN written as null, k_archive_write_defaults writing every member, and
 * statistics read as a document root.
 */
#include "model/voxel_value_desc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "model/desc_round_trip.h"
#include "utl/archive_out_json.h"

namespace quarn::i3s {
namespace {

using test::check_round_trip;
using test::compact;
using test::parse_text;
using test::Round_trip_case;

TEST(Vxl_format_desc, round_trip) {
  // In the second case the input gives hasNoData before noData, but the output follows visit
  // order. In the fourth, scale 1 and the null members equal their defaults and are not written.
  const Round_trip_case cases[] = {
      {"type alone", R"({"type": "Float32"})", R"({"type":"Float32"})"},
      {"defaults read in, keys written in visit order",
       R"({"type": "UInt8", "continuity": "discrete", "hasNoData": true, "noData": 255})",
       R"({"type":"UInt8","continuity":"discrete","noData":255,"hasNoData":true})"},
      {"every member", R"({"scale": 0.5, "offset": -3, "type": "Int16", "continuity": "continuous", "noData": -1,
        "hasNoData": true})",
       R"({"scale":0.5,"offset":-3,"type":"Int16","continuity":"continuous","noData":-1,"hasNoData":true})"},
      {"scale 1 and nulls are defaults", R"({"scale": 1, "offset": null, "type": "Float64", "continuity": null})",
       R"({"type":"Float64"})"},
      {"the unset type reads back", R"({"type": ""})", R"({"type":""})"},
      {"no type", R"({"scale": 2})", nullptr, 0, R"(JSON node not found:"type")"},
      {"unknown type", R"({"type": "float32"})", nullptr, 0,
       R"(JSON string "type" is not a known value for this enumeration (float32))"},
      {"unknown continuity", R"({"type": "Int8", "continuity": "stepped"})", nullptr, 0, "(stepped)"},
      {"type as a number", R"({"type": 10})", nullptr, 0, "Value is not convertible to String."},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Vxl_format_desc>(c);
}

// The text written for an unset format must parse back to the same unset state.
TEST(Vxl_format_desc, written_formats_always_read_back) {
  Vxl_format_desc unset;
  const std::string text = desc_to_json(unset);
  EXPECT_EQ(compact(text), R"({"type":""})");
  Vxl_format_desc back;
  // type is set to int8 first, so the check below shows that the written "" resets it to not_set
  // rather than leaving it alone.
  back.type = Value_type::int8;
  ASSERT_TRUE(parse_text(text, back).ok);
  EXPECT_EQ(back.type, Value_type::not_set);
  EXPECT_EQ(back.continuity, Vxl_continuity::not_set);

  Vxl_format_desc nan;
  // A NaN scale is written as null, which reads back as the default.
  nan.scale = std::nan("");
  nan.type = Value_type::float32;
  EXPECT_EQ(compact(desc_to_json(nan)), R"({"scale":null,"type":"Float32"})");

  // Written with defaults, the unset continuity is the empty text too.
  std::ostringstream out;
  // With k_archive_write_defaults every member is written, even those holding defaults.
  utl::Archive_out_json ar(out, utl::k_archive_write_defaults, 0);
  write_object(ar, unset);
  EXPECT_EQ(compact(out.str()),
            R"({"scale":1,"offset":0,"type":"","continuity":"","noData":0,"hasNoData":false})");
}

// mostFrequentCounts accepts 5000000000, while mostFrequentValues refuses 3000000000. A short
// dataRange [5] is written back as [5,0].
TEST(Vxl_stats_desc, round_trip) {
  const Round_trip_case cases[] = {
      {"empty statistics write no key", R"({})", R"({})"},
      {"mean alone", R"({"mean": 2.5})", R"({"mean":2.5})"},
      {"every member",
       R"({"dataRange": [-1, 9], "distributionRange": [0, 8], "distribution": [3, 0, 5], "mean": 4, "stdDev": 1.5,
        "mostFrequentValues": [7, -2], "mostFrequentCounts": [5000000000, 3], "sampledSum": 40, "sampledCount": 10,
        "sampledSumSqr": 200})",
       R"({"dataRange":[-1,9],"distributionRange":[0,8],"distribution":[3,0,5],"mean":4,"stdDev":1.5,)"
       R"("mostFrequentValues":[7,-2],"mostFrequentCounts":[5000000000,3],"sampledSum":40,"sampledCount":10,)"
       R"("sampledSumSqr":200})"},
      {"short range keeps the maximum", R"({"dataRange": [5]})", R"({"dataRange":[5,0]})"},
      {"empty lists are defaults", R"({"distribution": [], "mostFrequentValues": []})", R"({})"},
      {"long range", R"({"distributionRange": [1, 2, 3]})", nullptr, 0,
       R"("JSON array "distributionRange" must be of size "2")"},
      {"count as text", R"({"sampledCount": "10"})", nullptr, 0, "Value is not convertible to Double."},
      {"value beyond 32 bits", R"({"mostFrequentValues": [3000000000]})", nullptr, 0, "not convertible"},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Vxl_stats_desc>(c);
}

TEST(Vxl_stats_desc, reads_as_a_document_root) {
  // read_vxl_stats_desc reads the top-level object itself, and failure is seen only through
  // has_failed on the archive.
  utl::Json_reader reader(R"({"sampledCount": 10, "dataRange": [1, 2]})", 0);
  Vxl_stats_desc s;
  read_vxl_stats_desc(reader.archive, s);
  ASSERT_FALSE(reader.archive.has_failed());
  EXPECT_EQ(s.sampledCount, 10.0);
  EXPECT_EQ(s.dataRange[1], 2.0);

  Vxl_stats_desc nan;
  // A NaN inside an array is written as null in place, so the list keeps its length.
  nan.distribution = {1.0, std::nan("")};
  EXPECT_EQ(compact(desc_to_json(nan)), R"({"distribution":[1,null]})");
}

// The fingerprint member is written whatever it holds, its two keys only when set.
TEST(Vxl_variable_fingerprint_desc, member_written_always) {
  // The fingerprint is wrapped in a Holder object through required(). Flags 0 mean defaults are
  // not written, yet an empty fingerprint still appears as {}.
  const auto write = [](const Vxl_variable_fingerprint_desc& f) {
    std::ostringstream out;
    utl::Archive_out_json ar(out, 0, 0);
    ar.begin_object("Holder");
    required(ar, "fingerprint", f);
    ar.end_object("Holder");
    return compact(out.str());
  };
  EXPECT_EQ(write({}), R"({"fingerprint":{}})");
  EXPECT_EQ(write({2, "abc"}), R"({"fingerprint":{"hashVersion":2,"hash":"abc"}})");

  const Round_trip_case cases[] = {
      {"both", R"({"hash": "abc", "hashVersion": 2})", R"({"hashVersion":2,"hash":"abc"})"},
      {"none", R"({})", R"({})"},
      {"version as text", R"({"hashVersion": "2"})", nullptr, 0, "Value is not convertible to Int."},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Vxl_variable_fingerprint_desc>(c);
}

}  // namespace
}  // namespace quarn::i3s
