#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "storage/cloud/aws_credentials.h"
#include "storage/cloud/blob_store.h"
#include "storage/cloud/cloud_http.h"
#include "storage/cloud/cloud_store_client.h"

namespace quarn::utl {

// Where S3 requests go.
struct S3_endpoint {
  std::string scheme = "https";
  std::string host;  // without port
  std::string port;  // empty: the scheme's default
  bool path_style = false;
};

// When a put goes up in parts: above `single_put_limit` bytes, or when the store refuses a
// single put as too large. Parts are `part_size` bytes (the last one shorter).
struct S3_transfer_limits {
  uint64_t single_put_limit = uint64_t{5} << 30;
  uint64_t part_size = uint64_t{64} << 20;
};

// One request on a bucket or an object, before it is signed.
struct S3_operation {
  S3_operation(std::string_view m, Blob_address a, std::string q = {}, Http_headers h = {})
      : method(m), address(std::move(a)), query(std::move(q)), headers(std::move(h)) {}

  std::string_view method;
  Blob_address address;  // an empty key names the bucket
  std::string query;     // as sent: names and values percent-encoded
  Http_headers headers;  // besides those of the signature
  const void* body = nullptr;
  uint64_t body_size = 0;
  std::byte* into = nullptr;  // see Cloud_request
  uint64_t into_size = 0;
};

// The S3 family's connection: endpoint, region and keys, shared by every blob store and
// request thread of a run.
class S3_connection {
 public:
  S3_connection(S3_endpoint endpoint, std::string region, std::shared_ptr<Aws_credentials_provider> credentials,
                S3_transfer_limits limits = {});
  const S3_endpoint& endpoint() const { return endpoint_; }
  const std::string& region() const { return region_; }
  Aws_credential_source credential_source() const { return credentials_->source(); }
  const S3_transfer_limits& limits() const { return limits_; }
  // The Host header and the encoded path of an object (the bucket with an empty key): the bucket
  // leads the host name on AWS's own endpoints when it is a plain DNS label, else it leads the
  // path.
  std::pair<std::string, std::string> locate(const Blob_address& address) const;
  // Signs (Signature Version 4, payload hash included) and sends one request. Without keys
  // nothing is sent and the status is 401.
  Cloud_response send(const S3_operation& operation) const;

 private:
  S3_endpoint endpoint_;
  std::string region_;
  std::shared_ptr<Aws_credentials_provider> credentials_;
  S3_transfer_limits limits_;
};

// The endpoint of `config` (AWS's own for the region when none is given). False, with the reason
// in `why`, for an endpoint that is not http or https, or that holds user info, a path or a query.
bool parse_s3_endpoint(const Cloud_store_config& config, std::string_view region, S3_endpoint& out, std::string& why);

// The live connection when one is held; otherwise a new one from `config` (credentials from
// `settings`), which becomes the live one. The settings of a later call are not applied while
// the first connection lives. Null after posting "Failed to create S3 client: <why>" at level 3.
std::shared_ptr<S3_connection> connect_s3(const Cloud_store_config& config, Tracker_arg trk,
                                          const Aws_credential_settings& settings = Aws_credential_settings::from_environment());
// The connection a connected S3_client holds, or null.
std::shared_ptr<S3_connection> live_s3_connection();

// A blob store on the connection; null for none.
std::unique_ptr<Blob_store> make_s3_blob_store(std::shared_ptr<S3_connection> connection);

}  // namespace quarn::utl
