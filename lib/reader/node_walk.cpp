/*
 * Walks the node tree of a simple layer and hands its nodes to a Node_visitor; traverse builds one
 * Node_walk per call and run drives it. run routes every resource load into the optional
 * Resource_tracker, calls the visitor's begin, then walks. Walking by pages only visits nodes, and
 * the visitor's wants_children chooses the subtrees. Otherwise run loads the root with its mesh
 * resources and walks depth first or breadth first, loading each child the same way. One
 * Node_tree_guard records every node id met in any order. A repeated id, too many nodes, or in the
 * loading orders too deep a child drops that link, logs it and makes the result false. The
 * visitor's end is called only after an unbroken, successful walk.
 */
#include "reader/node_walk.h"

#include <deque>
#include <map>
#include <string>

#include "reader/detail/decimal.h"
#include "reader/detail/tree_guard.h"
#include "reader/legacy_resources.h"
#include "reader/resource_fetch.h"
#include "reader/resource_loader_helper.h"
#include "reader/resource_tracker.h"
#include "reader/stats_resource_impl.h"
#include "resources/context.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

constexpr uint32_t k_version_1_6 = 0x106;
constexpr uint32_t k_version_2_0 = 0x200;

bool is_mesh(Layer_type t) { return t == Layer_type::object3d || t == Layer_type::integrated_mesh; }

// The guard, the broken flag and the statistics flag live for a single run, so every traversal
// needs a fresh walk.
class Node_walk {
 public:
  Node_walk(Resource_loader_helper& loader, const Walk_options& options, Node_visitor& visitor)
      : loader_(loader),
        layer_(loader.layer()->as_simple_layer()),
        visitor_(visitor),
        options_(options),
        trk_(context_tracker(loader.layer()->get_context().get())) {}

  bool run();

 private:
  using Children = std::vector<std::shared_ptr<Loaded_node>>;

  // Sets the tracker's current type before loading so the count lands under `kind`. A null
  // resource still counts as one failed load through on_resource_loaded.
  template <class T>
  std::shared_ptr<T> fetch_tracked(const std::shared_ptr<Resource<T>>& resource, Res_type kind);
  std::shared_ptr<Shared_resource> fetch_shared(const std::shared_ptr<Resource<Shared_resource>>& shared);
  std::shared_ptr<Loaded_node> load_node(const std::shared_ptr<Node_page_resource>& page, int32_t index);
  void load_resources(Node& node, Mesh_content& mesh);
  bool loads_legacy_shared() const;
  // A loaded child for the walk, or null when it does not load or must not be walked again.
  std::shared_ptr<Loaded_node> load_child(const Node& parent, int32_t i, int32_t depth);
  bool visit(const std::shared_ptr<Loaded_node>& node, const Children& children);
  bool walk_depth_first(std::shared_ptr<Loaded_node> root);
  bool walk_breadth_first(std::shared_ptr<Loaded_node> root);
  bool walk_by_pages();
  std::shared_ptr<const Node_page> page_of(const std::shared_ptr<Node_page_resource>& page,
                                           std::map<std::string, std::shared_ptr<const Node_page>>& kept);
  // Without a tracker this is always true. A tracker that turns not ok stops the walk before the
  // next node.
  bool tracker_ok() const { return !options_.tracker || options_.tracker->is_ok(); }
  // True when the walk met a node more than once or cut the tree: the result is then false.
  bool broken_tree() const { return broken_; }
  void report() const {
    if (options_.tracker) options_.tracker->report(trk_);
  }

  Resource_loader_helper& loader_;
  std::shared_ptr<Simple_layer> layer_;
  Node_visitor& visitor_;
  Walk_options options_;
  utl::Basic_tracker* trk_;
  bool statistics_visited_ = false;
  bool broken_ = false;
  detail::Node_tree_guard guard_;
};

// Layers of 1.6 and earlier, or walks without a connection, use the ordinary tracked load. Later
// layers read the document directly so that a missing one can be told apart from a failed one.
std::shared_ptr<Shared_resource> Node_walk::fetch_shared(const std::shared_ptr<Resource<Shared_resource>>& shared) {
  const std::shared_ptr<utl::Data_connection>& connection = loader_.connection();
  if (layer_->get_version() <= k_version_1_6 || !connection) return fetch_tracked(shared, Res_type::shared_resource);
  // Node pages made shared resources optional: one that is not there is neither counted nor
  // reported.
  const std::string path = shared->get_path();
  std::string body;
  const int32_t status = read_resource(*connection, path, shared->get_content_type(), shared->get_accepted_encodings(),
                                       body, shared->get_max_size());
  if (status == utl::k_http_not_found) return nullptr;
  // The type is set only once the resource exists, so that not-found documents leave no count.
  if (options_.tracker) options_.tracker->set_current_type(Res_type::shared_resource);
  std::shared_ptr<Shared_resource> loaded;
  if (status == utl::k_http_ok) {
    loaded = shared->load(body);
  } else {
    utl::report_warning2(trk_, msg::IDS_I3S_CONNECTION_ERROR, path, utl::http_status_name(status));
  }
  // Any status other than OK and not found counts as a failed load after its warning.
  if (loader_.on_resource_loaded) loader_.on_resource_loaded(loaded != nullptr);
  return loaded;
}

template <class T>
std::shared_ptr<T> Node_walk::fetch_tracked(const std::shared_ptr<Resource<T>>& resource, Res_type kind) {
  if (options_.tracker) options_.tracker->set_current_type(kind);
  if (resource) return loader_.load_resource(*resource);
  if (loader_.on_resource_loaded) loader_.on_resource_loaded(false);
  return nullptr;
}

// Only mesh layers below 2.0 have legacy shared resources. They are skipped when textures,
// shared-with-textures and material are all excluded. After 1.6, k_exclude_shared_after_16 also
// skips them: a 1.7 layer with that flag loads none, while a 1.6 layer still does.
bool Node_walk::loads_legacy_shared() const {
  const uint32_t version = layer_->get_version();
  if (!is_mesh(layer_->get_layer_type()) || version >= k_version_2_0) return false;
  constexpr int32_t all_three = k_exclude_textures | k_exclude_shared_with_textures | k_exclude_material;
  if ((options_.excluded & all_three) == all_three) return false;
  return !((options_.excluded & k_exclude_shared_after_16) && version > k_version_1_6);
}

void Node_walk::load_resources(Node& node, Mesh_content& mesh) {
  const int32_t excluded = options_.excluded;
  // This must run before the material step, because get_material and get_legacy_shared read the
  // description that this load attaches.
  if (loads_legacy_shared()) {
    // Its load attaches the legacy shared description to the node.
    if (auto shared = node.get_shared_resource()) fetch_shared(shared);
  }
  if (!(excluded & k_exclude_geometry)) {
    const Context* context = layer_->get_context().get();
    // Legacy decoding is always requested; Draco and LEPCC decoding are added only when the
    // layer's context enables them.
    int32_t kinds = k_decode_legacy;
    if (context && context->decode_draco_geometry) kinds |= k_decode_draco;
    if (context && context->decode_lepcc_xyz) kinds |= k_decode_lepcc;
    if (auto g = fetch_tracked(node.get_geometry(kinds, 0), Res_type::geometry)) mesh.geometries.push_back(g);
  }
  if (!(excluded & k_exclude_textures)) {
    // Each set bit of texture_formats is requested separately in bits 0–30. For example, formats
    // 0b101 ask for two textures, and both go to slot 0.
    for (int32_t bit = 0; bit < 31; ++bit) {
      if (!(options_.texture_formats & (int32_t{1} << bit))) continue;
      auto resource = node.get_texture(0, int32_t{1} << bit, options_.texture_load_flags, nullptr, nullptr, 0);
      if (!resource) continue;
      if (auto t = fetch_tracked(resource, Res_type::texture)) mesh.material.textures[0].push_back(*t);
    }
  }
  if (!(excluded & k_exclude_material)) {
    node.get_material(mesh.material, 0);
    if (auto shared = node.get_legacy_shared()) mesh.shared_resource_json = write_legacy_shared_desc_json(*shared);
  }
  if (!(excluded & k_exclude_attributes)) {
    const std::vector<Attribute_definition>& definitions = layer_->get_attribute_definitions();
    // The list is sized to the definitions so entry i stays at definition i. Embedded-elevation
    // attributes and failed loads stay null.
    mesh.attributes.assign(definitions.size(), nullptr);
    for (size_t i = 0; i < definitions.size(); ++i) {
      if (definitions[i].storage_encoding == Attribute_storage_encoding::embedded_elevation) continue;
      mesh.attributes[i] = fetch_tracked(node.get_attribute(static_cast<int32_t>(i), 0, false), Res_type::attribute);
    }
  }
  if (!(excluded & k_exclude_features)) {
    if (auto features = node.get_feature_resource()) {
      auto loaded = fetch_tracked(features, Res_type::features);
      // The feature and geometry JSON are copied only from a valid load that carries a
      // description.
      if (loaded && loaded->valid && loaded->desc) {
        mesh.feature_data_json = loaded->desc->featureData;
        mesh.geometry_data_json = loaded->desc->geometryData;
      }
    }
  }
}

// The node's page is fetched through the tracked loader. Mesh resources are loaded only for nodes
// that have a mesh.
std::shared_ptr<Loaded_node> Node_walk::load_node(const std::shared_ptr<Node_page_resource>& page, int32_t index) {
  auto loaded_page = fetch_tracked(page, Res_type::node);
  if (!loaded_page) return nullptr;
  std::shared_ptr<Node> node = loaded_page->get_node(index, nullptr);
  if (!node) return nullptr;
  auto loaded = std::make_shared<Loaded_node>();
  loaded->node = node;
  if (node->has_mesh()) load_resources(*node, loaded->mesh);
  return loaded;
}

std::shared_ptr<Loaded_node> Node_walk::load_child(const Node& parent, int32_t i, int32_t depth) {
  std::shared_ptr<Loaded_node> child;
  // The depth and count limits are checked before loading, so a child past either limit is never
  // fetched.
  if (depth <= detail::Node_tree_guard::k_max_depth && guard_.count() < detail::Node_tree_guard::k_max_nodes) {
    int32_t at = -1;
    std::shared_ptr<Node_page_resource> page = parent.get_child(i, at);  // sets `at`
    child = load_node(page, at);
    // A child that does not load is left out without a message: its loads posted why.
    if (!child || guard_.first_visit(child->node->get_id())) return child;
  }
  // Met before (a cycle or a second parent), too deep or too many: the document tree is not a tree.
  broken_ = true;
  // The arguments are the child's place in its parent and the parent's id.
  if (trk_) {
    const std::string args[] = {detail::decimal(i), parent.get_id()};
    trk_->log(utl::k_level_error, msg::IDS_I3S_WRONG_CHILD_LINK, 2, args);
  }
  return nullptr;
}

// Before the first node, statistics are fetched once per attribute definition, and the visitor may
// stop the walk at any of them.
bool Node_walk::visit(const std::shared_ptr<Loaded_node>& node, const Children& children) {
  if (!(options_.excluded & k_exclude_statistics) && !statistics_visited_) {
    statistics_visited_ = true;
    for (size_t i = 0; i < layer_->get_attribute_definition_count(false); ++i) {
      const auto index = static_cast<int32_t>(i);
      auto stats = fetch_tracked(layer_->get_statistics(index), Res_type::statistics);
      if (!visitor_.visit_statistics(0, index, stats)) return false;
    }
  }
  return visitor_.visit_node(node, children);
}

// Post-order walk: a node is visited after all of its children, and `index` numbers nodes in visit
// order. For example, for a root with leaf children A and B, A gets 0, B gets 1 and the root gets
// 2.
bool Node_walk::walk_depth_first(std::shared_ptr<Loaded_node> root) {
  struct Entry {
    std::shared_ptr<Loaded_node> node;
    Children children;
    int32_t depth;
    int32_t next_child;
  };
  std::vector<Entry> stack;
  stack.push_back({std::move(root), {}, 0, 0});
  int64_t visited = 0;
  while (!stack.empty()) {
    if (!tracker_ok()) break;
    Entry& top = stack.back();
    const auto children = static_cast<int32_t>(top.node->node->get_child_count());
    if (top.next_child < children) {
      // next_child advances before push_back, because the push may reallocate the stack and leave
      // `top` dangling.
      const int32_t i = top.next_child++;
      const int32_t depth = top.depth + 1;
      if (auto child = load_child(*top.node->node, i, depth)) {
        top.children.push_back(child);
        stack.push_back({std::move(child), {}, depth, 0});  // `top` is not used past here
      }
      continue;
    }
    top.node->index = visited++;
    top.node->depth = top.depth;
    if (!visit(top.node, top.children)) return false;
    stack.pop_back();
  }
  return tracker_ok();
}

// Level order: all of a node's children are loaded before the node is visited, and the queue keeps
// every loaded node of the next level. Unlike depth first, this order sets no index or depth on
// Loaded_node.
bool Node_walk::walk_breadth_first(std::shared_ptr<Loaded_node> root) {
  struct Entry {
    std::shared_ptr<Loaded_node> node;
    int32_t depth;
  };
  std::deque<Entry> queue{{std::move(root), 0}};
  while (!queue.empty()) {
    if (!tracker_ok()) break;
    Entry e = std::move(queue.front());
    queue.pop_front();
    Children children;
    for (size_t i = 0; i < e.node->node->get_child_count(); ++i) {
      auto child = load_child(*e.node->node, static_cast<int32_t>(i), e.depth + 1);
      if (!child) continue;
      queue.push_back({child, e.depth + 1});
      children.push_back(std::move(child));
    }
    if (!visit(e.node, children)) return false;
  }
  return tracker_ok();
}

std::shared_ptr<const Node_page> Node_walk::page_of(const std::shared_ptr<Node_page_resource>& page,
                                                    std::map<std::string, std::shared_ptr<const Node_page>>& kept) {
  if (!page) return nullptr;
  // With at most one node per page, each node is its own document, so nothing is kept.
  if (layer_->get_nodes_per_page() <= 1) return fetch_tracked(page, Res_type::node);
  // A page is loaded once, on its first request; a page that failed stays failed.
  const std::string path = page->get_path();
  auto it = kept.find(path);
  if (it != kept.end()) return it->second;
  auto loaded = fetch_tracked(page, Res_type::node);
  kept.emplace(path, loaded);
  return loaded;
}

// Walks nodes only: nothing beyond the pages is loaded and the visitor's visit is not called. It
// returns false only when the root does not load. Dropped links set broken_ instead, and this
// order has no depth limit.
bool Node_walk::walk_by_pages() {
  std::map<std::string, std::shared_ptr<const Node_page>> kept;
  int32_t root_index = -1;
  std::shared_ptr<Node_page_resource> root_resource = layer_->get_root_node(root_index);  // sets `root_index`
  auto root_page = page_of(root_resource, kept);
  std::shared_ptr<Node> current = root_page ? root_page->get_node(root_index, nullptr) : nullptr;
  if (!current) return false;
  guard_.first_visit(current->get_id());
  std::vector<std::shared_ptr<Node>> stack;
  for (;;) {
    if (visitor_.wants_children(*current)) {
      for (size_t i = 0; i < current->get_child_count(); ++i) {
        int32_t at = -1;
        auto page = page_of(current->get_child(static_cast<int32_t>(i), at), kept);
        std::shared_ptr<Node> child = page ? page->get_node(at, nullptr) : nullptr;
        if (!child) continue;
        if (guard_.count() >= detail::Node_tree_guard::k_max_nodes || !guard_.first_visit(child->get_id())) {
          broken_ = true;
          const std::string args[] = {detail::decimal(static_cast<int64_t>(i)), current->get_id()};
          if (trk_) trk_->log(utl::k_level_error, msg::IDS_I3S_WRONG_CHILD_LINK, 2, args);
          continue;
        }
        stack.push_back(std::move(child));
      }
    }
    if (stack.empty()) break;
    // Children are pushed in order and popped from the back, so siblings are taken last to first.
    current = std::move(stack.back());  // the last child first
    stack.pop_back();
  }
  return true;
}

bool Node_walk::run() {
  if (options_.tracker) {
    Resource_tracker* tracker = options_.tracker;
    // Each load reports its success to the tracker under the type set by the last
    // set_current_type.
    loader_.on_resource_loaded = [tracker](bool ok) { tracker->count_current(ok); };
  }
  if (!visitor_.begin(loader_.layer())) return false;
  // The layer document counts as one successful load.
  if (options_.tracker) options_.tracker->count(true, Res_type::layer_document);
  if (options_.walk_order == k_walk_by_pages) {
    // Without a simple layer the walk fails, but the tracker still reports.
    const bool walked = layer_ && walk_by_pages();
    report();
    return walked && !broken_tree() && visitor_.end();
  }
  if (!layer_) {
    report();
    return false;
  }
  int32_t root_index = -1;
  std::shared_ptr<Node_page_resource> root_page = layer_->get_root_node(root_index);  // sets `root_index`
  std::shared_ptr<Loaded_node> root = load_node(root_page, root_index);
  if (!root) {
    utl::log_error1(trk_, msg::IDS_I3S_INTERNAL_ERROR, "The root node of the layer could not be loaded.");
    report();
    return false;
  }
  // The root's id is recorded so that a child link back to the root is caught as a repeat.
  guard_.first_visit(root->node->get_id());
  bool walked = false;
  if (options_.walk_order == k_walk_depth_first) walked = walk_depth_first(std::move(root));
  if (options_.walk_order == k_walk_breadth_first) walked = walk_breadth_first(std::move(root));
  report();
  return walked && !broken_tree() && visitor_.end();
}

}  // namespace

// A null `options` walks with default options.
bool Resource_loader_helper::traverse(const Walk_options* options, Node_visitor& visitor) {
  if (!layer_) return false;
  Walk_options defaults;
  Node_walk walk(*this, options ? *options : defaults, visitor);
  return walk.run();
}

}  // namespace quarn::i3s
