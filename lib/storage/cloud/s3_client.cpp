/*
 * Connects to S3-family stores and implements their put. connect_s3 builds one process-wide
 * S3_connection from region, endpoint and credentials, keeping only a weak reference so later
 * callers share it while anything owns it. S3_connection::send places the bucket in the host or
 * the path, hashes the payload and signs each request with SigV4 before sending. S3_blob_store
 * adds a put that sends a single PUT up to the connection's limit and falls back to a multipart
 * upload for larger bodies or when the store refuses one as too large.
 */
#include "storage/cloud/s3_client.h"

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "storage/cloud/digest.h"
#include "storage/cloud/http_blob_store.h"
#include "storage/cloud/sigv4.h"
#include "utl/message_ids.h"
#include "utl/text.h"
#include "utl/tracker.h"

namespace quarn::utl {
namespace {

// Weak, so the connection lives only while an S3_client or blob store holds it; afterwards the
// next connect_s3 builds a new one.
std::weak_ptr<S3_connection>& s3_holder() {
  static std::weak_ptr<S3_connection> holder;
  return holder;
}

// Held across connect_s3 and live_s3_connection so two concurrent connects cannot build two
// connections.
std::mutex& s3_holder_mutex() {
  static std::mutex m;
  return m;
}

// A bucket name that may lead a host name: a DNS label of lower-case letters, digits and '-'.
// Names with dots would not match a wildcard certificate, so they go in the path.
bool fits_host_name(std::string_view bucket) {
  // Length 3 to 63, no hyphen at either end. Upper case, underscores or dots send the bucket to
  // the path: "my.bucket" is addressed path-style.
  if (bucket.size() < 3 || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-') return false;
  for (char c : bucket) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both come back empty, and callers treat both as unset.
  return value ? std::string(value) : std::string();
}

// The text between two tags of an XML answer, with the five predefined entities decoded; empty
// when absent.
std::string xml_element(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  // Only the first occurrence counts, and a tag with attributes, such as "<Code a='1'>", is not
  // found.
  const size_t start = xml.find(open);
  if (start == std::string_view::npos) return {};
  const size_t begin = start + open.size();
  const size_t end = xml.find(close, begin);
  if (end == std::string_view::npos) return {};
  std::string out;
  std::string_view text = xml.substr(begin, end - begin);
  static constexpr std::pair<std::string_view, char> k_entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  // Scans left to right and decodes each entity once: "&amp;lt;" becomes "&lt;", not "<". Other
  // entities are copied as written.
  while (!text.empty()) {
    bool replaced = false;
    for (const auto& [entity, c] : k_entities) {
      if (text.starts_with(entity)) {
        out += c;
        text.remove_prefix(entity.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

// Escapes '&', '<' and '>' for element text; quotes are copied as they are.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

class S3_blob_store final : public Http_blob_store<S3_connection, S3_operation> {
 public:
  explicit S3_blob_store(std::shared_ptr<S3_connection> connection)
      : Http_blob_store(std::move(connection), "Range") {}

  int32_t put(const Blob_address& address, const Blob_properties& properties, const void* data) override {
    const Http_headers headers = object_headers(properties);
    // A body over the single-put limit goes straight to multipart, without trying a single PUT.
    if (properties.size > cnx_->limits().single_put_limit) return put_in_parts(address, headers, data, properties.size);
    S3_operation op("PUT", address, {}, headers);
    op.body = data;
    op.body_size = properties.size;
    const Cloud_response r = cnx_->send(op);
    // Some stores answer 413, others 400 with an EntityTooLarge code in the XML body; both retry
    // as multipart with the same headers.
    const bool too_large = r.status == 413 || (r.status == 400 && xml_element(r.body, "Code") == "EntityTooLarge");
    if (too_large) return put_in_parts(address, headers, data, properties.size);
    return r.status == 200 ? k_blob_ok : r.status;
  }

 private:
  // A gzip object gets "no-transform", so that no proxy or CDN unpacks it on the way: readers
  // expect the bytes as stored.
  static Http_headers object_headers(const Blob_properties& p) {
    Http_headers h;
    if (!p.content_type.empty()) h.push_back({"Content-Type", p.content_type});
    add_header(h, "Content-Encoding", p.content_encoding);
    add_header(h, "Content-Disposition", p.content_disposition);
    // An explicit cache control wins; only without one does a gzip object get "no-transform".
    if (p.cache_control && !p.cache_control->empty()) {
      h.push_back({"Cache-Control", *p.cache_control});
    } else if (p.content_encoding && *p.content_encoding == "gzip") {
      h.push_back({"Cache-Control", "no-transform"});
    }
    return h;
  }

  int32_t put_in_parts(const Blob_address& address, const Http_headers& headers, const void* data, uint64_t size) {
    // The "uploads" query starts the upload. The object headers go here, not on the parts, so they
    // apply to the finished object.
    const S3_operation start("POST", address, "uploads", headers);
    const Cloud_response started = cnx_->send(start);
    if (started.status != 200) return started.status;
    const std::string upload_id = xml_element(started.body, "UploadId");
    // A 200 without an UploadId is a malformed answer.
    if (upload_id.empty()) return k_cloud_bad_body;
    const std::string id_query = "uploadId=" + percent_encode(upload_id, false);
    std::string parts;
    // At least 1, so the loop always advances.
    const uint64_t part_size = std::max<uint64_t>(cnx_->limits().part_size, 1);
    int32_t status = k_blob_ok;
    uint64_t number = 1;
    // Parts are numbered from 1: 25 MiB with 10 MiB parts sends parts 1, 2 and 3 of 10, 10 and 5
    // MiB.
    for (uint64_t at = 0; at < size && status == k_blob_ok; at += part_size, ++number) {
      S3_operation part("PUT", address, "partNumber=" + decimal(number) + "&" + id_query);
      part.body = static_cast<const std::byte*>(data) + at;
      part.body_size = std::min(part_size, size - at);
      const Cloud_response r = cnx_->send(part);
      const std::string* etag = find_header(r.headers, "etag");
      // The completion lists each part with its ETag, so a 200 without one is a bad body.
      if (r.status != 200 || !etag) {
        status = r.status == 200 ? k_cloud_bad_body : r.status;
        break;
      }
      // The ETag is used as received, quotes included, escaped for XML.
      parts += "<Part><PartNumber>" + decimal(number) + "</PartNumber><ETag>" + xml_escaped(*etag) + "</ETag></Part>";
    }
    if (status == k_blob_ok) {
      const std::string body = "<CompleteMultipartUpload>" + parts + "</CompleteMultipartUpload>";
      S3_operation complete("POST", address, id_query, {{"Content-Type", "application/xml"}});
      complete.body = body.data();
      complete.body_size = body.size();
      const Cloud_response r = cnx_->send(complete);
      // The store may answer 200 and still report a failure in the body.
      status = r.status != 200 ? r.status : r.body.find("<Error>") != std::string::npos ? k_cloud_bad_body : k_blob_ok;
    }
    // Any failure after the start aborts the upload; the DELETE's own answer is ignored, so the
    // first failure is returned.
    if (status != k_blob_ok) cnx_->send(S3_operation("DELETE", address, id_query));  // frees the parts
    return status;
  }
};

bool parse_authority(std::string_view authority, S3_endpoint& out, std::string& why) {
  if (authority.empty()) {
    why = "the endpoint has no host";
    return false;
  }
  if (authority.find('@') != std::string_view::npos) {
    why = "the endpoint must not hold user info";
    return false;
  }
  // "[::1]:9000" keeps its brackets in the host.
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  // The port is split at the last colon only when it comes after the last ']': "[::1]:9000" gives
  // host "[::1]" and port "9000", and "[::1]" has no port. "host:" fails, since an empty port is
  // not a number.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    out.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
    uint32_t port = 0;
    const auto [end, ec] = std::from_chars(out.port.data(), out.port.data() + out.port.size(), port);
    if (ec != std::errc{} || end != out.port.data() + out.port.size() || port == 0 || port > 65535) {
      why = "the endpoint's port is not a number from 1 to 65535";
      return false;
    }
  }
  out.host = to_lower_ascii(authority);
  return true;
}

std::string resolve_region(const std::string& given) {
  if (!given.empty()) return given;
  // AWS_REGION is tried before AWS_DEFAULT_REGION, then the fixed default.
  for (const char* name : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    std::string value = env_text(name);
    if (!value.empty()) return value;
  }
  return "us-east-1";
}

}  // namespace

S3_connection::S3_connection(S3_endpoint endpoint, std::string region,
                             std::shared_ptr<Aws_credentials_provider> credentials, S3_transfer_limits limits)
    : endpoint_(std::move(endpoint)), region_(std::move(region)), credentials_(std::move(credentials)),
      limits_(limits) {}

std::pair<std::string, std::string> S3_connection::locate(const Blob_address& address) const {
  const std::string& bucket = address.container;
  // path_style forces the path form; otherwise the bucket name decides.
  const bool in_host = !endpoint_.path_style && fits_host_name(bucket);
  std::string host = in_host ? bucket + "." + endpoint_.host : endpoint_.host;
  if (!endpoint_.port.empty()) host += ":" + endpoint_.port;
  // Virtual-host form: host "bkt.s3.eu-west-1.amazonaws.com" and path "/a/b". Path form:
  // "/bkt/a/b", or "/bkt" for an empty key, while the virtual-host form always has at least "/".
  std::string path = in_host ? "" : "/" + percent_encode(bucket, false);
  if (!address.key.empty() || in_host) path += "/" + percent_encode(address.key, true);
  return {std::move(host), std::move(path)};
}

Cloud_response S3_connection::send(const S3_operation& op) const {
  Aws_credentials keys;
  // Without keys nothing is sent, and the request is answered locally as 401.
  if (!credentials_ || !credentials_->get(keys)) {
    Cloud_response refused;
    refused.status = 401;
    refused.error = "no keys to sign with";
    return refused;
  }
  const auto [host, path] = locate(op.address);
  Cloud_request request;
  request.method = op.method;
  request.url = endpoint_.scheme + "://" + host + path + (op.query.empty() ? "" : "?" + op.query);
  request.body = static_cast<const std::byte*>(op.body);
  request.body_size = op.body_size;
  request.into = op.into;
  request.into_size = op.into_size;
  request.headers = op.headers;
  // An empty body uses the known hash of an empty payload.
  const std::string payload = op.body_size ? to_hex(sha256(op.body, op.body_size)) : std::string(k_empty_payload_sha256);
  // Taken once, so the x-amz-date header and the signature carry the same time.
  const std::string date = amz_date_of(unix_now());
  request.headers.push_back({"Host", host});
  request.headers.push_back({"x-amz-date", date});
  request.headers.push_back({"x-amz-content-sha256", payload});
  if (!keys.session_token.empty()) request.headers.push_back({"x-amz-security-token", keys.session_token});
  const Sigv4_request signed_part{op.method, path, op.query, &request.headers, payload};
  // Signs the headers added so far, then appends Authorization last.
  request.headers.push_back({"Authorization", sigv4_authorization(signed_part, keys, date, region_, "s3")});
  return send_cloud_request(request);
}

bool parse_s3_endpoint(const Cloud_store_config& config, std::string_view region, S3_endpoint& out, std::string& why) {
  out = S3_endpoint{};
  out.path_style = config.path_style;
  std::string_view text = config.endpoint;
  if (text.empty()) {
    // Without an endpoint, the regional host is used.
    out.host = "s3." + std::string(region) + ".amazonaws.com";
    return true;
  }
  const size_t sep = text.find("://");
  if (sep != std::string_view::npos) {
    const std::string scheme = to_lower_ascii(text.substr(0, sep));
    if (scheme != "http" && scheme != "https") {
      why = "the endpoint's scheme must be http or https";
      return false;
    }
    out.scheme = scheme;
    // Without a scheme, the endpoint keeps S3_endpoint's default scheme.
    text.remove_prefix(sep + 3);
  }
  // After the authority, only a single "/" is accepted: "host:9000/" passes, "host/bucket" or
  // "host?x" fails.
  const size_t slash = std::min(text.find_first_of("/?#"), text.size());
  const std::string_view rest = text.substr(slash);
  if (!rest.empty() && rest != "/") {
    why = "the endpoint must be a host with an optional port, without a path or query";
    return false;
  }
  return parse_authority(text.substr(0, slash), out, why);
}

std::shared_ptr<S3_connection> connect_s3(const Cloud_store_config& config, Tracker_arg trk,
                                          const Aws_credential_settings& settings) {
  std::lock_guard lock(s3_holder_mutex());
  // A live connection is returned as is; the new config is not applied to it.
  if (std::shared_ptr<S3_connection> live = s3_holder().lock()) return live;
  const std::string region = resolve_region(config.region);
  S3_endpoint endpoint;
  std::string why;
  std::shared_ptr<Aws_credentials_provider> credentials;
  // A bad endpoint skips the credentials, so one null check covers both failures and why holds the
  // cause.
  if (parse_s3_endpoint(config, region, endpoint, why)) {
    credentials = make_aws_credentials(config.access_key, config.secret_key, config.profile, settings, why);
  }
  if (!credentials) {
    log_error1(trk, msg::IDS_SLL_DEBUG_MSG, "Failed to create S3 client: " + why);
    return nullptr;
  }
  auto connection = std::make_shared<S3_connection>(std::move(endpoint), region, std::move(credentials));
  // Only the weak reference is kept here; the returned pointer owns the connection.
  s3_holder() = connection;
  return connection;
}

std::shared_ptr<S3_connection> live_s3_connection() {
  std::lock_guard lock(s3_holder_mutex());
  return s3_holder().lock();
}

std::unique_ptr<Blob_store> make_s3_blob_store(std::shared_ptr<S3_connection> connection) {
  if (!connection) return nullptr;
  return std::make_unique<S3_blob_store>(std::move(connection));
}

bool S3_client::connect(const Cloud_store_config& config) {
  connection_ = connect_s3(config, tracker_);
  return connection_ != nullptr;
}

}  // namespace quarn::utl
