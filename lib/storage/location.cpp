/*
 * Sorts a location text by its scheme: no "://" means a local path, http and https a service, the
 * four cloud schemes a store, and file a local path through file_uri_to_path. Any other scheme
 * leaves the whole text as a local path.
 */
#include "storage/location.h"

namespace quarn::utl {
namespace {

bool is_cloud_scheme(std::string_view scheme) {
  return scheme == "s3" || scheme == "az" || scheme == "oss" || scheme == "gs";
}

// Builds the path from the bytes as UTF-8 rather than in the platform's narrow encoding.
std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

Location parse_location(std::string_view text) {
  Location location;
  location.text = std::string(text);
  if (text.find("://") == std::string_view::npos) {
    location.path = utf8_path(text);
    return location;
  }
  location.uri = Uri::parse(text);
  const std::string& scheme = location.uri.scheme;
  if (scheme == "http" || scheme == "https") {
    location.kind = k_location_http;
  } else if (is_cloud_scheme(scheme)) {
    location.kind = k_location_cloud;
  } else if (scheme == "file") {
    location.path = file_uri_to_path(text);
  } else {
    location.path = utf8_path(text);
  }
  return location;
}

Location local_location(const std::filesystem::path& path) {
  const std::u8string u = path.u8string();
  return parse_location("file://" + std::string(u.begin(), u.end()));
}

}  // namespace quarn::utl
