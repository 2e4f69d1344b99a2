#include "reader/concurrent_traversal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <utility>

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

void Loaded_node2::get_child_node_indices(std::vector<int32_t>& out) const {
  std::lock_guard lock(mutex_);
  out.insert(out.end(), children_.begin(), children_.end());
}

void Loaded_node2::expect_children(size_t count) {
  std::lock_guard lock(mutex_);
  children_.assign(count, -1);
  finished_ = 0;
}

bool Loaded_node2::add_finished_child(const Loaded_node2& child) {
  std::lock_guard lock(mutex_);
  const auto at = static_cast<size_t>(child.index_in_parent);
  if (child.index_in_parent < 0 || at >= children_.size()) return false;
  children_[at] = child.sequence;
  ++finished_;
  if (finished_ != children_.size() || state.load() != k_node_waiting) return false;
  state = k_node_visited;
  return true;
}

bool Loaded_node2::finish_loading() {
  std::lock_guard lock(mutex_);
  if (finished_ == children_.size()) {
    state = k_node_visited;
    return true;
  }
  state = k_node_waiting;
  return false;
}

std::shared_ptr<Loaded_node2> make_loaded_node2() { return std::make_shared<Loaded_node2>(); }

Obb_abs Empty_node::get_bounding_volume(int32_t* kind) const {
  if (kind) *kind = 0;
  Obb_abs box;
  box.halfSize = {0.0f, 0.0f, 0.0f};
  return box;
}

namespace {

constexpr int32_t k_run = 0, k_drain = 1, k_abort = 2;
constexpr uint32_t k_version_1_6 = 0x106;
constexpr uint32_t k_version_2_0 = 0x200;
// The walking thread keeps at most this many numbered nodes per worker ahead of the workers:
// a node waiting for its children then always has one in a worker or in the queue, so what is
// held grows with depth x workers, not with the layer.
constexpr size_t k_queued_per_worker = 4;
// Node pages kept by the walking thread: neighbours in the tree share pages, so a few spare
// most of the parsing of a page per node.
constexpr size_t k_kept_pages = 16;
constexpr std::string_view k_too_many_failures = "Too many resources are missing or failed to load.";

// Texture roles in the order their textures are loaded.
constexpr Texture_role k_texture_roles[] = {Texture_role::base_color, Texture_role::metallic_roughness,
                                            Texture_role::normal, Texture_role::emissive};

bool is_mesh(Layer_type t) { return t == Layer_type::object3d || t == Layer_type::integrated_mesh; }

void log2(utl::Basic_tracker* trk, int32_t level, int32_t id, std::string a, std::string b) {
  if (!trk) return;
  const std::string args[] = {std::move(a), std::move(b)};
  trk->log(level, id, 2, args);
}

class Concurrent_traversal {
 public:
  Concurrent_traversal(Simple_layer& layer, std::shared_ptr<utl::Data_connection> connection,
                       Concurrent_visitor& visitor, const Resource_selection& selection, Resource_tracker& resources,
                       utl::Basic_tracker* trk, int32_t workers)
      : layer_(layer),
        connection_(std::move(connection)),
        visitor_(visitor),
        selection_(selection),
        resources_(resources),
        trk_(trk),
        workers_(static_cast<size_t>(std::max(workers, 1))),
        limit_(workers_ * k_queued_per_worker) {}

  // Walks from the root, every thread joined before it returns. False when the root could not be
  // loaded, a visit answered false, the tree was cut short, or the run was canceled.
  bool run(const std::shared_ptr<Node_page_resource>& root_page, int32_t root_index);

 private:
  struct Walk_entry {
    std::shared_ptr<Loaded_node2> node;
    int32_t depth;
    int32_t next_child;
  };

  void walk(std::shared_ptr<Loaded_node2> root);
  std::shared_ptr<Loaded_node2> load_node(const std::shared_ptr<Node_page_resource>& page, int32_t index);
  std::shared_ptr<Loaded_node2> load_child(const Walk_entry& parent, int32_t i);
  std::shared_ptr<const Node_page> load_page(const std::shared_ptr<Node_page_resource>& page);
  void queue(std::shared_ptr<Loaded_node2> node);

  void worker_loop();
  void process(const std::shared_ptr<Loaded_node2>& node);
  void load_resources(Loaded_node2& n);
  void visit_chain(std::shared_ptr<Loaded_node2> node);

  // Fetches and builds `resource`, counting the load (7035 at Warning when the fetch fails). An
  // `optional` resource that is not there is neither counted nor reported.
  template <class T>
  std::shared_ptr<T> load(const std::shared_ptr<Resource<T>>& resource, Res_type kind, bool optional = false);
  bool run_ok() const { return !trk_ || trk_->is_ok(); }
  void stop(int32_t level);
  void fail() {
    failed_ = true;
    stop(k_abort);
  }

  Simple_layer& layer_;
  std::shared_ptr<utl::Data_connection> connection_;
  Concurrent_visitor& visitor_;
  Resource_selection selection_;
  Resource_tracker& resources_;
  utl::Basic_tracker* trk_;
  size_t workers_;
  size_t limit_;

  std::mutex mutex_;
  std::condition_variable work_ready_;   // workers wait for nodes
  std::condition_variable queue_space_;  // the walking thread waits for room
  std::vector<std::shared_ptr<Loaded_node2>> heap_;  // smallest sequence number on top
  std::atomic<int32_t> stop_{k_run};
  std::atomic<bool> failed_{false};
  // Nodes handed to the visitor so far: the progress shown is this count, which only grows,
  // not the post-order number of the node at hand, which finishes in any order.
  std::atomic<int64_t> visits_{0};

  // The walking thread's own.
  detail::Node_tree_guard guard_;
  std::vector<std::pair<std::string, std::shared_ptr<const Node_page>>> kept_pages_;  // most recent first
};

bool heap_order(const std::shared_ptr<Loaded_node2>& a, const std::shared_ptr<Loaded_node2>& b) {
  return a->sequence > b->sequence;
}

void Concurrent_traversal::stop(int32_t level) {
  {
    std::lock_guard lock(mutex_);
    if (stop_.load() < level) stop_ = level;
  }
  work_ready_.notify_all();
  queue_space_.notify_all();
}

template <class T>
std::shared_ptr<T> Concurrent_traversal::load(const std::shared_ptr<Resource<T>>& resource, Res_type kind,
                                             bool optional) {
  if (!resource || !connection_) {
    resources_.count(false, kind);
    return nullptr;
  }
  const std::string path = resource->get_path();
  std::string body;
  const int32_t status = read_resource(*connection_, path, resource->get_content_type(),
                                       resource->get_accepted_encodings(), body, resource->get_max_size());
  if (optional && status == utl::k_http_not_found) return nullptr;
  if (status != utl::k_http_ok) {
    utl::report_warning2(trk_, msg::IDS_I3S_CONNECTION_ERROR, path, utl::http_status_name(status));
    resources_.count(false, kind);
    return nullptr;
  }
  std::shared_ptr<T> loaded = resource->load(body);
  resources_.count(loaded != nullptr, kind);
  return loaded;
}

std::shared_ptr<const Node_page> Concurrent_traversal::load_page(const std::shared_ptr<Node_page_resource>& page) {
  if (page) {
    // A page loaded already (the node's own) or kept from an earlier node still counts as a load:
    // the counts stay one node document per node.
    std::shared_ptr<const Node_page> loaded = page->get();
    const std::string path = loaded ? std::string() : page->get_path();
    for (size_t i = 0; !loaded && i < kept_pages_.size(); ++i) {
      if (kept_pages_[i].first != path) continue;
      loaded = kept_pages_[i].second;
      std::rotate(kept_pages_.begin(), kept_pages_.begin() + static_cast<std::ptrdiff_t>(i),
                  kept_pages_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    if (loaded) {
      resources_.count(true, Res_type::node);
      return loaded;
    }
  }
  std::shared_ptr<const Node_page> loaded = load(page, Res_type::node);
  if (loaded) {
    kept_pages_.insert(kept_pages_.begin(), {page->get_path(), loaded});
    if (kept_pages_.size() > k_kept_pages) kept_pages_.pop_back();
  }
  return loaded;
}

std::shared_ptr<Loaded_node2> Concurrent_traversal::load_node(const std::shared_ptr<Node_page_resource>& page,
                                                              int32_t index) {
  auto n = make_loaded_node2();
  if (auto loaded = load_page(page)) n->node = loaded->get_node(index, nullptr);
  n->state = n->node ? k_node_loaded : k_node_failed;
  return n;
}

std::shared_ptr<Loaded_node2> Concurrent_traversal::load_child(const Walk_entry& parent, int32_t i) {
  const Node& p = *parent.node->node;
  std::shared_ptr<Loaded_node2> child;
  // A child seen before (a cycle, or a second parent) or beyond the depth cap breaks the tree: it
  // is an error, and the child is not walked again. A child that does not load is a warning.
  int32_t level = utl::k_level_warning;
  if (parent.depth + 1 > detail::Node_tree_guard::k_max_depth) {
    level = utl::k_level_error;
  } else {
    int32_t at = -1;
    std::shared_ptr<Node_page_resource> page = p.get_child(i, at);  // sets `at`
    child = load_node(page, at);
    if (child->node && !guard_.first_visit(child->node->get_id())) level = utl::k_level_error;
  }
  if (!child || !child->node || level == utl::k_level_error) {
    // A broken tree fails the traversal also when no tracker is there to turn the Error into a
    // failed run; the walk goes on past the placeholder.
    if (level == utl::k_level_error) failed_ = true;
    log2(trk_, level, msg::IDS_I3S_WRONG_CHILD_LINK, detail::decimal(i), p.get_id());
    child = make_loaded_node2();
    child->node = std::make_shared<Empty_node>();
    child->state = k_node_loaded;
  }
  child->parent = parent.node;
  child->index_in_parent = i;
  child->expect_children(child->node->get_child_count());
  return child;
}

void Concurrent_traversal::queue(std::shared_ptr<Loaded_node2> node) {
  {
    std::unique_lock lock(mutex_);
    queue_space_.wait(lock, [&] { return heap_.size() < limit_ || stop_.load() == k_abort; });
    if (stop_.load() == k_abort) return;
    heap_.push_back(std::move(node));
    std::push_heap(heap_.begin(), heap_.end(), heap_order);
  }
  work_ready_.notify_one();
}

void Concurrent_traversal::walk(std::shared_ptr<Loaded_node2> root) {
  std::vector<Walk_entry> stack{{std::move(root), 0, 0}};
  int32_t counter = 0;
  while (!stack.empty()) {
    if (trk_ && trk_->is_canceled()) return stop(k_abort);
    if (stop_.load() == k_abort || !run_ok()) return stop(k_abort);
    Walk_entry& top = stack.back();
    const auto children = static_cast<int32_t>(top.node->node->get_child_count());
    if (top.next_child < children) {
      const int32_t i = top.next_child++;
      const int32_t depth = top.depth + 1;
      std::shared_ptr<Loaded_node2> child = load_child(top, i);
      stack.push_back({std::move(child), depth, 0});  // `top` is not used past here
      continue;
    }
    if (static_cast<uint64_t>(counter) >= detail::Node_tree_guard::k_max_nodes) {
      utl::log_error1(trk_, msg::IDS_I3S_INTERNAL_ERROR,
                      "The node tree holds more than " + detail::decimal_u(detail::Node_tree_guard::k_max_nodes) +
                          " nodes.");
      failed_ = true;
      return stop(k_abort);
    }
    top.node->depth = top.depth;
    top.node->sequence = counter++;
    queue(std::move(top.node));
    stack.pop_back();
  }
}

bool Concurrent_traversal::run(const std::shared_ptr<Node_page_resource>& root_page, int32_t root_index) {
  std::vector<std::thread> threads;
  threads.reserve(workers_);
  for (size_t i = 0; i < workers_; ++i) threads.emplace_back([this] { worker_loop(); });
  std::shared_ptr<Loaded_node2> root = load_node(root_page, root_index);
  bool walked = root->node != nullptr;
  if (!walked) {
    utl::log_error1(trk_, msg::IDS_I3S_INTERNAL_ERROR, "The root node of the layer could not be loaded.");
  } else {
    guard_.first_visit(root->node->get_id());
    root->expect_children(root->node->get_child_count());
    walk(std::move(root));
  }
  stop(k_drain);
  for (std::thread& t : threads) t.join();
  // After an abort the nodes still queued are dropped unloaded.
  heap_.clear();
  kept_pages_.clear();
  const bool canceled = trk_ && trk_->is_canceled();
  return walked && !failed_.load() && !canceled;
}

void Concurrent_traversal::worker_loop() {
  for (;;) {
    std::shared_ptr<Loaded_node2> n;
    {
      std::unique_lock lock(mutex_);
      // Woken for every queued node and every change of the stop flag; the timeout is a spare.
      while (heap_.empty() && stop_.load() == k_run) work_ready_.wait_for(lock, std::chrono::seconds(1));
      if (stop_.load() == k_abort || heap_.empty()) return;
      std::pop_heap(heap_.begin(), heap_.end(), heap_order);
      n = std::move(heap_.back());
      heap_.pop_back();
    }
    queue_space_.notify_one();
    if (n->state.load() == k_node_loaded) process(n);
  }
}

void Concurrent_traversal::process(const std::shared_ptr<Loaded_node2>& n) {
  if (!run_ok()) return stop(k_abort);
  if (n->node->has_mesh()) load_resources(*n);
  if (n->finish_loading()) visit_chain(n);
}

void Concurrent_traversal::load_resources(Loaded_node2& n) {
  Node& node = *n.node;
  const uint32_t version = layer_.get_version();
  if (is_mesh(layer_.get_layer_type()) && version < k_version_2_0) {
    // Its load attaches the legacy shared description to the node. Node pages made shared
    // resources optional: a paged layer without them loses nothing.
    if (auto shared = node.get_shared_resource()) load(shared, Res_type::shared_resource, version > k_version_1_6);
  }
  if (selection_.load_geometry) n.geometry = load(node.get_geometry(selection_.geometry_kinds, 0), Res_type::geometry);
  for (Texture_role role : k_texture_roles) {
    const auto r = static_cast<int32_t>(role);
    for (int32_t bit = 0; bit < 31; ++bit) {
      if (!(selection_.texture_formats & (int32_t{1} << bit))) continue;
      auto resource = node.get_texture(r, int32_t{1} << bit, 0, nullptr, nullptr, 0);
      if (!resource) continue;
      if (auto texture = load(resource, Res_type::texture)) n.material.textures[static_cast<size_t>(r)].push_back(*texture);
    }
  }
  node.get_material(n.material, 0);
  if (auto shared = node.get_legacy_shared()) n.shared_resource_json = write_legacy_shared_desc_json(*shared);
  const std::vector<Attribute_definition>& definitions = layer_.get_attribute_definitions();
  for (size_t i = 0; i < definitions.size(); ++i) {
    // Elevations live in the geometry.
    if (definitions[i].storage_encoding == Attribute_storage_encoding::embedded_elevation) continue;
    const auto index = static_cast<int32_t>(i);
    if (auto a = load(node.get_attribute(index, 0, false), Res_type::attribute)) n.attributes.emplace(index, a);
  }
  if (auto features = node.get_feature_resource()) {
    auto loaded = load(features, Res_type::features);
    if (loaded && loaded->valid && loaded->desc) {
      n.feature_data_json = loaded->desc->featureData;
      n.geometry_data_json = loaded->desc->geometryData;
    }
  }
}

void Concurrent_traversal::visit_chain(std::shared_ptr<Loaded_node2> cur) {
  while (cur) {
    if (stop_.load() == k_abort) return;
    if (!run_ok()) return stop(k_abort);
    if (trk_) trk_->report_progress(visits_.fetch_add(1, std::memory_order_relaxed));
    if (!visitor_.visit_node(cur) || (cur->sequence >= 0 && !visitor_.end_node(cur))) {
      cur->state = k_node_failed;
      return fail();
    }
    cur->state = k_node_visited;
    std::shared_ptr<Loaded_node2> parent = cur->parent;
    if (!parent || !parent->add_finished_child(*cur)) return;
    cur = std::move(parent);
  }
}

}  // namespace

bool Resource_loader_helper::traverse_concurrent(std::shared_ptr<Context> context, Concurrent_visitor& visitor) {
  std::shared_ptr<Simple_layer> layer = layer_ ? layer_->as_simple_layer() : nullptr;
  if (!layer) return false;
  utl::Basic_tracker* trk = context_tracker(context.get());
  Resource_tracker_impl resources;
  resources.count(true, Res_type::layer_document);
  Resource_selection selection;
  if (!visitor.begin(layer_, &selection)) return false;
  int32_t root_index = -1;
  std::shared_ptr<Node_page_resource> root = layer->get_root_node(root_index);
  for (size_t i = 0; i < layer->get_attribute_definition_count(false); ++i) {
    const auto index = static_cast<int32_t>(i);
    std::shared_ptr<Resource<Stats_attribute>> stats = layer->get_statistics(index);
    std::shared_ptr<Stats_attribute> loaded;
    if (stats) {
      loaded = load_resource(*stats);
    } else if (on_resource_loaded) {
      on_resource_loaded(false);
    }
    // Statistics never count toward too many failures.
    resources.count(loaded != nullptr, Res_type::statistics);
    if (!visitor.visit_statistics(0, index, loaded)) return false;
  }
  const int32_t workers = context ? context->thread_count : 1;
  Concurrent_traversal traversal(*layer, connection_, visitor, selection, resources, trk, workers);
  const bool walked = traversal.run(root, root_index);
  if (!resources.is_ok()) {
    // Too many failed loads: the layer is not saved, whatever the visits said.
    resources.report(trk);
    utl::log_error1(trk, msg::IDS_I3S_INTERNAL_ERROR, k_too_many_failures);
    return false;
  }
  const bool result = walked && (!trk || trk->is_ok()) && visitor.end();
  resources.report(trk);
  return result;
}

bool run_concurrent_traversal(std::string_view uri, std::shared_ptr<Context> context, Concurrent_visitor& visitor) {
  Resource_loader_helper loader;
  if (!loader.open(uri, context)) return false;
  return loader.traverse_concurrent(context, visitor);
}

}  // namespace quarn::i3s
