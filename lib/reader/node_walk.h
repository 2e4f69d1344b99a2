#pragma once
// The sequential walk: the calling thread alone walks a layer's node tree, loads each node's
// resources and hands the node to a visitor with its already loaded children. Every load is
// counted in the caller's resource tracker; too many failures stop the walk.
#include <cstdint>
#include <memory>
#include <vector>

#include "reader/base_layer.h"
#include "reader/node.h"
#include "reader/node_content.h"

namespace quarn::i3s {

class Resource_tracker;
class Stats_attribute;

// Walk orders.
inline constexpr int32_t k_walk_depth_first = 0;   // children before their parent
inline constexpr int32_t k_walk_breadth_first = 1;  // parents before their children
inline constexpr int32_t k_walk_by_pages = 2;       // bare nodes, no resources, no visits

// Resources a walk leaves out (Walk_options::excluded).
inline constexpr int32_t k_exclude_geometry = 0x4;
inline constexpr int32_t k_exclude_textures = 0x8;
inline constexpr int32_t k_exclude_attributes = 0x10;
inline constexpr int32_t k_exclude_shared_with_textures = 0x20;  // only with 0x8 and 0x200
inline constexpr int32_t k_exclude_shared_after_16 = 0x40;       // legacy shared resources of 1.7 and later
inline constexpr int32_t k_exclude_statistics = 0x80;
inline constexpr int32_t k_exclude_features = 0x100;
inline constexpr int32_t k_exclude_material = 0x200;  // and the legacy shared JSON text

struct Walk_options {
  int32_t walk_order = k_walk_depth_first;
  int32_t texture_formats = k_image_jpg | k_image_png;  // one base-colour texture load per set bit
  int32_t texture_load_flags = 0;                        // decode flags for Node::get_texture
  Resource_tracker* tracker = nullptr;                   // may be null: nothing counted
  int32_t excluded = 0;
};

// One node of the sequential walk with its loaded resources.
struct Loaded_node {
  Mesh_content mesh;  // attributes: one entry per definition of the layer, null where not loaded
  std::shared_ptr<Node> node;
  int32_t depth = 0;   // set by the depth-first walk; 0 for the root
  int64_t index = -1;  // the depth-first walk's post-order number; a visitor sets -1 for a node it dropped
};

// What the sequential walk calls, all on the calling thread.
class Node_visitor {
 public:
  virtual ~Node_visitor() = default;
  // By-pages walks only: false leaves the node's children out.
  virtual bool wants_children(const Node&) { return true; }
  // False ends the walk at once (nothing counted or reported).
  virtual bool begin(std::shared_ptr<Base_layer> layer) = 0;
  // Statistics of attribute `index` before the first node (null when none loaded); `sublayer` 0.
  virtual bool visit_statistics(int32_t sublayer, int32_t index, std::shared_ptr<Stats_attribute> statistics) = 0;
  // A node with its loaded children in child order. False ends the walk with false.
  virtual bool visit_node(std::shared_ptr<Loaded_node> node, const std::vector<std::shared_ptr<Loaded_node>>& children) = 0;
  // After a walk that went through; its answer is the walk's.
  virtual bool end() = 0;
};

}  // namespace quarn::i3s
