#include "storage/http_cnx_curl.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "storage/local_http_server.h"
#include "storage/package_fixture.h"

namespace quarn::utl {
namespace {

using test::Local_http_server;

// The server is spawned in the member's constructor, so it is already up or already failed when
// SetUp runs.
class Http_cnx_curl_test : public ::testing::Test {
 protected:
  // Aborting here stops every test at once when python3 or the script cannot be started, instead
  // of letting each one fail on connection errors.
  void SetUp() override { ASSERT_TRUE(server_.running()); }
  Local_http_server server_;
};

TEST_F(Http_cnx_curl_test, get_sends_the_path_as_built_without_the_query) {
  // The dot segments and the %20 must reach the server unchanged, and the query holding
  // "token=secret" must not be sent at all.
  Http_cnx_curl cnx(server_.url("/echo/a/./b/../c%20d?f=json&token=secret"));
  ASSERT_TRUE(cnx.send_request()) << cnx.error_text();
  EXPECT_EQ(cnx.status_code(), 200);
  const std::string& body = cnx.response_body();
  EXPECT_NE(body.find(R"("method": "GET")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("target": "/echo/a/./b/../c%20d")"), std::string::npos) << body;
  // The whole echo body is searched, so the secret must appear in no field, not just in the
  // target.
  EXPECT_EQ(body.find("secret"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("user_agent": "WinHTTP Agent")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("cache_control": "no-cache")"), std::string::npos) << body;
  EXPECT_EQ(cnx.content_type(), "application/json; charset=utf-8");
  EXPECT_EQ(cnx.content_encoding(), "");
}

TEST_F(Http_cnx_curl_test, verbs_path_and_body) {
  Http_cnx_curl cnx(server_.url("/ignored"));
  cnx.set_verb(k_http_put);
  cnx.set_path("/echo/put");
  // The length argument keeps the embedded NUL; without it the string would end after "raw".
  cnx.set_body(std::string("raw\0bytes", 9));
  ASSERT_TRUE(cnx.send_request()) << cnx.error_text();
  const std::string& body = cnx.response_body();
  EXPECT_NE(body.find(R"("method": "PUT")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("target": "/echo/put")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("body": "raw\u0000bytes")"), std::string::npos) << body;
  // An empty content type shows the body was not sent as form data.
  EXPECT_NE(body.find(R"("content_type": "")"), std::string::npos) << body;  // raw, not a form

  Http_cnx_curl head(server_.url("/echo/h"));
  head.set_verb(k_http_head);
  ASSERT_TRUE(head.send_request()) << head.error_text();
  EXPECT_EQ(head.status_code(), 200);
  // A HEAD answer carries no body, even though the server reports 200.
  EXPECT_EQ(head.response_body(), "");
}

TEST_F(Http_cnx_curl_test, error_statuses_are_answers_without_headers) {
  Http_cnx_curl cnx(server_.url("/missing/x"));
  // A 404 is still a successful exchange: send_request returns true and the status carries the
  // HTTP result.
  ASSERT_TRUE(cnx.send_request());
  EXPECT_EQ(cnx.status_code(), 404);
  EXPECT_EQ(cnx.response_body(), "no such thing");
  EXPECT_EQ(cnx.content_type(), "");
  EXPECT_EQ(cnx.content_encoding(), "");
}

TEST_F(Http_cnx_curl_test, gzip_body_is_left_compressed) {
  Http_cnx_curl cnx(server_.url("/gzip"));
  ASSERT_TRUE(cnx.send_request()) << cnx.error_text();
  EXPECT_EQ(cnx.content_encoding(), "gzip");
  ASSERT_GE(cnx.response_body().size(), 2u);
  // 0x1f 0x8b are the gzip magic bytes, which shows the body was kept compressed rather than
  // decoded.
  EXPECT_EQ(static_cast<unsigned char>(cnx.response_body()[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(cnx.response_body()[1]), 0x8b);
}

TEST_F(Http_cnx_curl_test, redirects_stay_on_http) {
  Http_cnx_curl ok(server_.url("/redirect-ok"));
  ASSERT_TRUE(ok.send_request()) << ok.error_text();
  EXPECT_EQ(ok.status_code(), 200);
  EXPECT_NE(ok.response_body().find(R"("target": "/echo/after")"), std::string::npos);

  // A redirect to a non-HTTP scheme must fail the request outright, not return the redirect
  // response.
  Http_cnx_curl to_file(server_.url("/redirect-file"));
  EXPECT_FALSE(to_file.send_request());
  EXPECT_EQ(to_file.status_code(), -1);
  EXPECT_EQ(to_file.response_body(), "");
  EXPECT_NE(to_file.error_text().find("WinHttpSendRequest error"), std::string::npos) << to_file.error_text();
}

TEST_F(Http_cnx_curl_test, body_over_the_cap_fails) {
  // The second argument caps the body size. /big serves 4096 bytes, so a cap of 1000 fails and a
  // cap of exactly 4096 succeeds, which makes the cap inclusive.
  Http_cnx_curl small(server_.url("/big"), 1000);
  EXPECT_FALSE(small.send_request());
  EXPECT_EQ(small.status_code(), -1);
  EXPECT_EQ(small.response_body(), "");
  Http_cnx_curl exact(server_.url("/big"), 4096);
  ASSERT_TRUE(exact.send_request()) << exact.error_text();
  EXPECT_EQ(exact.response_body().size(), 4096u);
}

TEST(Http_cnx_curl, unreachable_host_and_unsupported_scheme) {
  // A port just released by the system has no listener.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0 from the value initialisation, so bind lets the system pick a free port, and
  // getsockname reads that port back before close releases it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);
  Http_cnx_curl closed("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x");
  EXPECT_FALSE(closed.send_request());
  EXPECT_EQ(closed.status_code(), -1);

  // An unsupported scheme or an empty host must fail before any status is received.
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "http:///nohost"}) {
    SCOPED_TRACE(url);
    Http_cnx_curl cnx(url);
    EXPECT_FALSE(cnx.send_request());
    EXPECT_EQ(cnx.status_code(), -1);
  }
}

TEST(Http_cnx_curl, untrusted_certificate_is_refused) {
  test::Scratch_folder dir;
  const std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
  // The certificate is self-signed and is trusted by nothing the client checks, so only
  // certificate verification can reject the connection.
  ASSERT_TRUE(test::run_quietly("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert + "'"));
  Local_http_server server({cert, key});
  ASSERT_TRUE(server.running());
  Http_cnx_curl cnx(server.url("/echo/secure", true));
  EXPECT_FALSE(cnx.send_request());
  EXPECT_EQ(cnx.status_code(), -1);
  EXPECT_EQ(cnx.response_body(), "");
  EXPECT_NE(cnx.error_text().find(": 60"), std::string::npos) << cnx.error_text();  // peer not verified
}

}  // namespace
}  // namespace quarn::utl
