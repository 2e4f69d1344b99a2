/*
 * Carries out one HttpCnx request with a libcurl easy handle made fresh for each send_request.
 * send_request clears the previous answer, builds the request URL from the stored URL and path,
 * and builds the extra headers. An Http_transfer then sets the handle's options and, through its
 * callbacks, writes the body and headers straight into the connection's fields. A failure is
 * recorded through fail with the text of the platform client step it corresponds to and the curl
 * code as its number.
 */
#include "storage/http_cnx_curl.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "storage/detail/curl_rules.h"
#include "storage/uri.h"
#include "utl/text.h"

namespace quarn::utl {

namespace {

constexpr const char* k_user_agent = "WinHTTP Agent";
// Indexed by the k_http_* values 0 to 4; send_request refuses any verb outside that range before
// this table is read.
constexpr const char* k_verbs[] = {"GET", "PUT", "POST", "DELETE", "HEAD"};
constexpr const char* k_open_error = "Http_cnx_winos::send_request() WinHttpOpenRequest error";
constexpr const char* k_send_error = "Http_cnx_winos::send_request() WinHttpSendRequest error";
constexpr const char* k_receive_error = "Http_cnx_winos::send_request() WinHttpReceiveResponse error";
constexpr const char* k_read_error = "Http_cnx_winos::send_request() WinHttpReadData error";
constexpr const char* k_status_error = "Http_cnx_winos::send_request() WinHttpQueryHeaders error";

// These let unique_ptr release the easy handle and the header list on every return path of
// send_request.
struct Easy_deleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct Slist_deleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Header lines arrive from curl with their CR LF, which must not end up in a stored value.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The request URL: the location without its query (and user part), with the path to send.
bool build_request_url(const Uri& uri, const std::string& path, std::string& out) {
  if ((uri.scheme != "http" && uri.scheme != "https") || uri.host.empty()) return false;
  out = uri.scheme + "://" + uri.host;
  if (!uri.port.empty()) out += ":" + uri.port;
  // A path without a leading slash gets one, and an empty path sends just "/".
  if (path.empty() || path.front() != '/') out += '/';
  out += path;
  return true;
}

// The added request headers; null when memory runs out. curl would add a form content type and
// a 100-continue wait to any body, while a body here is sent raw and at once.
curl_slist* make_headers(bool with_body) {
  curl_slist* list = nullptr;
  // Without a body the loop stops after the first entry, so only the no-cache header is added; the
  // two empty entries are needed only when curl sends a body.
  for (const char* header : {"Cache-Control: no-cache", "Content-Type:", "Expect:"}) {
    if (!with_body && list) break;
    curl_slist* grown = curl_slist_append(list, header);
    // The list built so far is freed here, since the caller sees only null.
    if (!grown) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return list;
}

// The step of the platform client whose failure a curl result stands for.
const char* failed_step(CURLcode rc) {
  // Errors while taking in the body map to the read step, and a timeout or an empty answer maps to
  // the receive step. Everything else, connect and TLS failures included, maps to the send step.
  switch (rc) {
    case CURLE_WRITE_ERROR: case CURLE_RECV_ERROR: case CURLE_PARTIAL_FILE:
    case CURLE_FILESIZE_EXCEEDED: case CURLE_BAD_CONTENT_ENCODING:
      return k_read_error;
    case CURLE_OPERATION_TIMEDOUT: case CURLE_GOT_NOTHING:
      return k_receive_error;
    default:
      return k_send_error;
  }
}

}  // namespace

// What the transfer callbacks fill; lives on the stack of send_request.
struct Http_transfer {
  Http_cnx_curl& cnx;

  CURLcode configure(CURL* h, const std::string& url, bool https, curl_slist* headers) {
    CURLcode rc = CURLE_OK;
    // Each option is set only while every earlier one succeeded, so rc ends as the first failing
    // code.
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
    };
    // Like the platform client this stands for, redirects are followed (within the rules).
    detail::Curl_rules rules;
    rules.https = https;
    rules.follow_redirects = true;
    rules.max_response = cnx.max_response_;
    // Assigned directly because it comes first; when it fails, every option below is skipped.
    rc = detail::apply_curl_rules(h, rules);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_USERAGENT, k_user_agent);
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_WRITEFUNCTION, &Http_transfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_HEADERFUNCTION, &Http_transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    // HEAD asks curl for no body, and a plain GET keeps curl's default. Any other verb, or a GET
    // with a body, is named explicitly, because giving curl a body would otherwise turn the
    // request into a POST.
    if (cnx.verb_ == k_http_head) {
      set(CURLOPT_NOBODY, 1L);
    } else if (cnx.verb_ != k_http_get || !cnx.body_.empty()) {
      set(CURLOPT_CUSTOMREQUEST, k_verbs[cnx.verb_]);
    }
    // With the size given, curl sends body_.size() bytes rather than measuring a C string, so zero
    // bytes are kept; curl reads body_ during perform without copying it.
    if (!cnx.body_.empty()) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cnx.body_.size()));
      set(CURLOPT_POSTFIELDS, cnx.body_.data());
    }
    return rc;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Http_transfer*>(user);
    const uint64_t n = uint64_t{size} * count;
    std::string& body = t->cnx.response_body_;
    // body.size() never exceeds max_response_, so the subtraction cannot wrap. With a cap of 10, 8
    // bytes held and a chunk of 3, 3 > 2 and the chunk is refused; curl then ends with a write
    // error, reported as the read step.
    if (n > t->cnx.max_response_ - body.size()) return 0;  // past the cap: the transfer fails
    try {
      body.append(data, n);
    } catch (const std::bad_alloc&) {
      // A count short of the chunk makes curl abort the transfer, as for the cap.
      return 0;
    }
    return n;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Http_transfer*>(user);
    // curl hands over one whole header line per call, including the status line and the blank line
    // that ends the block.
    const std::string_view line(data, uint64_t{size} * count);
    // A status line starts the headers of another response (after a redirect): forget the
    // earlier ones so only the final response's headers count.
    if (line.starts_with("HTTP/")) {
      t->cnx.content_type_.clear();
      t->cnx.content_encoding_.clear();
      return line.size();
    }
    const size_t colon = line.find(':');
    // Lines without a colon, such as that blank line, are accepted and ignored.
    if (colon == std::string_view::npos) return line.size();
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    try {
      // Both names are checked on each line; a repeated header keeps its last value.
      if (equals_ignoring_ascii_case(name, "Content-Type")) t->cnx.content_type_.assign(value);
      if (equals_ignoring_ascii_case(name, "Content-Encoding")) t->cnx.content_encoding_.assign(value);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    return line.size();
  }
};

Http_cnx_curl::Http_cnx_curl(std::string url, uint64_t max_response)
    : url_(std::move(url)), max_response_(max_response) {}

void Http_cnx_curl::set_path(const std::string& path) {
  if (&path != &path_) path_ = path;
}

void Http_cnx_curl::set_body(const std::string& body) {
  if (&body != &body_) body_ = body;
}

std::string Http_cnx_curl::error_text() const {
  return error_text_ + ": " + decimal(error_number_);
}

// Every caller runs before status_code_ is set, so a failure leaves the status at -1.
bool Http_cnx_curl::fail(const char* text, int32_t number) {
  error_text_ = text;
  error_number_ = number;
  content_type_.clear();
  content_encoding_.clear();
  return false;
}

bool Http_cnx_curl::send_request() {
  // The previous answer is cleared first, so an early false return leaves no stale status, body or
  // headers.
  status_code_ = -1;
  response_body_.clear();
  content_type_.clear();
  content_encoding_.clear();
  if (!detail::curl_ready()) return false;
  const Uri uri(url_);
  // An empty path takes the URL's own path and keeps it in path_ for later sends.
  if (path_.empty()) path_ = uri.path;
  std::string request_url;
  if (!build_request_url(uri, path_, request_url)) return false;  // nothing to connect to
  if (verb_ < 0 || verb_ > k_http_head) return fail(k_open_error, CURLE_BAD_FUNCTION_ARGUMENT);

  const std::unique_ptr<CURL, Easy_deleter> easy(curl_easy_init());
  if (!easy) return fail(k_open_error, CURLE_FAILED_INIT);
  const std::unique_ptr<curl_slist, Slist_deleter> headers(make_headers(!body_.empty()));
  if (!headers) return fail(k_open_error, CURLE_OUT_OF_MEMORY);
  Http_transfer transfer{*this};
  CURLcode rc = transfer.configure(easy.get(), request_url, uri.scheme == "https", headers.get());
  if (rc != CURLE_OK) return fail(k_open_error, rc);

  rc = curl_easy_perform(easy.get());
  if (rc != CURLE_OK) {
    // A body cut short by an error is dropped, so response_body() is empty after any failed
    // transfer.
    response_body_.clear();
    return fail(failed_step(rc), rc);
  }
  long status = 0;
  // A missing code (0) or one above 999 counts as a failure of the status query.
  if (curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0 || status > 999)
    return fail(k_status_error, CURLE_BAD_FUNCTION_ARGUMENT);
  status_code_ = static_cast<int32_t>(status);
  // Headers are reported for a successful answer only, as the callers expect.
  if (status_code_ < 200 || status_code_ > 299) {
    content_type_.clear();
    content_encoding_.clear();
  }
  return true;
}

}  // namespace quarn::utl
