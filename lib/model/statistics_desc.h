#pragma once
// Statistics documents: one per attribute ("statistics/<key>/0"), the date statistics the layer
// writer computes itself, and the summary of a Building layer ("statistics/summary").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/visit.h"
#include "utl/archive_in_json.h"
#include "utl/tracker.h"
#include "utl/variant.h"

namespace quarn::i3s {

// {"minimum": 0, "maximum": 10, "counts": [3, 0, 7]}
struct Stats_histo_desc {
  static constexpr std::string_view k_object_name = "Stats_histo_desc";
  double minimum = 0.0;
  double maximum = 0.0;
  std::vector<uint64_t> counts;
  bool operator==(const Stats_histo_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Stats_histo_desc& d) {
  required(ar, "minimum", d.minimum);
  required(ar, "maximum", d.maximum);
  required(ar, "counts", d.counts);
}

// {"value": "Oak", "count": 12}; the value keeps the JSON scalar's own type.
struct Value_count_desc_tpl {
  static constexpr std::string_view k_object_name = "Value_count_desc_tpl";
  utl::Variant value;
  int64_t count = 0;
  bool operator==(const Value_count_desc_tpl&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Value_count_desc_tpl& d) {
  required(ar, "value", d.value);
  required(ar, "count", d.count);
}

// {"min": 0, "max": 9, "avg": 4.5, ..., "histogram": {...}, "minTimeStr": "...",
//  "totalValuesCount": 10, "mostFrequentValues": [...]}
// Numbers equal to 0 are left out; "count" is a double in these documents.
struct Stats_attrib_any {
  static constexpr std::string_view k_object_name = "Stats_attrib_any";
  double min = 0.0;
  double max = 0.0;
  double avg = 0.0;
  double stddev = 0.0;
  double count = 0.0;
  double sum = 0.0;
  double variance = 0.0;
  Stats_histo_desc histogram;
  int64_t totalValuesCount = 0;
  std::string minTimeStr;
  std::string maxTimeStr;
  std::vector<Value_count_desc_tpl> mostFrequentValues;
  bool operator==(const Stats_attrib_any&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Stats_attrib_any& d) {
  optional(ar, "min", d.min, 0.0);
  optional(ar, "max", d.max, 0.0);
  optional(ar, "avg", d.avg, 0.0);
  optional(ar, "stddev", d.stddev, 0.0);
  optional(ar, "count", d.count, 0.0);
  optional(ar, "sum", d.sum, 0.0);
  optional(ar, "variance", d.variance, 0.0);
  optional(ar, "histogram", d.histogram, {});
  optional(ar, "minTimeStr", d.minTimeStr, "");
  optional(ar, "maxTimeStr", d.maxTimeStr, "");
  optional(ar, "totalValuesCount", d.totalValuesCount, 0);
  optional(ar, "mostFrequentValues", d.mostFrequentValues, {});
}

// {"stats": {...}}
struct Stats_document {
  static constexpr std::string_view k_object_name = "Stats_document";
  Stats_attrib_any stats;
  bool operator==(const Stats_document&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Stats_document& d) {
  required(ar, "stats", d.stats);
}

// {"value": "2020-01-01T00:00:00Z", "count": 3}; written only.
struct Value_count_tpl {
  static constexpr std::string_view k_object_name = "Value_count_tpl";
  std::string value;
  int64_t count = 0;
  bool operator==(const Value_count_tpl&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Value_count_tpl& d) {
  required(ar, "value", d.value);
  required(ar, "count", d.count);
}

// The statistics of a date attribute whose values the run rewrote as ISO 8601 text; written only,
// and "totalValuesCount" always, also when 0.
struct Atrb_stats_datetime {
  static constexpr std::string_view k_object_name = "Atrb_stats_datetime";
  std::string minTimeStr;
  std::string maxTimeStr;
  uint64_t totalValuesCount = 0;
  std::vector<Value_count_tpl> mostFrequentValues;
  bool operator==(const Atrb_stats_datetime&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Atrb_stats_datetime& d) {
  optional(ar, "minTimeStr", d.minTimeStr, "");
  optional(ar, "maxTimeStr", d.maxTimeStr, "");
  optional_written_always(ar, "totalValuesCount", d.totalValuesCount, 0);
  optional(ar, "mostFrequentValues", d.mostFrequentValues, {});
}

// {"stats": {...}}; written only.
struct Attribute_stats_desc {
  static constexpr std::string_view k_object_name = "Attribute_stats_desc";
  Atrb_stats_datetime stats;
  bool operator==(const Attribute_stats_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Attribute_stats_desc& d) {
  required(ar, "stats", d.stats);
}

// The default of "min" and "max" in a building summary: a small positive number, so that an
// absent bound is told apart from a real 0.
inline constexpr double k_summary_bound_unset = 2e-38;

// {"fieldName": "NAME", "modelName": "...", "label": "...", "min": 0, "max": 9,
//  "mostFrequentValues": ["Oak", 3], "subLayerIds": [1, 2]}; read only.
struct Sublayer_stats_desc {
  static constexpr std::string_view k_object_name = "Sublayer_stats_desc";
  std::string fieldName;
  std::string modelName;
  std::string label;
  std::vector<utl::Variant> mostFrequentValues;
  std::vector<int32_t> subLayerIds;
  double min = k_summary_bound_unset;
  double max = k_summary_bound_unset;
  bool operator==(const Sublayer_stats_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Sublayer_stats_desc& d) {
  required(ar, "fieldName", d.fieldName);
  optional(ar, "modelName", d.modelName, "");
  optional(ar, "label", d.label, "");
  optional(ar, "min", d.min, k_summary_bound_unset);
  optional(ar, "max", d.max, k_summary_bound_unset);
  optional(ar, "mostFrequentValues", d.mostFrequentValues, {});
  required(ar, "subLayerIds", d.subLayerIds);
}

// {"summary": [...]}; read only.
struct Bsl_stats_summary_desc {
  static constexpr std::string_view k_object_name = "Bsl_stats_summary_desc";
  std::vector<Sublayer_stats_desc> summary;
  bool operator==(const Bsl_stats_summary_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Bsl_stats_summary_desc& d) {
  required(ar, "summary", d.summary);
}

// Read entry points: false, with 7009 posted at Error naming `path`, when the document does not
// read; the caller then has no statistics from it.
bool parse_stats_document(utl::Json_reader& reader, Stats_document& doc, utl::Tracker_arg trk,
                          std::string_view path);
bool parse_bsl_stats_summary_desc(utl::Json_reader& reader, Bsl_stats_summary_desc& summary,
                                  utl::Tracker_arg trk, std::string_view path);

// {"stats": {...}} with the statistics of one attribute, defaults left out.
std::string stats_document_to_json(const Stats_attrib_any& stats);
// {"stats": {...}} with the date statistics the layer writer computed.
std::string attribute_stats_desc_to_json(const Atrb_stats_datetime& stats);

}  // namespace quarn::i3s
