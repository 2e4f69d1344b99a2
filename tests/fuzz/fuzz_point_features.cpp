// libFuzzer target: the bytes are taken as a point features document, read into features and
// into the point set a reader builds from them.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_mesh.h"
#include "resources/point_features.h"
#include "utl/archive_in_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn;
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  auto trk = utl::make_log_tracker();
  {
    utl::Json_reader reader(json, 0);
    std::vector<i3s::Point_feature_desc> features;
    if (i3s::read_point_feature_data(reader, features, trk, "features/0")) {
      (void)i3s::write_point_features_json({features});
    }
  }
  std::shared_ptr<i3s::Mesh_abstract> mesh =
      i3s::read_point_features_as_mesh({-117.0, 34.0, 100.0}, json, "features/0", trk);
  if (mesh) fuzz::exercise_mesh(*mesh);
  return 0;
}
