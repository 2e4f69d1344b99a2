#pragma once
#include "app/command_options.h"
#include "app/run_console.h"

namespace quarn::app {

// Prints "Layer profile type: " and, for a version 1.0 to 9.9, "I3S-spec version: ". False,
// after a line on standard error, for a cloud input or a layer that cannot be opened.
bool slpk_info_command(const Command_options& options, const Run_console& console = standard_console());

}  // namespace quarn::app
