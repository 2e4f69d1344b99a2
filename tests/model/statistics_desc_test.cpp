/*
 * Tests statistics documents: Stats_document with its histogram and most-frequent values, date
 * statistics, and the Bsl_stats_summary_desc summary list. Most-frequent values keep their JSON
 * type (string, integer, double or bool) through reading and writing. Round-trip cases show which
 * members are left out when empty and which missing or mistyped members fail with their dotted
 * path.
 */
#include "model/statistics_desc.h"

#include <gtest/gtest.h>

#include "model/desc_round_trip.h"

namespace quarn::i3s {
namespace {

using test::check_round_trip;
using test::compact;
using test::parse_text;
using test::Round_trip_case;

// The mostFrequentValues mix a string, an integer, a double and a bool, and each must be written
// back with its own JSON type.
TEST(Stats_document, golden_document) {
  const char* in = R"({"stats": {"min": -2, "max": 9, "avg": 4.5, "stddev": 1.25, "count": 10, "sum": 45,
    "variance": 1.5625, "histogram": {"minimum": -2, "maximum": 9, "counts": [3, 0, 7]},
    "totalValuesCount": 10, "mostFrequentValues": [{"value": "Oak", "count": 6}, {"value": 7, "count": 3},
    {"value": 2.5, "count": 1}, {"value": true, "count": 1}]}})";
  Stats_document d;
  ASSERT_TRUE(parse_text(in, d).ok);
  const Stats_attrib_any& s = d.stats;
  EXPECT_EQ(s.count, 10.0);
  EXPECT_EQ(s.histogram.counts, (std::vector<uint64_t>{3, 0, 7}));
  ASSERT_EQ(s.mostFrequentValues.size(), 4u);
  ASSERT_NE(s.mostFrequentValues[0].value.get_if<std::string>(), nullptr);
  EXPECT_EQ(*s.mostFrequentValues[0].value.get_if<std::string>(), "Oak");
  EXPECT_EQ(s.mostFrequentValues[1].value.to_double(), 7.0);
  // The integer 7 converts to 7.0 through to_double but is not held as a double.
  EXPECT_EQ(s.mostFrequentValues[1].value.get_if<double>(), nullptr);  // an integer stays an integer
  ASSERT_NE(s.mostFrequentValues[2].value.get_if<double>(), nullptr);
  ASSERT_NE(s.mostFrequentValues[3].value.get_if<bool>(), nullptr);
  EXPECT_EQ(compact(stats_document_to_json(s)),
            R"({"stats":{"min":-2,"max":9,"avg":4.5,"stddev":1.25,"count":10,"sum":45,"variance":1.5625,)"
            R"("histogram":{"minimum":-2,"maximum":9,"counts":[3,0,7]},"totalValuesCount":10,)"
            R"("mostFrequentValues":[{"value":"Oak","count":6},{"value":7,"count":3},{"value":2.5,"count":1},)"
            R"({"value":true,"count":1}]}})");
}

TEST(Stats_document, round_trip) {
  // A histogram with no counts is left out, while one with a single count is written. A null value
  // counts as missing. Array and object values are rejected, and a negative histogram count is not
  // convertible.
  const Round_trip_case cases[] = {
      {"empty stats", R"({"stats": {}})", R"({"stats":{}})"},
      {"dates", R"({"stats": {"minTimeStr": "2001-01-01", "maxTimeStr": "2020-01-01"}})",
       R"({"stats":{"minTimeStr":"2001-01-01","maxTimeStr":"2020-01-01"}})"},
      {"empty histogram is left out", R"({"stats": {"histogram": {"minimum": 0, "maximum": 0, "counts": []}}})",
       R"({"stats":{}})"},
      {"a single count is written", R"({"stats": {"histogram": {"minimum": 0, "maximum": 0, "counts": [4]}}})",
       R"({"stats":{"histogram":{"minimum":0,"maximum":0,"counts":[4]}}})"},
      {"stats missing", R"({})", nullptr, 0, R"(JSON node not found:"stats")"},
      {"histogram without counts", R"({"stats": {"histogram": {"minimum": 0, "maximum": 1}}})", nullptr, 0,
       R"(JSON node not found:"stats.histogram.counts")"},
      {"value without count", R"({"stats": {"mostFrequentValues": [{"value": 1}]}})", nullptr, 0,
       R"(JSON node not found:"stats.mostFrequentValues.count")"},
      {"value null", R"({"stats": {"mostFrequentValues": [{"value": null, "count": 1}]}})", nullptr, 0,
       R"(JSON node not found:"stats.mostFrequentValues.value")"},
      {"value as array", R"({"stats": {"mostFrequentValues": [{"value": [1], "count": 1}]}})", nullptr, 0,
       "Unexpected JSON array"},
      {"value as object", R"({"stats": {"mostFrequentValues": [{"value": {}, "count": 1}]}})", nullptr, 0,
       "Unexpected JSON object"},
      {"negative histogram count", R"({"stats": {"histogram": {"minimum": 0, "maximum": 1, "counts": [-1]}}})",
       nullptr, 0, "Value is not convertible to Int."},
  };
  for (const Round_trip_case& c : cases) check_round_trip<Stats_document>(c);
}

TEST(Attribute_stats_desc, date_statistics_text) {
  // A default-constructed argument writes only totalValuesCount 0.
  EXPECT_EQ(compact(attribute_stats_desc_to_json({})), R"({"stats":{"totalValuesCount":0}})");
  Atrb_stats_datetime s;
  s.minTimeStr = "2001-01-01T00:00:00Z";
  s.maxTimeStr = "2020-06-30T12:00:00Z";
  s.totalValuesCount = 5;
  // Date values are written as JSON strings in both min/max and mostFrequentValues.
  s.mostFrequentValues = {{"2001-01-01T00:00:00Z", 3}, {"2020-06-30T12:00:00Z", 2}};
  EXPECT_EQ(compact(attribute_stats_desc_to_json(s)),
            R"({"stats":{"minTimeStr":"2001-01-01T00:00:00Z","maxTimeStr":"2020-06-30T12:00:00Z",)"
            R"("totalValuesCount":5,"mostFrequentValues":[{"value":"2001-01-01T00:00:00Z","count":3},)"
            R"({"value":"2020-06-30T12:00:00Z","count":2}]}})");
}

TEST(Bsl_stats_summary_desc, reads_the_summary) {
  // The first entry mixes a string and numbers in mostFrequentValues. The second has no min, max
  // or modelName.
  const char* in = R"({"summary": [
      {"fieldName": "Category", "modelName": "category", "label": "Category", "min": 1, "max": 9,
       "mostFrequentValues": ["Walls", 3, 2.5], "subLayerIds": [1, 2]},
      {"fieldName": "Name", "subLayerIds": []}]})";
  Bsl_stats_summary_desc d;
  ASSERT_TRUE(parse_text(in, d).ok);
  ASSERT_EQ(d.summary.size(), 2u);
  EXPECT_EQ(d.summary[0].max, 9.0);
  ASSERT_EQ(d.summary[0].mostFrequentValues.size(), 3u);
  EXPECT_NE(d.summary[0].mostFrequentValues[0].get_if<std::string>(), nullptr);
  EXPECT_EQ(d.summary[0].subLayerIds, (std::vector<int32_t>{1, 2}));
  // Absent min and max both read as 2e-38.
  EXPECT_EQ(d.summary[1].min, 2e-38);
  EXPECT_EQ(d.summary[1].max, 2e-38);
  EXPECT_TRUE(d.summary[1].modelName.empty());

  // Missing subLayerIds, missing fieldName and a missing summary each fail.
  const char* failing[] = {R"({"summary": [{"fieldName": "Name"}]})", R"({"summary": [{"subLayerIds": []}]})",
                           R"({})"};
  for (const char* text : failing) {
    SCOPED_TRACE(text);
    Bsl_stats_summary_desc bad;
    EXPECT_FALSE(parse_text(text, bad).ok);
  }
}

}  // namespace
}  // namespace quarn::i3s
