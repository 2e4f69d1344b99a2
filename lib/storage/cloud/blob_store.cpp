#include "storage/cloud/blob_store.h"

#include "storage/cloud/azure_client.h"
#include "storage/cloud/s3_client.h"
#include "storage/uri.h"

namespace quarn::utl {

std::unique_ptr<Blob_store> make_blob_store(std::string_view scheme) {
  if (scheme == "s3" || scheme == "oss" || scheme == "gs") return make_s3_blob_store(live_s3_connection());
  if (scheme == "az") return make_azure_blob_store(live_azure_connection());
  return nullptr;
}

Blob_address split_cloud_path(std::string_view location) {
  // User info has no place in a store's location; it must not become part of a bucket name or
  // key (nor travel to the store).
  const Uri uri(without_user_info(location));
  Blob_address out;
  out.container = uri.host;
  out.key = uri.path.starts_with('/') ? uri.path.substr(1) : uri.path;
  return out;
}

}  // namespace quarn::utl
