// libFuzzer target: a legacy geometry buffer. The first byte picks the arrays the layer declares
// (its low seven bits, position always on; bit 7: the node expects features) and whether the
// buffer follows a schema of its own order; the rest is the buffer.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_mesh.h"
#include "model/legacy_geometry_schema_desc.h"
#include "resources/legacy_geometry_buffer.h"
#include "utl/tracker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn::i3s;
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const int32_t bits = k_mesh_position | ((choice & 1) ? k_mesh_normal : 0) | ((choice & 2) ? k_mesh_uv0 : 0) |
                       ((choice & 4) ? k_mesh_color : 0) | ((choice & 8) ? k_mesh_uv_region : 0) |
                       ((choice & 16) ? k_mesh_feature_id : 0);
  const bool features_expected = (choice & 128) != 0;
  Geometry_schema_desc schema;
  if (choice & 32) {
    schema.ordering = {Vertex_attribute_name::uv0, Vertex_attribute_name::position, Vertex_attribute_name::color,
                       Vertex_attribute_name::normal, Vertex_attribute_name::region};
    schema.featureAttributeOrder = {Feature_attribute_name::face_range, Feature_attribute_name::id};
  }
  // A copy of its own, so that the sanitizer sees a read past the buffer's end.
  const auto bytes = quarn::utl::make_buffer_copy(reinterpret_cast<const char*>(data + 1),
                                                  static_cast<int64_t>(size - 1));
  auto trk = quarn::utl::make_log_tracker();
  Mesh_data mesh;
  if (decode_legacy_geometry_buffer(bytes, features_expected, bits, "nodes/1/geometries/0", mesh, schema, trk)) {
    quarn::fuzz::exercise_mesh_data(mesh);
  }
  return 0;
}
