#pragma once
// Pieces the layer builders share: the entry list of one layer, hand-built JSON text, and the
// node contents (geometry, textures, attributes) made from fixed numbers.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_layers.h"

namespace quarn::testgen::detail {

// One entry of a layer under its full name ("nodes/0/geometries/0.bin.gz").
struct Entry {
  std::string name;
  std::string data;
};

// Collects the entries of one layer. The suffix and the compression follow the resource's type,
// as the readers look for them; `ok` turns false when a gzip or an encoder failed.
class Layer_entries {
 public:
  explicit Layer_entries(std::string prefix = {}) : prefix_(std::move(prefix)) {}
  void json(std::string_view path, std::string_view text);  // path + ".json.gz", gzip
  void bin(std::string_view path, std::string_view bytes);   // path + ".bin.gz", gzip
  void raw(std::string_view name, std::string_view bytes);   // stored as given
  // The uncompressed "metadata.json" of a package.
  void metadata(std::string_view i3s_version, uint64_t node_count);
  void fail() { ok_ = false; }
  bool ok() const { return ok_; }
  // Entries of `other` (a sublayer) moved to the end of this list.
  void take(Layer_entries&& other);
  std::vector<Entry>& list() { return list_; }

 private:
  std::string prefix_;  // "sublayers/<id>/" inside a building layer
  std::vector<Entry> list_;
  bool ok_ = true;
};

// JSON text built by hand, keys in the order given: values are JSON texts already.
using Member = std::pair<std::string_view, std::string>;
std::string obj(std::initializer_list<Member> members);
std::string obj(const std::vector<Member>& members);
std::string arr(const std::vector<std::string>& values);
std::string str(std::string_view text);
std::string num(double v);
std::string num(int64_t v);
inline std::string num(int v) { return num(static_cast<int64_t>(v)); }
inline std::string num(uint32_t v) { return num(static_cast<int64_t>(v)); }
std::string nums(std::initializer_list<double> values);
std::string boolean(bool v);

// The box of one node of a synthetic tree: a centre and half sizes in metres (EPSG:3857).
struct Node_box {
  double cx = 0, cy = 0, cz = 0;
  double hx = 0, hy = 0, hz = 0;
};

// A small node tree: node 0 is the root; children lists hold node numbers.
struct Tree {
  std::vector<Node_box> boxes;
  std::vector<std::vector<uint32_t>> children;
  std::vector<int32_t> parent;  // -1 for the root
  std::vector<int32_t> level;
};
// Root with three children, each with two (or one) children: `count` nodes, 2 to 10.
Tree make_tree(int count);

std::string obb_json(const Node_box& b);
std::string mbs_json(const Node_box& b);  // [x, y, z, radius]
std::string extent_json(const Node_box& b);  // a "fullExtent" object with its spatial reference
std::string store_extent_json(const Node_box& b);  // [xmin, ymin, xmax, ymax]
std::string spatial_reference_json();

// Features per mesh node and corners per feature: two quads of two triangles each.
inline constexpr int k_features_per_node = 2;
inline constexpr int k_corners = 12;

// The geometry of node `n` around its box centre (positions relative to it).
struct Node_mesh {
  std::vector<float> positions;  // 3 per corner
  std::vector<float> normals;    // 3 per corner
  std::vector<float> uv0;        // 2 per corner
  std::vector<uint32_t> colors;  // RGBA8 per corner
  std::vector<uint64_t> feature_ids;
  std::vector<uint32_t> feature_index;  // per corner
};
Node_mesh make_node_mesh(int n, const Node_box& b);
// The uncompressed geometry buffer (vertexCount, featureCount, position, normal, uv0, color,
// feature ids, face ranges); empty on failure.
std::string encode_plain_geometry(const Node_mesh& m, const Node_box& b);
// Draco triangles with normals, uv0, colours and feature ids; empty on failure.
std::string encode_draco_geometry(const Node_mesh& m);
// Draco points with feature ids, positions relative to the box centre; empty on failure.
std::string encode_draco_points(const std::vector<float>& positions, const std::vector<uint64_t>& ids);

// The 32 x 32 pixels of node `n`'s texture (3 or 4 channels, alpha 255): a gradient that
// differs per node, so a texture read for the wrong node shows.
std::vector<uint8_t> texture_pixels(int n, int channels);
// The same texture as JPEG, and as DXT1 with mips in DDS. Empty on failure.
std::string make_jpeg_texture(int n);
std::string make_dds_texture(int n);

// Attribute fields of the mesh layers: OID, double, int32, string and date.
struct Attribute_field {
  const char* key;
  const char* name;
  const char* field_type;  // tavoFieldType...
  const char* value_type;  // storage value type
};
const std::vector<Attribute_field>& mesh_attribute_fields();
// The binary attribute buffer of field `f` for the features of node `n`.
std::string attribute_buffer(size_t f, int n);
// "fields", "attributeStorageInfo" and "statisticsInfo" members for mesh_attribute_fields.
std::vector<Member> attribute_declarations();
// The statistics document of field `f` over nodes 0 .. node_count - 1.
std::string statistics_json(size_t f, int node_count);

// The "defaultGeometrySchema" of the mesh layers.
std::string mesh_geometry_schema_json();

}  // namespace quarn::testgen::detail

namespace quarn::testgen::detail {

// The parts of a "3dSceneLayer" document that differ between the layers built here.
struct Layer_doc {
  int id = 0;
  std::string name;
  std::string layer_type;    // empty: no "layerType" key
  std::string version;       // store version; empty: no "version" key in the store
  std::string profile;       // store profile
  Node_box root;
  std::string schema;        // "defaultGeometrySchema" object, or empty
  std::vector<std::string> texture_encoding;
  std::vector<Member> store_tail;  // members after "defaultGeometrySchema" ("index")
  std::vector<Member> attributes;  // "fields", "attributeStorageInfo", "statisticsInfo"
  std::vector<Member> tail;        // "nodePages" and the definitions lists
};
std::string layer_document(const Layer_doc& d);

// What a damaged layer gets wrong; none for the sound ones.
enum class Fault { none, missing_node, cycle, nodes_per_page_0 };

// The mesh layers (3DObject, IntegratedMesh) with node pages, and the legacy ones (1.4 to 1.6);
// a building sublayer is a legacy layer written into entries made with its folder as prefix, its
// tree moved `x_shift` metres east.
void build_paged_mesh_layer(Layer_entries& e, const std::string& layer_type, const std::string& version,
                            Fault fault);
void build_legacy_mesh_layer(Layer_entries& e, const std::string& layer_type, const std::string& version,
                             int node_count, int layer_id, Fault fault, double x_shift = 0.0);
// A 3DObject 1.7 layer of `node_count` small nodes (one plain triangle pair each, no textures or
// attributes), each inner node with up to `fanout` children, 64 nodes per page.
void build_wide_paged_layer(Layer_entries& e, uint32_t node_count, uint32_t fanout);
void build_point_layer(Layer_entries& e, const std::string& version);
void build_pointcloud_layer(Layer_entries& e);
void build_building_layer(Layer_entries& e, const Building_layer_options& options);
void build_voxel_layer(Layer_entries& e, const Voxel_layer_options& options);

}  // namespace quarn::testgen::detail

namespace quarn::testgen::detail {

// Legacy node documents: "root" for node 0, the node number for the others.
std::string legacy_id(size_t n);
std::string node_ref(const Tree& t, size_t n);
std::string legacy_node_json(const Tree& t, size_t n, bool attributes, bool point, Fault fault);

}  // namespace quarn::testgen::detail
