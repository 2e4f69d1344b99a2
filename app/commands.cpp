#include "app/command_runner.h"

namespace quarn::app {

// The reading, conversion and storage subsystems that the commands stand on are not part of
// this build yet, so none of the commands is offered.
Command_table available_commands() { return {}; }

}  // namespace quarn::app
