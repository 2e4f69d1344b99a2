#pragma once
#include <filesystem>
#include <string>

#include "app/command_options.h"
#include "app/command_runner.h"
#include "app/run_console.h"
#include "storage/slpk_writer.h"

namespace quarn::app {

// Copies every entry of a local package of version 1.7 or later (2.0 for a PointCloud) into the
// extracted folder dest/output_name, without decoding anything. A folder appears whole or not at
// all (see make_extracted_slpk_writer); what interrupted runs left beside it is reported, and
// removed when it is recognisably theirs. False, after a line on standard error or a message on
// `trk`, when the input is refused or the output cannot be made (a refusal: nothing written), or
// an entry could not be copied (a folder keeps nothing of the copy).
// A package object in a cloud store goes to extract_cloud_package.
Command_result extract_command(const Command_options& options, const Tracker_ptr& trk,
                               const Run_console& console = standard_console());

// The writer of an extract's output at `output`, created, after saying what interrupted runs left
// beside a local output (and removing their folders). Null after 8101 or 8006 (with the writer's
// reason) naming `shown`.
std::shared_ptr<utl::Slpk_writer> create_extract_output(const Command_options& options,
                                                        const std::filesystem::path& output,
                                                        const std::string& shown, const Tracker_ptr& trk);
// Ends the output after a copy: saved when the copy succeeded (a cloud output waits for its
// uploads), discarded when it failed (a folder keeps nothing of a partial copy; objects already
// uploaded stay). False when the copy failed, or after 8007 with `shown` and the writer's reason
// when the output could not be completed.
bool finish_extract_output(utl::Slpk_writer& writer, bool copied, const std::string& shown, const Tracker_ptr& trk);

}  // namespace quarn::app
