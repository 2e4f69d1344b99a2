#pragma once
#include <cstdint>
#include <string>

#include "storage/http_cnx.h"

namespace quarn::utl {

// Largest response body kept in memory: a service could otherwise send without end.
inline constexpr uint64_t k_http_max_response = uint64_t{1} << 30;

// HttpCnx over libcurl: one easy handle per send. Only http and https are spoken, redirects
// included (an https request is never redirected to plain http); certificates and host names
// are always verified; the path reaches the server exactly as built.
class Http_cnx_curl final : public HttpCnx {
 public:
  explicit Http_cnx_curl(std::string url, uint64_t max_response = k_http_max_response);
  Http_cnx_curl(const Http_cnx_curl&) = delete;
  Http_cnx_curl& operator=(const Http_cnx_curl&) = delete;

  void set_verb(int32_t verb) override { verb_ = verb; }
  void set_path(const std::string& path) override;
  void set_body(const std::string& body) override;
  bool send_request() override;
  int32_t status_code() const override { return status_code_; }
  const std::string& response_body() const override { return response_body_; }
  const std::string& content_encoding() override { return content_encoding_; }
  const std::string& content_type() override { return content_type_; }
  std::string error_text() const override;
  // Moves the response body out, for a caller that keeps it (saves a copy of a large body).
  std::string take_response_body() { return std::move(response_body_); }

 private:
  bool fail(const char* text, int32_t number);
  friend struct Http_transfer;

  int32_t verb_ = k_http_get;
  std::string url_;
  std::string path_;
  int32_t status_code_ = -1;
  std::string body_;
  std::string response_body_;
  std::string content_type_;
  std::string content_encoding_;
  std::string error_text_;
  int32_t error_number_ = 0;
  uint64_t max_response_;
};

}  // namespace quarn::utl
