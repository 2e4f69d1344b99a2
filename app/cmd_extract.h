#pragma once
#include <filesystem>
#include <string>

#include "app/command_options.h"
#include "app/command_runner.h"
#include "app/run_console.h"
#include "storage/slpk_writer.h"

namespace quarn::app {

// Copies every entry of a local package of version 1.7 or later (2.0 for a PointCloud) into the
// extracted folder dest/output_name, without decoding anything. False, after a line on standard
// error or a message on `trk`, when the input is refused, the output cannot be made, or an
// entry could not be copied.
// A package object in a cloud store goes to extract_cloud_package.
bool extract_command(const Command_options& options, const Tracker_ptr& trk,
                     const Run_console& console = standard_console());

// The output of an extract: dest joined with the output name (a cloud dest without its query).
std::filesystem::path extract_output_location(const Command_options& options);
// Saves the output (a cloud output waits for its uploads). False, after 8007 with `shown` and
// the writer's reason, when any of it could not be written.
bool save_extract_output(utl::Slpk_writer& writer, const std::string& shown, const Tracker_ptr& trk);

}  // namespace quarn::app
