#include "utl/console.h"

// Placeholder until the command-line driver lands.
int main(int argc, char** argv) {
  if (argc < 2) {
    quarn::utl::console_err() << "Type '" << argv[0] << " -h' for usage\n";
    return 0;
  }
  quarn::utl::console_out() << "0.7.12062023\n";
  return 0;
}
