#pragma once
// The statistics document of one attribute and the statistics summary of a building layer, as
// resources. Both fail silently: statistics never count toward a run's failures.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/layer_desc.h"
#include "model/statistics_desc.h"
#include "reader/resource.h"

namespace quarn::i3s {

// An attribute's statistics.
class Stats_attribute {
 public:
  virtual ~Stats_attribute() = default;
  // count = the larger of the document's count (truncated) and its totalValuesCount.
  virtual void get_summary(double& min, double& max, double& stddev, double& sum, double& count) const = 0;
  virtual size_t get_histogram_size() const = 0;
  // The bounds and the first min(counts, capacity) counts; false when there are no counts.
  virtual bool get_histogram(double& minimum, double& maximum, uint64_t* counts, size_t capacity) const = 0;
  // The first n of the most frequent numbers (n shrinks to what there is); false when there are
  // none, n <= 0, or the values are texts.
  virtual bool get_most_frequent_values(int32_t& n, uint64_t* counts, double* values) const = 0;
  // The same for text values; false when the values are numbers.
  virtual bool get_most_frequent_strings(int32_t& n, uint64_t* counts, std::string* texts) const = 0;
  // Copies the bounds asked for (either may be null); true only when both are asked for and set.
  virtual bool get_time_range(std::string* min_time, std::string* max_time) const = 0;
  // The statistics as a statistics document.
  virtual void write_json(std::string& out) const = 0;
};

// The statistics summary of a building layer.
class Bsl_stats_summary {
 public:
  virtual ~Bsl_stats_summary() = default;
  virtual size_t get_count() const = 0;
  // The first entry whose fieldName is `field_name` (exact); -1 when none.
  virtual int32_t find(const std::string& field_name) const = 0;
  virtual bool get_entry(int32_t i, Sublayer_stats_desc& out) const = 0;
};

class Stats_resource_impl final : public Resource<Stats_attribute>,
                                  public Stats_attribute,
                                  public std::enable_shared_from_this<Stats_resource_impl> {
 public:
  Stats_resource_impl(Statistics_href_desc info, std::string path, const Resource_uid& uid)
      : info_(std::move(info)), path_(std::move(path)), uid_(uid) {}

  // Resource: the object itself, loaded or not.
  std::string get_path() const override { return path_; }
  // Null, posting nothing, when the document does not read.
  std::shared_ptr<Stats_attribute> load(const std::string& bytes) override;
  std::shared_ptr<Stats_attribute> get() const override {
    return std::const_pointer_cast<Stats_resource_impl>(shared_from_this());
  }
  const Resource_uid& get_uid() const override { return uid_; }
  uint32_t get_content_type() const override { return k_type_json; }
  uint32_t get_accepted_encodings() const override { return k_encoding_none | k_encoding_gz; }

  // Stats_attribute.
  void get_summary(double& min, double& max, double& stddev, double& sum, double& count) const override;
  size_t get_histogram_size() const override { return stats_.histogram.counts.size(); }
  bool get_histogram(double& minimum, double& maximum, uint64_t* counts, size_t capacity) const override;
  bool get_most_frequent_values(int32_t& n, uint64_t* counts, double* values) const override;
  bool get_most_frequent_strings(int32_t& n, uint64_t* counts, std::string* texts) const override;
  bool get_time_range(std::string* min_time, std::string* max_time) const override;
  void write_json(std::string& out) const override;

  const Statistics_href_desc& info() const { return info_; }
  const Stats_attrib_any& stats() const { return stats_; }

 private:
  Statistics_href_desc info_;
  std::string path_;
  Stats_attrib_any stats_;
  Resource_uid uid_;
};

class Bsl_stats_summary_impl final : public Resource<const Bsl_stats_summary>,
                                     public Bsl_stats_summary,
                                     public std::enable_shared_from_this<Bsl_stats_summary_impl> {
 public:
  Bsl_stats_summary_impl(std::string path, const Resource_uid& uid) : path_(std::move(path)), uid_(uid) {}

  std::string get_path() const override { return path_; }
  // Null, posting nothing, when the document does not read.
  std::shared_ptr<const Bsl_stats_summary> load(const std::string& bytes) override;
  std::shared_ptr<const Bsl_stats_summary> get() const override { return shared_from_this(); }
  const Resource_uid& get_uid() const override { return uid_; }
  uint32_t get_content_type() const override { return k_type_json; }
  uint32_t get_accepted_encodings() const override { return k_encoding_none | k_encoding_gz; }

  size_t get_count() const override { return summary_.size(); }
  int32_t find(const std::string& field_name) const override;
  bool get_entry(int32_t i, Sublayer_stats_desc& out) const override;

 private:
  std::string path_;
  std::vector<Sublayer_stats_desc> summary_;
  Resource_uid uid_;
};

}  // namespace quarn::i3s
