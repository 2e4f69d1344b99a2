/*
 * Builds the run's cloud client from the command line: cloud_store_config chooses the store
 * family, credentials and endpoint from the input and destination texts, and make_cloud_client
 * builds the matching Azure or S3 client and connects it. Both give nothing when neither location
 * is a cloud URL, and make_cloud_client also gives null when connecting fails.
 */
#include "app/cloud_setup.h"

#include "app/location_checks.h"

namespace quarn::app {

std::optional<utl::Cloud_store_config> cloud_store_config(const Command_options& options) {
  const utl::Location& source = options.input_location;
  // One cloud location is enough: a cloud input with a local destination, or the reverse, still
  // gets a config.
  if (source.kind != utl::k_location_cloud && !is_cloud_path(options.dest)) return std::nullopt;
  const std::string input = path_text(source.text);
  const std::string dest = path_text(options.dest);
  const auto either_begins_with = [&](const char* prefix) { return input.starts_with(prefix) || dest.starts_with(prefix); };
  utl::Cloud_store_config config;
  config.secret_key = options.secret_key;
  config.access_key = options.access_key;
  config.endpoint = options.endpoint_url;
  if (either_begins_with("az://")) {
    config.kind = utl::k_cloud_kind_azure;
    return config;
  }
  config.kind = utl::k_cloud_kind_s3;
  config.profile = options.profile;
  config.region = options.region;
  // Path-style addressing only for a user-given endpoint; the oss and gs branches below turn it
  // off again.
  config.path_style = !config.endpoint.empty();
  if (either_begins_with("oss://")) {
    config.endpoint = options.region + k_oss_endpoint_domain;
    config.path_style = false;
  }
  if (either_begins_with("gs://")) {
    config.endpoint = k_gcs_endpoint;
    config.path_style = false;
  }
  return config;
}

std::unique_ptr<utl::Cloud_store_client> make_cloud_client(const Command_options& options, const Tracker_ptr& trk) {
  const std::optional<utl::Cloud_store_config> config = cloud_store_config(options);
  if (!config) return nullptr;
  std::unique_ptr<utl::Cloud_store_client> client;
  if (config->kind == utl::k_cloud_kind_azure) {
    client = std::make_unique<utl::Azure_client>(trk);
  } else {
    client = std::make_unique<utl::S3_client>(trk);
  }
  // An unconnected client is dropped, never returned.
  if (!client->connect(*config)) return nullptr;
  return client;
}

}  // namespace quarn::app
