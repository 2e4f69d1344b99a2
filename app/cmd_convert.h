#pragma once
#include <optional>
#include <string_view>

#include "app/command_options.h"
#include "app/command_runner.h"
#include "app/run_console.h"
#include "resources/context.h"
#include "utl/date.h"

namespace quarn::app {

// Upgrades a layer of I3S version 1.4 to 1.8 (3DObject, IntegratedMesh, Point, and Building
// sublayer by sublayer) to a version 1.9 package dest/output_name, or with convert-and-extract to
// an extracted folder (".eslpk"). False,
// after a line on the console or messages on `trk`, when the layer is refused or the conversion
// failed; a failed run leaves no output and removes the side files it made. A cloud dest gets
// the layer's objects under dest/output_name; the run succeeds only when every upload did, and
// objects uploaded before a failure stay.
bool convert_command(const Command_options& options, const Tracker_ptr& trk,
                     const Run_console& console = standard_console());

// The reading and writing settings of a conversion.
i3s::Context_options convert_context_options(const Command_options& options);

// The date format of the date-format option with the UTC offset of the utc-offset option (the
// local zone's standard offset when it is empty). Empty after 8009 (a pattern that is not
// supported, or no local offset) or 7011 (an offset that is not "[-/+]hh:mm") at Error.
std::optional<utl::Date_format> parse_date_options(std::string_view pattern, std::string_view utc_offset,
                                                   utl::Tracker_arg trk);

}  // namespace quarn::app
