#pragma once
#include <memory>
#include <optional>

#include "app/command_options.h"
#include "app/command_runner.h"
#include "storage/cloud/cloud_store_client.h"

namespace quarn::app {

// The S3-compatible endpoints of the stores reached through the S3 family's client.
inline constexpr const char* k_oss_endpoint_domain = ".aliyuncs.com";
inline constexpr const char* k_gcs_endpoint = "https://storage.googleapis.com";

// The settings of the run's cloud client, from the command line alone (the input as the input
// check parsed it); none when neither the input nor the destination is a cloud URL. Azure when either location begins with "az://"
// (exactly), else the S3 family: an "oss://" location takes the region followed by the OSS
// domain as its endpoint, a "gs://" one the Google Cloud Storage endpoint, whatever
// --endpoint-url says. Buckets go in the path only for an endpoint the user gave.
std::optional<utl::Cloud_store_config> cloud_store_config(const Command_options& options);

// The connected client of the run; null when no location is a cloud URL, or when connecting
// failed, which the client has posted at level 3 (the runner then fails the command).
std::unique_ptr<utl::Cloud_store_client> make_cloud_client(const Command_options& options, const Tracker_ptr& trk);

}  // namespace quarn::app
