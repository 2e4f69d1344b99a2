// Connecting a store family: credential sources, endpoints, connection strings, the process-wide
// connections behind make_blob_store, and what a failed connect reports.
#include <gtest/gtest.h>

#include "storage/cloud/aws_credentials.h"
#include "storage/cloud/azure_client.h"
#include "storage/cloud/blob_store.h"
#include "storage/cloud/emulators.h"
#include "storage/cloud/s3_client.h"
#include "storage/local_http_server.h"
#include "utl/file.h"
#include "utl/tracker.h"

namespace quarn::utl {
namespace {

namespace fs = std::filesystem;

using test::no_other_credentials;

// Makes a fresh temporary folder holding one file named credentials with the given text, and
// deletes the whole folder when the object goes out of scope, so each test that uses it leaves
// nothing behind.
struct Temp_file {
  explicit Temp_file(const std::string& text) {
    folder = make_temp_folder("cloud_test");
    path = folder / "credentials";
    write_file(path, text.data(), text.size());
  }
  ~Temp_file() { fs::remove_all(folder); }
  fs::path folder, path;
};

// Three profiles. "build" pads its keys with spaces around '=' and puts a ';' comment line between
// them, so the parser has to trim and skip comments. "half" has an access key but no secret key.
const char* k_credentials_file =
    "# user keys\n"
    "[default]\naws_access_key_id = DEFAULTID\naws_secret_access_key = DEFAULTSECRET\n\n"
    "[build]\n  aws_access_key_id=BUILDID  \n; a comment\naws_secret_access_key =  BUILDSECRET\n"
    "aws_session_token = BUILDTOKEN\n"
    "[half]\naws_access_key_id = HALFID\n";

// read_profile_credentials is given the file's text here, not a path. The profile name must match
// exactly: "buil" finds nothing even though "build" starts with it.
TEST(Aws_credentials, profile_file) {
  Aws_credentials keys;
  ASSERT_TRUE(read_profile_credentials(k_credentials_file, "build", keys));
  EXPECT_EQ(keys.access_key_id, "BUILDID");
  EXPECT_EQ(keys.secret_access_key, "BUILDSECRET");
  EXPECT_EQ(keys.session_token, "BUILDTOKEN");
  // The same keys object is reused, and reading "default" must overwrite what "build" left in it.
  ASSERT_TRUE(read_profile_credentials(k_credentials_file, "default", keys));
  EXPECT_EQ(keys.access_key_id, "DEFAULTID");
  // A profile with only one of the two keys counts as not found instead of giving half a
  // credential.
  EXPECT_FALSE(read_profile_credentials(k_credentials_file, "half", keys)) << "no secret key";
  EXPECT_FALSE(read_profile_credentials(k_credentials_file, "none", keys));
  EXPECT_FALSE(read_profile_credentials(k_credentials_file, "buil", keys));
}

// The first source that applies wins: given keys, a named profile, the environment, then the
// instance. A source that gives nothing fails the connect with its reason, never with a key.
TEST(Aws_credentials, sources_in_order) {
  // The local server stands in for the instance metadata service. Only the cases that set instance
  // point their settings at it.
  const Temp_file file(k_credentials_file);
  test::Local_http_server imds;
  ASSERT_TRUE(imds.running());
  // A case with no source must fail, and its reason only has to hold the text in reason as a
  // substring.
  struct Case {
    const char* why;
    const char* access;
    const char* secret;
    const char* profile;
    bool environment;
    bool instance;
    std::optional<Aws_credential_source> source;
    const char* access_key_id;
    const char* reason;
  };
  const Case cases[] = {
      {"keys only", "AKID", "SECRETKEY", "", false, false, Aws_credential_source::keys, "AKID", ""},
      {"keys and profile", "AKID", "SECRETKEY", "build", true, true, Aws_credential_source::keys, "AKID", ""},
      {"profile", "", "", "build", true, true, Aws_credential_source::profile, "BUILDID", ""},
      {"environment", "", "", "", true, true, Aws_credential_source::environment, "ENVID", ""},
      {"instance", "", "", "", false, true, Aws_credential_source::instance, "AKID", ""},
      {"a missing profile", "", "", "nobody", true, true, std::nullopt, "", "no keys for profile \"nobody\" in "},
      {"only an access key", "AKID", "", "build", true, true, std::nullopt, "", "without its secret key"},
      {"only a secret key", "", "SECRETKEY", "", true, true, std::nullopt, "", "without its access key"},
      {"nothing at all", "", "", "", false, false, std::nullopt, "", "metadata service is disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Every case starts from no_other_credentials and turns on only its own sources, so a key on
    // the test machine cannot satisfy a case.
    Aws_credential_settings settings = no_other_credentials();
    settings.credentials_file = file.path;
    // The environment gives an access key and a secret with an empty session token.
    if (c.environment) settings.environment = {"ENVID", "ENVSECRET", ""};
    if (c.instance) {
      settings.instance_disabled = false;
      settings.instance_endpoint = imds.url("/");
    }
    std::string why;
    const auto provider = make_aws_credentials(c.access, c.secret, c.profile, settings, why);
    if (!c.source) {
      EXPECT_EQ(provider, nullptr);
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      // No failure reason may contain "SECRET". That one check covers SECRETKEY, ENVSECRET and the
      // secrets in the profiles file.
      EXPECT_EQ(why.find("SECRET"), std::string::npos) << why;
      continue;
    }
    ASSERT_NE(provider, nullptr) << why;
    EXPECT_EQ(provider->source(), *c.source);
    Aws_credentials keys;
    ASSERT_TRUE(provider->get(keys));
    EXPECT_TRUE(keys.access_key_id.starts_with(c.access_key_id)) << keys.access_key_id;
  }
}

// The instance's keys come with a session token, which signed requests carry; they are read
// again when due.
TEST(Aws_credentials, instance_keys_are_refreshed_and_their_token_is_sent) {
  test::Local_http_server server;
  ASSERT_TRUE(server.running());
  Aws_credential_settings settings = no_other_credentials();
  settings.instance_disabled = false;
  settings.instance_endpoint = server.url("");
  settings.refresh_seconds = 0;  // due at every use
  std::string why;
  const auto provider = make_aws_credentials("", "", "", settings, why);
  ASSERT_NE(provider, nullptr) << why;
  Aws_credentials first, second;
  ASSERT_TRUE(provider->get(first));
  ASSERT_TRUE(provider->get(second));
  EXPECT_NE(first.access_key_id, second.access_key_id);
  // The token must match the access key of the same read. For example, an id "AKID7" pairs with
  // the token "SESSION7", so a token left over from an older read would fail this check.
  EXPECT_EQ(second.session_token, "SESSION" + second.access_key_id.substr(4));

  Cloud_store_config config;
  config.endpoint = server.url("");
  // Path style puts the bucket in the request path, which gives the echoed target "/box/a/b".
  config.path_style = true;
  S3_endpoint endpoint;
  ASSERT_TRUE(parse_s3_endpoint(config, "eu-west-1", endpoint, why)) << why;
  const S3_connection cnx(endpoint, "eu-west-1", provider);
  const Cloud_response r = cnx.send(S3_operation("GET", Blob_address{"box", "a/b"}));
  ASSERT_EQ(r.status, 200) << r.error;
  // The echo of what the server received.
  EXPECT_NE(r.body.find("\"target\": \"/box/a/b\""), std::string::npos) << r.body;
  // The server's echo must show the session token header, the access key in the Credential field,
  // and a signing scope built from the region and the s3 service.
  EXPECT_NE(r.body.find("\"x-amz-security-token\": \"SESSION"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Credential=AKID"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("/eu-west-1/s3/aws4_request"), std::string::npos) << r.body;
}

TEST(Aws_credentials, an_unreachable_instance_service_fails) {
  Aws_credential_settings settings = no_other_credentials();
  settings.instance_disabled = false;
  settings.instance_endpoint = "http://user:pw@127.0.0.1:9";  // closed
  std::string why;
  EXPECT_EQ(make_aws_credentials("", "", "", settings, why), nullptr);
  EXPECT_EQ(why, "no credentials from the instance metadata service at http://127.0.0.1:9");
}

TEST(S3_endpoint, endpoints_and_addressing) {
  // When parsing succeeds, url_or_error is the expected scheme; when it fails, it is a substring
  // expected in the error.
  struct Case { const char* endpoint; bool path_style; const char* url_or_error; const char* host; const char* path; };
  const Case cases[] = {
      {"", false, "https", "box.s3.eu-west-1.amazonaws.com", "/a%20b/c"},
      {"http://127.0.0.1:9000", true, "http", "127.0.0.1:9000", "/box/a%20b/c"},
      {"minio.local:9000/", true, "https", "minio.local:9000", "/box/a%20b/c"},
      {"HTTPS://Storage.GoogleAPIs.com", false, "https", "box.storage.googleapis.com", "/a%20b/c"},
      {"ftp://h", false, "the endpoint's scheme must be http or https", "", ""},
      {"https://user:pass@h", false, "the endpoint must not hold user info", "", ""},
      {"https://h/prefix", false, "without a path or query", "", ""},
      {"https://h:0", false, "port is not a number", "", ""},
      {"https://h:99999", false, "port is not a number", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Cloud_store_config config;
    config.endpoint = c.endpoint;
    config.path_style = c.path_style;
    S3_endpoint endpoint;
    std::string why;
    if (!parse_s3_endpoint(config, "eu-west-1", endpoint, why)) {
      EXPECT_NE(why.find(c.url_or_error), std::string::npos) << why;
      // An endpoint that is refused for its user info must not echo the password in the reason.
      EXPECT_EQ(why.find("pass"), std::string::npos);
      continue;
    }
    EXPECT_EQ(endpoint.scheme, c.url_or_error);
    // Locating an object needs no credentials, so a null provider is enough here.
    const S3_connection cnx(endpoint, "eu-west-1", nullptr);
    const auto [host, path] = cnx.locate(Blob_address{"box", "a b/c"});
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(path, c.path);
  }
  // A bucket name with dots would not match the certificate of a host name: it goes in the path.
  Cloud_store_config aws;
  S3_endpoint endpoint;
  std::string why;
  ASSERT_TRUE(parse_s3_endpoint(aws, "us-east-1", endpoint, why));
  const S3_connection cnx(endpoint, "us-east-1", nullptr);
  // A bucket name with dots goes in the path even though path style is off.
  EXPECT_EQ(cnx.locate(Blob_address{"my.box", "k"}).second, "/my.box/k");
  // An empty key with the bucket in the host gives the path "/".
  EXPECT_EQ(cnx.locate(Blob_address{"box", ""}).second, "/");
  // With no credentials provider, the test expects send to answer 401 instead of sending an
  // unsigned request.
  EXPECT_EQ(cnx.send(S3_operation("GET", Blob_address{"box", "k"})).status, 401) << "never sent unsigned";
}

// One connection per family serves the run; blob stores exist only while it lives.
TEST(Cloud_clients, connections_behind_blob_stores) {
  // Before any S3 connection exists, make_blob_store has nothing to serve from and returns null.
  EXPECT_EQ(make_blob_store("s3"), nullptr);
  auto tracker = make_log_tracker();
  Cloud_store_config config;
  config.access_key = "AKID";
  config.secret_key = "SECRETKEY";
  // Nothing listens on this port, yet the connect succeeds, so connecting does not depend on
  // reaching the endpoint.
  config.endpoint = "http://127.0.0.1:9";
  config.path_style = true;
  auto first = connect_s3(config, tracker, no_other_credentials());
  ASSERT_NE(first, nullptr);
  config.access_key = "OTHER";
  config.region = "eu-west-1";
  // While the first connection lives, a second connect returns the same object and ignores the new
  // key and region.
  EXPECT_EQ(connect_s3(config, tracker, no_other_credentials()), first) << "a live connection is reused as it is";
  // The schemes s3, gs and oss all use the one S3 connection. The scheme match is case-sensitive,
  // and "az" needs an Azure connection.
  for (const char* scheme : {"s3", "gs", "oss"}) EXPECT_NE(make_blob_store(scheme), nullptr) << scheme;
  for (const char* scheme : {"GS", "az", "http", ""}) EXPECT_EQ(make_blob_store(scheme), nullptr) << scheme;
  // The store holds its own reference to the connection, so resetting `first` does not end it;
  // only resetting the store as well does.
  auto store = make_blob_store("s3");
  first.reset();
  EXPECT_NE(make_blob_store("s3"), nullptr) << "a blob store keeps the connection alive";
  store.reset();
  EXPECT_EQ(make_blob_store("s3"), nullptr);
  // None of these connects, reuses or lookups logs anything.
  EXPECT_TRUE(tracker->messages().empty());

  Cloud_store_config azure;
  azure.kind = k_cloud_kind_azure;
  azure.access_key = "acct";
  azure.secret_key = "a2V5";
  {
    Azure_client client(tracker);
    ASSERT_TRUE(client.connect(azure));
    EXPECT_NE(make_blob_store("az"), nullptr);
    // With no endpoint given, the origin is built from the account name.
    EXPECT_EQ(live_azure_connection()->account().origin, "https://acct.blob.core.windows.net");
  }
  EXPECT_EQ(make_blob_store("az"), nullptr);

  // Neither account nor key: the connection string of the environment.
  setenv("AZURE_STORAGE_CONNECTION_STRING", "AccountName=envacct;AccountKey=a2V5", 1);
  Azure_client from_environment(tracker);
  EXPECT_TRUE(from_environment.connect(Cloud_store_config{k_cloud_kind_azure, "", "", "", "", "", false}));
  unsetenv("AZURE_STORAGE_CONNECTION_STRING");
  EXPECT_EQ(live_azure_connection()->account().origin, "https://envacct.blob.core.windows.net");
  EXPECT_TRUE(tracker->messages().empty());
}

// For each bad configuration, the connect must post exactly one message, prefixed with "Error : ",
// and set the tracker status to failed.
TEST(Cloud_clients, a_failed_connect_posts_why_without_the_secret) {
  struct Case { int32_t kind; const char* access; const char* secret; const char* profile; const char* endpoint; const char* text; };
  const Case cases[] = {
      {k_cloud_kind_s3, "", "", "nobody", "", "Failed to create S3 client: cannot read the credentials file /nonexistent/aws/credentials"},
      {k_cloud_kind_s3, "AKID", "TOPSECRET", "", "ftp://h", "Failed to create S3 client: the endpoint's scheme must be http or https"},
      {k_cloud_kind_s3, "", "", "", "", "Failed to create S3 client: no credentials from the instance metadata service at http://127.0.0.1:9"},
      {k_cloud_kind_azure, "acct", "TOPSECRET!", "", "", "Failed to create Azure client: the account key is not base64 text"},
      {k_cloud_kind_azure, "ac-ct", "a2V5", "", "", "Failed to create Azure client: the account name is not letters and digits"},
      {k_cloud_kind_azure, "acct;BlobEndpoint=http://127.0.0.1:9", "a2V5", "", "",
       "Failed to create Azure client: the account name, key and endpoint must not hold ';'"},
      {k_cloud_kind_azure, "", "TOPSECRET", "", "", "Failed to create Azure client: the account name and the account key are both needed"},
      {k_cloud_kind_azure, "", "", "", "", "Failed to create Azure client: no account name and key, and no AZURE_STORAGE_CONNECTION_STRING"},
      {k_cloud_kind_azure, "acct", "a2V5", "", "ftp://x", "Failed to create Azure client: the blob endpoint must be an http or https URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto tracker = make_log_tracker();
    Cloud_store_config config;
    config.kind = c.kind;
    config.access_key = c.access;
    config.secret_key = c.secret;
    config.profile = c.profile;
    config.endpoint = c.endpoint;
    std::unique_ptr<Cloud_store_client> client;
    // The kind picks the client; both clients are used through the same Cloud_store_client
    // interface.
    if (c.kind == k_cloud_kind_azure) {
      client = std::make_unique<Azure_client>(tracker);
    } else {
      client = std::make_unique<S3_client>(tracker);
    }
    EXPECT_FALSE(client->connect(config));
    ASSERT_EQ(tracker->messages().size(), 1u);
    // The message text is compared whole, so none of the secrets given above, such as TOPSECRET,
    // can appear in it.
    EXPECT_EQ(tracker->messages()[0].text, std::string("Error : ") + c.text);
    EXPECT_EQ(tracker->get_status(), k_status_failed);
  }
}

TEST(Azure_account, connection_strings) {
  Cloud_store_config config;
  config.access_key = "acct";
  config.secret_key = "a2V5";
  // Without an endpoint, the string names https, the account and the key in that order.
  EXPECT_EQ(azure_connection_string(config), "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=a2V5");
  // An endpoint without a scheme is taken as a suffix: it becomes an https BlobEndpoint with the
  // account name in front.
  config.endpoint = "blob.core.chinacloudapi.cn";
  EXPECT_EQ(azure_connection_string(config),
            "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=a2V5;BlobEndpoint=https://acct.blob.core.chinacloudapi.cn");
  struct Case { const char* text; const char* origin; const char* base_path; };
  // Key names are matched without regard to case, and a trailing ';' is allowed. EndpointSuffix
  // and the protocol build the origin. A BlobEndpoint keeps its host as the origin and its path,
  // with the trailing '/' dropped, as base_path.
  const Case cases[] = {
      {"AccountName=acct;AccountKey=a2V5", "https://acct.blob.core.windows.net", ""},
      {"defaultendpointsprotocol=http;accountname=acct;accountkey=a2V5;EndpointSuffix=example.org;",
       "http://acct.blob.example.org", ""},
      {"AccountName=devstoreaccount1;AccountKey=a2V5;BlobEndpoint=http://127.0.0.1:10000/devstoreaccount1/",
       "http://127.0.0.1:10000", "/devstoreaccount1"},
  };
  for (const Case& c : cases) {
    Azure_account account;
    std::string why;
    ASSERT_TRUE(parse_azure_connection_string(c.text, account, why)) << c.text << ": " << why;
    EXPECT_EQ(account.origin, c.origin);
    EXPECT_EQ(account.base_path, c.base_path);
    EXPECT_EQ(account.key, "key");
  }
  Azure_account account;
  std::string why;
  // A BlobEndpoint with user info, or with a query, is refused.
  EXPECT_FALSE(parse_azure_connection_string("AccountName=a;AccountKey=a2V5;BlobEndpoint=https://u:p@h", account, why));
  EXPECT_FALSE(parse_azure_connection_string("AccountName=a;AccountKey=a2V5;BlobEndpoint=https://h?sig=1", account, why));
  // Without an AccountKey, parsing fails with the exact reason checked on the next line.
  EXPECT_FALSE(parse_azure_connection_string("AccountName=a", account, why));
  EXPECT_EQ(why, "the connection string holds no account key");
}

}  // namespace
}  // namespace quarn::utl
