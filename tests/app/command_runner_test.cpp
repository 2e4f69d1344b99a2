#include "app/command_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "app/app_test_support.h"
#include "utl/file.h"
#include "utl/message_ids.h"

namespace quarn::app {
namespace {
namespace fs = std::filesystem;

TEST(Time_text, two_digit_fields) {
  EXPECT_EQ(two_digit_text(0), "00");
  EXPECT_EQ(two_digit_text(9), "09");
  EXPECT_EQ(two_digit_text(10), "10");
  EXPECT_EQ(two_digit_text(100), "100");
  EXPECT_EQ(time_to_complete_text(3725), "Time to complete 01:02:05");
  EXPECT_EQ(time_to_complete_text(100 * 3600 + 59), "Time to complete 100:00:59");
}

// A run whose command posts `count` messages and takes 3725.9 seconds on the test's clock.
struct Runner_fixture {
  test::Temp_folder tmp;
  test::Captured_console con;
  std::shared_ptr<utl::Log_tracker> tracker = std::make_shared<utl::Log_tracker>(&con.out);
  Command_options options;
  Command_table table;
  int clock_calls = 0;

  explicit Runner_fixture(int count, bool result = false) {
    options.command = k_cmd_convert;
    options.log_path = tmp.path() / "a_v19.log.json";
    table.now_ns = [this] { return clock_calls++ == 0 ? int64_t{0} : int64_t{3'725'900'000'000}; };
    table.convert = [count, result](const Command_options&, const Tracker_ptr& trk) {
      utl::log_error1(trk, msg::IDS_I3S_IO_OPEN_FAILED, "/data/a.slpk");
      utl::log_warning3(trk, msg::IDS_I3S_EXPECTS, "UTC offset", "[-/+]hh:mm", "5:00");
      utl::log_message1(trk, utl::k_level_info, msg::IDS_UNNAMED_8102, "");
      utl::log_message1(trk, utl::k_level_debug, msg::IDS_SLL_DEBUG_MSG, "dropped");
      utl::log_message1(trk, utl::k_level_info, msg::IDS_SLL_DEBUG_MSG, "say \"hi\"\there");
      for (int i = 5; i <= count; ++i)
        utl::log_message1(trk, utl::k_level_info, msg::IDS_SLL_DEBUG_MSG, "step " + std::to_string(i));
      return result;
    };
  }
  bool run() { return run_command(options, tracker, table, con.console); }
  std::string log_text() const { return utl::read_file(options.log_path); }
};

TEST(Run_command, summary_and_log_of_a_failed_run) {
  Runner_fixture f(11);
  EXPECT_FALSE(f.run());
  const std::string log = f.options.log_path.string();
  std::string expected_console =
      "\nTime to complete 01:02:05\n"
      "\n"
      ": Error : Failed to open File /data/a.slpk\n"
      ": Warning : Expected value \"[-/+]hh:mm\" for UTC offset. Got \"5:00\"\n"
      ": Information : An input node contains degenerate or invalid geometry, skipping it in the output.\n"
      ": Information : say \"hi\"\there\n";
  for (int i = 5; i <= 10; ++i) expected_console += ": Information : step " + std::to_string(i) + "\n";
  expected_console +=
      "See log for rest of output\n"
      "\n"
      "Scenepack encountered a problem and did not complete\n"
      "\nWriting log: " + log + "\n\n";
  EXPECT_EQ(f.con.out_str(), expected_console);
  EXPECT_EQ(f.con.err_str(), "");

  std::string expected_log =
      "{\n"
      "\"version\" : \"0.7.12062023\",\n"
      "\"log\" : [{\n"
      "\"code\" : \"IDS_I3S_IO_OPEN_FAILED\",\n"
      "\"message\" : \"Error : Failed to open File /data/a.slpk\"\n"
      "}\n"
      ", {\n"
      "\"code\" : \"IDS_I3S_EXPECTS\",\n"
      "\"message\" : \"Warning : Expected value \\\"[-/+]hh:mm\\\" for UTC offset. Got \\\"5:00\\\"\"\n"
      "}\n"
      ", {\n"
      "\"code\" : \"8102\",\n"
      "\"message\" : \"Information : An input node contains degenerate or invalid geometry, skipping it in the "
      "output.\"\n"
      "}\n"
      ", {\n"
      "\"code\" : \"IDS_SLL_DEBUG_MSG\",\n"
      "\"message\" : \"Information : say \\\"hi\\\"\\there\"\n"
      "}\n";
  for (int i = 5; i <= 11; ++i) {
    expected_log += ", {\n\"code\" : \"IDS_SLL_DEBUG_MSG\",\n\"message\" : \"Information : step " +
                    std::to_string(i) + "\"\n}\n";
  }
  expected_log +=
      ", {\n"
      "\"code\" : \"IDS_SLL_DEBUG_MSG\",\n"
      "\"message\" : \"Information : Time to complete 01:02:05\"\n"
      "}\n"
      "],\n"
      "\"success\" : false\n"
      "}\n";
  EXPECT_EQ(f.log_text(), expected_log);
}

TEST(Run_command, ten_messages_are_all_echoed) {
  Runner_fixture f(9, true);  // nine from the command, then the time
  EXPECT_TRUE(f.run());
  const std::string out = f.con.out_str();
  EXPECT_NE(out.find(": Information : Time to complete 01:02:05\n\nScenepack ran successfully\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("See log"), std::string::npos);
  EXPECT_NE(f.log_text().find("\"success\" : true\n"), std::string::npos);
}

TEST(Run_command, replaces_an_old_log) {
  Runner_fixture f(5);
  ASSERT_TRUE(utl::write_file(f.options.log_path, "old log that is longer than the new one", 39));
  f.run();
  const std::string log = f.log_text();
  EXPECT_TRUE(log.starts_with("{\n\"version\"")) << log;
  EXPECT_EQ(log.find("old log"), std::string::npos);
}

TEST(Run_command, unwritable_log_keeps_the_verdict) {
  Runner_fixture f(5, true);
  f.options.log_path = f.tmp.path() / "missing" / "a.log.json";
  EXPECT_TRUE(f.run());
  EXPECT_TRUE(f.con.out_str().ends_with("Failed to write log: " + f.options.log_path.string() +
                                        ": No such file or directory\n"))
      << f.con.out_str();
}

TEST(Run_command, slpk_info_and_refused_commands_print_no_summary) {
  Runner_fixture f(5);
  bool info_ran = false;
  f.table.slpk_info = [&](const Command_options&) { info_ran = true; return true; };
  f.options.command = k_cmd_slpk_info;
  EXPECT_TRUE(f.run());
  EXPECT_TRUE(info_ran);

  f.options.command = 7;
  EXPECT_FALSE(f.run());

  f.options.command = k_cmd_validate;  // the table offers no validate
  EXPECT_FALSE(f.run());
  EXPECT_EQ(f.con.err_str(), "The validate command is not available in this build\n");
  EXPECT_EQ(f.con.out_str(), "");
  EXPECT_FALSE(fs::exists(f.options.log_path));
}

TEST(Run_command, holds_the_cloud_client_while_the_command_runs) {
  Runner_fixture f(5, true);
  std::weak_ptr<int> client;
  bool held_during_command = false;
  f.table.make_cloud_client = [&](const Command_options&, const Tracker_ptr&) {
    auto made = std::make_shared<int>(1);
    client = made;
    return std::shared_ptr<void>(made);
  };
  f.table.convert = [&](const Command_options&, const Tracker_ptr&) {
    held_during_command = !client.expired();
    return true;
  };
  EXPECT_TRUE(f.run());
  EXPECT_TRUE(held_during_command);
  EXPECT_TRUE(client.expired());
}

// The log replaces what stands at its path by a rename and opens nothing there: a fifo once
// held the run forever, a dangling link made a file outside the destination. What is not a
// regular file is left alone and the log is not written.
TEST(Run_command, the_log_never_opens_what_stands_at_its_path) {
  struct Case {
    const char* why;
    std::function<void(const fs::path& log, const fs::path& outside)> make;
  };
  const Case cases[] = {
      {"a fifo", [](const fs::path& log, const fs::path&) { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }},
      {"a dangling link", [](const fs::path& log, const fs::path& outside) { fs::create_symlink(outside, log); }},
      {"a link to a file",
       [](const fs::path& log, const fs::path& outside) {
         ASSERT_TRUE(utl::write_file(outside, "mine", 4));
         fs::create_symlink(outside, log);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Runner_fixture f(5);
    const fs::path outside = f.tmp.path() / "elsewhere" / "file";
    fs::create_directories(outside.parent_path());
    c.make(f.options.log_path, outside);
    const auto before = fs::symlink_status(f.options.log_path).type();
    // A reader on the fifo keeps an old-style open from blocking, so a regression fails here
    // instead of hanging the suite.
    const int reader = before == fs::file_type::fifo ? open(f.options.log_path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    f.run();
    EXPECT_NE(f.con.out_str().find("Failed to write log: " + f.options.log_path.string() + ": it is not a regular file"),
              std::string::npos)
        << f.con.out_str();
    EXPECT_EQ(fs::symlink_status(f.options.log_path).type(), before);
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(read(reader, &byte, 1), 0) << "nothing was written into the fifo";
      close(reader);
    }
    EXPECT_TRUE(!fs::exists(outside) || utl::read_file(outside) == "mine");
  }
}

// An allocation that fails inside a command ends the command with an Error, the summary and a
// log: never an abort of the process.
TEST(Run_command, an_allocation_failure_ends_the_command_with_a_message) {
  Runner_fixture f(5);
  f.table.convert = [](const Command_options&, const Tracker_ptr&) -> Command_result { throw std::bad_alloc(); };
  EXPECT_FALSE(f.run());
  EXPECT_NE(f.log_text().find("Error : Unexpected Error  the command ran out of memory and was stopped"),
            std::string::npos)
      << f.log_text();
  EXPECT_NE(f.con.out_str().find("Scenepack encountered a problem and did not complete"), std::string::npos);
}

}  // namespace
}  // namespace quarn::app
