#pragma once
#include "app/command_options.h"
#include "app/command_runner.h"
#include "app/run_console.h"
#include "resources/context.h"

namespace quarn::app {

// The reading settings of validate: Draco and legacy geometry read, DDS textures, nothing written.
i3s::Context_options validate_context_options(bool drop_normals);

// Validates the layer at the input (a package, a service or a cloud location): a Voxel layer on
// the calling thread, any other with the options' thread count of workers. Prints "Validating: "
// and the input; the findings are the messages on `trk`. False when the validation failed or
// posted an Error. Writes nothing.
bool validate_command(const Command_options& options, const Tracker_ptr& trk,
                      const Run_console& console = standard_console());

}  // namespace quarn::app
