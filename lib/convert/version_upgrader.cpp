/*
 * Implements Version_upgrader as a Node_visitor. begin accepts only a simple layer and hands the
 * writer its properties and attribute definitions. visit_statistics forwards each attribute's
 * statistics, visit_node turns each loaded node into a Node_content and saves it, and end writes
 * the layer's documents. A parent can list its children's indices because the walk visits children
 * first and a dropped empty leaf is marked -1 before its parent is built.
 */
#include "convert/version_upgrader.h"

#include "convert/upgrade_support.h"
#include "resources/context.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

// The writing context used when the caller gives none: the texture size limits, geometry and
// texture formats and gzip pooling are fixed here, and read and write formats are kept alike.
std::shared_ptr<Builder_context_impl> default_builder_context() {
  Context_options o;
  o.max_texture_write_size = 4096;
  o.max_texture_read_size = 8192;
  o.drop_normals = false;
  o.geometry_write_formats = k_geometry_draco | k_geometry_legacy_buffer;
  o.geometry_read_formats = k_geometry_draco | k_geometry_legacy_buffer;
  o.texture_write_formats = k_image_dds;
  o.texture_read_formats = k_image_dds;
  o.pooled_gzip_buffers = 1;
  return make_builder_context(o);
}

}  // namespace

Version_upgrader::Version_upgrader(std::unique_ptr<Layer_writer> writer, std::shared_ptr<Builder_context_impl> builder,
                                   const Spatial_reference_desc* output_reference)
    : builder_(builder ? std::move(builder) : default_builder_context()), writer_(std::move(writer)) {
  if (output_reference) output_reference_ = *output_reference;
}

// Null when the builder has no context, and every logging call and check below then posts or tests
// nothing.
utl::Basic_tracker* Version_upgrader::tracker() const { return builder_->context ? builder_->context->tracker.get() : nullptr; }

bool Version_upgrader::begin(std::shared_ptr<Base_layer> layer) {
  // as_simple_layer yields null for layers without nodes of their own, which makes begin return
  // false.
  std::shared_ptr<Simple_layer> simple = layer ? layer->as_simple_layer() : nullptr;
  if (!simple || !writer_) return false;
  writer_->set_layer_properties(simple->get_properties(), output_reference_ ? &*output_reference_ : nullptr,
                                property_overrides(*builder_));
  const std::vector<Attribute_definition>& definitions = simple->get_attribute_definitions();
  // The attribute index handed to the writer is the definition's position in the list; the first
  // refused definition ends begin, and the ones before it stay defined.
  for (size_t i = 0; i < definitions.size(); ++i)
    if (writer_->define_attribute(static_cast<int32_t>(i), definitions[i], 0) != k_status_success) return false;
  // layer_ is set only once every definition went through.
  layer_ = std::move(simple);
  return true;
}

bool Version_upgrader::visit_statistics(int32_t sublayer, int32_t index, std::shared_ptr<Stats_attribute> statistics) {
  return writer_->set_attribute_stats(index, std::move(statistics), sublayer) == k_status_success;
}

bool Version_upgrader::visit_node(std::shared_ptr<Loaded_node> node,
                                  const std::vector<std::shared_ptr<Loaded_node>>& children) {
  const std::string id = node->node->get_id();
  utl::log_message1(tracker(), utl::k_level_debug, msg::IDS_I3S_VISITING_NODE, id);
  Node_content content;
  content.mesh = node->mesh;
  // The factors go onto the copied mesh's material, so the loaded node itself is left unchanged.
  set_output_factors(*node->node, content.mesh.material);
  for (const std::shared_ptr<Loaded_node>& child : children)
    if (child->index != -1) content.children.push_back(child->index);
  content.level = node->depth;
  // Checked before saving, so nothing is written for a node whose threshold cannot be expressed.
  if (!node_lod_threshold_sq(*node->node, content.lod_threshold))
    return utl::log_error1(tracker(), msg::IDS_I3S_INVALID_LOD_METRIC, id);
  const status_t s = writer_->save_node(content, static_cast<uint64_t>(node->index));
  // This -1 is what the parent's children loop above reads later on.
  if (s == msg::IDS_I3S_EMPTY_LEAF_NODE) node->index = -1;
  // The writer's own answer counts: without a tracker a failed node would otherwise pass.
  if (s != k_status_success && s != msg::IDS_I3S_EMPTY_LEAF_NODE) return false;
  // Even after a successful save, an Error posted on the tracker elsewhere ends the walk here.
  utl::Basic_tracker* trk = tracker();
  return !trk || trk->is_ok();
}

// save_layer fills extent_, which extent() then exposes.
bool Version_upgrader::end() { return writer_ && writer_->save_layer(&extent_) == k_status_success; }

}  // namespace quarn::i3s
