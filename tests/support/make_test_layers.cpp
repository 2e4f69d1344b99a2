// Writes every synthetic test layer in every form into the folder given, for scripts/demo and
// for looking at the layers by hand.
#include <filesystem>

#include "support/test_layers.h"
#include "utl/console.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    quarn::utl::console_err() << "usage: make_test_layers <out dir>\n";
    return 2;
  }
  const std::filesystem::path out(argv[1]);
  if (!quarn::testgen::write_all_test_layers(out)) {
    quarn::utl::console_err() << "make_test_layers: could not write the layers into " << argv[1] << "\n";
    return 1;
  }
  quarn::utl::console_out() << "Wrote " << static_cast<int>(quarn::testgen::test_layer_table().size())
                            << " test layers in 3 forms to " << argv[1] << "\n";
  return 0;
}
