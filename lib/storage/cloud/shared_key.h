#pragma once
#include <string>
#include <string_view>

#include "storage/cloud/cloud_http.h"

namespace quarn::utl {

// One request as an Azure SharedKey signature sees it.
struct Shared_key_request {
  std::string_view method;
  std::string_view path;   // the URL path as sent (percent-encoded), account segment included
  std::string_view query;  // as sent, without '?'
  const Http_headers* headers = nullptr;  // every header sent
};

// The string the signature covers (service versions from 2015-02-21): the method, the values
// of the eleven standard headers and Range (Content-Length empty when 0), the x-ms- headers
// sorted, then "/" + account + path and each query parameter on its own line.
std::string shared_key_string_to_sign(const Shared_key_request& request, std::string_view account);
// Base64 HMAC-SHA-256 of the string under the account key (its decoded bytes).
std::string shared_key_signature(std::string_view key_bytes, std::string_view string_to_sign);
// "SharedKey <account>:<signature>", the Authorization header's value.
std::string shared_key_authorization(const Shared_key_request& request, std::string_view account,
                                     std::string_view key_bytes);

// The text with every "%XX" replaced by its byte; a '%' not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

}  // namespace quarn::utl
