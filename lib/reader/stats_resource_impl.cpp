/*
 * Builds attribute statistics and building statistics summaries from fetched JSON and answers
 * queries on them. load parses the bytes, keeps the parsed content as state and answers get(). The
 * query methods read that state and copy into caller-supplied outputs, skipping any output whose
 * pointer is null.
 */
#include "reader/stats_resource_impl.h"

#include <algorithm>
#include <cmath>

#include "utl/archive_in_json.h"

namespace quarn::i3s {
namespace {

// A document count as a whole number; a NaN or negative count is none.
double whole(double v) {
  // The negated test also catches NaN, since every comparison with NaN is false; e.g. 7.9 gives 7
  // and -3 gives 0.
  if (!(v > 0)) return 0.0;
  return std::trunc(v);
}

uint64_t count_of(int64_t c) { return c < 0 ? 0 : static_cast<uint64_t>(c); }

bool is_text(const utl::Variant& v) {
  return v.kind() == utl::Variant_kind::string || v.kind() == utl::Variant_kind::wstring;
}

}  // namespace

std::shared_ptr<Stats_attribute> Stats_resource_impl::load(const std::string& bytes) {
  utl::Json_reader reader(bytes, 0);
  Stats_document doc;
  // No tracker is passed to the parser; on failure the previously loaded statistics stay.
  if (reader.archive.has_failed() || !parse_stats_document(reader, doc, nullptr, path_)) return nullptr;
  stats_ = std::move(doc.stats);
  return get();
}

void Stats_resource_impl::get_summary(double& min, double& max, double& stddev, double& sum, double& count) const {
  min = stats_.min;
  max = stats_.max;
  stddev = stats_.stddev;
  sum = stats_.sum;
  // The larger of the whole document count and totalValuesCount; e.g. count 12.6 and
  // totalValuesCount 20 give 20, a NaN count with -1 gives 0.
  count = std::max(whole(stats_.count), static_cast<double>(std::max<int64_t>(stats_.totalValuesCount, 0)));
}

bool Stats_resource_impl::get_histogram(double& minimum, double& maximum, uint64_t* counts, size_t capacity) const {
  const std::vector<uint64_t>& c = stats_.histogram.counts;
  if (c.empty()) return false;
  minimum = stats_.histogram.minimum;
  maximum = stats_.histogram.maximum;
  // Copies the smaller of the stored count and capacity; null counts still answers true with the
  // range.
  if (counts) std::copy_n(c.begin(), std::min(c.size(), capacity), counts);
  return true;
}

bool Stats_resource_impl::get_most_frequent_values(int32_t& n, uint64_t* counts, double* values) const {
  const auto& v = stats_.mostFrequentValues;
  // The first entry's kind decides whether the list reads as numbers or as strings; n is the room
  // given and, on return, the number filled, e.g. n 10 with 4 entries becomes 4.
  if (v.empty() || n <= 0 || is_text(v[0].value)) return false;
  n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(n), v.size()));
  for (int32_t i = 0; i < n; ++i) {
    if (counts) counts[i] = count_of(v[static_cast<size_t>(i)].count);
    if (values) values[i] = v[static_cast<size_t>(i)].value.to_double();
  }
  return true;
}

bool Stats_resource_impl::get_most_frequent_strings(int32_t& n, uint64_t* counts, std::string* texts) const {
  const auto& v = stats_.mostFrequentValues;
  if (v.empty() || n <= 0 || !is_text(v[0].value)) return false;
  n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(n), v.size()));
  for (int32_t i = 0; i < n; ++i) {
    if (counts) counts[i] = count_of(v[static_cast<size_t>(i)].count);
    if (texts) texts[i] = v[static_cast<size_t>(i)].value.to_string();
  }
  return true;
}

bool Stats_resource_impl::get_time_range(std::string* min_time, std::string* max_time) const {
  if (min_time) *min_time = stats_.minTimeStr;
  if (max_time) *max_time = stats_.maxTimeStr;
  // Each given output is written, but true needs both pointers and both texts non-empty.
  return min_time && max_time && !stats_.minTimeStr.empty() && !stats_.maxTimeStr.empty();
}

void Stats_resource_impl::write_json(std::string& out) const { out = stats_document_to_json(stats_); }

std::shared_ptr<const Bsl_stats_summary> Bsl_stats_summary_impl::load(const std::string& bytes) {
  utl::Json_reader reader(bytes, 0);
  Bsl_stats_summary_desc doc;
  if (reader.archive.has_failed() || !parse_bsl_stats_summary_desc(reader, doc, nullptr, path_)) return nullptr;
  summary_ = std::move(doc.summary);
  return get();
}

int32_t Bsl_stats_summary_impl::find(const std::string& field_name) const {
  for (size_t i = 0; i < summary_.size(); ++i)
    if (summary_[i].fieldName == field_name) return static_cast<int32_t>(i);
  return -1;
}

bool Bsl_stats_summary_impl::get_entry(int32_t i, Sublayer_stats_desc& out) const {
  if (i < 0 || static_cast<size_t>(i) >= summary_.size()) return false;
  out = summary_[static_cast<size_t>(i)];
  return true;
}

}  // namespace quarn::i3s
