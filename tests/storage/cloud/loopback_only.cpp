// Linked into every test executable that talks to cloud stores. Before any test runs it makes
// sure that no request can leave 127.0.0.1 and that no credential of the machine's user is used:
// every proxy setting points at a closed local port (so a request to any other host fails at
// once, unresolved), the instance metadata service is a closed local port, and the credential
// variables and files of the user are out of reach. Tests that need a source set it themselves.
#include <cstdlib>
#include <initializer_list>

namespace {

[[maybe_unused]] const bool k_loopback_only = [] {
  const char* k_closed = "http://127.0.0.1:9";
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) setenv(name, k_closed, 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("AWS_EC2_METADATA_SERVICE_ENDPOINT", k_closed, 1);
  setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/aws/credentials", 1);
  for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                           "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_EC2_METADATA_DISABLED",
                           "AZURE_STORAGE_CONNECTION_STRING"}) {
    unsetenv(name);
  }
  return true;
}();

}  // namespace
