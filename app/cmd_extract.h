#pragma once
#include "app/command_options.h"
#include "app/command_runner.h"
#include "app/run_console.h"

namespace quarn::app {

// Copies every entry of a local package of version 1.7 or later (2.0 for a PointCloud) into the
// extracted folder dest/output_name, without decoding anything. False, after a line on standard
// error or a message on `trk`, when the input is refused, the output cannot be made, or an
// entry could not be copied.
bool extract_command(const Command_options& options, const Tracker_ptr& trk,
                     const Run_console& console = standard_console());

}  // namespace quarn::app
