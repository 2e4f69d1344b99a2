#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "storage/cloud/sigv4.h"

namespace quarn::utl {

// Where the keys of an S3-family client come from, in the order they are tried.
enum class Aws_credential_source { keys, profile, environment, instance };

// What the credential sources read besides the command line; from_environment() fills it the way
// AWS tools do, tests fill it themselves.
struct Aws_credential_settings {
  std::filesystem::path credentials_file;  // AWS_SHARED_CREDENTIALS_FILE, else $HOME/.aws/credentials
  Aws_credentials environment;             // AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN
  std::string instance_endpoint = "http://169.254.169.254";  // AWS_EC2_METADATA_SERVICE_ENDPOINT
  bool instance_disabled = false;          // AWS_EC2_METADATA_DISABLED=true
  int64_t refresh_seconds = 300;           // profile and instance keys are read again this often

  static Aws_credential_settings from_environment();
};

// Hands out the current keys; shared by every request thread.
class Aws_credentials_provider {
 public:
  virtual ~Aws_credentials_provider() = default;
  virtual Aws_credential_source source() const = 0;
  // The keys to sign with now (read again when due). False when there are none: the request
  // must not be sent unsigned.
  virtual bool get(Aws_credentials& out) = 0;
};

// The provider for a run, first match: both keys given → those keys; a profile → that profile
// of the shared credentials file; keys in the environment → those; otherwise the instance
// metadata service (IMDSv2). The source is tried once here: null, with the reason in `why`
// (it names files and profiles, never a key), when it gives no keys, or when only one of
// the two keys is given.
std::shared_ptr<Aws_credentials_provider> make_aws_credentials(std::string_view access_key, std::string_view secret_key,
                                                               std::string_view profile,
                                                               const Aws_credential_settings& settings, std::string& why);

// The keys of `profile` in the text of a shared credentials file ("[name]" sections of
// "key = value" lines; '#' and ';' start comments). False when the profile is absent or lacks
// either key.
bool read_profile_credentials(std::string_view file_text, std::string_view profile, Aws_credentials& out);

}  // namespace quarn::utl
