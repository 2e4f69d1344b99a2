/*
 * Checks how the run's command options become a cloud-store client configuration, and that a
 * client which cannot be made stops the command. The table test fills one option set per case and
 * varies only the input, the destination and, for the one case whose reason says "no endpoint",
 * the endpoint. It then compares the kind, endpoint and path style that cloud_store_config
 * derives. Credentials always pass through, while region and profile are expected empty for Azure.
 * The second test supplies a client factory that logs an error and returns an empty pointer, and
 * checks that run_command fails without calling extract and still writes its log file.
 */
#include "app/cloud_setup.h"

#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "app/command_runner.h"
#include "utl/message_ids.h"

namespace quarn::app {
namespace {

TEST(Cloud_setup, settings_of_the_run_client) {
  // One expected outcome: cloud says whether any configuration comes back, and kind, endpoint and
  // path_style are only compared when one does.
  struct Case {
    const char* why;
    const char* input;
    const char* dest;
    bool cloud;
    int32_t kind;
    const char* endpoint;
    bool path_style;
  };
  const Case cases[] = {
      {"local input and destination", "file:///d/a.slpk", "/out", false, 0, "", false},
      {"S3 input, region, no endpoint", "s3://box/a.slpk", "/out", true, utl::k_cloud_kind_s3, "", false},
      {"S3 destination with an endpoint", "file:///d/a.slpk", "s3://box/out", true, utl::k_cloud_kind_s3,
       "http://127.0.0.1:9000", true},
      {"OSS destination: the region's OSS endpoint", "file:///d/a.slpk", "oss://box/out", true, utl::k_cloud_kind_s3,
       "oss-cn-hangzhou.aliyuncs.com", false},
      {"GCS input: its endpoint, whatever the option says", "gs://box/a.slpk", "/out", true, utl::k_cloud_kind_s3,
       "https://storage.googleapis.com", false},
      {"GCS wins over OSS", "gs://box/a.slpk", "oss://box/out", true, utl::k_cloud_kind_s3,
       "https://storage.googleapis.com", false},
      {"Azure destination", "file:///d/a.slpk", "az://box/out", true, utl::k_cloud_kind_azure, "http://127.0.0.1:9000",
       false},
      {"Azure on either side wins", "s3://box/a.slpk", "az://box/out", true, utl::k_cloud_kind_azure,
       "http://127.0.0.1:9000", false},
      {"an upper-case AZ is a cloud URL but not Azure", "file:///d/a.slpk", "AZ://box/out", true, utl::k_cloud_kind_s3,
       "http://127.0.0.1:9000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Command_options o;
    o.input = c.input;
    o.input_location = utl::parse_location(c.input);
    o.dest = c.dest;
    o.access_key = "AKID";
    o.secret_key = "SECRET";
    o.region = "oss-cn-hangzhou";
    o.profile = "build";
    // Every case except the one whose reason contains "no endpoint" gets the local endpoint. For
    // example, the S3-destination row expects this endpoint with path style on, while the
    // no-endpoint row expects an empty endpoint.
    o.endpoint_url = std::string(c.why).find("no endpoint") == std::string::npos ? "http://127.0.0.1:9000" : "";
    const std::optional<utl::Cloud_store_config> config = cloud_store_config(o);
    // ASSERT ends this case when presence differs, so the dereferences below never touch an empty
    // optional.
    ASSERT_EQ(config.has_value(), c.cloud);
    if (!config) continue;
    EXPECT_EQ(config->kind, c.kind);
    EXPECT_EQ(config->endpoint, c.endpoint);
    EXPECT_EQ(config->path_style, c.path_style);
    EXPECT_EQ(config->access_key, "AKID");
    EXPECT_EQ(config->secret_key, "SECRET");
    const bool azure = c.kind == utl::k_cloud_kind_azure;
    EXPECT_EQ(config->region, azure ? "" : "oss-cn-hangzhou");
    EXPECT_EQ(config->profile, azure ? "" : "build");
  }
}

// Without its client the command does not run; the run still ends with its summary and log.
TEST(Cloud_setup, a_failed_connect_fails_the_command) {
  test::Temp_folder tmp;
  test::Captured_console con;
  auto tracker = std::make_shared<utl::Log_tracker>(&con.out);
  Command_options options;
  options.command = k_cmd_extract;
  options.log_path = tmp.path() / "a.log.json";
  bool ran = false;
  Command_table table;
  // The factory logs its error and then returns an empty shared_ptr, which run_command must treat
  // as a failed connect.
  table.make_cloud_client = [](const Command_options&, const Tracker_ptr& trk) {
    utl::log_error1(trk, msg::IDS_SLL_DEBUG_MSG, "Failed to create S3 client: why");
    return std::shared_ptr<void>();
  };
  table.extract = [&](const Command_options&, const Tracker_ptr&) { return ran = true; };
  EXPECT_FALSE(run_command(options, tracker, table, con.console));
  EXPECT_FALSE(ran);
  EXPECT_NE(con.out_str().find(": Error : Failed to create S3 client: why\n"), std::string::npos) << con.out_str();
  EXPECT_NE(con.out_str().find("Scenepack encountered a problem and did not complete"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(options.log_path));
}

}  // namespace
}  // namespace quarn::app
