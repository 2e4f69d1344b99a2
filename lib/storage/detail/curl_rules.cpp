/*
 * Sets up libcurl once per process and applies to a handle the options every request shares.
 */
#include "storage/detail/curl_rules.h"

namespace quarn::utl::detail {

bool curl_ready() {
  // The function-local static runs the global init once, even with concurrent first calls, and
  // keeps its result for every later call.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

CURLcode apply_curl_rules(CURL* h, const Curl_rules& rules) {
  CURLcode rc = CURLE_OK;
  // An option is set only while every earlier one succeeded, so the first failing code is returned
  // and the remaining options are skipped.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, rules.https ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, rules.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT, rules.connect_timeout_s);
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, rules.stall_timeout_s);
  set(CURLOPT_TIMEOUT, rules.total_timeout_s);
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(rules.max_response));
  return rc;
}

}  // namespace quarn::utl::detail
