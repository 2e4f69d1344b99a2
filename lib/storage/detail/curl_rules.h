#pragma once
#include <curl/curl.h>

#include <cstdint>

namespace quarn::utl::detail {

// True once libcurl is initialised for the process: done on the first call, never undone, so
// handles may live until exit.
bool curl_ready();

// What differs between our kinds of request; everything else is the same for all of them.
struct Curl_rules {
  bool https = false;             // the scheme of the request URL
  bool follow_redirects = false;  // services redirect; a signed request never follows one
  long connect_timeout_s = 60;
  long stall_timeout_s = 30;      // a peer that sends nothing for this long ends the request
  long total_timeout_s = 0;       // 0: no limit beyond the stall rule
  uint64_t max_response = 0;      // largest body accepted
};

// The options every request of ours keeps, set in this one place: http and https only (also
// after a redirect, and never from https down to http), peer certificates and host names always
// verified, the path sent exactly as built, no signals, the time limits and the size cap.
CURLcode apply_curl_rules(CURL* handle, const Curl_rules& rules);

}  // namespace quarn::utl::detail
