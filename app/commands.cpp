/*
 * Fills the command table with one entry per command of this build, each passing its options and
 * tracker to the matching command function. The clock entry is left empty.
 */
#include "app/cloud_setup.h"
#include "app/cmd_convert.h"
#include "app/cmd_extract.h"
#include "app/cmd_slpk_info.h"
#include "app/cmd_validate.h"
#include "app/command_runner.h"

namespace quarn::app {

Command_table available_commands() {
  Command_table table;
  table.make_cloud_client = [](const Command_options& options, const Tracker_ptr& trk) {
    // A shared_ptr<void> still calls the client's own deleter, so the runner can hold and drop the
    // client without knowing its type.
    return std::shared_ptr<void>(make_cloud_client(options, trk));
  };
  table.convert = [](const Command_options& options, const Tracker_ptr& trk) { return convert_command(options, trk); };
  table.validate = [](const Command_options& options, const Tracker_ptr& trk) { return validate_command(options, trk); };
  table.extract = [](const Command_options& options, const Tracker_ptr& trk) { return extract_command(options, trk); };
  table.slpk_info = [](const Command_options& options) { return slpk_info_command(options); };
  return table;
}

}  // namespace quarn::app
