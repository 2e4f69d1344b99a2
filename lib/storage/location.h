#pragma once
// A location of the command line (an input layer or an output), parsed once where it enters and
// handed down typed: a local file or folder, an HTTP(S) scene service, or a cloud store.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/uri.h"

namespace quarn::utl {

enum Location_kind : uint8_t {
  k_location_local = 0,  // a file or folder of this machine: a path or a "file://" URI
  k_location_http = 1,   // an I3S scene service, "http" or "https"
  k_location_cloud = 2,  // a cloud store: "s3", "az", "oss" or "gs"
};

struct Location {
  Location_kind kind = k_location_local;
  // The location as text: as given, or "file://" and the path for one made from a path. Names
  // the source to connection creators and derives its ids; shown only through display_location.
  std::string text;
  std::filesystem::path path;  // local: the file or folder; empty for the other kinds
  Uri uri;                     // the text taken apart (scheme and host lower case)
  bool operator==(const Location&) const = default;
};

// Parses `text`. A text without "://" is a local path (a folder named "s3" stays a folder).
// "file" URIs name a local path by the one rule of file_uri_to_path; "http" and "https" a
// service; "s3", "az", "oss" and "gs" a cloud store (schemes in any letter case). Any other text
// with "://" is taken as a local path as it stands.
Location parse_location(std::string_view text);

// The local location of `path` (UTF-8), with the text "file://" followed by the path.
Location local_location(const std::filesystem::path& path);

}  // namespace quarn::utl
