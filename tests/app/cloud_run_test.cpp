// Whole runs of the tool (extract and convert) with cloud destinations on the local emulators:
// what lands in the store, and that no key, secret, token or connection string shows on the
// console or in the run log, whichever way the run goes (stored, refused by the store, or no
// connection at all).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "app/app_main.h"
#include "app/app_test_support.h"
#include "app/command_runner.h"
#include "storage/cloud/azure_client.h"
#include "storage/cloud/cloud_http.h"
#include "storage/cloud/emulators.h"
#include "storage/cloud/s3_client.h"
#include "storage/local_http_server.h"
#include "storage/entry_name.h"
#include "storage/slpk_writer.h"
#include "support/test_layers.h"
#include "utl/file.h"
#include "utl/gzip.h"

namespace quarn::app {
namespace {
namespace fs = std::filesystem;
using quarn::test::Emulators;

constexpr const char* k_bucket = "scenepack-run";

// Sets environment variables for one scope and takes them back.
class Scoped_env {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
  ~Scoped_env() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first, it->second->c_str(), 1);
      } else {
        unsetenv(it->first);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

struct Tool_result {
  int exit_code = -1;
  std::string out, err, log;
};

// One run in `folder` (where a cloud destination's log goes, named after the input).
Tool_result run_tool(const std::vector<std::string>& args, const fs::path& folder,
                     const std::string& log_name = "object_17.log.json") {
  test::Captured_console con;
  const fs::path cwd = fs::current_path();
  fs::current_path(folder);
  std::vector<std::string> all{"scenepack"};
  all.insert(all.end(), args.begin(), args.end());
  Tool_result run;
  // The commands print their own lines ("Writing to: ", "Extracting: ") on the process's
  // streams: those are taken too.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run.exit_code = run_main(all, available_commands(), con.console);
  const std::string process_out = testing::internal::GetCapturedStdout();
  const std::string process_err = testing::internal::GetCapturedStderr();
  fs::current_path(cwd);
  run.out = process_out + con.out_str();
  run.err = process_err + con.err_str();
  run.log = utl::read_file(folder / log_name);
  return run;
}

std::unique_ptr<utl::Blob_store> s3_store() {
  const Emulators& e = Emulators::get();
  utl::Cloud_store_config config;
  config.access_key = e.s3_access_key();
  config.secret_key = e.s3_secret_key();
  config.endpoint = e.s3_endpoint();
  config.path_style = true;
  utl::Aws_credential_settings settings;
  settings.instance_disabled = true;
  return utl::make_s3_blob_store(utl::connect_s3(config, nullptr, settings));
}

std::unique_ptr<utl::Blob_store> azure_store() {
  const Emulators& e = Emulators::get();
  utl::Cloud_store_config config;
  config.kind = utl::k_cloud_kind_azure;
  config.access_key = e.azure_account();
  config.secret_key = e.azure_key();
  config.endpoint = e.azure_endpoint();
  return utl::make_azure_blob_store(utl::connect_azure(config, nullptr));
}

// A store family on its emulator: the run's keys (the secret last), a blob store of the test's
// own, and the test container made.
struct Family {
  const char* scheme;
  bool azure;
  std::string missing;
  std::vector<std::string> keys;
  std::function<std::unique_ptr<utl::Blob_store>()> store;
  // Call while a store of the family exists: it holds the connection.
  bool make_container() const {
    const int32_t status =
        azure ? utl::live_azure_connection()->send(utl::Azure_operation("PUT", {k_bucket, ""}, "restype=container")).status
              : utl::live_s3_connection()->send(utl::S3_operation("PUT", {k_bucket, ""})).status;
    return status == (azure ? 201 : 200) || status == 409;
  }
};

std::vector<Family> families() {
  const Emulators& e = Emulators::get();
  return {
      {"s3", false, e.s3_missing(),
       {"--endpoint-url", e.s3_endpoint(), "-a", e.s3_access_key(), "-s", e.s3_secret_key()}, s3_store},
      {"az", true, e.azure_missing(),
       {"--endpoint-url", e.azure_endpoint(), "-a", e.azure_account(), "-s", e.azure_key()}, azure_store},
  };
}

// What an object's headers say, for comparing and for failure output. The file name of the
// disposition is the entry's name as the writer was given it: a package's entry names carry the
// suffixes that a converted layer's resources only have as flags, so it is compared without them.
std::string headers_of(const utl::Blob_properties& p) {
  auto text = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("(none)"); };
  std::optional<std::string> disposition = p.content_disposition;
  const std::string lead = "filename=\"";
  if (const size_t at = disposition ? disposition->find(lead) : std::string::npos; at != std::string::npos) {
    const size_t name = at + lead.size();
    const size_t dot = disposition->find('.', name + 1);
    if (dot != std::string::npos) disposition->erase(dot, disposition->rfind('"') - dot);
  }
  return "type \"" + p.content_type + "\", encoding " + text(p.content_encoding) + ", disposition " +
         text(disposition) + ", cache " + text(p.cache_control) + ", " + std::to_string(p.size) + " bytes";
}

// The keys under `prefix` by the store's own listing, without the prefix: every object a run
// wrote there, whatever its name.
std::set<std::string> listed_keys(const Family& f, const std::string& prefix) {
  const std::unique_ptr<utl::Blob_store> holder = f.store();  // its connection is the live one
  // Listed by the prefix's first segment: moto checks the signature of an encoded '/' in a query
  // against another form than S3's.
  const std::string query = "prefix=" + utl::percent_encode(prefix.substr(0, prefix.find('/')), false);
  const utl::Cloud_response r =
      f.azure ? utl::live_azure_connection()->send(
                    utl::Azure_operation("GET", {k_bucket, ""}, "comp=list&" + query + "&restype=container"))
              : utl::live_s3_connection()->send(utl::S3_operation("GET", {k_bucket, ""}, "list-type=2&" + query));
  EXPECT_EQ(r.status, 200) << r.body;
  const std::string open = f.azure ? "<Name>" : "<Key>";
  const std::string close = f.azure ? "</Name>" : "</Key>";
  std::set<std::string> keys;
  for (size_t at = r.body.find(open); at != std::string::npos; at = r.body.find(open, at)) {
    at += open.size();
    const size_t end = r.body.find(close, at);
    if (end == std::string::npos) break;
    const std::string key = r.body.substr(at, end - at);
    if (key.starts_with(prefix)) keys.insert(key.substr(prefix.size()));
  }
  EXPECT_LT(keys.size(), 1000u) << "one page of a listing holds at most 1000 keys";
  return keys;
}

class Cloud_run : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testgen::write_test_layer(testgen::Test_layer::object_17, package_, testgen::Test_layer_form::package));
  }
  void expect_hidden(const Tool_result& run, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
      for (const std::string* text : {&run.out, &run.err, &run.log}) {
        EXPECT_EQ(text->find(secret), std::string::npos) << "\"" << secret << "\" shown in:\n" << *text;
      }
    }
  }
  std::vector<std::string> extract_to(const std::string& dest) { return {"-e", package_.string(), "-d", dest}; }

  test::Temp_folder tmp_;
  fs::path package_ = tmp_.path() / "object_17.slpk";
};

TEST_F(Cloud_run, extract_to_s3_with_keys_from_the_command_line_the_environment_or_a_profile) {
  QUARN_NEED_S3();
  const Emulators& e = Emulators::get();
  {
    auto store = s3_store();
    utl::S3_operation make_bucket("PUT", utl::Blob_address{k_bucket, ""});
    ASSERT_TRUE(utl::connect_s3({}, nullptr)->send(make_bucket).status / 100 == 2 ||
                utl::live_s3_connection()->send(make_bucket).status == 409);
  }
  const std::string credentials = "[ci]\naws_access_key_id = " + e.s3_access_key() +
                                  "\naws_secret_access_key = " + e.s3_secret_key() + "\n";
  const fs::path credentials_file = tmp_.make_file("credentials", credentials);
  struct Case {
    const char* why;
    std::vector<std::string> extra;
    std::function<void(Scoped_env&)> environment;
  };
  const Case cases[] = {
      {"keys", {"-a", e.s3_access_key(), "-s", e.s3_secret_key()}, [](Scoped_env&) {}},
      {"environment", {}, [&](Scoped_env& env) {
         env.set("AWS_ACCESS_KEY_ID", e.s3_access_key());
         env.set("AWS_SECRET_ACCESS_KEY", e.s3_secret_key());
       }},
      {"profile", {"--aws-profile", "ci"}, [&](Scoped_env& env) {
         env.set("AWS_SHARED_CREDENTIALS_FILE", credentials_file.string());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Scoped_env env;
    c.environment(env);
    // User info and a query in the destination are never shown either.
    const std::string dest = std::string("s3://AKID:") + e.s3_secret_key() + "@" + k_bucket + "/" + c.why +
                             "?X-Amz-Signature=" + e.s3_secret_key();
    std::vector<std::string> args = extract_to(dest);
    args.insert(args.end(), {"--endpoint-url", e.s3_endpoint()});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Tool_result run = run_tool(args, tmp_.path());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    expect_hidden(run, {e.s3_secret_key()});

    auto store = s3_store();
    std::string metadata;
    utl::Blob_properties p;
    ASSERT_EQ(store->get({k_bucket, std::string(c.why) + "/object_17.i3srest/metadata"}, metadata, &p), 200);
    EXPECT_NE(metadata.find("nodeCount"), std::string::npos);
    EXPECT_EQ(p.content_type, "application/json");
    std::string layer;
    ASSERT_EQ(store->get({k_bucket, std::string(c.why) + "/object_17.i3srest/0"}, layer, &p), 200);
    EXPECT_EQ(p.content_encoding, "gzip");
    EXPECT_EQ(p.cache_control, "no-transform");
  }
}

TEST_F(Cloud_run, extract_to_azure) {
  QUARN_NEED_AZURE();
  const Emulators& e = Emulators::get();
  {
    auto store = azure_store();
    const auto status = utl::live_azure_connection()
                            ->send(utl::Azure_operation("PUT", utl::Blob_address{k_bucket, ""}, "restype=container"))
                            .status;
    ASSERT_TRUE(status == 201 || status == 409) << status;
  }
  std::vector<std::string> args = extract_to(std::string("az://") + k_bucket + "/layers");
  args.insert(args.end(), {"--endpoint-url", e.azure_endpoint(), "-a", e.azure_account(), "-s", e.azure_key()});
  const Tool_result run = run_tool(args, tmp_.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  expect_hidden(run, {e.azure_key()});
  std::string metadata;
  utl::Blob_properties p;
  ASSERT_EQ(azure_store()->get({k_bucket, "layers/object_17.i3srest/metadata"}, metadata, &p), 200);
  EXPECT_EQ(p.content_type, "application/json");
}

std::map<std::string, std::string> files_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = utl::read_file(e.path());
  return files;
}

// A package stored as one object is extracted by the tool into a local folder, with the bytes a
// local extract of the same package gives, and into another prefix of the store; a missing
// object, one in a store family the run has no client for, or uploads the store refuses fail the
// run with the reason.
TEST_F(Cloud_run, extract_a_package_object_into_a_folder_and_into_the_store) {
  const Emulators& e = Emulators::get();
  const fs::path reference = tmp_.path() / "reference";
  fs::create_directories(reference);
  ASSERT_EQ(run_tool({"-e", package_.string(), "-d", reference.string()}, tmp_.path()).exit_code, 0);
  const std::string bytes = utl::read_file(package_);
  for (const Family& f : families()) {
    SCOPED_TRACE(f.scheme);
    if (!f.missing.empty()) {
      std::cout << "skipped for " << f.scheme << ": " << f.missing << "\n";
      continue;
    }
    {
      const std::unique_ptr<utl::Blob_store> store = f.store();
      ASSERT_TRUE(f.make_container());
      utl::Blob_properties p;
      p.size = bytes.size();
      ASSERT_EQ(store->put({k_bucket, "packages/object_17.slpk"}, p, bytes.data()), 200);
    }
    const std::string object = std::string(f.scheme) + "://" + k_bucket + "/packages/object_17.slpk";
    auto run_with_keys = [&](std::vector<std::string> args, const fs::path& folder) {
      args.insert(args.end(), f.keys.begin(), f.keys.end());
      const Tool_result run = run_tool(args, folder);
      expect_hidden(run, {f.keys.back()});
      return run;
    };

    const fs::path local = tmp_.path() / f.scheme;
    fs::create_directories(local);
    const Tool_result to_folder = run_with_keys({"-e", object, "-d", local.string()}, local);
    EXPECT_EQ(to_folder.exit_code, 0) << to_folder.out << to_folder.err << to_folder.log;
    EXPECT_EQ(files_of(local / "object_17.eslpk"), files_of(reference / "object_17.eslpk"));

    const Tool_result to_store =
        run_with_keys({"-e", object, "-d", std::string(f.scheme) + "://" + k_bucket + "/copies"}, tmp_.path());
    EXPECT_EQ(to_store.exit_code, 0) << to_store.out << to_store.err << to_store.log;
    std::string metadata;
    utl::Blob_properties p;
    EXPECT_EQ(f.store()->get({k_bucket, "copies/object_17.i3srest/metadata"}, metadata, &p), 200);
    EXPECT_EQ(metadata, utl::read_file(reference / "object_17.eslpk" / "metadata.json"));
    EXPECT_EQ(p.content_type, "application/json");

    // A copy whose uploads fail (no such container) fails the run, though every entry was read.
    const Tool_result refused =
        run_with_keys({"-e", object, "-d", std::string(f.scheme) + "://no-such-container/copies"}, tmp_.path());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.log.find(": the store answered 404 for copies/object_17.i3srest/"), std::string::npos)
        << refused.log;

    const Tool_result missing = run_with_keys(
        {"-e", std::string(f.scheme) + "://" + k_bucket + "/packages/absent.slpk", "-d", local.string()}, local);
    EXPECT_EQ(missing.exit_code, 1);
    const std::string absent_log = utl::read_file(local / "absent.log.json");
    EXPECT_NE(absent_log.find("/packages/absent.slpk: the store answered 404"), std::string::npos) << absent_log;
  }
  if (!e.s3_missing().empty() || !e.azure_missing().empty()) return;
  // An Azure destination makes the run's client an Azure one: the S3 package has no client.
  const Tool_result other_family = run_tool(
      {"-e", std::string("s3://") + k_bucket + "/packages/object_17.slpk", "-d",
       std::string("az://") + k_bucket + "/copies", "--endpoint-url", e.azure_endpoint(), "-a", e.azure_account(), "-s",
       e.azure_key()},
      tmp_.path());
  EXPECT_EQ(other_family.exit_code, 1);
  EXPECT_NE(other_family.log.find("object_17.slpk: no client of the store is connected"), std::string::npos)
      << other_family.log;
}

// A Point layer whose package also holds "resources" entries, which convert copies as they are
// (named and typed from their names in a store).
bool write_point_layer_with_resources(const fs::path& out) {
  const fs::path folder = out.string() + ".folder";
  if (!testgen::write_test_layer(testgen::Test_layer::point_18, folder, testgen::Test_layer_form::folder)) return false;
  const std::string style = "{\"styles\" : []}";
  std::string packed;
  if (!utl::gzip_compress(nullptr, style, packed)) return false;
  fs::create_directories(folder / "resources" / "styles");
  if (!utl::write_file(folder / "resources" / "styles" / "root.json", style.data(), style.size()) ||
      !utl::write_file(folder / "resources" / "styles" / "web.json.gz", packed.data(), packed.size()))
    return false;
  auto writer = utl::make_slpk_package_writer();
  if (!writer->create(out, 0)) return false;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::string data = utl::read_file(e.path());
    if (!writer->append_file(fs::relative(e.path(), folder).generic_string(), data.data(),
                             static_cast<int32_t>(data.size()), utl::k_type_none, utl::k_encoding_none))
      return false;
  }
  return writer->save();
}

// convert into a store writes, object for object (key, bytes and headers), what a local
// convert's package holds once extract has copied it to the store; convert-and-extract writes
// the same objects under the ".eslpk" name. The destination's user info and query are never
// shown. A destination whose container does not exist fails the run with the store's answer.
TEST_F(Cloud_run, convert_into_the_store_writes_what_a_local_convert_extracted_there_holds) {
  const fs::path point = tmp_.path() / "point_18.slpk";
  ASSERT_TRUE(write_point_layer_with_resources(point));
  const fs::path local = tmp_.path() / "local";
  fs::create_directories(local);
  struct Layer { std::string stem; fs::path package; };
  const Layer layers[] = {{"object_17", package_}, {"point_18", point}};
  for (const Layer& l : layers) {
    const Tool_result run = run_tool({"-u", l.package.string(), "-d", local.string(), "-t", "4"}, tmp_.path());
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }
  for (const Family& f : families()) {
    SCOPED_TRACE(f.scheme);
    if (!f.missing.empty()) {
      std::cout << "skipped for " << f.scheme << ": " << f.missing << "\n";
      continue;
    }
    const std::unique_ptr<utl::Blob_store> store = f.store();
    ASSERT_TRUE(f.make_container());
    // Under a folder of this run's own: objects an earlier run left in the emulator never count.
    const std::string run = tmp_.path().filename().string() + "/";
    const std::string root = std::string(f.scheme) + "://" + k_bucket + "/" + run;
    const std::string secret = f.keys.back();
    auto run_with_keys = [&](std::vector<std::string> args, const std::string& log_name) {
      args.insert(args.end(), f.keys.begin(), f.keys.end());
      const Tool_result run = run_tool(args, tmp_.path(), log_name);
      EXPECT_EQ(run.exit_code, 0) << run.out << run.err << run.log;
      expect_hidden(run, {secret});
      return run;
    };
    for (const Layer& l : layers) {
      SCOPED_TRACE(l.stem);
      const std::string log_name = l.stem + ".log.json";
      // The reference: the local package extracted to the store under the name convert gives.
      run_with_keys({"-e", (local / (l.stem + "_v19.slpk")).string(), "-d", root + "reference", "-o", l.stem},
                    log_name);
      const Tool_result converted = run_with_keys(
          {"-u", l.package.string(), "-d",
           std::string(f.scheme) + "://AKID:" + secret + "@" + k_bucket + "/" + run + "converted?sig=" + secret, "-t",
           "4"},
          log_name);
      EXPECT_NE(converted.out.find("Writing to: \"" + root + "converted/" + l.stem + ".i3srest\"\n"),
                std::string::npos)
          << converted.out;
      run_with_keys({"--convert-and-extract", l.package.string(), "-d", root + "extracted", "-t", "4"}, log_name);

      const std::string reference_prefix = run + "reference/" + l.stem + ".i3srest/";
      const std::set<std::string> reference = listed_keys(f, reference_prefix);
      for (const char* key : {"metadata", "0", "nodepages/0", "nodes/root", "nodes/root/geometries/0"})
        EXPECT_TRUE(reference.contains(key)) << key;
      if (l.stem == "point_18") {
        EXPECT_TRUE(reference.contains("resources/styles/root.json") &&
                    reference.contains("resources/styles/web.json.gz"));
      }
      for (const std::string& prefix :
           {run + "converted/" + l.stem + ".i3srest/", run + "extracted/" + l.stem + ".eslpk/"}) {
        SCOPED_TRACE(prefix);
        EXPECT_EQ(listed_keys(f, prefix), reference);
        for (const std::string& key : reference) {
          std::string want, got;
          utl::Blob_properties want_p, got_p;
          ASSERT_EQ(store->get({k_bucket, reference_prefix + key}, want, &want_p), 200) << key;
          ASSERT_EQ(store->get({k_bucket, prefix + key}, got, &got_p), 200) << key;
          EXPECT_TRUE(got == want) << key;
          EXPECT_EQ(headers_of(got_p), headers_of(want_p)) << key;
        }
      }
    }
    // Uploads the store refuses fail the run, though every node was converted; a cloud output has
    // no side files to remove.
    std::vector<std::string> args = {"-u", package_.string(), "-d", std::string(f.scheme) + "://no-such-container/converted"};
    args.insert(args.end(), f.keys.begin(), f.keys.end());
    const Tool_result refused = run_tool(args, tmp_.path());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.log.find(": the store answered 404 for converted/object_17.i3srest/"), std::string::npos)
        << refused.log;
    EXPECT_EQ(refused.err.find("Removing: "), std::string::npos) << refused.err;
    expect_hidden(refused, {secret});
  }
}

// The package metadata is the last object a convert uploads: when only its upload fails, no
// later append can notice, and the run fails because the save of its output does.
TEST_F(Cloud_run, a_convert_whose_last_upload_fails_fails_at_save) {
  QUARN_NEED_AZURE();
  const Family f = families()[1];
  ASSERT_TRUE(f.azure);
  const std::unique_ptr<utl::Blob_store> store = f.store();
  ASSERT_TRUE(f.make_container());
  // A blob under a lease refuses a put that names no lease.
  const std::string prefix = tmp_.path().filename().string() + "/leased";
  const utl::Blob_address metadata{k_bucket, prefix + "/object_17.i3srest/metadata"};
  utl::Blob_properties p;
  p.size = 2;
  ASSERT_EQ(store->put(metadata, p, "{}"), 200);
  const utl::Cloud_response lease = utl::live_azure_connection()->send(utl::Azure_operation(
      "PUT", metadata, "comp=lease", {{"x-ms-lease-action", "acquire"}, {"x-ms-lease-duration", "-1"}}));
  ASSERT_EQ(lease.status, 201) << lease.body;
  std::vector<std::string> args = {"-u", package_.string(), "-d", std::string("az://") + k_bucket + "/" + prefix};
  args.insert(args.end(), f.keys.begin(), f.keys.end());
  const Tool_result run = run_tool(args, tmp_.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.log.find("Failed to write to File az://" + std::string(k_bucket) + "/" + prefix +
                         "/object_17.i3srest: the store answered 412 for " + prefix + "/object_17.i3srest/metadata"),
            std::string::npos)
      << run.log;
  std::string body;
  EXPECT_EQ(store->get({k_bucket, prefix + "/object_17.i3srest/nodepages/0"}, body, &p), 200);
}

// "AZ://" is a cloud URL but not an Azure one: the run connects the S3 client, and no writer
// serves the destination. Both commands fail naming it, before anything is written.
TEST_F(Cloud_run, a_destination_whose_family_has_no_client_fails_the_run) {
  struct Case { const char* command; const char* message; };
  const Case cases[] = {
      {"-e", "Failed to create SLPK writer at the location \\\"AZ://box/out/object_17.i3srest\\\"."},
      {"-u", "Failed to create (or access) store AZ://box/out/object_17.i3srest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Tool_result run = run_tool({c.command, package_.string(), "-d", "AZ://box/out", "--endpoint-url",
                                      "http://127.0.0.1:9", "-a", "acct", "-s", "S3CR3TK3YVALUE"},
                                     tmp_.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.log.find(c.message), std::string::npos) << run.log;
    expect_hidden(run, {"S3CR3TK3YVALUE"});
  }
}

// Keys the store refuses: the run fails, says the store's answer, and shows no key (extract and
// convert).
TEST_F(Cloud_run, keys_the_store_refuses_fail_the_run) {
  const Emulators& e = Emulators::get();
  const std::string wrong = "S3CR3TK3YVALUE";
  struct Case { const char* family; std::string missing; std::vector<std::string> args; };
  const Case cases[] = {
      {"s3", e.s3_missing(),
       {"-d", std::string("s3://") + k_bucket + "/refused", "--endpoint-url", e.s3_endpoint(), "-a", e.s3_access_key(),
        "-s", wrong}},
      {"az", e.azure_missing(),
       {"-d", std::string("az://") + k_bucket + "/refused", "--endpoint-url", e.azure_endpoint(), "-a",
        e.azure_account(), "-s", "UzNDUjNUSzNZVkFMVUU="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    if (!c.missing.empty()) {
      std::cout << "skipped for " << c.family << ": " << c.missing << "\n";
      continue;
    }
    for (const char* command : {"-e", "-u"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> args = {command, package_.string()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const Tool_result run = run_tool(args, tmp_.path());
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.log.find(": the store answered 403 for refused/object_17.i3srest/"), std::string::npos) << run.log;
      expect_hidden(run, {wrong, "UzNDUjNUSzNZVkFMVUU="});
    }
  }
}

// No connection: the run fails before the command with the reason, and shows no secret.
TEST_F(Cloud_run, a_failed_connect_fails_the_run) {
  const fs::path credentials_file = tmp_.make_file("credentials", "[other]\naws_access_key_id = AKIDOTHER\n"
                                                                   "aws_secret_access_key = PROFILESECRET\n");
  Scoped_env env;
  env.set("AWS_SHARED_CREDENTIALS_FILE", credentials_file.string());
  env.set("AZURE_STORAGE_CONNECTION_STRING", "AccountName=acct;AccountKey=Q09OTkVDVElPTlNFQ1JFVA==;BlobEndpoint=ftp://h");
  struct Case { const char* why; std::vector<std::string> args; const char* reason; };
  const Case cases[] = {
      {"a missing profile", {"-d", "s3://box/out", "--aws-profile", "nobody"},
       "Failed to create S3 client: no keys for profile \\\"nobody\\\" in "},
      {"no instance credentials", {"-d", "s3://box/out"},
       "Failed to create S3 client: no credentials from the instance metadata service at http://127.0.0.1:9"},
      {"a key that is not base64", {"-d", "az://box/out", "-a", "acct", "-s", "NOT;A;KEY"},
       "Failed to create Azure client: the account name, key and endpoint must not hold ';'"},
      {"a bad connection string", {"-d", "az://box/out"},
       "Failed to create Azure client: the blob endpoint must be an http or https URL"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"-e", "-u"}) {
      SCOPED_TRACE(std::string(c.why) + ", " + command);
      std::vector<std::string> args = {command, package_.string()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const Tool_result run = run_tool(args, tmp_.path());
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.log.find(c.reason), std::string::npos) << run.log;
      for (const char* started : {"Extracting: ", "Writing to: "})
        EXPECT_EQ(run.out.find(started), std::string::npos) << "the command must not run";
      expect_hidden(run, {"PROFILESECRET", "NOT;A;KEY", "Q09OTkVDVElPTlNFQ1JFVA==", "AccountKey"});
    }
  }
}

// Keys from the instance metadata service (a local fake) sign the uploads of an extract and of a
// convert; neither the secret nor the session token shows.
TEST_F(Cloud_run, instance_credentials_stay_hidden) {
  quarn::test::Local_http_server service;  // the metadata service, and a store that takes every put
  ASSERT_TRUE(service.running());
  Scoped_env env;
  env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", service.url(""));
  for (const char* command : {"-e", "-u"}) {
    SCOPED_TRACE(command);
    const Tool_result run =
        run_tool({command, package_.string(), "-d", "s3://box/out", "--endpoint-url", service.url("")}, tmp_.path());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.log;
    expect_hidden(run, {"SECRET1", "SESSION1", "TOKEN-123"});
  }
}

}  // namespace
}  // namespace quarn::app
