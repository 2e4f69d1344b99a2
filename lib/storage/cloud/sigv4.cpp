/*
 * Computes an AWS Signature Version 4 Authorization value in three stages. First the canonical
 * request: method, path, sorted query, canonical headers, the signed header names and the payload
 * hash. Second the string to sign: the algorithm, the date, the scope and the hex SHA-256 of the
 * canonical request. Third the signature: an HMAC under a key chained through date, region,
 * service and "aws4_request". The canonical request and the SignedHeaders list both come from
 * canonical_headers, so the two always name the same headers in the same order.
 */
#include "storage/cloud/sigv4.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "storage/cloud/digest.h"
#include "utl/text.h"

namespace quarn::utl {
namespace {

// Lower-cased names with their canonical values, sorted by name; repeated names keep their
// values in order, joined by ','.
std::vector<std::pair<std::string, std::string>> canonical_headers(const Http_headers& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Http_header& h : headers) {
    out.emplace_back(to_lower_ascii(h.name), folded_header_value(h.value));
  }
  // A stable sort keeps repeated names in the order they were sent, so "X-A: 1" then "x-a: 2"
  // merge as "x-a:1,2".
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::string>> merged;
  for (auto& h : out) {
    // Only adjacent entries are compared, which is enough because sorting has already put equal
    // names side by side.
    if (!merged.empty() && merged.back().first == h.first) {
      merged.back().second += "," + h.second;
    } else {
      merged.push_back(std::move(h));
    }
  }
  return merged;
}

// The query's parameters sorted by name, then value; a parameter without '=' gets an empty value.
std::string canonical_query(std::string_view query) {
  auto params = query_parameters(query);
  // Sorting the pairs orders by name and then by value, so "b=1&a=2&a=1" becomes "a=1&a=2&b=1".
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out.append(name).append("=").append(value);
  }
  return out;
}

}  // namespace

std::string sigv4_signed_headers(const Http_headers& headers) {
  std::string out;
  for (const auto& [name, value] : canonical_headers(headers)) {
    if (!out.empty()) out += ';';
    out += name;
  }
  return out;
}

std::string sigv4_canonical_request(const Sigv4_request& r) {
  std::string out;
  out.append(r.method).append("\n");
  // An empty path is signed as "/", the root.
  out.append(r.path.empty() ? "/" : r.path).append("\n");
  out.append(canonical_query(r.query)).append("\n");
  for (const auto& [name, value] : canonical_headers(*r.headers)) out.append(name).append(":").append(value).append("\n");
  // Each header line already ends in a newline, so this extra one leaves an empty line before the
  // signed names.
  out.append("\n").append(sigv4_signed_headers(*r.headers)).append("\n");
  out.append(r.payload_hash);
  return out;
}

std::string sigv4_scope(std::string_view amz_date, std::string_view region, std::string_view service) {
  // The first eight characters of the date are its day: "20150830T123600Z" gives "20150830".
  std::string out(amz_date.substr(0, 8));
  out.append("/").append(region).append("/").append(service).append("/aws4_request");
  return out;
}

std::string sigv4_string_to_sign(std::string_view amz_date, std::string_view scope,
                                 std::string_view canonical_request) {
  std::string out = "AWS4-HMAC-SHA256\n";
  out.append(amz_date).append("\n").append(scope).append("\n");
  out += to_hex(sha256(canonical_request.data(), canonical_request.size()));
  return out;
}

std::string sigv4_signature(std::string_view secret, std::string_view amz_date, std::string_view region,
                            std::string_view service, std::string_view string_to_sign) {
  const std::string first_key = "AWS4" + std::string(secret);
  // Each HMAC output is the key of the next step, so the signing key depends on the secret, the
  // day, the region and the service together.
  const Sha256_digest date_key = hmac_sha256(first_key, amz_date.substr(0, 8));
  const Sha256_digest region_key = hmac_sha256(as_text(date_key), region);
  const Sha256_digest service_key = hmac_sha256(as_text(region_key), service);
  const Sha256_digest signing_key = hmac_sha256(as_text(service_key), "aws4_request");
  return to_hex(hmac_sha256(as_text(signing_key), string_to_sign));
}

std::string sigv4_authorization(const Sigv4_request& request, const Aws_credentials& credentials,
                                std::string_view amz_date, std::string_view region, std::string_view service) {
  const std::string scope = sigv4_scope(amz_date, region, service);
  const std::string to_sign = sigv4_string_to_sign(amz_date, scope, sigv4_canonical_request(request));
  return "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/" + scope +
         ", SignedHeaders=" + sigv4_signed_headers(*request.headers) +
         ", Signature=" + sigv4_signature(credentials.secret_access_key, amz_date, region, service, to_sign);
}

}  // namespace quarn::utl
