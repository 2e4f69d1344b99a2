#pragma once
// The concurrent traversal: the calling thread walks the node tree depth-first and numbers the
// nodes in post-order; worker threads load each node's resources and hand a node to the visitor
// once all its children were handed over, so nodes are visited bottom-up, leaves first.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "reader/attribute_buffer.h"
#include "reader/base_layer.h"
#include "reader/geometry_buffer.h"
#include "reader/node.h"
#include "reader/node_content.h"

namespace quarn::i3s {

struct Context;
class Stats_attribute;

// What the traversal loads for every node; the visitor's begin may change it.
struct Resource_selection {
  // One texture load is tried per set Image_format bit, for each texture role.
  int32_t texture_formats = k_image_jpg | k_image_png | k_image_dds | k_image_ktx_etc2 | k_image_ktx2;
  int32_t geometry_kinds = k_decode_legacy | k_decode_draco | k_decode_lepcc;  // for Node::get_geometry
  bool load_geometry = true;
};

// States of a Loaded_node2; a state only rises, except that a failed visit sets failed.
inline constexpr int32_t k_node_made = 0;
inline constexpr int32_t k_node_loaded = 1;   // the node object is there; queued or about to be
inline constexpr int32_t k_node_waiting = 2;  // its resources are loaded; children not all visited
inline constexpr int32_t k_node_visited = 3;
inline constexpr int32_t k_node_failed = 4;   // not found, or a visit in its chain answered false

// One node of the concurrent traversal with its loaded resources. The traversal fills it on one
// worker before the visitor sees it; visit_node and end_node of one node run on one thread.
class Loaded_node2 {
 public:
  std::shared_ptr<Node> node;
  std::shared_ptr<Geometry_buffer> geometry;  // null when none was loaded
  Material_content material;                   // the loaded textures in the lists of their roles
  std::map<int32_t, std::shared_ptr<Attribute_buffer>> attributes;  // by attribute definition
  std::string feature_data_json;     // the legacy feature document's two members, as JSON
  std::string geometry_data_json;
  std::string shared_resource_json;  // the legacy shared description, as JSON
  // Post-order number from 0; -1 until numbered. A visitor sets it back to -1 for a node it
  // dropped: end_node is then not called and the parent lists -1 for it.
  int32_t sequence = -1;
  int32_t depth = -1;  // 0 for the root
  std::atomic<int32_t> state{k_node_made};
  std::shared_ptr<Loaded_node2> parent;
  int32_t index_in_parent = -1;

  // The sequence number of each child in child order: one entry per child index, whatever the
  // order the children finished in; -1 for a child not visited (yet) or dropped.
  void get_child_node_indices(std::vector<int32_t>& out) const;

  // Sizes the children's slots (the node's child count); once, before any child finishes.
  void expect_children(size_t count);
  // Records `child` as finished in its slot. True when that was the last child and this node's
  // own resources are loaded: the caller then visits this node. Exactly one caller gets true.
  bool add_finished_child(const Loaded_node2& child);
  // Under the same lock as add_finished_child: marks the resources loaded; true when every child
  // has finished already (the caller visits), else the node waits for its last child.
  bool finish_loading();

 private:
  mutable std::mutex mutex_;
  std::vector<int32_t> children_;  // sequence numbers by child index
  size_t finished_ = 0;
};

std::shared_ptr<Loaded_node2> make_loaded_node2();

// Stands in for a child that cannot be loaded: no id, no children, no mesh, no resources.
class Empty_node final : public Node {
 public:
  std::string get_id() const override { return {}; }
  Clip_answer get_clip_state(const Clip_state&) const override { return {false, k_clip_unchanged}; }
  Obb_abs get_bounding_volume(int32_t* kind) const override;
  void get_child_ids(std::vector<std::string>& ids) const override { ids.clear(); }
  size_t get_child_count() const override { return 0; }
  bool get_count(int32_t, int32_t&) const override { return true; }
  const double* get_bounding_volume_ref() const override { return zeros_; }
  bool get_lod_threshold(double&, Lod_metric_type&, Lod_metric_type) const override { return true; }
  bool has_mesh() const override { return false; }
  std::shared_ptr<Resource<Geometry_buffer>> get_geometry(int32_t, int32_t) const override { return nullptr; }
  std::shared_ptr<Resource<Attribute_buffer>> get_attribute(int32_t, int32_t, bool) const override { return nullptr; }
  std::shared_ptr<Resource<Texture_buffer>> get_texture(int32_t, int32_t, int32_t, int32_t*, bool*,
                                                        int32_t) const override {
    return nullptr;
  }
  std::shared_ptr<Resource<const Node_page>> get_child(int32_t, int32_t&) const override { return nullptr; }
  std::shared_ptr<Resource<Shared_resource>> get_shared_resource() const override { return nullptr; }
  std::shared_ptr<Resource<Feature_resource>> get_feature_resource() const override { return nullptr; }
  bool get_material(Material_content&, int32_t) const override { return true; }
  void set_user_data(std::shared_ptr<void>) override {}
  std::shared_ptr<void> get_user_data() const override { return nullptr; }
  void set_legacy_shared(std::shared_ptr<const Legacy_shared_desc>) override {}
  std::shared_ptr<const Legacy_shared_desc> get_legacy_shared() const override { return nullptr; }

 private:
  double zeros_[7] = {};
};

// What the concurrent traversal calls. begin, visit_statistics and end run on the calling thread;
// visit_node and end_node on the workers, concurrently for different nodes: the visitor guards
// its own shared state.
class Concurrent_visitor {
 public:
  virtual ~Concurrent_visitor() = default;
  // Before anything is loaded; may change what is loaded. False ends the traversal at once.
  virtual bool begin(std::shared_ptr<Base_layer> layer, Resource_selection* selection) = 0;
  // Statistics of attribute `index` (null when the layer has none or they did not load), before
  // the first node; `sublayer` is 0. False ends the traversal.
  virtual bool visit_statistics(int32_t sublayer, int32_t index, std::shared_ptr<Stats_attribute> statistics) = 0;
  // A node whose children were all visited. False stops the workers; the traversal fails.
  virtual bool visit_node(std::shared_ptr<Loaded_node2> node) = 0;
  // Right after a visit_node that answered true, unless the node's sequence is -1 by then.
  virtual bool end_node(std::shared_ptr<Loaded_node2> node) = 0;
  // Once, after the workers joined, only when the walk went through, the run's tracker is ok and
  // not too many resources failed; its answer is the traversal's.
  virtual bool end() = 0;
};

// Opens the layer at `uri` and traverses it; false when it cannot be opened or the traversal
// fails.
bool run_concurrent_traversal(std::string_view uri, std::shared_ptr<Context> context, Concurrent_visitor& visitor);

}  // namespace quarn::i3s
