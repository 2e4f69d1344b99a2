// 3DObject and IntegratedMesh layers, paged (1.7 and later) and legacy (1.4 to 1.6).
#include <string>

#include "support/layer_content.h"

namespace quarn::testgen::detail {

// obj keeps keys in the order they are pushed, so the store and document keys come out in the
// order written here. "version", "textureEncoding", "defaultGeometrySchema" and "layerType" appear
// only when their fields are non-empty.
std::string layer_document(const Layer_doc& d) {
  // The last group of the store id is 100000000000 + id, so id 3 gives "100000000003"; it stays 12
  // digits up to an id of 899999999999.
  std::vector<Member> store = {{"id", str("{5A1F4C2E-0B7D-4E7A-9C11-" + std::to_string(100000000000 + d.id) + "}")},
                               {"profile", str(d.profile)}};
  if (!d.version.empty()) store.push_back({"version", str(d.version)});
  store.push_back({"resourcePattern", arr({str("3dNodeIndexDocument"), str("Attributes"), str("SharedResource"),
                                           str("Geometry")})});
  store.push_back({"rootNode", str("./nodes/root")});
  store.push_back({"extent", store_extent_json(d.root)});
  store.push_back({"indexCRS", str("http://www.opengis.net/def/crs/EPSG/0/3857")});
  store.push_back({"vertexCRS", str("http://www.opengis.net/def/crs/EPSG/0/3857")});
  store.push_back({"normalReferenceFrame", str("vertex-reference-frame")});
  store.push_back({"attributeEncoding", str("application/octet-stream; version=1.6")});
  if (!d.texture_encoding.empty()) {
    std::vector<std::string> enc;
    for (const std::string& t : d.texture_encoding) enc.push_back(str(t));
    store.push_back({"textureEncoding", arr(enc)});
  }
  store.push_back({"lodType", str("MeshPyramid")});
  store.push_back({"lodModel", str("node-switching")});
  if (!d.schema.empty()) store.push_back({"defaultGeometrySchema", d.schema});
  for (const Member& m : d.store_tail) store.push_back(m);

  std::vector<Member> doc = {{"id", num(d.id)}, {"name", str(d.name)}};
  if (!d.layer_type.empty()) doc.push_back({"layerType", str(d.layer_type)});
  doc.push_back({"fullExtent", extent_json(d.root)});
  doc.push_back({"spatialReference", spatial_reference_json()});
  // A PointCloud layer puts its text under "desc" and every other layer type uses "description".
  doc.push_back({d.layer_type == "PointCloud" ? "desc" : "description", str("Synthetic test layer " + d.name)});
  doc.push_back({"copyrightText", str("scenepack tests")});
  doc.push_back({"serviceUpdateTimeStamp", obj({{"lastUpdate", num(int64_t{1577836800000})}})});
  doc.push_back({"capabilities", arr({str("View"), str("Query")})});
  doc.push_back({"store", obj(store)});
  // Attribute declarations come before "heightModelInfo", and the tail (node pages and
  // definitions) comes after it.
  for (const Member& m : d.attributes) doc.push_back(m);
  doc.push_back({"heightModelInfo", obj({{"heightModel", str("gravity_related_height")},
                                         {"vertCRS", str("EGM96_Geoid")},
                                         {"heightUnit", str("meter")}})});
  for (const Member& m : d.tail) doc.push_back(m);
  return obj(doc);
}

namespace {

// 10 nodes at 4 per page make pages 0, 1 and 2, holding 4, 4 and 2 nodes.
constexpr int k_paged_nodes = 10;
constexpr int k_nodes_per_page = 4;

// The threshold grows with the square of the level: 400 at level 0, 1600 at level 1 and 3600 at
// level 2.
double lod_threshold(const Tree& t, size_t n) { return 400.0 * (t.level[n] + 1) * (t.level[n] + 1); }

std::string paged_node_json(const Tree& t, size_t n, bool attributes, Fault fault) {
  const auto u = static_cast<uint32_t>(n);
  std::vector<Member> m = {{"index", num(u)}};
  // The root's parent is -1, so only the root has no "parentIndex".
  if (t.parent[n] >= 0) m.push_back({"parentIndex", num(t.parent[n])});
  m.push_back({"lodThreshold", num(lod_threshold(t, n))});
  m.push_back({"obb", obb_json(t.boxes[n])});
  // Material and geometry both point at definition 0 of the lists from paged_definitions, with the
  // node number as resource, matching the folders nodes/<n> written later.
  std::vector<Member> mesh = {
      {"material", obj({{"definition", num(0)}, {"resource", num(u)}, {"texelCountHint", num(1024)}})},
      {"geometry", obj({{"definition", num(0)},
                        {"resource", num(u)},
                        {"vertexCount", num(k_corners)},
                        {"featureCount", num(k_features_per_node)}})}};
  if (attributes) mesh.push_back({"attribute", obj({{"resource", num(u)}})});
  m.push_back({"mesh", obj(mesh)});
  std::vector<std::string> children;
  for (uint32_t c : t.children[n]) children.push_back(num(c));
  // With 10 nodes the last is node 9. Child 10 lies on page 2 (nodes 8 to 11) beyond its two
  // written nodes, and child 12 would be on page 3, which is never written.
  const bool last = n + 1 == t.boxes.size();
  // The last node gets children on no page (a place its page does not fill, and a page that is
  // not there), or one that is the root itself.
  if (last && fault == Fault::missing_node) {
    children.push_back(num(static_cast<uint32_t>(t.boxes.size())));
    children.push_back(num(static_cast<uint32_t>(t.boxes.size() + 2)));
  }
  if (last && fault == Fault::cycle) children.push_back(num(0));
  // Leaves leave out the "children" key altogether.
  if (!children.empty()) m.push_back({"children", arr(children)});
  return obj(m);
}

std::vector<Member> paged_definitions(int nodes_per_page) {
  const auto vb = [](const char* type, int component, const char* binding = nullptr) {
    std::vector<Member> m = {{"type", str(type)}, {"component", num(component)}};
    if (binding) m.push_back({"binding", str(binding)});
    return obj(m);
  };
  // Buffer 0 is this plain layout and buffer 1 is Draco; mesh_node_resources writes them as
  // geometries/0 and geometries/1 in the same order.
  const std::string plain = obj({{"offset", num(8)},
                                 {"position", vb("Float32", 3)},
                                 {"normal", vb("Float32", 3)},
                                 {"uv0", vb("Float32", 2)},
                                 {"color", vb("UInt8", 4)},
                                 {"featureId", vb("UInt64", 1, "per-feature")},
                                 {"faceRange", vb("UInt32", 2, "per-feature")}});
  const std::string draco =
      obj({{"compressedAttributes",
            obj({{"encoding", str("draco")},
                 {"attributes", arr({str("position"), str("normal"), str("uv0"), str("color"), str("feature-index")})}})}});
  const std::string material =
      obj({{"doubleSided", boolean(true)},
           {"pbrMetallicRoughness",
            obj({{"baseColorTexture", obj({{"textureSetDefinitionId", num(0)}})}, {"metallicFactor", num(0)}})}});
  // The format names "0" and "0_0_1" match the files textures/0.jpg and textures/0_0_1.bin.dds
  // that mesh_node_resources writes.
  const std::string textures =
      obj({{"formats", arr({obj({{"name", str("0")}, {"format", str("jpg")}}),
                            obj({{"name", str("0_0_1")}, {"format", str("dds")}})})}});
  return {{"nodePages", obj({{"nodesPerPage", num(nodes_per_page)}, {"lodSelectionMetricType", str("maxScreenThresholdSQ")}})},
          {"materialDefinitions", arr({material})},
          {"textureSetDefinitions", arr({textures})},
          {"geometryDefinitions", arr({obj({{"geometryBuffers", arr({plain, draco})}})})}};
}

// The geometry, textures and attributes of one mesh node under `folder` ("nodes/3").
void mesh_node_resources(Layer_entries& e, const std::string& folder, int n, const Node_box& box, bool attributes,
                         bool dds, bool draco) {
  // One mesh feeds both encoders, so the plain and Draco buffers of a node hold the same geometry.
  const Node_mesh mesh = make_node_mesh(n, box);
  e.bin(folder + "/geometries/0", encode_plain_geometry(mesh, box));
  if (draco) e.bin(folder + "/geometries/1", encode_draco_geometry(mesh));
  // The JPEG is always written; the DDS only when `dds` is set.
  e.raw(folder + "/textures/0.jpg", make_jpeg_texture(n));
  if (dds) e.raw(folder + "/textures/0_0_1.bin.dds", make_dds_texture(n));
  if (!attributes) return;
  for (size_t f = 0; f < mesh_attribute_fields().size(); ++f) {
    // One attribute buffer per field, under that field's key, as resource 0.
    e.bin(folder + "/attributes/" + mesh_attribute_fields()[f].key + "/0", attribute_buffer(f, n));
  }
}

// One statistics document per attribute field, computed over all node_count nodes.
void statistics_documents(Layer_entries& e, int node_count) {
  for (size_t f = 0; f < mesh_attribute_fields().size(); ++f) {
    e.json(std::string("statistics/") + mesh_attribute_fields()[f].key + "/0", statistics_json(f, node_count));
  }
}

}  // namespace

void build_paged_mesh_layer(Layer_entries& e, const std::string& layer_type, const std::string& version,
                            Fault fault) {
  const Tree t = make_tree(k_paged_nodes);
  // Only 3DObject layers get attributes and statistics; IntegratedMesh layers get neither.
  const bool attributes = layer_type == "3DObject";
  Layer_doc d;
  d.name = (attributes ? "object_" : "mesh_") + version;
  d.layer_type = layer_type;
  d.version = version;
  d.profile = "meshpyramids";
  d.root = t.boxes[0];
  d.schema = mesh_geometry_schema_json();
  d.texture_encoding = {"image/jpeg", "image/vnd-ms.dds"};
  if (attributes) d.attributes = attribute_declarations();
  // The nodes_per_page_0 fault declares 0 nodes per page, but the pages below are still written 4
  // at a time.
  d.tail = paged_definitions(fault == Fault::nodes_per_page_0 ? 0 : k_nodes_per_page);
  e.json("3dSceneLayer", layer_document(d));

  const size_t count = t.boxes.size();
  // Pages are numbered from 0, and each holds nodes first to first + 3.
  for (size_t first = 0, page = 0; first < count; first += k_nodes_per_page, ++page) {
    std::vector<std::string> nodes;
    for (size_t n = first; n < count && n < first + k_nodes_per_page; ++n) {
      nodes.push_back(paged_node_json(t, n, attributes, fault));
    }
    e.json("nodepages/" + std::to_string(page), obj({{"nodes", arr(nodes)}}));
  }
  for (size_t n = 0; n < count; ++n) {
    // A damaged layer loses the Draco geometry and the textures of one node.
    const bool lost = fault == Fault::missing_node && n == 5;
    const std::string folder = "nodes/" + std::to_string(n);
    const int ni = static_cast<int>(n);
    if (lost) {
      e.bin(folder + "/geometries/0", encode_plain_geometry(make_node_mesh(ni, t.boxes[n]), t.boxes[n]));
      continue;
    }
    mesh_node_resources(e, folder, ni, t.boxes[n], attributes, true, true);
  }
  if (attributes) statistics_documents(e, static_cast<int>(count));
  // The node count in the metadata comes from the tree, so it is 10 here.
  e.metadata(version, count);
}

void build_wide_paged_layer(Layer_entries& e, uint32_t node_count, uint32_t fanout) {
  constexpr uint32_t k_per_page = 64;
  // Centre (1000, 2000, 50) with half sizes of 500, 500 and 20 metres.
  const Node_box root{1000, 2000, 50, 500, 500, 20};
  Layer_doc d;
  d.name = "wide_" + std::to_string(node_count);
  d.layer_type = "3DObject";
  d.version = "1.7";
  d.profile = "meshpyramids";
  d.root = root;
  d.schema = mesh_geometry_schema_json();
  const std::string plain = obj({{"offset", num(8)},
                                 {"position", obj({{"type", str("Float32")}, {"component", num(3)}})},
                                 {"normal", obj({{"type", str("Float32")}, {"component", num(3)}})},
                                 {"uv0", obj({{"type", str("Float32")}, {"component", num(2)}})},
                                 {"color", obj({{"type", str("UInt8")}, {"component", num(4)}})},
                                 {"featureId", obj({{"type", str("UInt64")}, {"component", num(1)},
                                                    {"binding", str("per-feature")}})},
                                 {"faceRange", obj({{"type", str("UInt32")}, {"component", num(2)},
                                                    {"binding", str("per-feature")}})}});
  d.tail = {{"nodePages", obj({{"nodesPerPage", num(k_per_page)}, {"lodSelectionMetricType", str("maxScreenThresholdSQ")}})},
            {"geometryDefinitions", arr({obj({{"geometryBuffers", arr({plain})}})})}};
  e.json("3dSceneLayer", layer_document(d));
  // Node n's children are fanout n + 1 .. fanout n + fanout (breadth-first numbering); every node
  // has the same small mesh, stored once per node.
  const Node_box small{root.cx, root.cy, root.cz, 10, 10, 5};
  const Node_mesh mesh = make_node_mesh(0, small);
  // Encoded once, and the same bytes are written for every node.
  const std::string geometry = encode_plain_geometry(mesh, small);
  for (uint32_t first = 0; first < node_count; first += k_per_page) {
    std::vector<std::string> nodes;
    for (uint32_t n = first; n < node_count && n < first + k_per_page; ++n) {
      std::vector<Member> m = {{"index", num(n)}};
      // The inverse of the child formula below: with a fanout of 3, node 1 has children 4, 5 and
      // 6, and (5 - 1) / 3 = 1.
      if (n > 0) m.push_back({"parentIndex", num((n - 1) / fanout)});
      m.push_back({"lodThreshold", num(100.0)});
      m.push_back({"obb", obb_json(small)});
      m.push_back({"mesh", obj({{"geometry", obj({{"definition", num(0)},
                                                  {"resource", num(n)},
                                                  {"vertexCount", num(k_corners)}})}})});
      std::vector<std::string> children;
      // Computed in 64 bits so fanout * n + fanout cannot wrap; the children stop at node_count,
      // so the last inner node may have fewer than fanout.
      for (uint64_t c = uint64_t{fanout} * n + 1; c <= uint64_t{fanout} * n + fanout && c < node_count; ++c)
        children.push_back(num(static_cast<uint32_t>(c)));
      if (!children.empty()) m.push_back({"children", arr(children)});
      nodes.push_back(obj(m));
    }
    // Page numbers follow from first / 64, so nodes 64 to 127 go on page 1.
    e.json("nodepages/" + std::to_string(first / k_per_page), obj({{"nodes", arr(nodes)}}));
  }
  for (uint32_t n = 0; n < node_count; ++n) e.bin("nodes/" + std::to_string(n) + "/geometries/0", geometry);
  e.metadata("1.7", node_count);
}

// Folder names and hrefs both use this id, so the root's folder is nodes/root, matching the
// store's "./nodes/root".
std::string legacy_id(size_t n) { return n == 0 ? "root" : std::to_string(n); }

std::string node_ref(const Tree& t, size_t n) {
  // The href climbs one folder up from a node's own folder to the sibling folder of the node it
  // names.
  return obj({{"id", str(legacy_id(n))}, {"href", str("../" + legacy_id(n))}, {"mbs", mbs_json(t.boxes[n])}});
}

// Point nodes leave out the geometry, texture and shared resource references; every node keeps
// "./features/0".
std::string legacy_node_json(const Tree& t, size_t n, bool attributes, bool point, Fault fault) {
  std::vector<Member> m = {{"id", str(legacy_id(n))},
                           {"level", num(t.level[n])},
                           {"mbs", mbs_json(t.boxes[n])},
                           {"obb", obb_json(t.boxes[n])},
                           {"lodSelection", arr({obj({{"metricType", str("maxScreenThreshold")},
                                                      {"maxError", num(20.0 * (t.level[n] + 1))}})})},
                           {"featureData", arr({obj({{"href", str("./features/0")}})})}};
  if (!point) {
    m.push_back({"geometryData", arr({obj({{"href", str("./geometries/0")}})})});
    m.push_back({"textureData", arr({obj({{"href", str("./textures/0")}})})});
    m.push_back({"sharedResource", obj({{"href", str("./shared")}})});
  }
  if (t.parent[n] >= 0) m.push_back({"parentNode", node_ref(t, static_cast<size_t>(t.parent[n]))});
  std::vector<std::string> children;
  for (uint32_t c : t.children[n]) children.push_back(node_ref(t, c));
  // Faults touch only the last node. A cycle lists the root as an extra child. A missing node adds
  // a child "99" that borrows the last node's sphere, and make_tree's 2 to 10 nodes leave no node
  // 99 to write.
  if (fault == Fault::cycle && n + 1 == t.boxes.size()) children.push_back(node_ref(t, 0));
  if (fault == Fault::missing_node && n + 1 == t.boxes.size()) {
    children.push_back(obj({{"id", str("99")}, {"href", str("../99")}, {"mbs", mbs_json(t.boxes[n])}}));
  }
  if (!children.empty()) m.push_back({"children", arr(children)});
  if (attributes) {
    std::vector<std::string> refs;
    // References follow the order of mesh_attribute_fields, as do the attribute folders written
    // for each node.
    for (const Attribute_field& a : mesh_attribute_fields()) {
      refs.push_back(obj({{"href", str(std::string("./attributes/") + a.key + "/0")}}));
    }
    m.push_back({"attributeData", arr(refs)});
  }
  return obj(m);
}

namespace {

// Versions before 1.6 may hold single values where later ones hold lists.
std::string shared_resource_json(bool single_values, size_t jpeg_size, size_t dds_size) {
  const std::string params =
      obj({{"vertexRegions", boolean(false)}, {"vertexColors", boolean(true)}, {"useVertexColorAlpha", boolean(false)},
           {"transparency", num(0)}, {"reflectivity", num(0)}, {"shininess", num(0)},
           {"ambient", nums({1, 1, 1})}, {"diffuse", nums({1, 1, 1})}, {"specular", nums({0, 0, 0})},
           {"renderMode", str("solid")}, {"castShadows", boolean(true)}, {"receiveShadows", boolean(true)},
           {"cullFace", str("back")}});
  const std::string material = obj({{"type", str("standard")}, {"name", str("standard")}, {"params", params}});
  std::string image;
  std::string encoding;
  // Versions 1.4 and 1.5 get a single encoding string, href and length. Later versions get
  // parallel lists of two, JPEG first and DDS second.
  if (single_values) {
    encoding = str("data:image/jpeg");
    // A size of 32 matches the 32 x 32 texture from make_jpeg_texture.
    image = obj({{"id", str("0")}, {"size", num(32)}, {"href", str("../textures/0")},
                 {"byteOffset", num(0)}, {"length", num(static_cast<int64_t>(jpeg_size))}});
  } else {
    encoding = arr({str("image/jpeg"), str("image/vnd-ms.dds")});
    image = obj({{"id", str("0")}, {"size", num(32)}, {"href", arr({str("../textures/0"), str("../textures/0_0_1")})},
                 {"byteOffset", nums({0, 0})},
                 {"length", arr({num(static_cast<int64_t>(jpeg_size)), num(static_cast<int64_t>(dds_size))})}});
  }
  const std::string texture = obj({{"encoding", encoding}, {"wrap", arr({str("none"), str("none")})},
                                   {"atlas", boolean(false)}, {"uvSet", str("uv0")}, {"channels", str("rgb")},
                                   {"images", arr({image})}});
  return obj({{"materialDefinitions", obj({{"Mat_0", material}})},
              {"textureDefinitions", obj({{"tex_0", texture}})}});
}

std::string mesh_features_json(size_t n, const Node_box& b) {
  std::vector<std::string> features;
  for (int f = 0; f < k_features_per_node; ++f) {
    // Feature ids are n * 10 + f + 1, so node 3 has 31 and 32. Each feature covers two triangles:
    // feature 0 the face range [0, 1] and feature 1 the range [2, 3].
    features.push_back(obj({{"id", num(static_cast<int64_t>(n) * 10 + f + 1)},
                            {"position", nums({b.cx, b.cy, b.cz})},
                            {"pivotOffset", nums({0, 0, 0})},
                            {"mbb", nums({b.cx - b.hx, b.cy - b.hy, b.cz - b.hz, b.cx + b.hx, b.cy + b.hy, b.cz + b.hz})},
                            {"layer", str("buildings")},
                            {"geometries", arr({obj({{"id", num(0)}, {"type", str("GeometryReference")},
                                                     {"params", obj({{"href", str("./geometries/0")},
                                                                     {"faceRange", nums({2.0 * f, 2.0 * f + 1})}})}})})}}));
  }
  // Positions start at byte 8 with k_corners (12) three-component floats.
  const std::string geometry = obj(
      {{"id", num(0)}, {"type", str("ArrayBufferView")},
       {"params", obj({{"topology", str("PerAttributeArray")},
                       {"vertexAttributes", obj({{"position", obj({{"byteOffset", num(8)}, {"count", num(k_corners)},
                                                                   {"valueType", str("Float32")},
                                                                   {"valuesPerElement", num(3)}})}})}})}});
  return obj({{"featureData", arr(features)}, {"geometryData", arr({geometry})}});
}

}  // namespace

void build_legacy_mesh_layer(Layer_entries& e, const std::string& layer_type, const std::string& version,
                             int node_count, int layer_id, Fault fault, double x_shift) {
  Tree t = make_tree(node_count);
  // Shifted before anything is written, so the documents, extents and features all see the moved
  // boxes.
  for (Node_box& b : t.boxes) b.cx += x_shift;
  const bool attributes = layer_type == "3DObject";
  // 1.4 and 1.5 use single values and write no DDS textures.
  const bool single_values = version == "1.4" || version == "1.5";
  Layer_doc d;
  d.id = layer_id;
  d.name = (attributes ? "object_" : "mesh_") + version;
  d.layer_type = layer_type;
  d.version = version;
  d.profile = "meshpyramids";
  d.root = t.boxes[0];
  d.schema = mesh_geometry_schema_json();
  d.texture_encoding = single_values ? std::vector<std::string>{"image/jpeg"}
                                     : std::vector<std::string>{"image/jpeg", "image/vnd-ms.dds"};
  if (attributes) d.attributes = attribute_declarations();
  e.json("3dSceneLayer", layer_document(d));
  for (size_t n = 0; n < t.boxes.size(); ++n) {
    const std::string folder = "nodes/" + legacy_id(n);
    const int ni = static_cast<int>(n);
    // The node document is written even for the node that the missing_node fault strips.
    e.json(folder + "/3dNodeIndexDocument", legacy_node_json(t, n, attributes, false, fault));
    // A damaged layer loses everything but the node document of one node.
    if (fault == Fault::missing_node && n == 5) continue;
    // Legacy layers never get Draco geometry.
    mesh_node_resources(e, folder, ni, t.boxes[n], attributes, !single_values, false);
    // Textures are encoded again only to measure them, so these lengths match the written files
    // only while the encoders return the same bytes for the same node.
    const size_t jpeg = make_jpeg_texture(ni).size(), dds = single_values ? 0 : make_dds_texture(ni).size();
    e.json(folder + "/shared/sharedResource", shared_resource_json(single_values, jpeg, dds));
    e.json(folder + "/features/0", mesh_features_json(n, t.boxes[n]));
  }
  if (attributes) statistics_documents(e, node_count);
  // The node count comes from the tree, which equals node_count for the counts make_tree accepts.
  e.metadata(version, t.boxes.size());
}

}  // namespace quarn::testgen::detail
