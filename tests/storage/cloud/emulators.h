/*
 * Reads the key=value lines that the emulator fixture writes to QUARN_CLOUD_STATE/env, once per
 * process, and decides for each store whether tests may use it. A store counts as usable only if
 * no <family>_UNAVAILABLE value is set and a TCP connect to its endpoint's port on loopback
 * succeeds. Otherwise the reason text is kept, and QUARN_NEED_S3 and QUARN_NEED_AZURE skip the
 * test with that reason.
 */
#pragma once
// What the test emulators (tests/storage/cloud/emulators.py, run by CTest as a fixture) offer.
// A test of a store that is not running skips with the reason.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <string>

#include "storage/cloud/aws_credentials.h"
#include "utl/file.h"

namespace quarn::test {

class Emulators {
 public:
  // A function-local static, so the file read and the port probes happen once, on first use, with
  // initialisation the language makes thread-safe.
  static const Emulators& get() {
    static const Emulators e;
    return e;
  }
  // Empty when the store can be used, else why not.
  const std::string& s3_missing() const { return s3_missing_; }
  const std::string& azure_missing() const { return azure_missing_; }
  // A name that is not in the file gives an empty string.
  std::string value(const std::string& name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
  }
  std::string s3_endpoint() const { return value("S3_ENDPOINT"); }
  std::string s3_access_key() const { return value("S3_ACCESS_KEY"); }
  std::string s3_secret_key() const { return value("S3_SECRET_KEY"); }
  std::string azure_endpoint() const { return value("AZURE_ENDPOINT"); }
  std::string azure_account() const { return value("AZURE_ACCOUNT"); }
  std::string azure_key() const { return value("AZURE_KEY"); }

 private:
  Emulators() {
    const std::string text = utl::read_file(std::string(QUARN_CLOUD_STATE) + "/env");
    size_t at = 0;
    while (at < text.size()) {
      // A last line without a newline makes find return npos, and min clamps the end to the text's
      // size. Lines without '=' are skipped, a repeated name keeps its last value, and a value
      // keeps everything after the first '='.
      const size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      const size_t eq = line.find('=');
      if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
      at = end + 1;
    }
    // Empty text marks both stores missing with one shared reason.
    if (text.empty()) {
      s3_missing_ = azure_missing_ = "the cloud emulators are not running (CTest starts them: run through ctest)";
      return;
    }
    s3_missing_ = check("S3", value("S3_ENDPOINT"));
    azure_missing_ = check("AZURE", value("AZURE_ENDPOINT"));
  }

  std::string check(const std::string& family, const std::string& endpoint) const {
    // A reason the fixture wrote for the family wins without probing.
    if (!value(family + "_UNAVAILABLE").empty()) return value(family + "_UNAVAILABLE");
    // "http://127.0.0.1:<port>..."
    const size_t colon = endpoint.rfind(':');
    int port = 0;
    // The port is read from the digits after the last colon, and from_chars stops at a trailing
    // path. With no digits the port stays 0 and the store is reported down. The endpoint's host is
    // never used, since the probe always targets loopback.
    if (colon != std::string::npos) std::from_chars(endpoint.data() + colon + 1, endpoint.data() + endpoint.size(), port);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = port > 0 && fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // The socket is closed whether or not the connect worked.
    if (fd >= 0) close(fd);
    return up ? std::string() : "the " + family + " emulator at " + endpoint + " does not answer";
  }

  std::map<std::string, std::string> values_;
  std::string s3_missing_;
  std::string azure_missing_;
};

// S3 credential sources limited to what a test names: no credentials file, no instance metadata.
inline utl::Aws_credential_settings no_other_credentials() {
  utl::Aws_credential_settings s;
  s.credentials_file = "/nonexistent/credentials";
  s.instance_disabled = true;
  return s;
}

}  // namespace quarn::test

// The do-while(0) makes the macro a single statement. GTEST_SKIP returns from the test body, so
// nothing after the macro runs.
#define QUARN_NEED_S3()                                                                       \
  do {                                                                                        \
    if (!quarn::test::Emulators::get().s3_missing().empty())                                  \
      GTEST_SKIP() << "S3 emulator: " << quarn::test::Emulators::get().s3_missing();          \
  } while (0)

#define QUARN_NEED_AZURE()                                                                    \
  do {                                                                                        \
    if (!quarn::test::Emulators::get().azure_missing().empty())                               \
      GTEST_SKIP() << "Azure emulator: " << quarn::test::Emulators::get().azure_missing();    \
  } while (0)
