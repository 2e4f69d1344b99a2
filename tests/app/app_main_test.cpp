#include "app/app_main.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "app/option_parser.h"
#include "utl/file.h"
#include "utl/message_ids.h"

extern char** environ;

namespace quarn::app {
namespace {
namespace fs = std::filesystem;

struct Tool_run {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the built tool in `cwd` with its standard output and error sent to files.
Tool_run run_tool(const std::vector<std::string>& args, const fs::path& cwd) {
  const fs::path out_file = cwd / "stdout.txt";
  const fs::path err_file = cwd / "stderr.txt";
  std::vector<std::string> all{SCENEPACK_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Tool_run run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  int status = 0;
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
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
      {{"-u", "a.slpk"}, 1, "The convert command is not available in this build", "command ran and failed"},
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

}  // namespace
}  // namespace quarn::app
