#pragma once
#include "utl/console.h"

namespace quarn::app {

// The two console streams a run writes to. The tool uses the process's own; tests pass streams
// that collect the text.
struct Run_console {
  utl::Console_stream& out;
  utl::Console_stream& err;
};

// Standard output and standard error of the process.
const Run_console& standard_console();

}  // namespace quarn::app
