// The request layer every cloud request goes through, against a local server.
#include "storage/cloud/cloud_http.h"

#include <gtest/gtest.h>

#include <chrono>

#include "storage/local_http_server.h"

namespace quarn::utl {
namespace {

// Fixture that fails each test at once if the local server is not running. Its request helper sets
// the first backoff to 20 ms, so the retried cases stay well inside the five-second limit checked
// below.
class Cloud_http_test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.running()); }
  // Builds a request for a path on the local server. Every field except method, URL and first
  // backoff keeps its default, so the retry window and body limits are the library's own.
  Cloud_request request(const std::string& path, std::string_view method = "GET") const {
    Cloud_request r;
    r.method = method;
    r.url = server_.url(path);
    r.timing.first_backoff_ms = 20;
    return r;
  }
  test::Local_http_server server_;
};

// Answers that may pass are tried again, a bounded number of times within a bounded window;
// answers that will not pass are not.
TEST_F(Cloud_http_test, retries_are_bounded_in_count_and_time) {
  // A 503 is retried until four attempts have been made. The server's /unavailable-count then
  // reports 4, which shows that every attempt reached it, and the whole exchange must finish in
  // under five seconds.
  const auto start = std::chrono::steady_clock::now();
  const Cloud_response busy = send_cloud_request(request("/unavailable"));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.attempts, 4);
  EXPECT_EQ(send_cloud_request(request("/unavailable-count")).body, "4");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  Cloud_request no_window = request("/unavailable");
  // A zero retry window leaves no time for a second try, so even a retryable 503 is sent once. A
  // 404 is final and is also sent only once.
  no_window.timing.retry_window_ms = 0;
  EXPECT_EQ(send_cloud_request(no_window).attempts, 1);
  EXPECT_EQ(send_cloud_request(request("/missing")).attempts, 1);

  // This request is built without the helper, against an address the test expects to give no
  // answer. Each attempt ends without a status, yet the tries still stop at four and leave an
  // error text.
  Cloud_request closed;
  closed.url = "http://127.0.0.1:9/x";
  closed.timing.first_backoff_ms = 20;
  const Cloud_response refused = send_cloud_request(closed);
  EXPECT_EQ(refused.status, k_cloud_no_response);
  EXPECT_EQ(refused.attempts, 4);
  EXPECT_FALSE(refused.error.empty());
}

TEST_F(Cloud_http_test, bodies_go_where_asked_within_their_bounds) {
  // The caller's buffer fits the 4096-byte body exactly. The body is written in place, received
  // counts its bytes, and body stays empty.
  std::string buffer(4096, '\0');
  Cloud_request exact = request("/big");
  exact.into = reinterpret_cast<std::byte*>(buffer.data());
  exact.into_size = buffer.size();
  const Cloud_response whole = send_cloud_request(exact);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.received, 4096u);
  EXPECT_EQ(buffer, std::string(4096, 'x'));
  EXPECT_TRUE(whole.body.empty());

  // A buffer one byte short, or a max_body of 100 below the body's size, ends in k_cloud_bad_body
  // rather than a truncated result.
  Cloud_request small = exact;
  small.into_size = 4095;
  EXPECT_EQ(send_cloud_request(small).status, k_cloud_bad_body);
  Cloud_request capped = request("/big");
  capped.max_body = 100;
  EXPECT_EQ(send_cloud_request(capped).status, k_cloud_bad_body);

  // An error's text is kept apart: it never lands in the caller's buffer.
  std::string range(4, '-');
  Cloud_request missing = request("/missing");
  missing.into = reinterpret_cast<std::byte*>(range.data());
  missing.into_size = range.size();
  const Cloud_response absent = send_cloud_request(missing);
  EXPECT_EQ(absent.status, 404);
  EXPECT_EQ(range, "----");
  EXPECT_EQ(absent.body, "no such thing");
}

TEST_F(Cloud_http_test, headers_are_sent_as_given_and_unsafe_ones_refused) {
  // The PUT goes to /echo, which answers with what it received. The checks look for the custom
  // header value kept with its space, the content type, the body, and no Expect header.
  Cloud_request put = request("/echo", "PUT");
  const std::string body = "abc";
  put.body = reinterpret_cast<const std::byte*>(body.data());
  put.body_size = body.size();
  put.headers = {{"x-amz-meta-note", "a b"}, {"Content-Type", "application/json"}};
  const Cloud_response echoed = send_cloud_request(put);
  ASSERT_EQ(echoed.status, 200) << echoed.error;
  EXPECT_NE(echoed.body.find("\"x-amz-meta-note\": \"a b\""), std::string::npos) << echoed.body;
  EXPECT_NE(echoed.body.find("\"content_type\": \"application/json\""), std::string::npos);
  EXPECT_NE(echoed.body.find("\"body\": \"abc\""), std::string::npos);
  EXPECT_EQ(echoed.body.find("expect"), std::string::npos) << "no 100-continue wait";
  EXPECT_NE(find_header(echoed.headers, "Content-Type"), nullptr);

  // Four invalid headers are tried: CR LF inside a value, a space in a name, an empty value, and a
  // NUL inside a value. Each is refused after a single attempt.
  for (const Http_headers& bad : {Http_headers{{"X-Name", "a\r\nX-Injected: 1"}}, Http_headers{{"X Name", "v"}},
                                   Http_headers{{"X-Name", ""}}, Http_headers{{"X-Name", std::string("a\0b", 3)}}}) {
    Cloud_request r = request("/unavailable");
    r.headers = bad;
    const Cloud_response refused = send_cloud_request(r);
    EXPECT_EQ(refused.status, k_cloud_refused_input);
    EXPECT_EQ(refused.attempts, 1);
  }
  // The server's counter for /unavailable is still 0, so none of the four refused requests was put
  // on the wire.
  EXPECT_EQ(send_cloud_request(request("/unavailable-count")).body, "0") << "nothing refused was sent";
}

}  // namespace
}  // namespace quarn::utl
