// Writes a generated textured layer through the layer writer as the convert command does with
// -k (DXT and KTX2 textures besides JPEG), for the independent package checker to look at.
// Usage: write_converted_layer <out.slpk>
#include <cstdio>
#include <filesystem>

#include "convert/convert_test_support.h"
#include "reader/generated_layers.h"
#include "support/test_layers.h"

int main(int argc, char** argv) {
  using namespace quarn::i3s;
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_converted_layer <out.slpk>\n");
    return 2;
  }
  test::Source_layer source;
  if (!test::load_source_layer(test::generated_layer_uri(quarn::testgen::Test_layer::object_17), source)) return 1;
  std::filesystem::remove(argv[1]);
  test::Writing w(k_image_dds | k_image_ktx2);
  auto writer = make_layer_writer(w.builder, test::package_at(argv[1]), -1);
  if (!writer || test::feed_writer(*writer, source, 4) != k_status_success || !w.tracker->is_ok()) return 1;
  return 0;
}
