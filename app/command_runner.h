#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/command_options.h"
#include "app/run_console.h"
#include "utl/tracker.h"

namespace quarn::app {

using Tracker_ptr = std::shared_ptr<utl::Basic_tracker>;

// What a command answers. `refused` marks a failure before the command started its work
// (nothing of the output was written): such a run never replaces the log of an earlier run that
// succeeded.
struct Command_result {
  bool ok = false;
  bool refused = false;
  Command_result(bool succeeded) : ok(succeeded) {}  // a command may answer a plain bool
  static Command_result refusal() {
    Command_result r(false);
    r.refused = true;
    return r;
  }
  explicit operator bool() const { return ok; }
};

// The commands this build offers. An empty entry is a command whose subsystems this build does
// not hold: the runner refuses it instead of pretending to run it.
struct Command_table {
  // Connects the cloud client a run needs (nothing when no location is a cloud URL); the runner
  // holds what it returns until the command has ended.
  std::function<std::shared_ptr<void>(const Command_options&, const Tracker_ptr&)> make_cloud_client;
  std::function<Command_result(const Command_options&, const Tracker_ptr&)> convert;
  std::function<Command_result(const Command_options&, const Tracker_ptr&)> validate;
  std::function<Command_result(const Command_options&, const Tracker_ptr&)> extract;
  std::function<bool(const Command_options&)> slpk_info;
  // Monotonic clock in nanoseconds; tests set their own.
  std::function<int64_t()> now_ns;
};

// The commands of this build.
Command_table available_commands();

// Decimal text of `n`, with a leading "0" for 0 to 9.
std::string two_digit_text(int32_t n);

// Where a refused run writes its log when `log_path` is taken: "<name>.refused.log.json".
std::filesystem::path refused_log_path(const std::filesystem::path& log_path);

// "Time to complete " and hours:minutes:seconds of `seconds`.
std::string time_to_complete_text(int64_t seconds);

// Runs the command of `options` and, for convert, validate and extract, prints the time and the
// summary and writes the run log (a refused command whose log path holds the log of an earlier
// successful run writes to refused_log_path instead). The command's result; false for an unknown
// command code and, after a line on standard error, for a command this build does not offer. An
// allocation failure inside a command ends it with an Error message and false, never an abort.
bool run_command(const Command_options& options, const std::shared_ptr<utl::Log_tracker>& tracker,
                 const Command_table& commands, const Run_console& console = standard_console());

}  // namespace quarn::app
