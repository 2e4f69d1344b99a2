/*
 * Builds the provider that supplies AWS signing keys, trying in turn keys given directly, a
 * profile of the shared credentials file, the environment's keys and the instance metadata
 * service. Fixed keys are handed out unchanged. Profile and instance keys go through
 * Refreshed_provider, which reads them once in start() and again from get() when its schedule says
 * so, under a mutex so request threads can share it. The helpers here parse the INI-like
 * credentials file, a UTC expiry stamp and the metadata service's JSON answer.
 */
#include "storage/cloud/aws_credentials.h"

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "storage/cloud/cloud_http.h"
#include "storage/uri.h"
#include "utl/archive_in_json.h"
#include "utl/file.h"
#include "utl/text.h"

namespace quarn::utl {
namespace {

// An unset variable and an empty one both give empty text, so callers treat them alike.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Strips spaces, tabs and line ends from both ends; used on file lines, keys, values and service
// answers.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Hands out the same keys on every call and never fails.
class Fixed_provider final : public Aws_credentials_provider {
 public:
  Fixed_provider(Aws_credentials keys, Aws_credential_source source) : keys_(std::move(keys)), source_(source) {}
  Aws_credential_source source() const override { return source_; }
  bool get(Aws_credentials& out) override {
    out = keys_;
    return true;
  }

 private:
  Aws_credentials keys_;
  Aws_credential_source source_;
};

// Keys that are read again from their source when due. A failed reading keeps the keys held so
// far (they may still be valid) and is tried again a little later.
class Refreshed_provider : public Aws_credentials_provider {
 public:
  explicit Refreshed_provider(int64_t refresh_seconds) : refresh_seconds_(refresh_seconds) {}

  // The first reading, on the connecting thread.
  bool start(std::string& why) {
    int64_t expires = 0;
    // Unlike get(), a failed first reading fails the whole provider; no lock is taken because
    // make_aws_credentials calls this before the provider is handed out.
    if (!fetch(keys_, expires, why)) return false;
    schedule(unix_now(), expires);
    return true;
  }

  bool get(Aws_credentials& out) override {
    std::lock_guard lock(mutex_);
    const int64_t now = unix_now();
    // A failed reading pushes the next attempt k_retry_seconds ahead, so a broken source is not
    // asked on every request.
    if (now >= next_reading_) {
      Aws_credentials fresh;
      int64_t expires = 0;
      std::string why;
      if (fetch(fresh, expires, why)) {
        keys_ = std::move(fresh);
        schedule(now, expires);
      } else {
        next_reading_ = now + k_retry_seconds;
      }
    }
    out = keys_;
    // After a failed refresh the old keys are still returned; the result is false only when the
    // held keys are not complete.
    return keys_.complete();
  }

 protected:
  // Reads the keys; `expires` is their end in seconds since 1970, 0 when they do not expire.
  virtual bool fetch(Aws_credentials& out, int64_t& expires, std::string& why) = 0;

 private:
  static constexpr int64_t k_retry_seconds = 10;

  void schedule(int64_t now, int64_t expires) {
    // With refresh 300 and now 1000: keys expiring at 2000 are read again at 1300; keys expiring
    // at 1200 are read at 1010, because expiry minus 300 is 900, in the past, and the 10-second
    // floor wins.
    next_reading_ = now + refresh_seconds_;
    // Temporary keys are replaced well before they run out.
    if (expires > 0) next_reading_ = std::min(next_reading_, std::max(now + k_retry_seconds, expires - 300));
  }

  std::mutex mutex_;
  Aws_credentials keys_;
  int64_t next_reading_ = 0;
  int64_t refresh_seconds_;
};

class Profile_provider final : public Refreshed_provider {
 public:
  Profile_provider(std::filesystem::path file, std::string profile, int64_t refresh_seconds)
      : Refreshed_provider(refresh_seconds), file_(std::move(file)), profile_(std::move(profile)) {}
  Aws_credential_source source() const override { return Aws_credential_source::profile; }

 protected:
  bool fetch(Aws_credentials& out, int64_t& expires, std::string& why) override {
    expires = 0;
    const std::string text = read_file(file_);
    // Empty text, whatever its cause, is reported as an unreadable file.
    if (text.empty()) {
      why = "cannot read the credentials file " + file_.string();
      return false;
    }
    if (!read_profile_credentials(text, profile_, out)) {
      why = "no keys for profile \"" + profile_ + "\" in " + file_.string();
      return false;
    }
    return true;
  }

 private:
  std::filesystem::path file_;
  std::string profile_;
};

// "2026-12-16T18:31:04Z" in seconds since 1970; 0 when the text is not of that form.
int64_t parse_expiration(std::string_view text) {
  int values[6] = {};
  const char separators[] = "--T::Z";
  const char* p = text.data();
  const char* end = p + text.size();
  // Each of the six numbers must be followed by its own separator, so the form must be exact:
  // fractional seconds such as "04.5Z" stop at '.' and give 0, which schedule() treats as keys
  // that do not expire.
  for (int i = 0; i < 6; ++i) {
    const auto [next, ec] = std::from_chars(p, end, values[i]);
    if (ec != std::errc{} || next == end || *next != separators[i]) return 0;
    p = next + 1;
  }
  std::tm tm{};
  tm.tm_year = values[0] - 1900;
  tm.tm_mon = values[1] - 1;
  tm.tm_mday = values[2];
  tm.tm_hour = values[3];
  tm.tm_min = values[4];
  tm.tm_sec = values[5];
  // timegm reads the fields as UTC, so the local time zone does not shift the result; text after
  // the 'Z' is ignored.
  return static_cast<int64_t>(timegm(&tm));
}

// Reads one string member of the credentials document; false when absent or not a string.
bool read_member(Archive_in& ar, const char* key, std::string& out) {
  if (!ar.begin_optional_field(key)) return false;
  ar.read_string(out);
  ar.end_field(key);
  // An empty string counts as absent.
  return !ar.has_failed() && !out.empty();
}

// Keys of the instance's role, from its metadata service with a session token (IMDSv2).
class Instance_provider final : public Refreshed_provider {
 public:
  Instance_provider(std::string endpoint, int64_t refresh_seconds)
      : Refreshed_provider(refresh_seconds), endpoint_(std::move(endpoint)) {}
  Aws_credential_source source() const override { return Aws_credential_source::instance; }

 protected:
  bool fetch(Aws_credentials& out, int64_t& expires, std::string& why) override {
    // Set first, so every early false return below carries the same reason.
    why = "no credentials from the instance metadata service at " + display_location(endpoint_);
    Cloud_request token_request = request("PUT", "/latest/api/token");
    // The session token is asked for with a lifetime of 21600 seconds and sent back in a header on
    // the two later requests.
    token_request.headers.push_back({"X-aws-ec2-metadata-token-ttl-seconds", "21600"});
    const Cloud_response token = send_cloud_request(token_request);
    const std::string_view token_text = trim(token.body);
    // The token goes into a header, so text that is_header_safe refuses is not used.
    if (token.status != 200 || token_text.empty() || !is_header_safe(token_text)) return false;
    const Http_header token_header{"X-aws-ec2-metadata-token", std::string(token_text)};

    const std::string roles_path = "/latest/meta-data/iam/security-credentials/";
    Cloud_request roles_request = request("GET", roles_path);
    roles_request.headers.push_back(token_header);
    const Cloud_response roles = send_cloud_request(roles_request);
    // Only the first listed role is used.
    const std::string_view role = trim(std::string_view(roles.body).substr(0, roles.body.find('\n')));
    if (roles.status != 200 || role.empty()) return false;

    Cloud_request keys_request = request("GET", roles_path + percent_encode(role, false));
    keys_request.headers.push_back(token_header);
    const Cloud_response keys = send_cloud_request(keys_request);
    if (keys.status != 200) return false;
    Json_reader reader(keys.body, 0);
    Archive_in& ar = reader.archive;
    std::string expiration;
    ar.begin_object("Instance_credentials");
    // Only the two keys are required; a missing Expiration leaves the text empty, which parses to
    // 0, so the keys are then read again only on the regular schedule.
    const bool complete = read_member(ar, "AccessKeyId", out.access_key_id) &&
                          read_member(ar, "SecretAccessKey", out.secret_access_key);
    read_member(ar, "Token", out.session_token);
    read_member(ar, "Expiration", expiration);
    if (!complete || ar.has_failed()) return false;
    expires = parse_expiration(expiration);
    return true;
  }

 private:
  Cloud_request request(std::string_view method, const std::string& path) const {
    Cloud_request r;
    r.method = method;
    r.url = endpoint_ + path;
    // Every answer is capped at 64 KiB.
    r.max_body = 64 * 1024;
    // A machine that is not an instance answers nothing: give up quickly.
    r.timing.connect_timeout_s = 1;
    r.timing.total_timeout_s = 3;
    r.timing.max_attempts = 2;
    r.timing.retry_window_ms = 5'000;
    return r;
  }

  std::string endpoint_;
};

// The request paths start with '/', so a trailing slash on the endpoint would double it.
std::string without_trailing_slash(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

}  // namespace

Aws_credential_settings Aws_credential_settings::from_environment() {
  Aws_credential_settings s;
  const std::string file = env_text("AWS_SHARED_CREDENTIALS_FILE");
  const std::string home = env_text("HOME");
  if (!file.empty()) {
    // A leading "~/" is expanded with HOME; without HOME the path is kept as written.
    s.credentials_file = file.starts_with("~/") && !home.empty() ? home + file.substr(1) : file;
  } else {
    // With HOME unset this becomes the relative path .aws/credentials.
    s.credentials_file = std::filesystem::path(home) / ".aws" / "credentials";
  }
  s.environment.access_key_id = env_text("AWS_ACCESS_KEY_ID");
  s.environment.secret_access_key = env_text("AWS_SECRET_ACCESS_KEY");
  s.environment.session_token = env_text("AWS_SESSION_TOKEN");
  const std::string endpoint = env_text("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  if (!endpoint.empty()) s.instance_endpoint = endpoint;
  // Any letter case of "true" disables the service; any other value leaves it enabled.
  s.instance_disabled = to_lower_ascii(env_text("AWS_EC2_METADATA_DISABLED")) == "true";
  return s;
}

bool read_profile_credentials(std::string_view text, std::string_view profile, Aws_credentials& out) {
  Aws_credentials found;
  bool inside = false;
  bool seen = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Lines are split on '\n' and then trimmed, so files with CRLF line ends read the same.
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // Every section header resets inside, so only keys under a matching header count; a header
      // without ']' matches nothing, and names are compared exactly after trimming.
      inside = close != std::string_view::npos && trim(line.substr(1, close - 1)) == profile;
      seen = seen || inside;
      continue;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string value(trim(line.substr(eq + 1)));
    // A repeated key, even in a second section of the same name, keeps its last value; key names
    // are matched case-sensitively.
    if (key == "aws_access_key_id") found.access_key_id = value;
    if (key == "aws_secret_access_key") found.secret_access_key = value;
    if (key == "aws_session_token") found.session_token = value;
  }
  // out is left untouched on failure.
  if (!seen || !found.complete()) return false;
  out = std::move(found);
  return true;
}

std::shared_ptr<Aws_credentials_provider> make_aws_credentials(std::string_view access_key, std::string_view secret_key,
                                                               std::string_view profile,
                                                               const Aws_credential_settings& settings, std::string& why) {
  // Keys given directly carry no session token.
  if (!access_key.empty() && !secret_key.empty()) {
    return std::make_shared<Fixed_provider>(Aws_credentials{std::string(access_key), std::string(secret_key), {}},
                                            Aws_credential_source::keys);
  }
  if (!access_key.empty() || !secret_key.empty()) {
    why = access_key.empty() ? "a secret key was given without its access key"
                             : "an access key was given without its secret key";
    return nullptr;
  }
  if (!profile.empty()) {
    auto provider = std::make_shared<Profile_provider>(settings.credentials_file, std::string(profile),
                                                       settings.refresh_seconds);
    // A named profile wins over complete environment keys, and its failure does not fall through
    // to the later sources.
    return provider->start(why) ? provider : nullptr;
  }
  if (settings.environment.complete()) {
    return std::make_shared<Fixed_provider>(settings.environment, Aws_credential_source::environment);
  }
  if (settings.instance_disabled) {
    why = "no keys, profile or environment credentials, and the instance metadata service is disabled";
    return nullptr;
  }
  auto provider = std::make_shared<Instance_provider>(without_trailing_slash(settings.instance_endpoint),
                                                      settings.refresh_seconds);
  return provider->start(why) ? provider : nullptr;
}

}  // namespace quarn::utl
