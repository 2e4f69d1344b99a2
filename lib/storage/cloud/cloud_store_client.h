#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "utl/tracker.h"

namespace quarn::utl {

// Store families of Cloud_store_config::kind.
inline constexpr int32_t k_cloud_kind_s3 = 0;
inline constexpr int32_t k_cloud_kind_s3_compatible = 1;
inline constexpr int32_t k_cloud_kind_azure = 2;

// The settings of a run's cloud client. Empty texts are settings not given. The keys never
// appear in a message, a log or an error text.
struct Cloud_store_config {
  int32_t kind = k_cloud_kind_s3;
  std::string secret_key;  // S3 secret access key; the Azure account key
  std::string access_key;  // S3 access key id; the Azure account name
  std::string profile;     // a profile of the shared credentials file (S3)
  std::string region;      // S3 region; us-east-1 (or AWS_REGION) when empty
  // S3: endpoint override, a host with an optional scheme (https when none). Azure: the blob
  // endpoint's domain suffix, or a whole blob endpoint URL when it holds "://".
  std::string endpoint;
  // S3: buckets go in the path instead of the host name; set for an endpoint the user gave.
  bool path_style = false;
};

// Connects the process to one store family for a run. While a connected client lives, blob
// stores of its family can be made (make_blob_store).
class Cloud_store_client {
 public:
  virtual ~Cloud_store_client() = default;
  // True when the family's connection is held. A failure posts one message at level 3 to the
  // client's tracker saying why (the endpoint, file or profile at fault, never a key): requests
  // are never sent unsigned.
  virtual bool connect(const Cloud_store_config& config) = 0;
};

class S3_connection;
class Azure_connection;

// The S3 family's client ("s3", "oss", "gs").
class S3_client final : public Cloud_store_client {
 public:
  explicit S3_client(std::shared_ptr<Basic_tracker> tracker = nullptr) : tracker_(std::move(tracker)) {}
  bool connect(const Cloud_store_config& config) override;

 private:
  std::shared_ptr<Basic_tracker> tracker_;
  std::shared_ptr<S3_connection> connection_;
};

// The Azure blob client ("az").
class Azure_client final : public Cloud_store_client {
 public:
  explicit Azure_client(std::shared_ptr<Basic_tracker> tracker = nullptr) : tracker_(std::move(tracker)) {}
  bool connect(const Cloud_store_config& config) override;

 private:
  std::shared_ptr<Basic_tracker> tracker_;
  std::shared_ptr<Azure_connection> connection_;
};

}  // namespace quarn::utl
