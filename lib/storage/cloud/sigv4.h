#pragma once
#include <string>
#include <string_view>

#include "storage/cloud/cloud_http.h"

namespace quarn::utl {

// Keys of an S3-family store. Never shown: no message, log line or error text holds them.
struct Aws_credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty unless the keys are temporary
  bool complete() const { return !access_key_id.empty() && !secret_access_key.empty(); }
};

// Hex SHA-256 of an empty body, the payload hash of every request without one.
inline constexpr std::string_view k_empty_payload_sha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One request as Signature Version 4 sees it.
struct Sigv4_request {
  std::string_view method;
  std::string_view path;          // as sent: already percent-encoded
  std::string_view query;         // as sent: "a=1&b=2", already percent-encoded, no '?'
  const Http_headers* headers = nullptr;  // every header to sign, host included
  std::string_view payload_hash;  // hex SHA-256 of the body
};

// The canonical request: method, path, sorted query, canonical headers, signed header names and
// payload hash, one per line.
std::string sigv4_canonical_request(const Sigv4_request& request);
// "host;x-amz-date": the lower-cased, sorted names of the signed headers.
std::string sigv4_signed_headers(const Http_headers& headers);
// "20150830/us-east-1/iam/aws4_request" for an x-amz-date of 20150830T123600Z.
std::string sigv4_scope(std::string_view amz_date, std::string_view region, std::string_view service);
std::string sigv4_string_to_sign(std::string_view amz_date, std::string_view scope,
                                 std::string_view canonical_request);
// Hex HMAC of the string to sign under the key derived from the secret, date, region and service.
std::string sigv4_signature(std::string_view secret, std::string_view amz_date, std::string_view region,
                            std::string_view service, std::string_view string_to_sign);
// The Authorization header's value for the request.
std::string sigv4_authorization(const Sigv4_request& request, const Aws_credentials& credentials,
                                std::string_view amz_date, std::string_view region, std::string_view service);

}  // namespace quarn::utl
