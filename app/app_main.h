#pragma once
#include <span>
#include <string>

#include "app/command_runner.h"
#include "app/run_console.h"

namespace quarn::app {

// One run of the tool over `args` (args[0] is the program path, the rest are UTF-8 arguments).
// Returns the exit code: 0 for success, help, the version and the usage hint; 2 for an argument
// error or a refused input, destination or log path; 1 when the command ran and failed.
int run_main(std::span<const std::string> args, const Command_table& commands,
             const Run_console& console = standard_console());

}  // namespace quarn::app
