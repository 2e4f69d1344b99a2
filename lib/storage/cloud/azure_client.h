#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "storage/cloud/blob_store.h"
#include "storage/cloud/cloud_http.h"
#include "storage/cloud/cloud_store_client.h"

namespace quarn::utl {

// An Azure storage account as a connection string gives it.
struct Azure_account {
  std::string name;
  std::string key;          // the decoded key bytes; never shown
  std::string origin;       // "https://acct.blob.core.windows.net" or "http://127.0.0.1:10000"
  std::string base_path;    // "" or, for an endpoint that names the account in its path, "/acct"
};

// Reads "Name=Value;..." pairs (names in any letter case): AccountName and AccountKey are needed,
// DefaultEndpointsProtocol (https or http; https when absent), BlobEndpoint and EndpointSuffix
// (core.windows.net when absent) are optional. False, with the reason in `why` (never the key or
// the string), for a missing or malformed account name or key or an endpoint that is not http
// or https, or that holds user info or a query.
bool parse_azure_connection_string(std::string_view text, Azure_account& out, std::string& why);

// The connection string of a client's settings: "DefaultEndpointsProtocol=https;AccountName=" +
// account + ";AccountKey=" + key, and with an endpoint ";BlobEndpoint=https://" + account + "." +
// endpoint, or ";BlobEndpoint=" + endpoint when the endpoint is a URL.
std::string azure_connection_string(const Cloud_store_config& config);

// When a put goes up in blocks: above `single_put_limit` bytes, or when the store refuses a
// single put as too large.
struct Azure_transfer_limits {
  uint64_t single_put_limit = uint64_t{5000} << 20;
  uint64_t block_size = uint64_t{64} << 20;
};

// One request on a container or a blob, before it is signed.
struct Azure_operation {
  Azure_operation(std::string_view m, Blob_address a, std::string q = {}, Http_headers h = {})
      : method(m), address(std::move(a)), query(std::move(q)), headers(std::move(h)) {}

  std::string_view method;
  Blob_address address;  // an empty key names the container
  std::string query;     // as sent
  Http_headers headers;
  const void* body = nullptr;
  uint64_t body_size = 0;
  std::byte* into = nullptr;
  uint64_t into_size = 0;
};

// The Azure family's connection, shared by every blob store and request thread of a run.
class Azure_connection {
 public:
  explicit Azure_connection(Azure_account account, Azure_transfer_limits limits = {});
  const Azure_account& account() const { return account_; }
  const Azure_transfer_limits& limits() const { return limits_; }
  // Signs (SharedKey) and sends one request.
  Cloud_response send(const Azure_operation& operation) const;

 private:
  Azure_account account_;
  Azure_transfer_limits limits_;
};

// A new connection from `config` (or, when it names neither account nor key, from the connection
// string in AZURE_STORAGE_CONNECTION_STRING), which becomes the live one. Null after posting
// "Failed to create Azure client: <why>" at level 3.
std::shared_ptr<Azure_connection> connect_azure(const Cloud_store_config& config, Tracker_arg trk);
// The connection a connected Azure_client holds, or null.
std::shared_ptr<Azure_connection> live_azure_connection();

std::unique_ptr<Blob_store> make_azure_blob_store(std::shared_ptr<Azure_connection> connection);

}  // namespace quarn::utl
