#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::utl {

// Statuses of a cloud request that got no usable answer; HTTP statuses are positive.
inline constexpr int32_t k_cloud_no_response = -1;    // no status line: connect, send or read failed
inline constexpr int32_t k_cloud_bad_body = -2;       // the body was shorter or longer than agreed
inline constexpr int32_t k_cloud_refused_input = -3;  // not sent: a header or name we cannot carry

struct Http_header {
  std::string name;
  std::string value;
};
using Http_headers = std::vector<Http_header>;

// The value of the first header named `name` (letter case ignored); null when absent.
const std::string* find_header(const Http_headers& headers, std::string_view name);

// Seconds since 1970 (UTC) now.
int64_t unix_now();
// "20130524T000000Z": the time format of AWS signatures.
std::string amz_date_of(int64_t unix_seconds);
// "Fri, 24 May 2013 00:00:00 GMT": the date format of HTTP headers.
std::string http_date_of(int64_t unix_seconds);

// RFC 3986 percent-encoding: letters, digits and "-._~" stay, every other byte becomes "%XX"
// (upper-case digits). With `keep_slash` a '/' stays too, so an object key is encoded segment by
// segment and keeps its empty segments.
std::string percent_encode(std::string_view text, bool keep_slash);

// The parameters of a query as sent ("a=1&b"), in order: name and value as written, an empty
// value for a parameter without '='; empty parameters are skipped.
std::vector<std::pair<std::string_view, std::string_view>> query_parameters(std::string_view query);

// A header value as request signatures see it: outer blanks dropped, inner runs of spaces and
// tabs made one space.
std::string folded_header_value(std::string_view value);

// True when the text can travel in a header value: no control character (a CR or LF would
// start another header).
bool is_header_safe(std::string_view value);

// Limits of one request and of its retries.
struct Cloud_timing {
  long connect_timeout_s = 10;
  long stall_timeout_s = 30;
  long total_timeout_s = 0;  // per attempt; 0: only the stall rule
  int32_t max_attempts = 4;
  int64_t retry_window_ms = 60'000;  // no attempt starts later than this after the first
  int64_t first_backoff_ms = 200;    // doubled for each further attempt
};

struct Cloud_request {
  std::string_view method = "GET";  // GET, PUT, POST, HEAD or DELETE
  std::string url;                  // scheme, host, port, encoded path and query, as sent
  Http_headers headers;             // sent as given; every header a signature covers is here
  const std::byte* body = nullptr;  // not owned; sent for PUT and POST (none: an empty body)
  uint64_t body_size = 0;
  // The response body goes to `into` (at most `into_size` bytes; more fails the request) when it
  // is set, else to Cloud_response::body, up to `max_body` bytes.
  std::byte* into = nullptr;
  uint64_t into_size = 0;
  uint64_t max_body = uint64_t{1} << 31;
  Cloud_timing timing;
};

struct Cloud_response {
  int32_t status = k_cloud_no_response;
  Http_headers headers;    // of the final answer, names in lower case
  std::string body;        // unless the request wrote it elsewhere
  uint64_t received = 0;   // body bytes received, wherever they went
  int32_t attempts = 0;
  std::string error;       // why there is no status; never holds request data
};

// Sends one request, again after a transport failure, a 429 or a 5xx answer (except 501), with
// doubling pauses, at most `timing.max_attempts` times and never starting an attempt later than
// `timing.retry_window_ms` after the first. Never throws. Reuses the calling thread's
// connections. Refuses (k_cloud_refused_input) a header with an unsafe name or value, or none.
Cloud_response send_cloud_request(const Cloud_request& request);

}  // namespace quarn::utl
