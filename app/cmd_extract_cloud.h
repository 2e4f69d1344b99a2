#pragma once
#include "app/command_options.h"
#include "app/command_runner.h"
#include "app/run_console.h"

namespace quarn::app {

// Copies the package object at a cloud input, entry by entry and without opening it as a layer
// (so without a probe), into dest/output_name: a prefix of a cloud store or a local extracted
// folder. The package is read ahead by half the hardware threads and written by as many. The
// output is saved when the copy succeeded and discarded when it failed (finish_extract_output);
// false, after a message on `trk`, when the output cannot be made (a refusal), the package
// cannot be read (also when its store family has no connected client) or an entry or upload
// fails.
Command_result extract_cloud_package(const Command_options& options, const Tracker_ptr& trk,
                                     const Run_console& console = standard_console());

}  // namespace quarn::app
