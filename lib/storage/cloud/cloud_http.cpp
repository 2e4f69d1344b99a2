/*
 * Sends the HTTP requests of the cloud stores through libcurl and provides the text helpers their
 * signatures need. send_cloud_request calls run_attempt in a loop. Each attempt resets the calling
 * thread's curl handle, builds and checks the header list, configures the handle and performs the
 * transfer. The Attempt callbacks collect the status, the headers and the body, either into the
 * caller's buffer or into the response. The loop waits a jittered, doubling pause between
 * attempts.
 */
#include "storage/cloud/cloud_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "storage/detail/curl_rules.h"
#include "utl/text.h"

namespace quarn::utl {
namespace {

constexpr const char* k_user_agent = "scenepack/0.7";
// An error answer's body is kept for its code, never more than this.
constexpr uint64_t k_max_error_body = 64 * 1024;

struct Easy_deleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct Slist_deleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The calling thread's handle, reset for a new request. Resetting keeps the handle's open
// connections, so the upload and read-ahead threads talk to their store over a few kept
// connections (and TLS sessions) instead of one handshake per object.
CURL* thread_handle() {
  // Initialised once per thread, so a failed curl_easy_init leaves this thread without a handle
  // for its whole life; every later call returns null.
  thread_local std::unique_ptr<CURL, Easy_deleter> handle(curl_easy_init());
  if (handle) curl_easy_reset(handle.get());
  return handle.get();
}


std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Header names may hold only letters, digits, '-' and '_': "x-amz-date" passes, while "a.b", "a b"
// and "" are refused.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// What the callbacks of one attempt fill.
struct Attempt {
  const Cloud_request& request;
  Cloud_response& response;
  // Overwritten by each status line, so after an interim 100 it holds the final answer's status.
  int32_t status = 0;       // of the status line seen last
  bool body_refused = false;

  bool success_status() const { return status >= 200 && status <= 299; }

  // Returning fewer bytes than given makes curl abort the transfer; refuse() does that and flags
  // the reason for run_attempt.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* a = static_cast<Attempt*>(user);
    const uint64_t n = uint64_t{size} * count;
    Cloud_response& r = a->response;
    // Only a success answer goes to the caller's buffer; an error answer's text goes to
    // response.body even when `into` is set.
    if (a->request.into && a->success_status()) {
      // received never exceeds into_size, so the subtraction cannot wrap. With into_size 100, 96
      // received and a chunk of 8, the request is refused.
      if (n > a->request.into_size - r.received) return a->refuse();
      std::memcpy(a->request.into + r.received, data, n);
    } else {
      const uint64_t cap = a->success_status() ? a->request.max_body : k_max_error_body;
      // A success body over max_body fails the request. An error text over 64 KiB is cut: the
      // extra bytes are dropped, not counted in received, and the transfer goes on.
      if (n > cap - std::min(cap, r.body.size())) return a->success_status() ? a->refuse() : n;  // error text cut
      try {
        r.body.append(data, n);
      } catch (const std::bad_alloc&) {
        return a->refuse();
      }
    }
    r.received += n;
    return n;
  }

  size_t refuse() {
    body_refused = true;
    return 0;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* a = static_cast<Attempt*>(user);
    const std::string_view line(data, uint64_t{size} * count);
    if (line.starts_with("HTTP/")) {
      // A new answer (after an interim 100): only the final one's headers count.
      a->response.headers.clear();
      // "HTTP/1.1 200 OK" yields 200; a line with no space or no digits leaves 0.
      const size_t sp = line.find(' ');
      int32_t code = 0;
      if (sp != std::string_view::npos) std::from_chars(line.data() + sp + 1, line.data() + line.size(), code);
      a->status = code;
      return line.size();
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    try {
      a->response.headers.push_back(
          {to_lower_ascii(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    } catch (const std::bad_alloc&) {
      // Returning 0 aborts the transfer with a curl error, which is not retried.
      return 0;
    }
    return line.size();
  }
};

// The header list curl sends; null when a header is unsafe or memory runs out. curl would add
// a form content type to any body and wait for a 100-continue answer; both are switched off.
curl_slist* make_header_list(const Cloud_request& request) {
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) return false;
    list = grown;
    return true;
  };
  bool has_type = false;
  for (const Http_header& h : request.headers) {
    // Any bad header refuses the whole request; an empty value is refused as well.
    if (!is_token(h.name) || !is_header_safe(h.value) || h.value.empty()) {
      curl_slist_free_all(list);
      return nullptr;
    }
    has_type = has_type || equals_ignoring_ascii_case(h.name, "content-type");
    if (!append(h.name + ": " + h.value)) {
      curl_slist_free_all(list);
      return nullptr;
    }
  }
  // "Expect:" with nothing after the colon removes the header curl would add. "Content-Type:" does
  // the same for its default type, but only when the caller gave no type of its own.
  for (const char* extra : {"Expect:", "Content-Type:"}) {
    if (std::string_view(extra) == "Content-Type:" && has_type) continue;
    if (!append(extra)) {
      curl_slist_free_all(list);
      return nullptr;
    }
  }
  return list;
}

CURLcode configure(CURL* h, const Cloud_request& request, curl_slist* headers, Attempt& attempt) {
  detail::Curl_rules rules;
  rules.https = request.url.starts_with("https://");
  rules.follow_redirects = false;
  rules.connect_timeout_s = request.timing.connect_timeout_s;
  rules.stall_timeout_s = request.timing.stall_timeout_s;
  rules.total_timeout_s = request.timing.total_timeout_s;
  // The callbacks hold a good answer to its own cap; an error text may be longer than a range.
  rules.max_response = std::max(request.into ? request.into_size : request.max_body, k_max_error_body);
  // Each set() is skipped once an earlier step has failed, so the first error code is the one
  // returned.
  CURLcode rc = detail::apply_curl_rules(h, rules);
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_USERAGENT, k_user_agent);
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_WRITEFUNCTION, &Attempt::on_body);
  set(CURLOPT_WRITEDATA, &attempt);
  set(CURLOPT_HEADERFUNCTION, &Attempt::on_header);
  set(CURLOPT_HEADERDATA, &attempt);
  const std::string_view m = request.method;
  if (m == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (m == "PUT" || m == "POST") {
    // POSTFIELDS gets a real pointer even when there is no body, paired with the size 0 given on
    // the line before.
    static const char k_empty[1] = {};
    set(CURLOPT_CUSTOMREQUEST, request.method.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_size));
    set(CURLOPT_POSTFIELDS, request.body ? reinterpret_cast<const char*>(request.body) : k_empty);
  } else if (m != "GET") {
    set(CURLOPT_CUSTOMREQUEST, request.method.data());
  }
  return rc;
}

// Connection, timeout and send or receive failures are retried; any other curl error, such as a
// write aborted by a callback, ends the request.
bool transient(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT: case CURLE_OPERATION_TIMEDOUT: case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: case CURLE_GOT_NOTHING: case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// 429 and 5xx answers are retried, except 501: 503 retries, 501 and 404 do not. Statuses above 999
// never reach this check.
bool retry_status(int32_t status) { return status == 429 || (status >= 500 && status != 501); }

// One attempt; true when another one may help.
bool run_attempt(const Cloud_request& request, Cloud_response& response) {
  // The response is cleared for each attempt, but the attempt count carries over, so the caller
  // sees the total.
  const int32_t attempts = response.attempts + 1;
  response = Cloud_response{};
  response.attempts = attempts;
  CURL* h = thread_handle();
  if (!h) {
    response.error = "no transfer handle";
    return false;
  }
  const std::unique_ptr<curl_slist, Slist_deleter> headers(make_header_list(request));
  if (!headers) {
    response.status = k_cloud_refused_input;
    response.error = "a header cannot be sent";
    return false;
  }
  Attempt attempt{request, response};
  CURLcode rc = configure(h, request, headers.get(), attempt);
  if (rc == CURLE_OK) rc = curl_easy_perform(h);
  // Checked before rc, since a refused body also shows up as a curl error; neither case is
  // retried.
  if (attempt.body_refused || rc == CURLE_FILESIZE_EXCEEDED) {
    response.status = k_cloud_bad_body;
    response.error = "the answer's body does not fit";
    return false;
  }
  if (rc != CURLE_OK) {
    response.error = curl_easy_strerror(rc);
    // Status stays k_cloud_no_response, the default of the freshly cleared response.
    return transient(rc);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A transfer with no usable status line is treated as transient and retried.
  if (status <= 0 || status > 999) {
    response.error = "no status in the answer";
    return true;
  }
  response.status = static_cast<int32_t>(status);
  return retry_status(response.status);
}

// Steady clock, so changes to the wall clock do not stretch or cut the retry window.
int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Returns the first match only; a repeated header's later values are not seen.
const std::string* find_header(const Http_headers& headers, std::string_view name) {
  for (const Http_header& h : headers) {
    if (equals_ignoring_ascii_case(h.name, name)) return &h.value;
  }
  return nullptr;
}

int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

std::tm utc_fields(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // Unix 0 gives 1 January 1970, a Thursday, 00:00:00 UTC.
  gmtime_r(&t, &tm);
  return tm;
}

}  // namespace

// Unix 0 gives "19700101T000000Z".
std::string amz_date_of(int64_t unix_seconds) {
  const std::tm tm = utc_fields(unix_seconds);
  std::string out;
  append_padded_decimal(out, tm.tm_year + 1900, 4);
  append_padded_decimal(out, tm.tm_mon + 1, 2);
  append_padded_decimal(out, tm.tm_mday, 2);
  out += 'T';
  append_padded_decimal(out, tm.tm_hour, 2);
  append_padded_decimal(out, tm.tm_min, 2);
  append_padded_decimal(out, tm.tm_sec, 2);
  out += 'Z';
  return out;
}

// Unix 0 gives "Thu, 01 Jan 1970 00:00:00 GMT"; tm_wday and tm_mon index the name tables directly.
std::string http_date_of(int64_t unix_seconds) {
  static constexpr const char* k_days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* k_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = utc_fields(unix_seconds);
  std::string out = std::string(k_days[tm.tm_wday]) + ", ";
  append_padded_decimal(out, tm.tm_mday, 2);
  out.append(" ").append(k_months[tm.tm_mon]).append(" ");
  append_padded_decimal(out, tm.tm_year + 1900, 4);
  out += ' ';
  append_padded_decimal(out, tm.tm_hour, 2);
  out += ':';
  append_padded_decimal(out, tm.tm_min, 2);
  out += ':';
  append_padded_decimal(out, tm.tm_sec, 2);
  out += " GMT";
  return out;
}

// "a b/c" gives "a%20b/c" with keep_slash and "a%20b%2Fc" without it. A byte such as 0xC3 gives
// "%C3".
std::string percent_encode(std::string_view text, bool keep_slash) {
  static constexpr char k_digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += k_digits[c >> 4];
      out += k_digits[c & 15];
    }
  }
  return out;
}

// The pairs are views into `query`, so the caller's text must outlive them. "a=1&&b" gives {a,1}
// and {b,""}.
std::vector<std::pair<std::string_view, std::string_view>> query_parameters(std::string_view query) {
  std::vector<std::pair<std::string_view, std::string_view>> params;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (!part.empty()) {
      const size_t eq = part.find('=');
      params.emplace_back(part.substr(0, eq), eq == std::string_view::npos ? "" : part.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

// "  a \t b  " gives "a b": a blank is written only before a following character, and only once
// something precedes it.
std::string folded_header_value(std::string_view value) {
  std::string out;
  bool blank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Bytes 0x80 and above pass, so UTF-8 text is allowed; only C0 controls and DEL are refused.
bool is_header_safe(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

Cloud_response send_cloud_request(const Cloud_request& request) {
  Cloud_response response;
  // Returned with no attempt made and the status left at k_cloud_no_response.
  if (!detail::curl_ready()) {
    response.error = "the transfer library did not start";
    return response;
  }
  // Seeded once per thread, so threads that fail together draw different waits.
  thread_local std::minstd_rand jitter(std::random_device{}());
  const int64_t start = now_ms();
  int64_t pause = request.timing.first_backoff_ms;
  for (;;) {
    const bool again = run_attempt(request, response);
    if (!again || response.attempts >= request.timing.max_attempts) return response;
    // Half to all of the pause, so that many threads failing together do not retry together.
    const int64_t wait = pause / 2 + static_cast<int64_t>(jitter() % static_cast<uint64_t>(pause / 2 + 1));
    // The last attempt's response is returned rather than sleeping past the window.
    if (now_ms() + wait - start > request.timing.retry_window_ms) return response;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    pause *= 2;
  }
}

}  // namespace quarn::utl
