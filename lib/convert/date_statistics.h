#pragma once
// Statistics of a date attribute whose values a conversion rewrites as ISO 8601 text.
#include <cstdint>
#include <map>
#include <string>

#include "model/statistics_desc.h"

namespace quarn::i3s {

struct Date_stats {
  int64_t byte_budget = 10485760;  // for the texts of `counts`
  int64_t used_bytes = 0;
  // Counts of the texts seen; once the budget is spent, texts new to the map are no longer
  // added (the most frequent list is then cut short) while `total` keeps counting every value.
  std::map<std::string, int64_t> counts;
  uint64_t total = 0;
  std::string smallest;
  std::string largest;
};

// Counts `count` more values of `text`.
void count_date(Date_stats& stats, const std::string& text, int64_t count);
// Adds the statistics of `from` (one node's values) to `into`.
void merge_dates(Date_stats& into, const Date_stats& from);
// The statistics document: the 256 most frequent texts, most frequent first (equal counts in
// text order), the total and the range.
Atrb_stats_datetime make_date_statistics(const Date_stats& stats);

}  // namespace quarn::i3s
