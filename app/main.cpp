#include <csignal>
#include <string>
#include <vector>

#include "app/app_main.h"

int main(int argc, char** argv) {
  // A file size limit then fails the write with EFBIG, which the writers report, instead of
  // killing the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  return quarn::app::run_main(args, quarn::app::available_commands());
}
