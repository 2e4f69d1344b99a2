// Point layers (legacy and paged) and the PointCloud layer.
#include <string>

#include "support/layer_content.h"
#include "support/lepcc_encoder.h"

namespace quarn::testgen::detail {

namespace {

// Four points per node fill the corners given by the two low bits of k in point_of.
constexpr int k_points_per_node = 4;
constexpr int k_point_nodes = 7;
constexpr int k_nodes_per_page = 4;

// k % 2 picks the x side and k / 2 the y side at half the half-extents, while z rises by k metres;
// with cx 0 and hx 10, points 0 and 1 sit at x −5 and +5.
utl::Vec3d point_of(const Node_box& b, int k) {
  return {b.cx + (k % 2 ? 0.5 : -0.5) * b.hx, b.cy + (k / 2 ? 0.5 : -0.5) * b.hy, b.cz + k};
}

// Ids start at 1 and stay unique while k < 10; node 2, point 3 gives 24.
uint64_t point_id(size_t n, int k) { return n * 10 + static_cast<uint64_t>(k) + 1; }

// Features list the points in point_of order with their ids; geometryData stays empty.
std::string point_features_json(size_t n, const Node_box& b) {
  std::vector<std::string> features;
  for (int k = 0; k < k_points_per_node; ++k) {
    const utl::Vec3d p = point_of(b, k);
    features.push_back(obj({{"position", nums({p.x, p.y, p.z})}, {"id", num(static_cast<int64_t>(point_id(n, k)))}}));
  }
  return obj({{"featureData", arr(features)}, {"geometryData", arr({})}});
}

std::string point_schema_json() {
  return obj({{"geometryType", str("points")},
              {"header", arr({})},
              {"topology", str("PerAttributeArray")},
              {"ordering", arr({str("position")})},
              {"vertexAttributes", obj({{"position", obj({{"valueType", str("Float64")}, {"valuesPerElement", num(3)}})}})}});
}

// The root gets no parentIndex because its parent is negative; lodThreshold is 50 × (level + 1),
// so level 0 gives 50 and level 2 gives 150. resource is the node index, so it matches geometries
// under nodes/<n>.
std::string point_node_json(const Tree& t, size_t n) {
  const auto u = static_cast<uint32_t>(n);
  std::vector<Member> m = {{"index", num(u)}};
  if (t.parent[n] >= 0) m.push_back({"parentIndex", num(t.parent[n])});
  m.push_back({"lodThreshold", num(50.0 * (t.level[n] + 1))});
  m.push_back({"obb", obb_json(t.boxes[n])});
  m.push_back({"mesh", obj({{"geometry", obj({{"definition", num(0)},
                                              {"resource", num(u)},
                                              {"vertexCount", num(k_points_per_node)},
                                              {"featureCount", num(k_points_per_node)}})}})});
  std::vector<std::string> children;
  for (uint32_t c : t.children[n]) children.push_back(num(c));
  if (!children.empty()) m.push_back({"children", arr(children)});
  return obj(m);
}

}  // namespace

void build_point_layer(Layer_entries& e, const std::string& version) {
  const Tree t = make_tree(k_point_nodes);
  // Version 1.6 builds the legacy form; any other version string builds the paged form.
  const bool paged = version != "1.6";
  Layer_doc d;
  d.name = "point_" + version;
  d.layer_type = "Point";
  d.version = version;
  d.profile = "points";
  d.root = t.boxes[0];
  d.schema = point_schema_json();
  if (paged) {
    const std::string draco = obj({{"compressedAttributes",
                                    obj({{"encoding", str("draco")},
                                         {"attributes", arr({str("position"), str("feature-index")})}})}});
    // Only paged layers declare node pages and a draco geometry buffer of position and feature
    // index.
    d.tail = {{"pointNodePages",
               obj({{"nodesPerPage", num(k_nodes_per_page)}, {"lodSelectionMetricType", str("maxScreenThreshold")}})},
              {"geometryDefinitions", arr({obj({{"geometryBuffers", arr({draco})}})})}};
  }
  e.json("3dSceneLayer", layer_document(d));
  const size_t count = t.boxes.size();
  if (paged) {
    // Seven nodes at four per page give page 0 with nodes 0–3 and page 1 with nodes 4–6.
    for (size_t first = 0, page = 0; first < count; first += k_nodes_per_page, ++page) {
      std::vector<std::string> nodes;
      for (size_t n = first; n < count && n < first + k_nodes_per_page; ++n) nodes.push_back(point_node_json(t, n));
      e.json("nodepages/" + std::to_string(page), obj({{"nodes", arr(nodes)}}));
    }
  }
  for (size_t n = 0; n < count; ++n) {
    // Paged nodes use their decimal index as folder name, legacy ones legacy_id.
    const std::string folder = "nodes/" + (paged ? std::to_string(n) : legacy_id(n));
    // Only the legacy form writes a node index document per node; both forms write the features.
    if (!paged) e.json(folder + "/3dNodeIndexDocument", legacy_node_json(t, n, false, true, Fault::none));
    e.json(folder + "/features/0", point_features_json(n, t.boxes[n]));
    if (!paged) continue;
    // Positions are stored as floats relative to the node centre, with ids in the same order as
    // the features.
    std::vector<float> rel;
    std::vector<uint64_t> ids;
    for (int k = 0; k < k_points_per_node; ++k) {
      const utl::Vec3d p = point_of(t.boxes[n], k);
      rel.insert(rel.end(), {static_cast<float>(p.x - t.boxes[n].cx), static_cast<float>(p.y - t.boxes[n].cy),
                             static_cast<float>(p.z - t.boxes[n].cz)});
      ids.push_back(point_id(n, k));
    }
    e.bin(folder + "/geometries/0", encode_draco_points(rel, ids));
  }
  e.metadata(version, count);
}

namespace {

// Four nodes of 4 × 4 = 16 points give 64 points, the count used in every statistics file.
constexpr int k_cloud_nodes = 4;
constexpr int k_cloud_side = 4;  // points per node: a side x side grid

struct Cloud_attribute {
  const char* key;
  const char* name;
  const char* value_type;
  int values;
  const char* encoding;
};
// Keys 2 and 4 name the attribute files written per node; ELEVATION has no file, since it is
// embedded in the geometry.
constexpr Cloud_attribute k_cloud_attributes[] = {
    {"1", "ELEVATION", "Float64", 1, "embedded-elevation"},
    {"2", "INTENSITY", "UInt16", 1, "lepcc-intensity"},
    {"4", "RGB", "UInt8", 3, "lepcc-rgb"},
};

std::vector<Member> cloud_attribute_declarations() {
  std::vector<std::string> fields, storage;
  for (const Cloud_attribute& a : k_cloud_attributes) {
    // Only RGB, with three values, is declared as a string field; the others are doubles.
    fields.push_back(obj({{"name", str(a.name)}, {"type", str(a.values == 3 ? "tavoFieldTypeString" : "tavoFieldTypeDouble")}}));
    storage.push_back(obj({{"key", str(a.key)},
                           {"name", str(a.name)},
                           {"ordering", arr({str("attributeValues")})},
                           {"attributeValues", obj({{"valueType", str(a.value_type)}, {"valuesPerElement", num(a.values)}})},
                           {"encoding", str(a.encoding)}}));
  }
  return {{"fields", arr(fields)}, {"attributeStorageInfo", arr(storage)}};
}

// i follows k_cloud_attributes: 0 gives 30..80, 1 gives 0..4000, 2 gives 0..255; avg is the
// midpoint, and the two histogram bins of 32 sum to the 64 points.
std::string cloud_statistics_json(int i) {
  const double lo = i == 0 ? 30 : 0, hi = i == 0 ? 80 : (i == 1 ? 4000 : 255);
  return obj({{"stats", obj({{"min", num(lo)},
                             {"max", num(hi)},
                             {"avg", num((lo + hi) / 2)},
                             {"count", num(static_cast<double>(k_cloud_nodes * k_cloud_side * k_cloud_side))},
                             {"histogram", obj({{"minimum", num(lo)}, {"maximum", num(hi)}, {"counts", arr({num(32), num(32)})}})}})}});
}

}  // namespace

void build_pointcloud_layer(Layer_entries& e) {
  const Tree t = make_tree(k_cloud_nodes);
  Layer_doc d;
  d.name = "pointcloud_2.0";
  d.layer_type = "PointCloud";
  d.version = "2.0";
  d.profile = "PointCloud";
  d.root = t.boxes[0];
  d.schema = point_schema_json();
  d.store_tail = {{"index", obj({{"nodeVersion", num(1)},
                                 {"boundingVolumeType", str("obb")},
                                 {"nodesPerPage", num(64)},
                                 {"lodSelectionMetricType", str("density-threshold")}})}};
  d.attributes = cloud_attribute_declarations();
  e.json("3dSceneLayer", layer_document(d));

  // Children of the root are 1, 2 and 3: one contiguous run, as point-cloud pages need.
  std::vector<std::string> nodes;
  for (size_t n = 0; n < t.boxes.size(); ++n) {
    const bool root = n == 0;
    // Only the root has children, starting at 1 with as many as the tree gives it; every other
    // node has firstChild 0 and childCount 0.
    nodes.push_back(obj({{"resourceId", num(static_cast<uint32_t>(n))},
                         {"obb", obb_json(t.boxes[n])},
                         {"firstChild", num(root ? 1 : 0)},
                         {"childCount", num(root ? static_cast<int>(t.children[0].size()) : 0)},
                         {"vertexCount", num(k_cloud_side * k_cloud_side)},
                         {"lodThreshold", num(root ? 2000.0 : 500.0)}}));
  }
  e.json("nodepages/0", obj({{"nodes", arr(nodes)}}));
  for (size_t n = 0; n < t.boxes.size(); ++n) {
    const Node_box& b = t.boxes[n];
    std::vector<utl::Vec3d> points;
    for (int j = 0; j < k_cloud_side; ++j) {
      for (int i = 0; i < k_cloud_side; ++i) {
        // Whole metres on a 2 m grid and z in half metres: cells of the encoder, so nothing is lost.
        points.push_back({std::round(b.cx - b.hx / 2) + i * 2, std::round(b.cy - b.hy / 2) + j * 2,
                          std::round(b.cz) + (i + j) % 3 * 0.5});
      }
    }
    std::vector<uint32_t> order;
    // The encoder reports the order in which it stores the points, and the attributes are built in
    // that order so each value lines up with its point.
    const std::string xyz = lepcc_encode_xyz(points, {0.5, 0.5, 0.25}, &order);
    std::vector<uint8_t> rgb;
    std::vector<uint16_t> intensity;
    for (uint32_t o : order) {
      // Red o × 16 stays within 0..240 for 16 points and green n × 60 within 0..180 for 4 nodes;
      // intensity peaks at 100 × 16 + 3 = 1603.
      rgb.insert(rgb.end(), {static_cast<uint8_t>(o * 16), static_cast<uint8_t>(n * 60), 128});
      intensity.push_back(static_cast<uint16_t>(100 * (o + 1) + n));
    }
    const std::string folder = "nodes/" + std::to_string(n);
    e.raw(folder + "/geometries/0.bin.pccxyz", xyz);
    e.raw(folder + "/attributes/2.bin.pccint", lepcc_encode_intensity(intensity));
    e.raw(folder + "/attributes/4.bin.pccrgb", lepcc_encode_rgb(rgb));
  }
  // Writes one statistics file per attribute, named by its key: 1, 2 and 4.
  for (int i = 0; i < 3; ++i) e.json(std::string("statistics/") + k_cloud_attributes[i].key, cloud_statistics_json(i));
  e.metadata("2.0", t.boxes.size());
}

}  // namespace quarn::testgen::detail
