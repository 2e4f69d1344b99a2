#include "app/app_main.h"

#include <memory>
#include <new>

#include "app/location_checks.h"
#include "app/option_parser.h"

namespace quarn::app {

namespace {

int run(std::span<const std::string> args, const Command_table& commands, const Run_console& console) {
  if (args.size() < 2) {
    console.err << "Type '" << (args.empty() ? std::string() : args[0]) << " -h' for usage\n";
    return k_exit_ok;
  }
  Command_options options;
  auto tracker = std::make_shared<utl::Log_tracker>(&console.out);
  switch (parse_command_line(args, options, console)) {
    case Parse_result::finished: return k_exit_ok;
    case Parse_result::refused: return k_exit_usage;
    case Parse_result::run: break;
  }
  // All three run so that each prints its own complaint.
  const bool input_ok = check_input(options, tracker, console);
  const bool dest_ok = check_destination(options, tracker, console);
  const bool log_ok = set_log_path(options, tracker, console);
  if (!input_ok || !dest_ok || !log_ok) return k_exit_usage;
  return run_command(options, tracker, commands, console) ? k_exit_ok : k_exit_failed;
}

}  // namespace

int run_main(std::span<const std::string> args, const Command_table& commands, const Run_console& console) {
  // The command runner turns a failed allocation inside a command into a message; one outside
  // (parsing, the checks, the summary) still ends the run cleanly.
  try {
    return run(args, commands, console);
  } catch (const std::bad_alloc&) {
    console.err << "Scenepack ran out of memory and did not complete\n";
    return k_exit_failed;
  }
}

}  // namespace quarn::app
