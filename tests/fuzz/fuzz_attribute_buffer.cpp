// libFuzzer target: the bytes after a two-byte prefix are taken as one node's attribute buffer
// and read the way the node reader does. The first byte picks the value type (its low four bits),
// the storage (bit 4: LEPCC colours, bit 5: LEPCC intensities) and the layer (bit 6: a point
// cloud); the second is the point count a point cloud expects. Every value is then read back,
// also through the key-value filter.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "reader/attribute_resource_impl.h"
#include "reader/layer_factory.h"
#include "reader/layer_impl.h"
#include "resources/context.h"

namespace {

using namespace quarn;
using namespace quarn::i3s;

std::shared_ptr<Layer_impl> make(const char* json) {
  Context_options options;
  options.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
  static const std::shared_ptr<Context> context = make_context(options);
  return std::dynamic_pointer_cast<Layer_impl>(create_layer(json, Resource_uid{}, "", 1, context));
}

const std::shared_ptr<Layer_impl>& mesh_layer() {
  static const auto layer = make(R"({"id": 1, "layerType": "3DObject", "name": "a", "capabilities": ["View"],
      "store": {"profile": "meshpyramids", "version": "1.6", "extent": [0, 0, 1, 1],
      "defaultGeometrySchema": {"geometryType": "triangles", "topology": "PerAttributeArray",
        "header": [{"property": "vertexCount", "type": "UInt32"}, {"property": "featureCount", "type": "UInt32"}],
        "ordering": ["position"], "vertexAttributes": {"position": {"valueType": "Float32", "valuesPerElement": 3}}}}})");
  return layer;
}

const std::shared_ptr<Layer_impl>& cloud_layer() {
  static const auto layer = make(R"({"id": 0, "layerType": "PointCloud", "name": "pc", "capabilities": ["View"],
      "store": {"profile": "PointCloud", "version": "2.0", "extent": [0, 0, 1, 1],
      "defaultGeometrySchema": {"geometryType": "points", "header": [], "topology": "PerAttributeArray",
      "ordering": ["position"], "vertexAttributes": {"position": {"valueType": "Float64", "valuesPerElement": 3}}},
      "index": {"nodeVersion": 1, "nodesPerPage": 64, "lodSelectionMetricType": "density-threshold"}}})");
  return layer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t how = data[0];
  Attribute_description d;
  d.value_type = static_cast<Value_type>(how & 0x0F);
  d.index = 0;
  d.key = "f";
  d.key_value_encoding.type = Key_value_encoding_type::separated_key_values;
  if (how & 0x10) d.storage_encoding = Attribute_storage_encoding::lepcc_rgb;
  if (how & 0x20) d.storage_encoding = Attribute_storage_encoding::lepcc_intensity;
  const auto& layer = (how & 0x40) ? cloud_layer() : mesh_layer();
  if (!layer) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto a = std::make_shared<Attribute_resource_impl>(Resource_uid{}, layer, d, "f", data[1], (how & 0x80) != 0);
  if (!a->load(bytes)) return 0;
  const int32_t count = a->get_count();
  for (int32_t i = -1; i <= count && i < 4096; ++i) {
    (void)a->get_double(i);
    (void)a->get_string(i);
    (void)a->get_value(i);
  }
  if (auto filtered = a->get_filtered({"name", "h", ""})) {
    for (int32_t i = -1; i <= count && i < 4096; ++i) (void)filtered->get_value(i);
  }
  const std::vector<std::string> wanted = {"a"};
  Key_value_key_matcher matcher(wanted);
  (void)parse_key_value_string(bytes, std::ref(matcher));
  return 0;
}
