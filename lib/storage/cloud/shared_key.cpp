/*
 * Builds the value of an Azure SharedKey Authorization header. The string to sign is assembled
 * from the method, the eleven standard header values, the sorted x-ms- headers and a canonical
 * resource. That string is then signed with HMAC-SHA-256 under the account key bytes and
 * Base64-encoded. shared_key_authorization runs both steps and prefixes the account.
 * percent_decode turns query names and values back into plain text before they are canonicalised.
 */
#include "storage/cloud/shared_key.h"

#include <algorithm>
#include <map>
#include <vector>

#include "storage/cloud/digest.h"
#include "utl/base64.h"
#include "utl/text.h"

namespace quarn::utl {
namespace {

// Returns -1 for any character that is not a hex digit, which lets percent_decode keep a malformed
// escape as plain text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decoded, lower-cased names are grouped in a std::map, so they come out in name order whatever
// the order of the URL. Account "acct", path "/c/b" and query "restype=container&Comp=list" give
// "/acct/c/b\ncomp:list\nrestype:container".
std::string canonical_resource(std::string_view account, std::string_view path, std::string_view query) {
  std::string out = "/" + std::string(account) + std::string(path.empty() ? "/" : path);
  std::map<std::string, std::vector<std::string>> params;
  for (const auto& [name, value] : query_parameters(query)) {
    // Repeated names, including ones that differ only in case, collect their values under one key.
    params[to_lower_ascii(percent_decode(name))].push_back(percent_decode(value));
  }
  for (auto& [name, values] : params) {
    // Sorted values make "a=2&a=1" and "a=1&a=2" both yield "a:1,2".
    std::sort(values.begin(), values.end());
    out += "\n" + name + ":";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both characters after '%' must be hex digits inside the text, so "%4" at the end or "%zz" is
    // copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // For example, "%2F" becomes 2*16+15 = 47, the byte '/'.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string shared_key_string_to_sign(const Shared_key_request& r, std::string_view account) {
  static constexpr std::string_view k_standard[] = {
      "Content-Encoding", "Content-Language", "Content-Length", "Content-MD5", "Content-Type", "Date",
      "If-Modified-Since", "If-Match", "If-None-Match", "If-Unmodified-Since", "Range"};
  std::string out(r.method);
  out += '\n';
  for (std::string_view name : k_standard) {
    const std::string* value = find_header(*r.headers, name);
    // An absent header still adds its newline, leaving an empty line. A Content-Length of "0" is
    // signed as if absent.
    if (value && !(name == "Content-Length" && *value == "0")) out += *value;
    out += '\n';
  }
  std::vector<std::pair<std::string, std::string>> ms;
  for (const Http_header& h : *r.headers) {
    std::string name = to_lower_ascii(h.name);
    // Lower-casing before the prefix test lets "X-MS-Date" count as an x-ms- header.
    if (name.starts_with("x-ms-")) ms.emplace_back(std::move(name), folded_header_value(h.value));
  }
  std::sort(ms.begin(), ms.end());
  for (const auto& [name, value] : ms) out += name + ":" + value + "\n";
  out += canonical_resource(account, r.path, r.query);
  return out;
}

std::string shared_key_signature(std::string_view key_bytes, std::string_view string_to_sign) {
  const Sha256_digest mac = hmac_sha256(key_bytes, string_to_sign);
  return base64_encode(mac.data(), mac.size());
}

std::string shared_key_authorization(const Shared_key_request& request, std::string_view account,
                                     std::string_view key_bytes) {
  return "SharedKey " + std::string(account) + ":" +
         shared_key_signature(key_bytes, shared_key_string_to_sign(request, account));
}

}  // namespace quarn::utl
