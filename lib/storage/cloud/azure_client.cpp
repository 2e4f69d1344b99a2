/*
 * Connects to an Azure storage account and stores blobs there. A connection string, taken from the
 * settings or the environment, is parsed into an Azure_account holding the name, the decoded key
 * and the split endpoint. Azure_connection turns each Azure_operation into a URL, adds length,
 * date and version headers and a SharedKey signature, and sends it. Azure_blob_store uploads with
 * one Put Blob, or for large bodies with a series of Put Block calls committed by a block list.
 * The latest connection is kept in a process-wide weak holder that live_azure_connection reads.
 */
#include "storage/cloud/azure_client.h"

#include <cstdlib>
#include <mutex>

#include "storage/cloud/http_blob_store.h"
#include "storage/cloud/shared_key.h"
#include "utl/base64.h"
#include "utl/md5.h"
#include "utl/message_ids.h"
#include "utl/text.h"
#include "utl/tracker.h"

namespace quarn::utl {
namespace {

// A service version whose Put Blob takes up to 5000 MiB and which the emulator knows.
constexpr const char* k_service_version = "2021-08-06";

// Weak, so it never keeps a connection alive: once every owner drops it, live_azure_connection
// gets null.
std::weak_ptr<Azure_connection>& azure_holder() {
  static std::weak_ptr<Azure_connection> holder;
  return holder;
}

// Guards every read and write of the holder.
std::mutex& azure_holder_mutex() {
  static std::mutex m;
  return m;
}

// Letters and digits only: the name goes into a host name and into every signature.
bool valid_account_name(std::string_view name) {
  // Accepts 1 to 64 ASCII letters or digits; anything else, such as '.', '/' or '%', is refused.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The key's bytes, when the text is exactly their base64 form.
bool decode_key(std::string_view text, std::string& out) {
  out = base64_decode(text);
  // Re-encoding the bytes must reproduce the text exactly, so only canonical base64 that decodes
  // to at least one byte is accepted.
  return !out.empty() && base64_encode(out.data(), out.size()) == text;
}

// Splits a blob endpoint URL into origin and path; false for anything but http or https, user
// info or a query.
bool split_endpoint(std::string_view url, Azure_account& out, std::string& why) {
  const size_t sep = url.find("://");
  // Without "://" the scheme is empty and refused before the substring below is taken.
  const std::string scheme = sep == std::string_view::npos ? "" : to_lower_ascii(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") {
    why = "the blob endpoint must be an http or https URL";
    return false;
  }
  const std::string_view rest = url.substr(sep + 3);
  const size_t slash = std::min(rest.find('/'), rest.size());
  const std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);
  if (authority.empty() || authority.find('@') != std::string_view::npos ||
      rest.find_first_of("?#") != std::string_view::npos) {
    why = "the blob endpoint must be a host with an optional port and path, without user info or query";
    return false;
  }
  while (path.ends_with('/')) path.remove_suffix(1);
  // Scheme and host are lowercased; the path keeps its case.
  out.origin = scheme + "://" + to_lower_ascii(authority);
  out.base_path = std::string(path);
  return true;
}

class Azure_blob_store final : public Http_blob_store<Azure_connection, Azure_operation> {
 public:
  explicit Azure_blob_store(std::shared_ptr<Azure_connection> connection)
      : Http_blob_store(std::move(connection), "x-ms-range") {}

  int32_t put(const Blob_address& address, const Blob_properties& properties, const void* data) override {
    const Http_headers stored = stored_headers(properties);
    if (properties.size > cnx_->limits().single_put_limit) return put_in_blocks(address, stored, data, properties.size);
    Azure_operation op("PUT", address, {}, stored);
    op.body = data;
    op.body_size = properties.size;
    op.headers.push_back({"x-ms-blob-type", "BlockBlob"});
    // The MD5 of the whole body lets the service check what it received.
    op.headers.push_back({"Content-MD5", md5_base64(data, properties.size)});
    const Cloud_response r = cnx_->send(op);
    // A 413 status means the service found the body too large; the same data then goes up in
    // blocks.
    if (r.status == 413) return put_in_blocks(address, stored, data, properties.size);
    // Any status other than 201 is passed back to the caller unchanged.
    return r.status == 201 ? k_blob_ok : r.status;
  }

 private:
  static std::string md5_base64(const void* data, uint64_t size) {
    Md5_digest digest;
    md5_digest(data, size, digest);
    return base64_encode(digest.data(), digest.size());
  }

  // The blob's own headers; a put's body headers (Content-Type ...) would describe the request.
  static Http_headers stored_headers(const Blob_properties& p) {
    Http_headers h;
    if (!p.content_type.empty()) h.push_back({"x-ms-blob-content-type", p.content_type});
    add_header(h, "x-ms-blob-content-encoding", p.content_encoding);
    add_header(h, "x-ms-blob-content-disposition", p.content_disposition);
    add_header(h, "x-ms-blob-cache-control", p.cache_control);
    return h;
  }

  int32_t put_in_blocks(const Blob_address& address, const Http_headers& stored, const void* data, uint64_t size) {
    // At least 1 byte, so a zero setting cannot stall the loop.
    const uint64_t block_size = std::max<uint64_t>(cnx_->limits().block_size, 1);
    std::string list = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    uint64_t number = 0;
    // Example: 150 MiB with 64 MiB blocks goes up as blocks 0, 1 and 2 of 64, 64 and 22 MiB.
    for (uint64_t at = 0; at < size; at += block_size, ++number) {
      // Every id of a blob has the same length, as the service requires.
      std::string id = decimal(number);
      // Block 7 becomes "0000000007" before base64.
      id.insert(0, 10 - std::min<size_t>(id.size(), 10), '0');
      id = base64_encode(id.data(), id.size());
      // Base64 may hold '+', '/' and '=', so the id is percent-encoded in the query but listed as
      // it is in the block list.
      Azure_operation block("PUT", address, "comp=block&blockid=" + percent_encode(id, false));
      block.body = static_cast<const std::byte*>(data) + at;
      block.body_size = std::min(block_size, size - at);
      block.headers.push_back({"Content-MD5", md5_base64(block.body, block.body_size)});
      const Cloud_response r = cnx_->send(block);
      // The first failing block returns its status, and nothing is committed.
      if (r.status != 201) return r.status;
      list += "<Latest>" + id + "</Latest>";
    }
    list += "</BlockList>";
    // The blob's stored headers go on the commit, the call that makes the listed blocks the blob's
    // content.
    Azure_operation commit("PUT", address, "comp=blocklist", stored);
    commit.body = list.data();
    commit.body_size = list.size();
    commit.headers.push_back({"Content-Type", "application/xml"});
    const Cloud_response r = cnx_->send(commit);
    return r.status == 201 ? k_blob_ok : r.status;
  }
};

}  // namespace

bool parse_azure_connection_string(std::string_view text, Azure_account& out, std::string& why) {
  std::string protocol = "https", name, key_text, blob_endpoint, suffix = "core.windows.net";
  while (!text.empty()) {
    const size_t semi = text.find(';');
    const std::string_view pair = text.substr(0, semi);
    text.remove_prefix(semi == std::string_view::npos ? text.size() : semi + 1);
    const size_t eq = pair.find('=');
    // Empty pairs and pairs without '=' are skipped; the value is everything after the first '=',
    // so base64 padding in a key survives.
    if (pair.empty() || eq == std::string_view::npos) continue;
    const std::string field = to_lower_ascii(pair.substr(0, eq));
    const std::string value(pair.substr(eq + 1));
    // Names are lowercased, values are kept except the protocol's, and a repeated name keeps its
    // last value.
    if (field == "defaultendpointsprotocol") protocol = to_lower_ascii(value);
    if (field == "accountname") name = value;
    if (field == "accountkey") key_text = value;
    if (field == "blobendpoint") blob_endpoint = value;
    if (field == "endpointsuffix") suffix = value;
  }
  if (!valid_account_name(name)) {
    why = name.empty() ? "the connection string names no account" : "the account name is not letters and digits";
    return false;
  }
  Azure_account account;
  account.name = name;
  if (key_text.empty() || !decode_key(key_text, account.key)) {
    why = key_text.empty() ? "the connection string holds no account key" : "the account key is not base64 text";
    return false;
  }
  if (blob_endpoint.empty()) {
    if (protocol != "https" && protocol != "http") {
      why = "the endpoint protocol must be http or https";
      return false;
    }
    blob_endpoint = protocol + "://" + name + ".blob." + suffix;
  }
  if (!split_endpoint(blob_endpoint, account, why)) return false;
  out = std::move(account);
  return true;
}

std::string azure_connection_string(const Cloud_store_config& config) {
  std::string text = "DefaultEndpointsProtocol=https;AccountName=" + config.access_key + ";AccountKey=" + config.secret_key;
  // An endpoint with a scheme is used as the whole URL; a bare one becomes a host suffix after the
  // account name, always over https.
  if (config.endpoint.find("://") != std::string::npos) {
    text += ";BlobEndpoint=" + config.endpoint;
  } else if (!config.endpoint.empty()) {
    text += ";BlobEndpoint=https://" + config.access_key + "." + config.endpoint;
  }
  return text;
}

Azure_connection::Azure_connection(Azure_account account, Azure_transfer_limits limits)
    : account_(std::move(account)), limits_(limits) {}

Cloud_response Azure_connection::send(const Azure_operation& op) const {
  std::string path = account_.base_path + "/" + percent_encode(op.address.container, false);
  // An empty key addresses the container itself.
  if (!op.address.key.empty()) path += "/" + percent_encode(op.address.key, true);
  Cloud_request request;
  request.method = op.method;
  request.url = account_.origin + path + (op.query.empty() ? "" : "?" + op.query);
  request.body = static_cast<const std::byte*>(op.body);
  request.body_size = op.body_size;
  request.into = op.into;
  request.into_size = op.into_size;
  request.headers = op.headers;
  // The length is signed, so it is sent as signed instead of being left to the transfer.
  if (op.method == "PUT" || op.method == "POST") request.headers.push_back({"Content-Length", decimal(op.body_size)});
  request.headers.push_back({"x-ms-date", http_date_of(unix_now())});
  request.headers.push_back({"x-ms-version", k_service_version});
  const Shared_key_request signed_part{op.method, path, op.query, &request.headers};
  // Signing reads request.headers, so every header must be added before this line; a header added
  // later would not be covered by the signature.
  request.headers.push_back({"Authorization", shared_key_authorization(signed_part, account_.name, account_.key)});
  return send_cloud_request(request);
}

std::shared_ptr<Azure_connection> connect_azure(const Cloud_store_config& config, Tracker_arg trk) {
  std::string text;
  // The environment's connection string is used only when neither name nor key is set; setting
  // just one is reported below.
  if (config.access_key.empty() && config.secret_key.empty()) {
    const char* env = std::getenv("AZURE_STORAGE_CONNECTION_STRING");
    text = env ? env : "";
  } else {
    text = azure_connection_string(config);
  }
  Azure_account account;
  std::string why;
  // A ';' in a setting would add fields of its own to the connection string (another endpoint).
  const bool separator = (config.access_key + config.secret_key + config.endpoint).find(';') != std::string::npos;
  if (text.empty()) {
    why = "no account name and key, and no AZURE_STORAGE_CONNECTION_STRING";
  } else if (config.access_key.empty() != config.secret_key.empty()) {
    why = "the account name and the account key are both needed";
  } else if (separator) {
    why = "the account name, key and endpoint must not hold ';'";
  } else if (parse_azure_connection_string(text, account, why)) {
    // Each success replaces the live connection; the holder only observes it, and the returned
    // pointer keeps it alive.
    auto connection = std::make_shared<Azure_connection>(std::move(account));
    std::lock_guard lock(azure_holder_mutex());
    azure_holder() = connection;
    return connection;
  }
  log_error1(trk, msg::IDS_SLL_DEBUG_MSG, "Failed to create Azure client: " + why);
  return nullptr;
}

std::shared_ptr<Azure_connection> live_azure_connection() {
  std::lock_guard lock(azure_holder_mutex());
  return azure_holder().lock();
}

std::unique_ptr<Blob_store> make_azure_blob_store(std::shared_ptr<Azure_connection> connection) {
  // A null connection gives a null store.
  if (!connection) return nullptr;
  return std::make_unique<Azure_blob_store>(std::move(connection));
}

bool Azure_client::connect(const Cloud_store_config& config) {
  // A failed connect also drops any connection this client held before.
  connection_ = connect_azure(config, tracker_);
  return connection_ != nullptr;
}

}  // namespace quarn::utl
