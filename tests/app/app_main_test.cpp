#include "app/app_main.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "app/cmd_extract.h"
#include "app/cmd_slpk_info.h"
#include "app/option_parser.h"
#include "support/test_layers.h"
#include "utl/file.h"
#include "utl/message_ids.h"

extern char** environ;

namespace quarn::app {
namespace {
namespace fs = std::filesystem;

struct Tool_run {
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

// A resource limit for a run of the tool.
struct Limit {
  int resource;
  rlim_t value;
};

// Runs the built tool in `cwd` with its standard output and error sent to files there and the
// given resource limits. The exit code is -1 when the tool did not exit by itself; `signal` then
// holds the signal.
Tool_run run_tool(const std::vector<std::string>& args, const fs::path& cwd, const std::vector<Limit>& limits = {}) {
  const std::string out_file = (cwd / "stdout.txt").string();
  const std::string err_file = (cwd / "stderr.txt").string();
  std::vector<std::string> all{SCENEPACK_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Tool_run run;
  const pid_t pid = fork();
  EXPECT_GE(pid, 0);
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    for (const Limit& l : limits) {
      const rlimit r{l.value, l.value};
      if (setrlimit(l.resource, &r) != 0) _exit(126);
    }
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  run.out = utl::read_file(out_file);
  run.err = utl::read_file(err_file);
  return run;
}

TEST(Scenepack_binary, exit_codes) {
  test::Temp_folder tmp;
  tmp.make_file("a.slpk");
  struct Case { std::vector<std::string> args; int exit_code; std::string err_start; const char* why; };
  const Case cases[] = {
      {{}, 0, std::string("Type '") + SCENEPACK_EXE + " -h' for usage\n", "no argument"},
      {{"-h"}, 0, "", "help"},
      {{"-b"}, 0, "", "version"},
      {{"--bogus"}, 2, "Unrecognized option '--bogus'", "argument error"},
      {{"-t", "0", "-u", "a.slpk"}, 2, "Thread count '0'", "bad thread count"},
      {{"-d", "out"}, 2, "Input file ", "no command, so no input"},
      {{"-u", "missing.slpk"}, 2, "Input file ", "missing input"},
      {{"-u", "a.slpk", "-d", "https://host/x"}, 2, "Destination https://host/x", "web destination"},
      {{"-u", "a.slpk"}, 1, "Failed to get slpk layer type or version", "command ran and failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Tool_run run = run_tool(c.args, tmp.path());
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
  }
  EXPECT_EQ(run_tool({"-b"}, tmp.path()).out, "0.7.12062023\n");
  test::Captured_console usage;
  print_usage(usage.out);
  EXPECT_EQ(run_tool({"-h"}, tmp.path()).out, usage.out_str());
}

TEST(Run_main, exit_code_follows_the_command) {
  test::Temp_folder tmp;
  const fs::path package = tmp.make_file("a.slpk");
  for (bool result : {true, false}) {
    Command_table table;
    table.convert = [result](const Command_options&, const Tracker_ptr&) { return result; };
    test::Captured_console con;
    const std::vector<std::string> args{"scenepack", package.string(), "-d", tmp.path().string()};
    EXPECT_EQ(run_main(args, table, con.console), result ? k_exit_ok : k_exit_failed);
    EXPECT_TRUE(fs::exists(tmp.path() / "a_v19.log.json"));
  }
}

// The secret goes to the command and nowhere else: not to the console, not into a message, not
// into the log, however the command line carries it.
TEST(Run_main, secret_key_never_shows) {
  const std::string secret = "S3CR3TK3YVALUE";
  test::Temp_folder tmp;
  const fs::path package = tmp.make_file("a.slpk");
  std::string seen_by_command;
  Command_table table;
  table.make_cloud_client = [](const Command_options&, const Tracker_ptr&) { return std::make_shared<int>(0); };
  table.extract = [&](const Command_options& o, const Tracker_ptr& trk) {
    seen_by_command = o.secret_key;
    utl::log_error1(trk, msg::IDS_I3S_IO_OPEN_FAILED, o.input);
    return false;
  };
  test::Captured_console con;
  const std::vector<std::string> args{
      "scenepack", "-e", package.string(), "-d", "s3://AKID:" + secret + "@bucket/out?X-Amz-Credential=" + secret,
      "-a", "AKID", "-s", secret, "--endpoint-url", "https://user:" + secret + "@minio.local"};
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp.path());  // a cloud destination puts the log in the current folder
  const int code = run_main(args, table, con.console);
  fs::current_path(cwd);
  EXPECT_EQ(code, k_exit_failed);
  EXPECT_EQ(seen_by_command, secret);
  const std::string log = utl::read_file(tmp.path() / "a.log.json");
  EXPECT_NE(log.find("Destination: s3://bucket/out?X-Amz-Credential=***"), std::string::npos) << log;
  for (const std::string& text : {con.out_str(), con.err_str(), log}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"-s", "-" + secret}, {"-s=" + secret}, {"--secret-key=" + secret}}) {
    const Tool_run run = run_tool(bad, tmp.path());
    EXPECT_EQ(run.exit_code, k_exit_usage);
    EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
  }
}

// Every text of a run that names a location hides the secrets a cloud or service URL carries:
// user info, and the values of its query (signatures, credentials, tokens), on the console and
// in the log, whichever command and whichever side of the run names it.
TEST(Run_main, no_message_shows_a_secret_of_a_location) {
  const std::string secret = "S3CR3TK3YVALUE";
  test::Temp_folder tmp;
  const fs::path package = tmp.path() / "layer.slpk";
  ASSERT_TRUE(testgen::write_test_layer(testgen::Test_layer::object_17, package, testgen::Test_layer_form::package));
  const std::vector<std::string> clouds = {
      "s3://AKIA:" + secret + "@bucket/path?X-Amz-Signature=" + secret + "&X-Amz-Credential=" + secret,
      "az://account:" + secret + "@container/path?sv=2022&sig=" + secret,
      "gs://user:" + secret + "@bucket/path?X-Goog-Signature=" + secret,
      "oss://id:" + secret + "@bucket/path?OSSAccessKeyId=id&Signature=" + secret,
  };
  std::vector<std::vector<std::string>> runs;
  for (const std::string& url : clouds) {
    runs.push_back({"-e", package.string(), "-d", url});
    std::string input = url;
    input.insert(input.find('?'), "/a.slpk");
    runs.push_back({"-e", input, "-d", (tmp.path() / "out").string()});
    runs.push_back({"-e", input, "-d", url});
    runs.push_back({"-i", input});
  }
  // A service that cannot answer (nothing listens there): its URL reaches the failure messages.
  const std::string service = "https://user:" + secret + "@127.0.0.1:1/a/Vistahub/layers/0?token=" + secret;
  runs.push_back({"-i", service});
  runs.push_back({"-e", service, "-d", (tmp.path() / "out").string()});
  const fs::path cwd = fs::current_path();
  for (std::vector<std::string> run : runs) {
    SCOPED_TRACE(run[0] + " " + run[1] + " " + (run.size() > 2 ? run[3] : ""));
    const bool cloud_output = run[0] == "-e" && run[1] == package.string() && run[3].find("://") != std::string::npos;
    run.insert(run.begin(), "scenepack");
    for (const char* extra : {"-a", "AKIA", "-s", secret.c_str(), "--endpoint-url", "http://127.0.0.1:1"})
      run.push_back(extra);
    test::Temp_folder here;
    fs::current_path(here.path());  // a cloud destination puts the log in the current folder
    test::Captured_console con;
    Command_table table = available_commands();
    table.make_cloud_client = nullptr;  // no run of this test may reach a store
    table.slpk_info = [&con](const Command_options& o) { return slpk_info_command(o, con.console); };
    table.extract = [&con](const Command_options& o, const Tracker_ptr& trk) { return extract_command(o, trk, con.console); };
    run_main(run, table, con.console);
    fs::current_path(cwd);
    std::string logs;
    for (const fs::path& folder : {here.path(), tmp.path() / "out"}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().string().ends_with(".log.json")) logs += utl::read_file(e.path());
    }
    const std::string all = con.out_str() + con.err_str() + logs;
    EXPECT_EQ(all.find(secret), std::string::npos) << all;
    // A copy to a store names its output, so these runs show that the texts were looked at.
    if (cloud_output) {
      EXPECT_TRUE(all.find("bucket/path/layer.i3srest") != std::string::npos ||
                  all.find("container/path/layer.i3srest") != std::string::npos)
          << all;
    }
  }
}

// A run refused before it started (its output exists) keeps the earlier run's log and writes
// its own beside it.
TEST(Run_main, a_refused_rerun_keeps_the_earlier_log) {
  test::Temp_folder tmp;
  const fs::path package = tmp.path() / "layer.slpk";
  ASSERT_TRUE(testgen::write_test_layer(testgen::Test_layer::object_17, package, testgen::Test_layer_form::package));
  const std::vector<std::string> args{"scenepack", "-e", package.string(), "-d", (tmp.path() / "out").string()};
  test::Captured_console first;
  ASSERT_EQ(run_main(args, available_commands(), first.console), k_exit_ok) << first.err_str();
  const std::string log = utl::read_file(tmp.path() / "out/layer.log.json");
  ASSERT_NE(log.find("\"success\" : true"), std::string::npos);
  test::Captured_console second;
  EXPECT_EQ(run_main(args, available_commands(), second.console), k_exit_failed);
  EXPECT_EQ(utl::read_file(tmp.path() / "out/layer.log.json"), log);
  const std::string refused = utl::read_file(tmp.path() / "out/layer.refused.log.json");
  EXPECT_NE(refused.find("the destination folder exists and is not empty"), std::string::npos) << refused;
  EXPECT_NE(refused.find("\"success\" : false"), std::string::npos);
}

// A layer document that inflates to gigabytes: inflating stops at the document cap, so a run
// under a 1 GiB address-space limit ends with a message and exit code 1, never an abort.
TEST(Scenepack_binary, a_gzip_bomb_ends_with_a_message_under_a_memory_limit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space: no address-space limit can be set";
#endif
  test::Temp_folder tmp;
  ASSERT_TRUE(test::write_layer_with_document(tmp.path() / "bomb.slpk", test::gzip_bomb(uint64_t{4} << 30)));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-i", "bomb.slpk"},
                                               {"-e", "bomb.slpk", "-d", "out"}}) {
    SCOPED_TRACE(args[0]);
    const Tool_run run = run_tool(args, tmp.path(), {{RLIMIT_AS, rlim_t{1} << 30}});
    EXPECT_EQ(run.exit_code, k_exit_failed) << "signal " << run.signal << "\n" << run.err;
    EXPECT_NE(run.err.find("3dSceneLayer.json.gz failed with error:it inflates to more than 134217728 bytes"),
              std::string::npos)
        << run.err;
  }
}

// A file size limit fails the write, which the run reports with the system's reason; the
// signal that would otherwise end the process without a word is ignored.
TEST(Scenepack_binary, a_file_size_limit_ends_with_the_reason) {
  test::Temp_folder tmp;
  ASSERT_TRUE(testgen::write_test_layer(testgen::Test_layer::object_17, tmp.path() / "layer.slpk",
                                        testgen::Test_layer_form::package));
  // The layer document is the one entry above the limit. Standard output is cut at the limit
  // too, so the reason is looked for in the log.
  const Tool_run run = run_tool({"-e", "layer.slpk", "-d", "out"}, tmp.path(), {{RLIMIT_FSIZE, 1000}});
  EXPECT_EQ(run.exit_code, k_exit_failed) << "signal " << run.signal;
  const std::string log = utl::read_file(tmp.path() / "out/layer.log.json");
  EXPECT_NE(log.find("Failed to write to File 3dSceneLayer.json.gz: File too large"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(tmp.path() / "out/layer.eslpk")) << "no partial output";
}

}  // namespace
}  // namespace quarn::app
