/*
 * Splits location texts into scheme, host, port, path and query, and derives local file paths,
 * file extensions and console-safe forms of URLs from them. Uri::parse does all the splitting;
 * to_file_path and file_uri_to_path build on it. display_location uses it only to recognise file
 * URIs, then strips user info with without_user_info and masks query values with mask_query. Every
 * function here is free of shared state.
 */
#include "storage/uri.h"

#include <algorithm>

#include "utl/text.h"

namespace quarn::utl {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when `text` holds a drive prefix ("C:") at `at`.
bool drive_at(std::string_view text, size_t at) {
  // Needs two bytes from `at`, so a lone letter at the end of the text is no drive.
  return text.size() >= at + 2 && is_ascii_letter(text[at]) && text[at + 1] == ':';
}

}  // namespace

Uri Uri::parse(std::string_view text) {
  Uri uri;
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) {
    uri.scheme = to_lower_ascii(text);
    return uri;
  }
  uri.scheme = to_lower_ascii(text.substr(0, sep));
  size_t q = sep + 3;
  if (!drive_at(text, q)) {
    const size_t slash = std::min(text.find('/', q), text.size());
    uri.host = to_lower_ascii(text.substr(q, slash - q));
    q = slash;
  }
  if (q < text.size() && text[q] == '/' && drive_at(text, q + 1)) ++q;
  const size_t mark = text.find('?', q);
  if (mark == std::string_view::npos) {
    uri.path = std::string(text.substr(q));
  } else {
    uri.path = std::string(text.substr(q, mark - q));
    uri.query = std::string(text.substr(mark + 1));
  }
  // "host:" keeps its colon: only a colon followed by something starts a port.
  const size_t colon = uri.host.find(':');
  // The port is cut from the already lower-cased host: "Example.com:8080" gives host "example.com"
  // and port "8080".
  if (colon != std::string::npos && colon + 1 < uri.host.size()) {
    uri.port = uri.host.substr(colon + 1);
    uri.host.resize(colon);
  }
  return uri;
}

std::filesystem::path Uri::to_file_path() const {
  if (scheme != "file") return {};
  std::string text = host.empty() ? path : "//" + host + path;
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::filesystem::path file_uri_to_path(std::string_view text) {
  std::string t(text);
  std::replace(t.begin(), t.end(), '\\', '/');
  return Uri::parse(t).to_file_path();
}

std::string_view get_file_extension(std::string_view text) {
  const size_t slash = text.find_last_of("/\\");
  if (slash == std::string_view::npos) return {};
  const std::string_view name = text.substr(slash + 1);
  if (name.empty()) return {};
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // Slices the original text from the last dot: for "C:/a.b.slpk" the slash is at 2, the dot at 3
  // within "a.b.slpk", and the text from 6 is ".slpk".
  return text.substr(slash + 1 + dot);
}

namespace {

// Keeps each key with its '=' and replaces the value by "***"; a part without '=' is masked whole
// and an empty part stays empty, so "t=abc&x&&" gives "t=***&***&&".
std::string mask_query(std::string_view query) {
  std::string out;
  for (;;) {
    const size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    const size_t eq = part.find('=');
    if (eq != std::string_view::npos) {
      out.append(part.substr(0, eq + 1)).append("***");
    } else if (!part.empty()) {
      out += "***";
    }
    if (amp == std::string_view::npos) return out;
    out += '&';
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string without_user_info(std::string_view text) {
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::string(text);
  const size_t start = sep + 3;
  const size_t end = std::min(text.find_first_of("?#", start), text.size());
  const size_t at = text.substr(0, end).rfind('@');
  // No '@' before the query or fragment, or an '@' only before "://", leaves the text as it is.
  if (at == std::string_view::npos || at < start) return std::string(text);
  const std::string_view stretch = text.substr(start, at - start);
  const bool user_info = stretch.find(':') != std::string_view::npos || stretch.find('/') == std::string_view::npos;
  if (!user_info) return std::string(text);
  return std::string(text.substr(0, start)) + std::string(text.substr(at + 1));
}

std::string display_location(std::string_view location) {
  const size_t sep = location.find("://");
  if (sep == std::string_view::npos || Uri::parse(location).scheme == "file") return std::string(location);
  const std::string text = without_user_info(location);
  // without_user_info keeps everything up to "://", so `sep` from the original location still
  // points at the same place in `text`.
  std::string out = text.substr(0, sep + 3);
  std::string_view rest = std::string_view(text).substr(sep + 3);
  const size_t q = rest.find('?');
  out += rest.substr(0, q);
  if (q != std::string_view::npos) out += "?" + mask_query(rest.substr(q + 1));
  return out;
}

}  // namespace quarn::utl
