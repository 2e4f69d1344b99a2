#include <string>
#include <vector>

#include "app/app_main.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return quarn::app::run_main(args, quarn::app::available_commands());
}
