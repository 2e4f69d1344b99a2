#pragma once
#include <cstdint>
#include <string>

namespace quarn::utl {

// Verbs of HttpCnx::set_verb.
inline constexpr int32_t k_http_get = 0;
inline constexpr int32_t k_http_put = 1;
inline constexpr int32_t k_http_post = 2;
inline constexpr int32_t k_http_delete = 3;
inline constexpr int32_t k_http_head = 4;

// One HTTP request against one URL: set it up, send it, then read the answer. Used by one
// thread; several requests in parallel take one object each.
class HttpCnx {
 public:
  virtual ~HttpCnx() = default;
  virtual void set_verb(int32_t verb) = 0;
  // The request path; empty means the path of the URL. The URL's query is never sent.
  virtual void set_path(const std::string& path) = 0;
  virtual void set_body(const std::string& body) = 0;
  // True when a response status was obtained, whatever the status (404 and 5xx included).
  // False when the request could not be made or its answer not read whole; error_text tells why.
  virtual bool send_request() = 0;
  // The status of the last response; -1 when none was obtained.
  virtual int32_t status_code() const = 0;
  virtual const std::string& response_body() const = 0;
  // Response headers of a 2xx answer; empty for any other status or when absent.
  virtual const std::string& content_encoding() = 0;
  virtual const std::string& content_type() = 0;
  // The failed step's text, ": " and its error number.
  virtual std::string error_text() const = 0;
};

}  // namespace quarn::utl
