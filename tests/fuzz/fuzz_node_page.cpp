// libFuzzer target: the bytes after a one-byte prefix are taken as a node document and read the
// way the traversals do, without fetching anything. The prefix picks the document: 0 a node page
// of a 1.7 mesh layer, 1 a point-cloud page of 2.0, 2 one of 1.6 (pages named by first node), 3 a
// legacy node index document of 1.6. Every node of a loaded page is then asked for its children,
// counts, thresholds, material and the resources it would load.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "reader/layer_factory.h"
#include "reader/layer_impl.h"
#include "reader/node_content.h"
#include "reader/node_legacy_impl.h"
#include "reader/node_page_17_impl.h"
#include "resources/context.h"

namespace {

using namespace quarn;
using namespace quarn::i3s;

// Builds a layer from its JSON through the layer factory and returns null when the factory yields
// no Layer_impl, which callers check. The context is static, so it is made once, with these
// options, on the first call and shared by every layer.
std::shared_ptr<Layer_impl> make(const std::string& json) {
  Context_options options;
  options.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
  options.texture_read_formats = k_image_dds;
  options.geometry_read_formats = 1;
  static const std::shared_ptr<Context> context = make_context(options);
  return std::dynamic_pointer_cast<Layer_impl>(create_layer(json, Resource_uid{}, "", 1, context));
}

// The mesh geometry schema, spliced into both mesh layer documents so that the 1.7 and 1.6 mesh
// layers declare the same vertex layout.
const std::string k_mesh_schema = R"("defaultGeometrySchema": {"geometryType": "triangles", "topology": "PerAttributeArray",
    "header": [{"property": "vertexCount", "type": "UInt32"}, {"property": "featureCount", "type": "UInt32"}],
    "ordering": ["position"], "vertexAttributes": {"position": {"valueType": "Float32", "valuesPerElement": 3}}})";

// Point-cloud layer JSON for a given store version and position value type. Both cloud layers also
// declare one lepcc-intensity attribute keyed "2".
std::string cloud(const char* version, const char* type) {
  return std::string(R"({"id": 0, "layerType": "PointCloud", "name": "pc", "capabilities": ["View"],
      "store": {"profile": "PointCloud", "version": ")") + version + R"(", "extent": [0, 0, 1, 1],
      "defaultGeometrySchema": {"geometryType": "points", "header": [], "topology": "PerAttributeArray",
      "ordering": ["position"], "vertexAttributes": {"position": {"valueType": ")" + type + R"(", "valuesPerElement": 3}}},
      "index": {"nodeVersion": 1, "nodesPerPage": 8, "nodePerIndexBlock": 8, "href": "./nodepages",
                "lodSelectionMetricType": "density-threshold"}},
      "attributeStorageInfo": [{"key": "2", "name": "INTENSITY", "attributeValues": {"valueType": "UInt16",
        "valuesPerElement": 1}, "encoding": "lepcc-intensity"}]})";
}

const std::shared_ptr<Layer_impl>& layer_of(uint8_t kind) {
  // Built once, on the first call. The order matches the prefix byte. 0 is a 1.7 mesh layer with
  // node pages, a material, a texture set of jpg and dds, and draco geometry. 1 is a 2.0 point
  // cloud with Float64 positions. 2 is a 1.6 point cloud with Int32 positions. 3 is a 1.6 mesh
  // layer without node pages.
  static const std::shared_ptr<Layer_impl> layers[] = {
      make(R"({"id": 1, "layerType": "3DObject", "name": "a", "capabilities": ["View"], "store": {"profile": "meshpyramids",
          "version": "1.7", "extent": [0, 0, 1, 1], )" + k_mesh_schema + R"(},
          "nodePages": {"nodesPerPage": 8, "lodSelectionMetricType": "maxScreenThresholdSQ"},
          "materialDefinitions": [{"alphaMode": "blend", "pbrMetallicRoughness": {"baseColorTexture": {"textureSetDefinitionId": 0}}}],
          "textureSetDefinitions": [{"formats": [{"name": "0", "format": "jpg"}, {"name": "1", "format": "dds"}]}],
          "geometryDefinitions": [{"geometryBuffers": [{"compressedAttributes": {"encoding": "draco",
            "attributes": ["position"]}}]}]})"),
      make(cloud("2.0", "Float64")),
      make(cloud("1.6", "Int32")),
      make(R"({"id": 1, "layerType": "3DObject", "name": "a", "capabilities": ["View"], "store": {"profile": "meshpyramids",
          "version": "1.6", "extent": [0, 0, 1, 1], )" + k_mesh_schema + R"(}})"),
  };
  // The modulo maps any byte onto the four layers; for example, byte 6 picks layer 2.
  return layers[kind % 4];
}

// Calls each node query with fixed arguments: count keys 0 to 3, attribute indexes 0 and 1, and
// texture roles 0 to 5. Results are discarded, so only crashes and sanitizer reports matter.
void exercise(Node& node) {
  std::vector<std::string> ids;
  node.get_child_ids(ids);
  // The cap of 1024 keeps a page that claims a huge child count from making one input slow.
  for (size_t i = 0; i < node.get_child_count() && i < 1024; ++i) {
    int32_t at = -1;
    (void)node.get_child(static_cast<int32_t>(i), at);
  }
  int32_t count = 0;
  for (int32_t k = 0; k < 4; ++k) (void)node.get_count(k, count);
  double value = 0;
  Lod_metric_type metric{};
  (void)node.get_lod_threshold(value, metric, Lod_metric_type::not_set);
  (void)node.get_bounding_volume(nullptr);
  Material_content material;
  (void)node.get_material(material, 0);
  (void)node.get_geometry(13, 0);
  for (int32_t a = 0; a < 2; ++a) (void)node.get_attribute(a, 0, false);
  for (int32_t role = 0; role < 6; ++role) (void)node.get_texture(role, 0xFF, 0, nullptr, nullptr, 0);
  (void)node.get_shared_resource();
  (void)node.get_feature_resource();
}

}  // namespace

// The prefix byte picks both layer and page. For example, byte 9 gives layer 9 % 4 = 1 and page
// argument 9 / 4 % 3 = 2, while byte 7 gives 7 % 4 = 3, the legacy node document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::shared_ptr<Layer_impl>& layer = layer_of(data[0]);
  if (!layer) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 4 == 3) {
    auto node = std::make_shared<Node_legacy_impl>(Resource_uid{}, layer, "nodes/1/3dNodeIndexDocument");
    if (node->load(bytes)) exercise(*node);
    return 0;
  }
  // This argument always lies in 0 to 2, whatever the byte.
  auto page = Node_page_17_impl::make(data[0] / 4 % 3, layer);
  if (!page->load(bytes)) return 0;
  for (size_t i = 0; i < page->get_node_count(); ++i) {
    // get_node may return null for an entry it cannot build; such nodes are skipped.
    if (auto node = page->get_node(static_cast<int32_t>(i), nullptr)) exercise(*node);
  }
  return 0;
}
