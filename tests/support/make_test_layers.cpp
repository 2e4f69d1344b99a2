// Writes every synthetic test layer in every form into the folder given, for scripts/demo and
// for looking at the layers by hand; with --bench, the large layer of the conversion benchmark.
#include <charconv>
#include <filesystem>
#include <string_view>

#include "support/bench_layer.h"
#include "support/test_layers.h"
#include "utl/console.h"

namespace {

// Printed on every argument error, together with exit code 2.
constexpr const char* k_usage =
    "usage: make_test_layers <out dir>\n"
    "       make_test_layers --bench <out.slpk | out folder> [--scale N] [--nodes N] [--triangles N]\n"
    "                        [--texture N] [--threads N]\n"
    "  --bench writes the benchmark's 1.7 3DObject layer (80 nodes of 31,250 triangles, 512 x 512\n"
    "  JPEG textures); --scale multiplies its node count; a name ending in .slpk makes a package.\n";

// Accepts only text that is a whole positive int: "12x", "0", "-3", the empty string and
// out-of-range numbers all fail.
bool parse_int(std::string_view text, int& out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && out > 0;
}

int bench(int argc, char** argv) {
  const std::filesystem::path out(argv[2]);
  quarn::testgen::Bench_layer_options o;
  int scale = 1;
  // Options come as key/value pairs after the output path, so i steps by 2.
  for (int i = 3; i < argc; i += 2) {
    const std::string_view key = argv[i];
    int* target = key == "--scale" ? &scale : key == "--nodes" ? &o.node_count : key == "--triangles" ?
                  &o.triangles_per_node : key == "--texture" ? &o.texture_size : key == "--threads" ? &o.threads : nullptr;
    // An unknown key, a key with no value after it, or a value that is not a positive int all stop
    // the run with the usage text.
    if (target == nullptr || i + 1 >= argc || !parse_int(argv[i + 1], *target)) {
      quarn::utl::console_err() << k_usage;
      return 2;
    }
  }
  // The scale is applied after every option has been read, so option order does not matter:
  // --nodes 10 --scale 3 gives 30 nodes.
  o.node_count *= scale;
  // Only an extension of exactly ".slpk" makes a package; any other output path is written as a
  // folder.
  const auto form = out.extension() == ".slpk" ? quarn::testgen::Test_layer_form::package
                                               : quarn::testgen::Test_layer_form::folder;
  if (!quarn::testgen::write_bench_layer(o, out, form)) {
    quarn::utl::console_err() << "make_test_layers: could not write the benchmark layer " << argv[2] << "\n";
    return 1;
  }
  quarn::utl::console_out() << "Wrote the benchmark layer (" << o.node_count << " nodes) to " << argv[2] << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Bench mode needs the output path as well, so it requires at least three arguments.
  if (argc >= 3 && std::string_view(argv[1]) == "--bench") return bench(argc, argv);
  if (argc != 2) {
    quarn::utl::console_err() << k_usage;
    return 2;
  }
  const std::filesystem::path out(argv[1]);
  if (!quarn::testgen::write_all_test_layers(out)) {
    quarn::utl::console_err() << "make_test_layers: could not write the layers into " << argv[1] << "\n";
    return 1;
  }
  // The count printed is the size of the layer table; the "3 forms" figure is written as fixed
  // text.
  quarn::utl::console_out() << "Wrote " << static_cast<int>(quarn::testgen::test_layer_table().size())
                            << " test layers in 3 forms to " << argv[1] << "\n";
  return 0;
}
