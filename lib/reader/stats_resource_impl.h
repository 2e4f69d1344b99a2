#pragma once
// The statistics document of one attribute and the statistics summary of a building layer, as
// resources. Their contents are read by the statistics reader; here they are named and made.
#include <memory>
#include <string>

#include "model/layer_desc.h"
#include "reader/resource.h"

namespace quarn::i3s {

// An attribute's statistics.
class Stats_attribute {
 public:
  virtual ~Stats_attribute() = default;
};

// The statistics summary of a building layer.
class Bsl_stats_summary {
 public:
  virtual ~Bsl_stats_summary() = default;
};

class Stats_resource_impl final : public Resource<Stats_attribute>,
                                  public Stats_attribute,
                                  public std::enable_shared_from_this<Stats_resource_impl> {
 public:
  Stats_resource_impl(Statistics_href_desc info, std::string path, const Resource_uid& uid)
      : info_(std::move(info)), path_(std::move(path)), uid_(uid) {}

  std::string get_path() const override { return path_; }
  // Statistics documents are not read yet: no load succeeds.
  std::shared_ptr<Stats_attribute> load(const std::string&) override { return nullptr; }
  std::shared_ptr<Stats_attribute> get() const override {
    return std::const_pointer_cast<Stats_resource_impl>(shared_from_this());
  }
  const Resource_uid& get_uid() const override { return uid_; }
  uint32_t get_content_type() const override { return k_type_json; }
  uint32_t get_accepted_encodings() const override { return k_encoding_none | k_encoding_gz; }

  const Statistics_href_desc& info() const { return info_; }

 private:
  Statistics_href_desc info_;
  std::string path_;
  Resource_uid uid_;
};

class Bsl_stats_summary_impl final : public Resource<const Bsl_stats_summary>,
                                     public Bsl_stats_summary,
                                     public std::enable_shared_from_this<Bsl_stats_summary_impl> {
 public:
  Bsl_stats_summary_impl(std::string path, const Resource_uid& uid) : path_(std::move(path)), uid_(uid) {}

  std::string get_path() const override { return path_; }
  // Summary documents are not read yet: no load succeeds.
  std::shared_ptr<const Bsl_stats_summary> load(const std::string&) override { return nullptr; }
  std::shared_ptr<const Bsl_stats_summary> get() const override { return shared_from_this(); }
  const Resource_uid& get_uid() const override { return uid_; }
  uint32_t get_content_type() const override { return k_type_json; }
  uint32_t get_accepted_encodings() const override { return k_encoding_none | k_encoding_gz; }

 private:
  std::string path_;
  Resource_uid uid_;
};

}  // namespace quarn::i3s
