// Writes a small seed corpus for each fuzz target into <out dir>/<target>/: the documents and
// resources of every synthetic test layer (inflated), plus textures and LEPCC blobs made by our
// encoders. Usage: make_fuzz_seeds <out dir>; then run e.g. fuzz_json <out dir>/json.
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "resources/buffer.h"
#include "resources/jpeg_codec.h"
#include "resources/png_codec.h"
#include "support/bytes.h"
#include "support/ktx2_writer.h"
#include "support/lepcc_encoder.h"
#include "support/test_layers.h"
#include "utl/console.h"
#include "utl/file.h"
#include "utl/gzip.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn;

struct Seeds {
  fs::path root;
  int count = 0;
  bool ok = true;
  void add(std::string_view target, std::string_view bytes) {
    const fs::path folder = root / target;
    std::error_code ec;
    fs::create_directories(folder, ec);
    ok = write_file_named(folder / ("seed_" + std::to_string(count++)), bytes) && ok;
  }
  static bool write_file_named(const fs::path& p, std::string_view bytes) {
    return utl::write_file(p, bytes.data(), bytes.size());
  }
};

bool ends_with(std::string_view s, std::string_view end) { return s.size() >= end.size() && s.substr(s.size() - end.size()) == end; }

// fuzz_attribute_buffer reads a value-type byte and an expected point count before the buffer.
void add_attribute_seeds(Seeds& seeds, const std::string& name, const std::string& bytes) {
  const auto seed = [&](uint8_t how, uint8_t count) {
    seeds.add("attribute_buffer", std::string{static_cast<char>(how), static_cast<char>(count)} + bytes);
  };
  if (ends_with(name, ".pccrgb")) return seed(0x40 | 0x10 | 1, 16);
  if (ends_with(name, ".pccint")) return seed(0x40 | 0x20 | 3, 16);
  // The mesh layers' fields in order: Oid32, Float64, Int32, String, String (a date).
  static const std::pair<const char*, uint8_t> k_types[] = {
      {"/f_0/", 6}, {"/f_1/", 11}, {"/f_2/", 4}, {"/f_3/", 12}, {"/f_4/", 13}};
  for (const auto& [key, type] : k_types) {
    if (name.find(key) != std::string::npos) seed(type, 0);
  }
}

// The first byte of a legacy geometry seed picks the arrays the target declares.
constexpr unsigned char k_geometry_choices[] = {0x00, 0x02, 0x93, 0x9F, 0xB3};

void add_layer_file(Seeds& seeds, const fs::path& file) {
  std::string name = file.generic_string();
  std::string bytes = utl::read_file(file);
  if (ends_with(name, ".gz")) {
    std::string inflated;
    if (!utl::gzip_decompress(bytes, inflated)) return;
    bytes = std::move(inflated);
    name.resize(name.size() - 3);
  }
  if (name.find("/attributes/") != std::string::npos) {
    add_attribute_seeds(seeds, name, bytes);
    return;
  }
  if (name.find("/variables/") != std::string::npos) return;
  if (name.find("/nodepages/") != std::string::npos || ends_with(name, "/3dNodeIndexDocument.json")) {
    // The prefix byte picks the document kind fuzz_node_page reads (0 mesh page, 1 and 2
    // point-cloud pages, 3 legacy node document).
    const bool legacy = ends_with(name, "/3dNodeIndexDocument.json");
    const bool cloud = name.find("pointcloud") != std::string::npos;
    seeds.add("node_page", std::string(1, static_cast<char>(legacy ? 3 : cloud ? 1 : 0)) + bytes);
    if (cloud) seeds.add("node_page", std::string(1, '\x02') + bytes);
  }
  if (ends_with(name, ".json")) {
    seeds.add(name.find("/features/") != std::string::npos ? "point_features" : "json", bytes);
    if (name.find("/features/") != std::string::npos) seeds.add("json", bytes);
  } else if (ends_with(name, ".pccxyz")) {
    seeds.add("lepcc", bytes);
  } else if (name.find("/geometries/") != std::string::npos) {
    if (bytes.starts_with("DRACO")) {
      seeds.add("draco", bytes);
    } else {
      for (unsigned char c : k_geometry_choices) seeds.add("legacy_geometry", std::string(1, static_cast<char>(c)) + bytes);
    }
  } else if (name.find("/textures/") != std::string::npos) {
    seeds.add("texture", bytes);
  }
}

std::vector<uint8_t> gradient(int w, int h, int channels) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * channels);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + i / 5);
  return px;
}

void add_textures(Seeds& seeds) {
  for (bool alpha : {false, true}) {
    std::vector<uint8_t> png;
    if (i3s::encode_png_rgba(gradient(5, 3, alpha ? 4 : 3).data(), 5, 3, alpha, png)) {
      seeds.add("texture", std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    }
  }
  utl::Buffer_view<const char> jpeg;
  if (i3s::encode_jpeg_rgb(9, 7, gradient(9, 7, 3).data(), jpeg, 3) != i3s::k_jpeg_ok) return;
  std::string file(jpeg.data, static_cast<size_t>(jpeg.size));
  seeds.add("texture", file);
  // The alpha block the decoder applies: a zlib stream of one byte per pixel, then its offset.
  const std::vector<uint8_t> alpha = gradient(9, 7, 1);
  uLongf packed_size = compressBound(static_cast<uLong>(alpha.size()));
  std::string packed(packed_size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, alpha.data(), alpha.size()) != Z_OK) return;
  const auto offset = static_cast<int32_t>(file.size());
  file.append(packed.data(), packed_size);
  testgen::put(file, offset);
  seeds.add("texture", file);
  // KTX2 files of ETC1S data, for the texture reader and for the KTX2 transcoder's own target.
  for (const testgen::Etc1s_ktx2_spec& spec :
       {testgen::Etc1s_ktx2_spec{.width = 16, .height = 8, .levels = 2},
        testgen::Etc1s_ktx2_spec{.width = 13, .height = 9, .levels = 4, .alpha = true, .seed = 3},
        testgen::Etc1s_ktx2_spec{.width = 1, .height = 1, .levels = 1, .srgb = false, .seed = 5}}) {
    const auto file = testgen::make_etc1s_ktx2(spec).file;
    const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
    seeds.add("texture", bytes);
    seeds.add("ktx2", bytes);
  }
}

void add_lepcc(Seeds& seeds) {
  std::vector<utl::Vec3d> points;
  for (int i = 0; i < 40; ++i) points.push_back({100.0 + i % 7, 200.0 + i / 7, 10.0 + (i * 13) % 5});
  seeds.add("lepcc", testgen::lepcc_encode_xyz(points, {0.01, 0.01, 0.01}));
  seeds.add("lepcc", testgen::lepcc_encode_rgb(std::vector<uint8_t>(gradient(40, 1, 3))));
  std::vector<uint16_t> values;
  for (int i = 0; i < 40; ++i) values.push_back(static_cast<uint16_t>(i * 997));
  seeds.add("lepcc", testgen::lepcc_encode_intensity(values));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    utl::console_err() << "usage: make_fuzz_seeds <out dir>\n";
    return 2;
  }
  Seeds seeds{fs::path(argv[1])};
  const fs::path layers = seeds.root / "layers";
  for (const testgen::Test_layer_info& info : testgen::test_layer_table()) {
    const fs::path folder = layers / info.name;
    if (!testgen::write_test_layer(info.layer, folder, testgen::Test_layer_form::folder)) {
      utl::console_err() << "make_fuzz_seeds: could not write " << info.name << "\n";
      return 1;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) add_layer_file(seeds, entry.path());
    }
  }
  add_textures(seeds);
  add_lepcc(seeds);
  if (!seeds.ok) return 1;
  utl::console_out() << "Wrote " << seeds.count << " seeds under " << argv[1] << "\n";
  return 0;
}
