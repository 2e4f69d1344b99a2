#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace quarn::utl {

// A location text taken apart: input packages, output folders, service URLs and cloud URLs all
// go through it. Scheme and host are lower case (ASCII); the other parts keep their bytes.
struct Uri {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
  std::string query;

  Uri() = default;
  explicit Uri(std::string_view text) { *this = parse(text); }

  // Never fails. A text without "://" becomes a scheme of its own (a plain path), so callers
  // test the scheme for the values they know. A drive letter after "file://" or "file:///"
  // starts the path, so file:///C:/a and file://C:/a both give the path C:/a.
  static Uri parse(std::string_view text);

  // The path a "file" URI names: "//" + host + path for a host (a UNC path with '/'), else the
  // path. Empty for any other scheme.
  std::filesystem::path to_file_path() const;

  bool operator==(const Uri&) const = default;
};

// The path a "file" URI names, with every '\' taken as '/': the one rule by which the system
// turns a file URI into a path (parse_location uses it). Empty for any other text.
std::filesystem::path file_uri_to_path(std::string_view text);

// The extension of the last path segment, dot included ("C:/a.b.slpk" gives ".slpk"). Empty when
// the text has no '/' or '\', the segment is empty or has no '.'. A segment that starts with its
// only '.' is all extension.
std::string_view get_file_extension(std::string_view text);

// The location without the user info of its URL ("user:secret@"). The user info runs from
// "://" to the last '@' before any query; a secret may hold a '/', so that stretch counts as
// user info when it holds a ':' or no '/' at all ("s3://bucket/a@b" keeps its '@').
std::string without_user_info(std::string_view text);

// A location as it may be shown on the console or posted in a message: a URL loses its user
// info and the values of its query ("?token=***"), since either can carry a secret. Local paths
// and file URIs are shown as they are.
std::string display_location(std::string_view text);

}  // namespace quarn::utl
