#pragma once
// What the layer writer tests share: a source layer read whole through our reader into node
// contents (numbered in post-order), a feeder that hands them to a writer bottom-up from several
// threads, a writer over a package in a scratch folder, and the read-back of a written package.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "convert/layer_writer.h"
#include "reader/attribute_buffer.h"
#include "reader/base_layer.h"
#include "reader/node.h"
#include "resources/context.h"
#include "storage/slpk_writer.h"
#include "utl/tracker.h"

namespace quarn::i3s::test {

// One node of a source layer with everything the writer needs.
struct Source_node {
  std::string id;
  Node_content content;                // children hold post-order numbers
  std::vector<int64_t> children;       // the same numbers, kept while content.children is rebuilt
  int64_t parent = -1;
};

struct Source_layer {
  Layer_properties properties;
  std::vector<Attribute_definition> definitions;
  std::vector<std::shared_ptr<Stats_attribute>> statistics;  // by definition, may be null
  std::vector<Source_node> nodes;                            // by post-order number; the root is last
};

// Reads the layer at `uri` whole: every node with its geometry, textures (jpg, png, dds of every
// role), attributes, material and legacy shared resource. False when anything fails to load.
bool load_source_layer(const std::string& uri, Source_layer& out);

// A writer context as the convert command makes one: DXT textures, Draco geometry, 64 nodes per
// page, the given worker count and a tracker that keeps every message.
struct Writing {
  std::shared_ptr<utl::Log_tracker> tracker = std::make_shared<utl::Log_tracker>();
  std::shared_ptr<Builder_context_impl> builder;
  explicit Writing(int32_t texture_write_formats = 4);
  std::vector<int32_t> ids() const;
  const utl::Tracker_message* find(int32_t id) const;
};

// set_layer_properties, the attributes and their statistics, then every node (resources, then
// record) once its children are done, on `threads` threads; then save_layer. A node dropped with
// 7005 is left out of its parent's children. The first status that is neither success nor 7005.
status_t feed_writer(Layer_writer& writer, Source_layer& source, int threads, Extent_box* root_extent = nullptr);

// A mesh node of per-corner arrays around `origin` (empty arrays are left out); feature ids per
// corner become distinct values with an index.
struct Mesh_spec {
  utl::Vec3d origin;
  std::vector<utl::Vec3f> positions;
  std::vector<utl::Vec3f> normals;
  std::vector<utl::Vec2f> uv0;
  std::vector<uint32_t> colors;
  std::vector<uint64_t> feature_ids;
  int32_t kind = 0;  // k_geometry_points for a point set
};
Node_content mesh_content(const Mesh_spec& spec, int32_t level);
// Two triangles of a 2 x 2 square at (x, y, 0), relative to an origin there; feature ids 1, 2.
Mesh_spec square_spec(double x, double y);

// An attribute buffer of `type` holding strings (each stored with its terminating zero).
std::shared_ptr<Attribute_buffer> string_attribute(Value_type type, const std::vector<std::string>& values);

// A scratch folder removed with the object.
class Scratch_folder {
 public:
  Scratch_folder();
  ~Scratch_folder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A package writer created at `path`.
std::shared_ptr<utl::Slpk_writer> package_at(const std::filesystem::path& path);

// A writer of a 3DObject layer (EPSG:3857) into a package in a scratch folder.
struct Writer_fixture {
  explicit Writer_fixture(int32_t sublayer = -1, Layer_type type = Layer_type::object3d, int32_t texture_formats = 4);
  status_t save(Node_content& c, uint64_t index) { return writer->save_node(c, index); }
  // Completes the package whatever the writer did, and lists it.
  std::map<std::string, std::string> entries();
  Scratch_folder dir;
  Writing w;
  std::shared_ptr<utl::Slpk_writer> package;
  std::unique_ptr<Layer_writer> writer;
};

// The entries of a package: name to bytes as stored.
std::map<std::string, std::string> package_entries(const std::filesystem::path& package);
// An entry's bytes, inflated when its name ends in ".gz".
std::string entry_text(const std::map<std::string, std::string>& entries, const std::string& name);

}  // namespace quarn::i3s::test
