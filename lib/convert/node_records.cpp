// The layer writer's object and its node records: how a parent takes its pending children, links
// them, and has their documents written, and the legacy node documents themselves.
#include <cfloat>

#include "convert/detail/layer_writer_impl.h"
#include "convert/unique_entry_writer.h"
#include "utl/message_ids.h"

namespace quarn::i3s {

Layer_property_overrides property_overrides(const Builder_context_impl& builder) {
  Layer_property_overrides o;
  if (builder.normal_reference_frame) o.normal_reference_frame = Normal_reference_frame(*builder.normal_reference_frame);
  o.height_unit = Linear_unit(builder.height_unit);
  o.vertical_crs = builder.vertical_crs;
  o.height_model = Height_model(builder.height_model);
  return o;
}

std::unique_ptr<Layer_writer> make_layer_writer(std::shared_ptr<Builder_context_impl> builder,
                                                std::shared_ptr<utl::Slpk_writer> output, int32_t sublayer_id) {
  if (!output || !builder) return nullptr;
  return std::make_unique<detail::Layer_writer_impl>(make_unique_entry_writer(std::move(output)), std::move(builder),
                                                     sublayer_id);
}

namespace detail {
namespace {

bool box_is_unset(const Obb_abs& box) {
  const utl::Vec3f& h = box.halfSize;
  return h.x == FLT_MAX || (h.x == 0.0f && h.y == 0.0f && h.z == 0.0f);
}

}  // namespace

void post(utl::Basic_tracker* trk, int32_t level, int32_t id, std::initializer_list<std::string_view> args) {
  if (trk == nullptr) return;
  std::vector<std::string> texts(args.begin(), args.end());
  trk->log(level, id, texts.size(), texts.data());
}

Node_write_state::Node_write_state() {
  // A node's record is unset until its resources say otherwise; the defaults of the node-page
  // descriptor are exactly that (index and parent all bits set, the unset box, no mesh).
  page_node = Node_desc_v17{};
}

Layer_writer_impl::Layer_writer_impl(std::shared_ptr<utl::Slpk_writer> output,
                                     std::shared_ptr<Builder_context_impl> builder, int32_t sublayer_id)
    : sublayer_id_(sublayer_id),
      builder_(std::move(builder)),
      output_(std::move(output)),
      gzip_pool_(std::make_shared<Gzip_buffer_pool>(builder_->pooled_gzip_buffers == 1)) {}

Layer_writer_impl::~Layer_writer_impl() = default;

utl::Basic_tracker* Layer_writer_impl::tracker() const {
  return builder_->context ? builder_->context->tracker.get() : nullptr;
}

std::string Layer_writer_impl::sublayer_path(std::string_view path) const {
  if (sublayer_id_ < 0) return std::string(path);
  return "sublayers/" + std::to_string(sublayer_id_) + "/" + std::string(path);
}

void Layer_writer_impl::set_layer_properties(const Layer_properties& properties,
                                             const Spatial_reference_desc* output_reference,
                                             const Layer_property_overrides& overrides) {
  properties_ = properties;
  if (builder_->make_srs_transform) srs_transform_ = builder_->make_srs_transform(properties.spatial_reference, output_reference);
  if (!srs_transform_)
    srs_transform_ = std::make_shared<Spatial_reference_xform_cartesian_only>(
        output_reference ? *output_reference : properties.spatial_reference);
  properties_.spatial_reference = srs_transform_->get_spatial_reference();
  if (overrides.normal_reference_frame) properties_.normal_reference_frame = *overrides.normal_reference_frame;
  if (overrides.height_unit != Linear_unit::not_set) properties_.height_unit = overrides.height_unit;
  if (!overrides.vertical_crs.empty()) properties_.vert_crs = overrides.vertical_crs;
  if (overrides.height_model != Height_model::not_set) properties_.height_model = overrides.height_model;
  // Every threshold the upgraders hand over is a maxScreenThresholdSQ value: the layer says so,
  // whatever metric the source named (a source in maxScreenThreshold had its values squared).
  properties_.lod_metric_type = Lod_metric_type::max_screen_threshold_sq;
}

status_t Layer_writer_impl::save_node(const Node_content& content, uint64_t node_index) {
  const status_t s = save_node_resources(content, node_index);
  if (s != k_status_success) return s;
  return save_node_record(content, node_index);
}

void Layer_writer_impl::release_states(std::vector<std::unique_ptr<Node_write_state>>& states) { states.clear(); }

status_t Layer_writer_impl::save_node_record(const Node_content& content, uint64_t node_index) {
  Node_write_state* self = nullptr;
  {
    std::lock_guard lock(node_write_mutex_);
    auto it = pending_nodes_.find(node_index);
    if (it != pending_nodes_.end()) self = it->second.state.get();
  }
  if (self == nullptr) {
    // Outside the callers' contract (the node's resources were not saved): refused, not guessed.
    utl::log_error1(tracker(), msg::IDS_I3S_INTERNAL_ERROR, "node " + std::to_string(node_index) + " was not saved");
    return msg::IDS_I3S_INTERNAL_ERROR;
  }
  // The node's own entry is not touched by anyone else until its parent is saved, which the
  // calling order puts after this call: its state is used here without the lock.
  std::vector<std::unique_ptr<Node_write_state>> children;
  for (int64_t c : content.children) {
    if (c == -1) continue;
    Pending_node child;
    bool found = false;
    if (c >= 0 && c <= int64_t{UINT32_MAX - 1}) {
      std::lock_guard lock(node_write_mutex_);
      auto it = pending_nodes_.find(static_cast<uint64_t>(c));
      if (it != pending_nodes_.end() && it->first != node_index) {
        child = std::move(it->second);
        pending_nodes_.erase(it);
        found = true;
      }
    }
    if (!found) {
      release_states(children);
      utl::log_error1(tracker(), msg::IDS_I3S_INVALID_TREE_TOPOLOGY, std::to_string(c));
      return msg::IDS_I3S_INVALID_TREE_TOPOLOGY;
    }
    Node_ref_desc ref;
    ref.id = std::to_string(c);
    ref.href = "../" + ref.id;
    ref.mbs = child.mbs;
    ref.obb = child.obb;
    self->legacy_node.children.push_back(std::move(ref));
    self->page_node.children.push_back(static_cast<uint32_t>(c));
    children.push_back(std::move(child.state));
  }

  if (box_is_unset(self->legacy_node.obb)) {
    const std::string id = self->legacy_node.id;
    {
      std::lock_guard lock(node_write_mutex_);
      pending_nodes_.erase(node_index);
    }
    release_states(children);
    utl::log_warning1(tracker(), msg::IDS_I3S_EMPTY_LEAF_NODE, id);
    return msg::IDS_I3S_EMPTY_LEAF_NODE;
  }

  for (size_t k = 0; k < children.size(); ++k) {
    Node_ref_desc& parent = children[k]->legacy_node.parentNode;
    parent.id = self->legacy_node.id;
    parent.href = "../" + self->legacy_node.id;
    parent.mbs = self->legacy_node.mbs;
    parent.obb = self->legacy_node.obb;
    const status_t s = write_node_documents(*children[k]);
    children[k].reset();  // written: its working record goes now, not with its siblings
    if (s != k_status_success) {
      release_states(children);
      return s;
    }
  }

  std::lock_guard lock(node_write_mutex_);
  Pending_node& own = pending_nodes_[node_index];
  own.obb = self->legacy_node.obb;
  own.mbs = self->legacy_node.mbs;
  own.level = self->legacy_node.level;
  return k_status_success;
}

status_t Layer_writer_impl::write_node_documents(Node_write_state& state) {
  const status_t s = write_node_index_document(state);
  if (s != k_status_success) return s;
  node_count_.fetch_add(1, std::memory_order_relaxed);
  const int32_t definition = state.page_node.mesh.geometry.definition;
  if (definition >= 0 && definition < k_geometry_definition_keys) geometry_definition_counts_[definition].fetch_add(1, std::memory_order_relaxed);
  const uint32_t index = state.page_node.index;
  std::lock_guard lock(node_record_mutex_);
  if (node_records_.size() <= index) node_records_.resize(uint64_t{index} + 1);
  node_records_[index] = std::move(state.page_node);
  return k_status_success;
}

namespace {

// The folders a node is written to: its index, and "root" too for the root (its documents go
// only to the last one).
std::vector<std::string> node_folders(const Node_write_state& state) {
  std::vector<std::string> folders{std::to_string(state.page_node.index)};
  if (state.legacy_node.level == 0) folders.push_back("root");
  return folders;
}

}  // namespace

status_t Layer_writer_impl::write_node_resources(Node_write_state& state) {
  const bool point = layer_type() == Layer_type::point;
  const std::vector<std::string> folders = node_folders(state);
  Legacy_node_desc& doc = state.legacy_node;
  utl::Basic_tracker* trk = tracker();
  for (size_t f = 0; f < folders.size(); ++f) {
    const bool last = f + 1 == folders.size();
    const std::string node_path = sublayer_path("nodes/" + folders[f] + "/");
    // The references are those of the last folder, the one the node document is written to.
    doc.textureData.clear();
    doc.attributeData.clear();
    for (const Prepared_resource& r : state.resources) {
      const bool document = r.kind == Resource_kind::shared || r.kind == Resource_kind::features;
      if (document && !last) continue;
      int64_t written = 0;
      const status_t s = put_resource(trk, *output_, r.name, node_path, r.data(), r.size(), r.type, r.encoding, &written);
      if (s != k_status_success) return s;
      const std::string href = "./" + r.name;
      switch (r.kind) {
        case Resource_kind::texture: doc.textureData.push_back({href}); break;
        case Resource_kind::attribute: doc.attributeData.push_back({href}); break;
        case Resource_kind::plain_geometry:
          if (point) {
            doc.geometryData.clear();
            doc.featureData = {Feature_ref_desc{href, {}}};
          } else {
            plain_geometry_bytes_.fetch_add(written, std::memory_order_relaxed);
            doc.geometryData = {Attribute_data_ref_desc{href}};
          }
          break;
        case Resource_kind::draco_geometry: draco_geometry_bytes_.fetch_add(written, std::memory_order_relaxed); break;
        case Resource_kind::shared: doc.sharedResource.href = "./shared"; break;
        case Resource_kind::features: doc.featureData = {Feature_ref_desc{href, {}}}; break;
      }
    }
  }
  // Written: what they held is not kept while the node waits for its parent.
  state.resources.clear();
  state.resources.shrink_to_fit();
  return k_status_success;
}

status_t Layer_writer_impl::write_node_index_document(Node_write_state& state) {
  if (builder_->v19_output != 1) return k_status_success;
  const std::string folder = node_folders(state).back();
  std::string json = legacy_node_desc_to_json(state.legacy_node);
  if (json.empty()) {
    utl::log_error1(tracker(), msg::IDS_I3S_INTERNAL_ERROR, "Empty JSON");
    return msg::IDS_I3S_INTERNAL_ERROR;
  }
  return write_resource(tracker(), *output_, "3dNodeIndexDocument", sublayer_path("nodes/" + folder + "/"), json,
                        utl::k_type_json, *gzip_pool_);
}

}  // namespace detail
}  // namespace quarn::i3s
