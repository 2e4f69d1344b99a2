// Both store families against their emulators on 127.0.0.1: moto_server with signature checks
// on for S3, Azurite for Azure.
#include "storage/cloud/blob_store.h"

#include <gtest/gtest.h>

#include "storage/cloud/azure_client.h"
#include "storage/cloud/cloud_http.h"
#include "storage/cloud/cloud_writer.h"
#include "storage/cloud/s3_client.h"
#include "storage/cloud/emulators.h"
#include "storage/writer_registry.h"

namespace quarn::utl {
namespace {

using test::Emulators;
using test::no_other_credentials;

// Every test uses this one container; `SetUp` makes it before each test, and an existing one is
// accepted.
constexpr const char* k_container = "scenepack-test";

// A connection to one emulator, with its container made; `limits_small` makes puts of more than
// 6 MiB go up in 5 MiB parts.
struct Family {
  // Used both as the URL scheme of writer locations and to choose the expectations that differ per
  // family.
  const char* name;
  // Takes the secret as an argument so that tests can build a second store with a wrong one.
  // `limits_small` shrinks the transfer limits.
  std::function<std::unique_ptr<Blob_store>(bool limits_small, const std::string& secret)> make_store;
  // True both when the container is made and when it already exists.
  std::function<bool()> make_container;
  // Non-empty text, the reason, when the emulator cannot be used; `SetUp` then skips the test.
  std::function<std::string()> missing;
};

// Lets gtest name the parameter by its family in failure output instead of dumping the struct's
// bytes.
void PrintTo(const Family& f, std::ostream* out) { *out << f.name; }

// Path-style addressing and a fixed region, since the emulator serves one host. Failures are
// reported with EXPECT, because ASSERT cannot be used in a function that returns a value.
std::shared_ptr<S3_connection> s3_connection(bool small, const std::string& secret) {
  const Emulators& e = Emulators::get();
  Cloud_store_config config;
  config.endpoint = e.s3_endpoint();
  config.path_style = true;
  S3_endpoint endpoint;
  std::string why;
  EXPECT_TRUE(parse_s3_endpoint(config, "us-east-1", endpoint, why)) << why;
  auto keys = make_aws_credentials(e.s3_access_key(), secret, "", no_other_credentials(), why);
  S3_transfer_limits limits;
  // 6 << 20 is 6291456 bytes and 5 << 20 is 5242880. Without `small`, the default limits hold.
  if (small) limits = {6 << 20, 5 << 20};
  return std::make_shared<S3_connection>(endpoint, "us-east-1", keys, limits);
}

std::shared_ptr<Azure_connection> azure_connection(bool small, const std::string& key) {
  const Emulators& e = Emulators::get();
  Cloud_store_config config;
  config.kind = k_cloud_kind_azure;
  config.access_key = e.azure_account();
  config.secret_key = key;
  config.endpoint = e.azure_endpoint();
  Azure_account account;
  std::string why;
  // The settings are turned into a connection string and parsed back, so the account goes through
  // the same parser that real settings use.
  EXPECT_TRUE(parse_azure_connection_string(azure_connection_string(config), account, why)) << why;
  Azure_transfer_limits limits;
  if (small) limits = {6 << 20, 5 << 20};
  return std::make_shared<Azure_connection>(account, limits);
}

const Family k_families[] = {
    {"s3",
     [](bool small, const std::string& secret) { return make_s3_blob_store(s3_connection(small, secret)); },
     [] {
       const Cloud_response r = s3_connection(false, Emulators::get().s3_secret_key())->send(
           S3_operation("PUT", Blob_address{k_container, ""}));
       // 200 means made now; 409 means it already exists from an earlier test or run. Both leave a
       // usable bucket.
       return r.status == 200 || r.status == 409;
     },
     [] { return Emulators::get().s3_missing(); }},
    {"az",
     [](bool small, const std::string& key) { return make_azure_blob_store(azure_connection(small, key)); },
     [] {
       const Cloud_response r = azure_connection(false, Emulators::get().azure_key())->send(
           Azure_operation("PUT", Blob_address{k_container, ""}, "restype=container"));
       // Azure answers 201 for a new container. 409 again means it is already there.
       return r.status == 201 || r.status == 409;
     },
     [] { return Emulators::get().azure_missing(); }},
};

std::string secret_of(const Family& f) {
  // The right secret for each family, so that only the tests that pass a wrong one are refused.
  return std::string(f.name) == "s3" ? Emulators::get().s3_secret_key() : Emulators::get().azure_key();
}

class Blob_store_test : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    // Skips before any request is sent, so a missing emulator shows as skipped, not failed.
    if (!GetParam().missing().empty()) GTEST_SKIP() << GetParam().name << " emulator: " << GetParam().missing();
    ASSERT_TRUE(GetParam().make_container());
    // Built with default limits. The parts test makes its own small-limit store.
    store_ = GetParam().make_store(false, secret_of(GetParam()));
  }
  // Keys are relative to the test container.
  Blob_address at(const std::string& key) const { return {k_container, key}; }
  std::unique_ptr<Blob_store> store_;
};

// Byte i is (i*7919 + i/251) & 0xff. For example, byte 1 is 7919 mod 256 = 239. The i/251 term
// keeps the sequence from repeating every 256 bytes, so a shifted range would not compare equal.
std::string pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return out;
}

TEST_P(Blob_store_test, put_get_range_and_head_keep_bytes_and_headers) {
  const std::string bytes = pattern(1000);
  Blob_properties p;
  p.content_type = "application/json";
  p.content_encoding = "gzip";
  p.content_disposition = "attachment; filename=\"3dNodeIndexDocument.json.gz\"";
  p.size = bytes.size();
  // A leading '/', an empty segment, spaces and other reserved or non-ASCII bytes all reach the
  // store as one key each. (moto signs '+', '=' and non-ASCII bytes of a path decoded, unlike
  // S3, which signs each segment as sent, encoded: those are tried on Azure only.)
  std::vector<std::string> keys = {"round/trip/nodes/12", "/lead/a b~c/x", "a//b"};
  // Only Azure gets the key with '+', '=' and non-ASCII bytes, for the reason given above.
  if (std::string(GetParam().name) == "az") keys.push_back("a+b=c&d/\xc3\xa9:@/x");
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    ASSERT_EQ(store_->put(at(key), p, bytes.data()), k_blob_ok);
    std::string got;
    Blob_properties read;
    ASSERT_EQ(store_->get(at(key), got, &read), k_blob_ok);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(read.content_type, "application/json");
    EXPECT_EQ(read.content_encoding, "gzip");
    EXPECT_EQ(read.content_disposition, p.content_disposition);
    EXPECT_EQ(read.size, bytes.size());
    // Only the S3 family keeps proxies from unpacking gzip objects.
    if (std::string(GetParam().name) == "s3") {
      EXPECT_EQ(read.cache_control, "no-transform");
    }
  }
  // Reads 16 bytes at offset 100, then at 984, whose range ends exactly at byte 1000, the last
  // one.
  std::string range(16, '\0');
  ASSERT_EQ(store_->get_range(at("round/trip/nodes/12"), range.data(), 16, 100), k_blob_ok);
  EXPECT_EQ(range, bytes.substr(100, 16));
  ASSERT_EQ(store_->get_range(at("round/trip/nodes/12"), range.data(), 16, 984), k_blob_ok);
  EXPECT_EQ(range, bytes.substr(984, 16));

  Blob_properties head;
  ASSERT_EQ(store_->head(at("round/trip/nodes/12"), head), k_blob_ok);
  EXPECT_EQ(head.size, 1000u);
  EXPECT_EQ(head.content_type, "application/json");
  // `head` fills `content_encoding` only when the caller's field is already set. Setting it to ""
  // below asks for it.
  EXPECT_FALSE(head.content_encoding.has_value()) << "not asked for";
  head.content_encoding = "";
  ASSERT_EQ(store_->head(at("round/trip/nodes/12"), head), k_blob_ok);
  EXPECT_EQ(head.content_encoding, "gzip");
}

TEST_P(Blob_store_test, short_and_missing_reads_fail) {
  const std::string bytes = pattern(64);
  Blob_properties p;
  p.size = bytes.size();
  ASSERT_EQ(store_->put(at("short/obj"), p, bytes.data()), k_blob_ok);
  std::string buffer(16, '\0');
  // 56 + 16 = 72, past the 64 stored bytes. The short body is an error, not a partial success.
  EXPECT_EQ(store_->get_range(at("short/obj"), buffer.data(), 16, 56), k_cloud_bad_body) << "8 of 16 bytes";
  // Any non-ok status is accepted for a range that starts at the end.
  EXPECT_NE(store_->get_range(at("short/obj"), buffer.data(), 16, 64), k_blob_ok) << "past the end";
  // A zero-length read succeeds even at an offset far past the end.
  EXPECT_EQ(store_->get_range(at("short/obj"), buffer.data(), 0, 9999), k_blob_ok) << "nothing asked";
  std::string got;
  // A missing key gives 404 from each of `get`, `head` and `get_range`.
  EXPECT_EQ(store_->get(at("short/none"), got, nullptr), 404);
  Blob_properties head;
  EXPECT_EQ(store_->head(at("short/none"), head), 404);
  EXPECT_EQ(store_->get_range(at("short/none"), buffer.data(), 16, 0), 404);
}

TEST_P(Blob_store_test, large_objects_go_up_in_parts) {
  // With the 6 MiB threshold, the 12 MiB + 3 bytes below go up as parts of 5, 5 and 2 MiB + 3
  // bytes.
  const std::unique_ptr<Blob_store> small = GetParam().make_store(true, secret_of(GetParam()));
  const std::string bytes = pattern((12 << 20) + 3);
  Blob_properties p;
  p.content_type = "application/octet-stream";
  p.size = bytes.size();
  ASSERT_EQ(small->put(at("parts/big"), p, bytes.data()), k_blob_ok);
  std::string got;
  Blob_properties read;
  ASSERT_EQ(small->get(at("parts/big"), got, &read), k_blob_ok);
  // EXPECT_TRUE instead of EXPECT_EQ, so a failure does not print both 12 MiB strings.
  EXPECT_TRUE(got == bytes);
  EXPECT_EQ(read.content_type, "application/octet-stream");
}

TEST_P(Blob_store_test, a_wrong_secret_is_refused) {
  // A secret that differs from the emulator's for each family.
  const std::string wrong = std::string(GetParam().name) == "s3" ? "wrongsecretwrongsecret" : "d3Jvbmcga2V5";
  const std::unique_ptr<Blob_store> bad = GetParam().make_store(false, wrong);
  Blob_properties p;
  p.size = 3;
  // Both the put and the get must be refused with 403, not fail some other way.
  EXPECT_EQ(bad->put(at("refused/obj"), p, "abc"), 403);
  std::string got;
  EXPECT_EQ(bad->get(at("round/trip/nodes/12"), got, nullptr), 403);
}

// The connection a run makes from its settings, for the writer's factory.
std::shared_ptr<void> connect_family(const Family& f, const std::string& secret) {
  // Builds the connection from settings the way a run does, not from the test's own helpers.
  const Emulators& e = Emulators::get();
  Cloud_store_config config;
  config.secret_key = secret;
  if (std::string(f.name) == "s3") {
    config.access_key = e.s3_access_key();
    config.endpoint = e.s3_endpoint();
    config.path_style = true;
    Aws_credential_settings only_keys;
    // The S3 family is kept to the given keys only.
    only_keys.instance_disabled = true;
    return connect_s3(config, nullptr, only_keys);
  }
  config.kind = k_cloud_kind_azure;
  config.access_key = e.azure_account();
  config.endpoint = e.azure_endpoint();
  return connect_azure(config, nullptr);
}

// What the writer stores is laid out and typed for reading as a scene service.
TEST_P(Blob_store_test, the_cloud_writer_stores_named_and_typed_objects) {
  const std::string scheme = GetParam().name;
  // The test holds this connection for the writer's whole run and checks that it was made.
  const std::shared_ptr<void> connection = connect_family(GetParam(), secret_of(GetParam()));
  ASSERT_NE(connection, nullptr);
  // The scheme before "://" is the family name, followed by the container and a prefix for this
  // test.
  const std::string location = scheme + "://" + k_container + "/writer/layer.i3srest";
  std::unique_ptr<Slpk_writer> writer = create_slpk_writer(location);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->create(location, 0));
  const std::string doc = "{\"id\": 0}", geometry = pattern(300), jpeg = pattern(50);
  ASSERT_TRUE(writer->append_file("3dSceneLayer.json.gz", doc.data(), static_cast<int32_t>(doc.size()), 2, 2));
  ASSERT_TRUE(writer->append_file("sublayers/7/3dSceneLayer.json.gz", doc.data(), static_cast<int32_t>(doc.size()), 2, 2));
  ASSERT_TRUE(writer->append_file("nodes/4/geometries/0.bin.gz", geometry.data(), 300, 1, 1));
  ASSERT_TRUE(writer->append_file("nodes/4/textures/0.jpg", jpeg.data(), 50, 8, 1));
  ASSERT_TRUE(writer->save());
  writer.reset();

  struct Expected { const char* key; const std::string& bytes; const char* type; const char* encoding; const char* file; };
  // The writer drops the file extensions from keys. The root layer document is stored at `0`. The
  // sublayer document is stored both at `sublayers/7` and at `sublayers/7/0`. The disposition
  // keeps the original file name.
  const Expected objects[] = {
      {"writer/layer.i3srest/0", doc, "application/json", "gzip", "3dSceneLayer.json.gz"},
      {"writer/layer.i3srest/sublayers/7", doc, "application/json", "gzip", "3dSceneLayer.json.gz"},
      {"writer/layer.i3srest/sublayers/7/0", doc, "application/json", "gzip", "3dSceneLayer.json.gz"},
      {"writer/layer.i3srest/nodes/4/geometries/0", geometry, "application/octet-stream", "gzip", "0.bin.gz"},
      {"writer/layer.i3srest/nodes/4/textures/0", jpeg, "image/jpeg", "", "0.jpg"},
  };
  for (const Expected& o : objects) {
    SCOPED_TRACE(o.key);
    std::string got;
    Blob_properties p;
    ASSERT_EQ(store_->get(at(o.key), got, &p), k_blob_ok);
    EXPECT_EQ(got, o.bytes);
    EXPECT_EQ(p.content_type, o.type);
    EXPECT_EQ(p.content_encoding, o.encoding);
    EXPECT_EQ(p.content_disposition, std::string("attachment; filename=\"") + o.file + "\"");
    // Only gzip objects on S3 should carry no-transform. Others must not.
    const bool no_transform = scheme == "s3" && std::string(o.encoding) == "gzip";
    // value_or("") makes an absent header count as no no-transform.
    EXPECT_EQ(p.cache_control.value_or("") == "no-transform", no_transform);
  }
}

// A store that refuses the key fails the writer: save answers false and tells why.
TEST_P(Blob_store_test, a_refused_put_fails_the_writer) {
  const std::string wrong = std::string(GetParam().name) == "s3" ? "wrongsecretwrongsecret" : "d3Jvbmcga2V5";
  const std::shared_ptr<void> connection = connect_family(GetParam(), wrong);
  ASSERT_NE(connection, nullptr);
  const std::string location = std::string(GetParam().name) + "://" + k_container + "/refused";
  std::unique_ptr<Slpk_writer> writer = create_slpk_writer(location);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->create(location, 0));
  // Its result is not checked; the failure must come from `save`.
  writer->append_file("metadata.json", "{}", 2, 2, 1);
  EXPECT_FALSE(writer->save());
  // The reason gives the status and the key without the container, with ".json" dropped from
  // metadata.json.
  EXPECT_EQ(writer->failure_reason(), "the store answered 403 for refused/metadata");
}

// Instance names end with the family name, e.g.
// `families/Blob_store_test.a_wrong_secret_is_refused/s3`.
INSTANTIATE_TEST_SUITE_P(families, Blob_store_test, ::testing::ValuesIn(k_families),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn::utl
