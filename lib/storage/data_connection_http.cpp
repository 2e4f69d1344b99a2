/*
 * Builds the HTTP connection. The constructor derives a base URL once from the location and hashes
 * it into the connection's uid. Each get joins that base, or the request's own url, with the
 * request's path, sends one request through Http_cnx_curl and copies status, encoding, content
 * type and body back into the request.
 */
#include "storage/data_connection_http.h"

#include <string>
#include <vector>

#include "storage/entry_name.h"
#include "storage/http_cnx_curl.h"
#include "storage/uri.h"

namespace quarn::utl::helper {

namespace {

// The split stops at 16 segments: the last one keeps the rest of the path, slashes included, so a
// "Vistahub" that is not a whole segment there is not matched.
constexpr size_t k_max_segments = 16;

// The path of a service location up to its last "Vistahub" segment, without a leading '/'.
// Without one, the whole path (also without its leading '/', so the base never gets "//").
std::string base_path_of(std::string_view path) {
  std::string_view rest = path;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  std::vector<std::string_view> segments;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    if (segments.size() + 1 == k_max_segments || slash == std::string_view::npos) {
      segments.push_back(rest);  // the last one holds the rest of the text
      break;
    }
    segments.push_back(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  // Scanning from the end makes the last "Vistahub" win. Both views point into `path`, so the
  // result runs from the first segment through that one, slashes included. For example,
  // "/a/Vistahub/b/Vistahub/c" gives "a/Vistahub/b/Vistahub".
  for (size_t i = segments.size(); i-- > 0;) {
    if (segments[i] != "Vistahub") continue;
    const std::string_view first = segments.front();
    return std::string(first.data(), segments[i].data() + segments[i].size() - first.data());
  }
  std::string whole(path);
  if (whole.starts_with('/')) whole.erase(0, 1);
  return whole;
}

std::string base_url_of(std::string_view location) {
  const Uri uri(location);
  std::string base = uri.scheme + "://" + uri.host;
  if (!uri.port.empty()) base += ":" + uri.port;
  return base + "/" + base_path_of(uri.path);
}

// Leaves exactly one '/' at the seam: "h/x/" with "/y" gives "h/x/y", and "h/x" with "y" gives
// "h/x/y".
std::string join_url(const std::string& base, std::string_view path) {
  const bool base_slash = !base.empty() && base.back() == '/';
  const bool path_slash = path.starts_with('/');
  if (base_slash && path_slash) return base + std::string(path.substr(1));
  if (!base_slash && !path_slash) return base + "/" + std::string(path);
  return base + std::string(path);
}

class Http_connexion final : public Data_connection {
 public:
  explicit Http_connexion(std::string_view location) : base_url_(base_url_of(location)) {
    // The uid hashes the derived base, so locations that differ only in a query or in what follows
    // "Vistahub" share one uid.
    md5_digest(base_url_.data(), base_url_.size(), uid_);
  }

  void get(Connection_request& request) override {
    Http_cnx_curl cnx(join_url(request.url.empty() ? base_url_ : request.url, request.path));
    // When no answer came, encoding, type and body are left as the caller set them.
    if (!cnx.send_request()) {
      request.status = k_http_bad_request;
      return;
    }
    request.encoding = cnx.content_encoding().find("gzip") != std::string::npos ? k_encoding_gz : k_encoding_none;
    const std::string& type = cnx.content_type();
    const bool text = type.find("application/json") != std::string::npos ||
                      type.find("text/plain") != std::string::npos || type.find("text/html") != std::string::npos;
    request.content_type = text ? k_type_json : k_type_bin;
    request.body = cnx.take_response_body();
    request.status = cnx.status_code();
  }

  int kind() const override { return 0; }
  const Md5_digest& uid() const override { return uid_; }

 private:
  std::string base_url_;
  Md5_digest uid_{};
};

}  // namespace

std::shared_ptr<Data_connection> make_http_connection(std::string_view location) {
  return std::make_shared<Http_connexion>(location);
}

}  // namespace quarn::utl::helper
