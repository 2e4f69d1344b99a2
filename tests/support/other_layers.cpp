// The Building layer (sublayers over small 3DObject layers) and the Voxel layer.
#include <cstring>
#include <string>

#include "support/bytes.h"
#include "support/layer_content.h"

namespace quarn::testgen::detail {

namespace {

constexpr int k_sublayer_nodes = 3;

struct Sublayer {
  int id;
  const char* name;
  const char* layer_type;  // "group" for an inner node
  int parent;              // -1 at the top
};
// Overview at the top; a "Full Model" group holding an "Architectural" group of two leaves.
constexpr Sublayer k_sublayers[] = {
    {0, "Overview", "3DObject", -1},
    {100, "Full Model", "group", -1},
    {200, "Architectural", "group", 100},
    {1, "Walls", "3DObject", 200},
    {2, "Roofs", "3DObject", 200},
};

std::string sublayer_json(const Sublayer& s) {
  std::vector<Member> m = {{"id", num(s.id)}, {"name", str(s.name)}, {"alias", str(s.name)}};
  if (std::strcmp(s.layer_type, "group") != 0) {
    m.push_back({"discipline", str("Architectural")});
    m.push_back({"modelName", str(s.name)});
  }
  m.push_back({"layerType", str(s.layer_type)});
  m.push_back({"visibility", boolean(true)});
  m.push_back({"isEmpty", boolean(false)});
  std::vector<std::string> children;
  for (const Sublayer& c : k_sublayers) {
    if (c.parent == s.id) children.push_back(sublayer_json(c));
  }
  if (std::strcmp(s.layer_type, "group") == 0 || !children.empty()) m.push_back({"sublayers", arr(children)});
  return obj(m);
}

}  // namespace

void build_building_layer(Layer_entries& e) {
  const Node_box root = make_tree(k_sublayer_nodes).boxes[0];
  std::vector<std::string> top;
  for (const Sublayer& s : k_sublayers) {
    if (s.parent == -1) top.push_back(sublayer_json(s));
  }
  const std::string filter = obj(
      {{"id", str("f1")}, {"name", str("Walls only")}, {"description", str("Shows the walls")},
       {"filterBlocks", arr({obj({{"title", str("Walls")},
                                  {"filterMode", obj({{"type", str("solid")}})},
                                  {"filterExpression", str("modelName = 'Walls'")}})})},
       {"isDefaultFilter", boolean(true)}});
  e.json("3dSceneLayer", obj({{"id", num(0)},
                              {"name", str("building_1.6")},
                              {"version", str("1.6")},
                              {"layerType", str("Building")},
                              {"description", str("Synthetic building layer")},
                              {"fullExtent", extent_json(root)},
                              {"spatialReference", spatial_reference_json()},
                              {"statisticsHRef", str("./statistics/summary")},
                              {"sublayers", arr(top)},
                              {"filters", arr({filter})}}));
  std::vector<std::string> leaves;
  int nodes = 0;
  for (const Sublayer& s : k_sublayers) {
    if (std::strcmp(s.layer_type, "group") == 0) continue;
    leaves.push_back(num(s.id));
    Layer_entries sub("sublayers/" + std::to_string(s.id) + "/");
    build_legacy_mesh_layer(sub, s.layer_type, "1.6", k_sublayer_nodes, s.id, Fault::none);
    e.take(std::move(sub));
    nodes += k_sublayer_nodes;
  }
  e.json("statistics/summary",
         obj({{"summary", arr({obj({{"fieldName", str("height")},
                                    {"label", str("height")},
                                    {"min", num(10.0)},
                                    {"max", num(15.25)},
                                    {"subLayerIds", arr(leaves)}}),
                               obj({{"fieldName", str("name")},
                                    {"label", str("name")},
                                    {"mostFrequentValues", arr({str("Bldg 1"), str("Bldg 2")})},
                                    {"subLayerIds", arr(leaves)}})})}}));
  e.metadata("1.6", static_cast<uint64_t>(nodes));
}

namespace {

constexpr int k_brick = 8;

std::string dimension_json(const char* name, int size, double scale, double offset, const char* quantity) {
  return obj({{"name", str(name)},
              {"label", str(name)},
              {"unit", str("meter")},
              {"size", num(size)},
              {"isPositiveUp", boolean(true)},
              {"regularSpacing", obj({{"scale", num(scale)}, {"offset", num(offset)}})},
              {"quantity", str(quantity)}});
}

std::string voxel_layer_json(const Node_box& b) {
  const std::string volume =
      obj({{"id", num(0)},
           {"dimensions", arr({dimension_json("x", 16, 10, b.cx - b.hx, "horizontal-coordinate"),
                               dimension_json("y", 16, 10, b.cy - b.hy, "horizontal-coordinate"),
                               dimension_json("z", 8, 5, b.cz - b.hz, "vertical-coordinate")})}});
  const std::string variable =
      obj({{"id", num(0)},
           {"name", str("temperature")},
           {"description", str("Synthetic temperature")},
           {"volumeId", num(0)},
           {"unit", str("degC")},
           {"originalFormat", obj({{"type", str("Float32")}, {"continuity", str("continuous")}})},
           {"renderingFormat", obj({{"scale", num(0.5)}, {"offset", num(-10.0)}, {"type", str("UInt8")},
                                    {"continuity", str("continuous")}, {"noData", num(255)},
                                    {"hasNoData", boolean(true)}})}});
  return obj({{"layerType", str("Voxel")},
              {"version", str("3.0")},
              {"name", str("voxel_3.0")},
              {"spatialReference", spatial_reference_json()},
              {"fullExtent", extent_json(b)},
              {"volumes", arr({volume})},
              {"variables", arr({variable})},
              {"index", obj({{"brickSize", nums({k_brick, k_brick, k_brick})},
                             {"nodeSize", nums({16, 16, 8})},
                             {"apronWidth", num(1)},
                             {"maxLodLevel", num(0)}})}});
}

// One tree of one node whose brick (0, 0, 0) is the only one, and the bundle that holds it.
void voxel_resources(Layer_entries& e) {
  e.json("variables/0/index",
         obj({{"volumeSize", nums({16, 16, 8})},
              {"trees", arr({obj({{"treeNodeCount", num(1)}, {"treeChildrenListCount", num(0)},
                                  {"leafBrickCount", num(1)}})})}}));
  e.json("variables/0/stats", obj({{"dataRange", nums({0, 254})},
                                   {"mean", num(127.0)},
                                   {"stdDev", num(73.6)},
                                   {"sampledCount", num(512.0)}}));
  std::string tree;
  put<uint32_t>(tree, 1);
  put<uint32_t>(tree, 0);
  put<uint64_t>(tree, 0);
  std::string node(48, '\0');
  const int32_t unset = -1;
  std::memcpy(node.data() + 12, &unset, 4);
  std::memcpy(node.data() + 24, &unset, 4);
  tree += node;
  std::string range(72, '\0');
  const float lo = 0, hi = 254;
  std::memcpy(range.data(), &lo, 4);
  std::memcpy(range.data() + 4, &hi, 4);
  tree += range;
  e.bin("variables/0/0/tree", tree);
  std::string bundle;
  for (uint32_t v : {0u, 0u, 0u, static_cast<uint32_t>(k_brick * k_brick * k_brick)}) put<uint32_t>(bundle, v);
  put<uint64_t>(bundle, 1);
  for (int i = 0; i < k_brick * k_brick * k_brick; ++i) bundle.push_back(static_cast<char>(i % 255));
  e.bin("variables/0/0/bundles/0/0-0-0", bundle);
}

}  // namespace

void build_voxel_layer(Layer_entries& e, bool model_form) {
  const Node_box b = make_tree(1).boxes[0];
  const std::string layer = voxel_layer_json(b);
  if (model_form) {
    e.json("3dSceneLayer", obj({{"layer", layer},
                                {"enableCacheRead", boolean(true)},
                                {"enableCacheWrite", boolean(false)},
                                {"lightDirection", nums({0.5, 0.3, -0.4})},
                                {"currentTimeId", num(0)}}));
  } else {
    e.json("3dSceneLayer", layer);
  }
  voxel_resources(e);
  e.metadata("3.0", 1);
}

}  // namespace quarn::testgen::detail
