// The Building layer (sublayers over small 3DObject layers) and the Voxel layer.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/layer_content.h"

namespace quarn::testgen::detail {

namespace {

// Each leaf package is built as a tree of this many nodes, and metadata counts this many nodes per
// leaf; for example, the sound table has leaves 1 and 2, giving 3 × 2 = 6 nodes.
constexpr int k_sublayer_nodes = 3;
// Leaf i in document order is offset by i × 60 m, so the last leaf sits (leaves − 1) × 60 m east
// of the first; the building extent is widened by that same spread.
constexpr double k_sublayer_step = 60.0;  // metres east of the sublayer before

// One row of a flat table that describes the sublayer tree: parent holds the id of a group row,
// and sublayer_json finds a group's children by matching parent against that id, in table order.
struct Sublayer {
  int id;
  const char* name;
  const char* layer_type;  // "group" for an inner node
  int parent;              // -1 at the top
  bool empty = false;      // "isEmpty", and no content in the package
};
// Overview at the top; a "Full Model" group holding an "Architectural" group of two leaves.
constexpr Sublayer k_sound[] = {
    {0, "Overview", "3DObject", -1},
    {100, "Full Model", "group", -1},
    {200, "Architectural", "group", 100},
    {1, "Walls", "3DObject", 200},
    {2, "Roofs", "3DObject", 200},
};
// Has no leaves, so no sublayer package is written, the spread is 0, subLayerIds lists are empty
// and metadata counts 0 nodes.
constexpr Sublayer k_only_groups[] = {
    {100, "Full Model", "group", -1},
    {200, "Architectural", "group", 100},
    {300, "Structural", "group", 100},
};
// Id 1 occurs twice under the same group, and Architectural's JSON lists both rows; the leaves
// list keeps id 1 once, so only the sublayers/1/ and sublayers/2/ packages are built.
constexpr Sublayer k_repeated_id[] = {
    {0, "Overview", "3DObject", -1},
    {100, "Full Model", "group", -1},
    {200, "Architectural", "group", 100},
    {1, "Walls", "3DObject", 200},
    {2, "Roofs", "3DObject", 200},
    {1, "Walls again", "3DObject", 200},
};
// Roofs is still emitted in the JSON with isEmpty true but is left out of the leaves list, so only
// sublayers/1/ is written and the spread stays 0.
constexpr Sublayer k_empty_leaf[] = {
    {0, "Overview", "3DObject", -1},
    {100, "Full Model", "group", -1},
    {200, "Architectural", "group", 100},
    {1, "Walls", "3DObject", 200},
    {2, "Roofs", "3DObject", 200, true},
};

// Maps each variant to its table; the return after the switch covers an enum value outside the
// listed cases.
std::span<const Sublayer> sublayers_of(Building_layer_options::Variant v) {
  switch (v) {
    case Building_layer_options::Variant::sound: return k_sound;
    case Building_layer_options::Variant::only_groups: return k_only_groups;
    case Building_layer_options::Variant::repeated_id: return k_repeated_id;
    case Building_layer_options::Variant::empty_leaf: return k_empty_leaf;
  }
  return k_sound;
}

// Only the exact text "group" makes a group; any other layerType is treated as a leaf.
bool is_group(const Sublayer& s) { return std::strcmp(s.layer_type, "group") == 0; }

// Builds one sublayer object recursively: leaves get discipline and modelName, groups embed every
// row whose parent equals their id; the table must have no parent cycle, or the recursion never
// ends.
std::string sublayer_json(const Sublayer& s, std::span<const Sublayer> all) {
  std::vector<Member> m = {{"id", num(s.id)}, {"name", str(s.name)}, {"alias", str(s.name)}};
  if (!is_group(s)) {
    m.push_back({"discipline", str("Architectural")});
    m.push_back({"modelName", str(s.name)});
  }
  m.push_back({"layerType", str(s.layer_type)});
  m.push_back({"visibility", boolean(true)});
  m.push_back({"isEmpty", boolean(s.empty)});
  std::vector<std::string> children;
  // Only groups hold sublayers here, so a repeated leaf id lists nothing twice.
  if (is_group(s)) {
    // Scans the whole table for each group, so children appear in table order and a child row is
    // found under each group its parent names.
    for (const Sublayer& c : all) {
      if (c.parent == s.id) children.push_back(sublayer_json(c, all));
    }
    // Every group gets a sublayers array, empty when nothing points to it (Structural in the
    // only-groups table); leaves get none.
    m.push_back({"sublayers", arr(children)});
  }
  return obj(m);
}

}  // namespace

// The leaves are collected first because both the extent and the per-leaf packages depend on them;
// then the layer document, one package per leaf, the statistics summary and the metadata are
// written.
void build_building_layer(Layer_entries& e, const Building_layer_options& options) {
  const std::span<const Sublayer> all = sublayers_of(options.variant);
  // The leaves with content, each id once, in document order.
  std::vector<int> leaves;
  for (const Sublayer& s : all) {
    if (!is_group(s) && !s.empty && std::find(leaves.begin(), leaves.end(), s.id) == leaves.end()) leaves.push_back(s.id);
  }
  // Starts from the root box of a tree with as many nodes as each leaf; with two leaves the spread
  // is 60, so cx and hx both grow by 30, keeping the west edge at cx − hx and moving the east edge
  // 60 m further east.
  Node_box extent = make_tree(k_sublayer_nodes).boxes[0];
  // The building's extent covers every leaf's root box (boxes of equal size, moved east).
  const double spread = k_sublayer_step * static_cast<double>(leaves.empty() ? 0 : leaves.size() - 1);
  extent.cx += spread / 2.0;
  extent.hx += spread / 2.0;
  std::vector<std::string> top;
  // Only rows with parent −1 go into the layer's list; nested rows arrive through the recursion in
  // sublayer_json.
  for (const Sublayer& s : all) {
    if (s.parent == -1) top.push_back(sublayer_json(s, all));
  }
  // The expression tests modelName = 'Walls', the modelName that sublayer_json gives the Walls
  // leaf.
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
                              {"fullExtent", extent_json(extent)},
                              {"spatialReference", spatial_reference_json()},
                              {"statisticsHRef", str("./statistics/summary")},
                              {"sublayers", arr(top)},
                              {"filters", arr({filter})}}));
  std::vector<std::string> leaf_ids;
  // The offset uses the position i, not the id, so in the repeated-id table leaf 2 sits 60 m east
  // of leaf 1.
  for (size_t i = 0; i < leaves.size(); ++i) {
    leaf_ids.push_back(num(leaves[i]));
    // Each leaf is built in its own entries object under sublayers/<id>/ and then handed to e with
    // take.
    Layer_entries sub("sublayers/" + std::to_string(leaves[i]) + "/");
    build_legacy_mesh_layer(sub, "3DObject", "1.6", k_sublayer_nodes, leaves[i], Fault::none,
                            k_sublayer_step * static_cast<double>(i));
    e.take(std::move(sub));
  }
  // The path matches the layer's statisticsHRef, and both fields list the deduplicated leaf ids.
  e.json("statistics/summary",
         obj({{"summary", arr({obj({{"fieldName", str("height")},
                                    {"label", str("height")},
                                    {"min", num(10.0)},
                                    {"max", num(15.25)},
                                    {"subLayerIds", arr(leaf_ids)}}),
                               obj({{"fieldName", str("name")},
                                    {"label", str("name")},
                                    {"mostFrequentValues", arr({str("Bldg 1"), str("Bldg 2")})},
                                    {"subLayerIds", arr(leaf_ids)}})})}}));
  // Gives 6 nodes for the sound and repeated-id tables, 3 for the empty leaf and 0 for only
  // groups.
  e.metadata("1.6", static_cast<uint64_t>(k_sublayer_nodes) * leaves.size());
}

namespace {

// Describes one axis of size samples whose regular spacing is given by scale and offset.
std::string dimension_json(const char* name, int size, double scale, double offset, const char* quantity) {
  return obj({{"name", str(name)},
              {"label", str(name)},
              {"unit", str("meter")},
              {"size", num(size)},
              {"isPositiveUp", boolean(true)},
              {"regularSpacing", obj({{"scale", num(scale)}, {"offset", num(offset)}})},
              {"quantity", str(quantity)}});
}

// Matches the index volumeSize and the stats sampledCount of 32 × 32 × 32 = 32768.
constexpr int k_volume = 32;           // voxels per axis: one brick
constexpr int k_section_w = 256;       // pixels of the one section image
constexpr int k_section_h = 128;

// The x and y axes start at the box's minimum corner with 10 m spacing and z with 5 m; a t axis of
// 3600 spacing is added only when time_steps > 0. Every volume shares these dimensions and every
// variable points at volume 0.
std::string voxel_layer_json(const Node_box& b, const Voxel_layer_options& o) {
  std::vector<std::string> dimensions = {dimension_json("x", k_volume, 10, b.cx - b.hx, "horizontal-coordinate"),
                                         dimension_json("y", k_volume, 10, b.cy - b.hy, "horizontal-coordinate"),
                                         dimension_json("z", k_volume, 5, b.cz - b.hz, "vertical-coordinate")};
  if (o.time_steps > 0) dimensions.push_back(dimension_json("t", o.time_steps, 3600, 0, "time"));
  std::vector<std::string> volumes;
  for (int v = 0; v < o.volume_count; ++v) volumes.push_back(obj({{"id", num(v)}, {"dimensions", arr(dimensions)}}));
  const std::string format = obj({{"type", str("Float32")}, {"continuity", str("continuous")},
                                  {"noData", num(-9999.0)}, {"hasNoData", boolean(true)}});
  std::vector<std::string> variables;
  for (int v = 0; v < o.variable_count; ++v) {
    variables.push_back(obj({{"id", num(v)},
                             {"name", str(v == 0 ? std::string("temperature") : "temperature_" + std::to_string(v))},
                             {"description", str("Synthetic temperature")},
                             {"volumeId", num(0)},
                             {"unit", str("degC")},
                             {"originalFormat", format},
                             {"renderingFormat", format}}));
  }
  // A single horizontal section through the box centre, whose href matches the sections/0 entry
  // written by voxel_resources.
  const std::string section = obj({{"id", num(0)},
                                   {"href", str("sections/0")},
                                   {"variableId", num(0)},
                                   {"sizeInPixel", nums({k_section_w, k_section_h})},
                                   {"point", nums({b.cx, b.cy, b.cz})},
                                   {"normal", nums({0, 0, 1})}});
  const auto& bs = o.brick_size;
  return obj({{"layerType", str("Voxel")},
              {"version", str("3.0")},
              {"name", str("voxel_3.0")},
              {"spatialReference", spatial_reference_json()},
              {"fullExtent", extent_json(b)},
              {"volumes", arr(volumes)},
              {"variables", arr(variables)},
              {"index", obj({{"brickSize", nums({double(bs[0]), double(bs[1]), double(bs[2])})},
                             {"nodeSize", nums({4, 4, 4})},
                             {"apronWidth", num(o.apron_width)},
                             {"maxLodLevel", num(o.max_lod_level)}})},
              {"sections", arr({section})}});
}

// One tree of one node whose brick (0, 0, 0) is the only one, the bundle that holds it (float32
// samples of a brick of 32 with its apron), its statistics and the section image.
void voxel_resources(Layer_entries& e, const Voxel_layer_options& o) {
  // 34 samples per axis, so a bundle holds 34³ = 39304 floats, or 157216 bytes.
  constexpr int side = k_volume + 2;  // apron of one voxel on each side
  // One tree per time step, or a single tree when the layer has no time axis.
  const int trees = o.time_steps > 0 ? o.time_steps : 1;
  std::vector<std::string> entries;
  for (int t = 0; t < trees; ++t) {
    entries.push_back(obj({{"treeNodeCount", num(1)}, {"treeChildrenListCount", num(0)}, {"leafBrickCount", num(1)}}));
  }
  const std::string index = obj({{"volumeSize", nums({k_volume, k_volume, k_volume})}, {"trees", arr(entries)}});
  std::string tree;
  // The tree blob is a 16-byte header, one 48-byte record with 0 at byte 12 and −1 at byte 24,
  // then a 72-byte record starting with the floats 0 and 99.
  put<uint32_t>(tree, 1);
  put<uint32_t>(tree, 0);
  put<uint64_t>(tree, 0);
  std::string node(48, '\0');
  const int32_t has_brick = 0, unset = -1;
  std::memcpy(node.data() + 12, &has_brick, 4);
  std::memcpy(node.data() + 24, &unset, 4);
  tree += node;
  std::string range(72, '\0');
  // 0..99 is the range of the sample values written into the bundle below and of the stats
  // dataRange.
  const float lo = 0, hi = 99;
  std::memcpy(range.data(), &lo, 4);
  std::memcpy(range.data() + 4, &hi, 4);
  tree += range;
  std::string bundle;
  // Three zero words, then the sample byte count 34³ × 4 = 157216, then a 64-bit 1, followed by
  // the samples.
  for (uint32_t v : {0u, 0u, 0u, static_cast<uint32_t>(side * side * side * 4)}) put<uint32_t>(bundle, v);
  put<uint64_t>(bundle, 1);
  // Samples cycle through 0, 1, …, 99, which matches the mean of 49.5 in the stats.
  for (int i = 0; i < side * side * side; ++i) put<float>(bundle, static_cast<float>(i % 100));
  for (int v = 0; v < o.variable_count; ++v) {
    const std::string root = "variables/" + std::to_string(v) + "/";
    // valid writes the whole index; bad_json writes only its first half, so it cannot parse; any
    // other value writes no index for the variable.
    if (o.index == Voxel_layer_options::Index::valid) e.json(root + "index", index);
    if (o.index == Voxel_layer_options::Index::bad_json) e.json(root + "index", index.substr(0, index.size() / 2));
    e.json(root + "stats", obj({{"dataRange", nums({0, 99})},
                                {"mean", num(49.5)},
                                {"stdDev", num(28.9)},
                                {"sampledCount", num(32768.0)}}));
    // Every variable gets identical tree and bundle blobs for each time step, under
    // variables/<v>/<t>/.
    for (int t = 0; t < trees; ++t) {
      e.bin(root + std::to_string(t) + "/tree", tree);
      e.bin(root + std::to_string(t) + "/bundles/0/0-0-0", bundle);
    }
  }
  // A negative section_bytes selects the default of 256 × 128 × 4 = 131072 bytes; a non-negative
  // value can make the image disagree with the declared sizeInPixel.
  const int64_t section_bytes = o.section_bytes >= 0 ? o.section_bytes : int64_t{k_section_w} * k_section_h * 4;
  std::string pixels(static_cast<size_t>(section_bytes), '\0');
  // Every fourth byte is an opaque alpha; the colour bytes rise by one every 1024 bytes and wrap
  // at 256, so at the default size each 256-pixel row is a single grey level equal to its row
  // number.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i % 4 == 3 ? 255 : (i / 1024) % 256);
  e.bin("sections/0", pixels);
}

}  // namespace

// Uses the root box of a one-node tree as the extent; model_form wraps the layer document in an
// object with cache and lighting settings, and metadata always counts one node.
void build_voxel_layer(Layer_entries& e, const Voxel_layer_options& o) {
  const Node_box b = make_tree(1).boxes[0];
  const std::string layer = voxel_layer_json(b, o);
  if (o.model_form) {
    e.json("3dSceneLayer", obj({{"layer", layer},
                                {"enableCacheRead", boolean(true)},
                                {"enableCacheWrite", boolean(false)},
                                {"lightDirection", nums({0.5, 0.3, -0.4})},
                                {"currentTimeId", num(0)}}));
  } else {
    e.json("3dSceneLayer", layer);
  }
  voxel_resources(e, o);
  e.metadata("3.0", 1);
}

}  // namespace quarn::testgen::detail
