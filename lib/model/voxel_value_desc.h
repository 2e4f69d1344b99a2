#pragma once
// The values of one voxel variable: their format, their statistics and a fingerprint. Read from the
// voxel layer document and the per-variable statistics documents; the voxel cache also writes them
// into its own documents and reads them back.
//
// Callers that open the object themselves run visit_members(ar, d) alone; a member is bound with
// required()/optional() and written with required() (a fingerprint member is written whatever its
// value, so an unset one becomes an empty object).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"
#include "model/visit.h"
#include "utl/archive.h"

namespace quarn::i3s {

// "type" of a value format. A format whose type is unset is written with the empty text, and
// that text reads back as unset, so every format the voxel cache stores reloads. Absence is still
// error kind 1 and any other unknown text kind 8.
void format_value_type(utl::Archive_in& ar, Value_type& type);
void format_value_type(utl::Archive_out& ar, const Value_type& type);

// {"scale": 0.1, "offset": 0, "type": "UInt8", "continuity": "discrete", "noData": 255,
//  "hasNoData": true}; the constructed value is the unset format.
struct Vxl_format_desc {
  static constexpr std::string_view k_object_name = "Vxl_format_desc";
  double scale = 1.0;
  double offset = 0.0;
  Value_type type = Value_type::not_set;
  Vxl_continuity continuity = Vxl_continuity::not_set;
  double noData = 0.0;
  bool hasNoData = false;
};
template <class Archive>
void visit_members(Archive& ar, Vxl_format_desc& d) {
  optional(ar, "scale", d.scale, 1.0);
  optional(ar, "offset", d.offset, 0.0);
  format_value_type(ar, d.type);
  optional(ar, "continuity", d.continuity, Vxl_continuity::not_set);
  optional(ar, "noData", d.noData, 0.0);
  optional(ar, "hasNoData", d.hasNoData, false);
}

// {"dataRange": [0, 10], "distributionRange": [0, 10], "distribution": [3, 5], "mean": 4.2, ...};
// the constructed value is the empty statistics.
struct Vxl_stats_desc {
  static constexpr std::string_view k_object_name = "Vxl_stats_desc";
  std::array<double, 2> dataRange{};
  std::array<double, 2> distributionRange{};
  std::vector<double> distribution;  // histogram counts
  double mean = 0.0;
  double stdDev = 0.0;
  std::vector<int32_t> mostFrequentValues;
  std::vector<int64_t> mostFrequentCounts;  // one per most frequent value
  double sampledSum = 0.0;
  double sampledCount = 0.0;
  double sampledSumSqr = 0.0;
};
template <class Archive>
void visit_members(Archive& ar, Vxl_stats_desc& d) {
  optional(ar, "dataRange", d.dataRange, {});
  optional(ar, "distributionRange", d.distributionRange, {});
  optional(ar, "distribution", d.distribution, {});
  optional(ar, "mean", d.mean, 0.0);
  optional(ar, "stdDev", d.stdDev, 0.0);
  optional(ar, "mostFrequentValues", d.mostFrequentValues, {});
  optional(ar, "mostFrequentCounts", d.mostFrequentCounts, {});
  optional(ar, "sampledSum", d.sampledSum, 0.0);
  optional(ar, "sampledCount", d.sampledCount, 0.0);
  optional(ar, "sampledSumSqr", d.sampledSumSqr, 0.0);
}

// {"hashVersion": 2, "hash": "..."}
struct Vxl_variable_fingerprint_desc {
  static constexpr std::string_view k_object_name = "Vxl_variable_fingerprint_desc";
  int32_t hashVersion = 0;
  std::string hash;
};
template <class Archive>
void visit_members(Archive& ar, Vxl_variable_fingerprint_desc& d) {
  optional(ar, "hashVersion", d.hashVersion, 0);
  optional(ar, "hash", d.hash, "");
}

// Reads the current value, the root object of a variable's statistics document, into `d`. The
// caller takes and reports the archive's errors.
inline void read_vxl_stats_desc(utl::Archive_in& ar, Vxl_stats_desc& d) { read_object(ar, d); }

}  // namespace quarn::i3s
