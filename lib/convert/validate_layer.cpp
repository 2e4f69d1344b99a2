/*
 * Validates a layer by walking its nodes and reporting empty leaves and a missing building
 * statistics summary to the context's tracker. validate_layer walks concurrently with
 * Concurrent_validator. validate_layer_sequential walks with Validate_visitor under explicit
 * Walk_options, with a Resource_tracker_impl recording resource failures. Building layers first
 * have their summary checked, then each sublayer is attached through attach_sublayer and walked.
 * Voxel layers are refused by the concurrent path and given to validate_voxel by the sequential
 * one.
 */
#include "convert/validate_layer.h"

#include <optional>
#include <string>
#include <utility>

#include "reader/layer_metadata.h"
#include "reader/resource_fetch.h"
#include "reader/resource_loader_helper.h"
#include "reader/resource_tracker.h"
#include "reader/stats_resource_impl.h"
#include "resources/context.h"
#include "utl/message_ids.h"
#include "voxel/validate_voxel.h"

namespace quarn::i3s {
namespace {

constexpr std::string_view k_summary_not_found = "[/statistics/summary] : summary statistics";
constexpr std::string_view k_too_many_failures = "Too many resources are missing or failed to load.";

// A layer validated on its own loads every texture format and every resource.
Walk_options layer_walk_options(Resource_tracker* resources) {
  Walk_options options;
  // The walk goes depth first.
  options.walk_order = k_walk_depth_first;
  options.texture_formats = k_image_jpg | k_image_png | k_image_dds | k_image_ktx_etc2 | k_image_ktx2;
  // No texture load flags are set, and nothing is excluded below.
  options.texture_load_flags = 0;
  options.tracker = resources;
  options.excluded = 0;
  return options;
}

// A building sublayer is read as the building upgrade reads it: JPEG and PNG textures, and no
// legacy shared resource once node pages made them optional.
Walk_options sublayer_walk_options(Resource_tracker* resources) {
  Walk_options options = layer_walk_options(resources);
  options.texture_formats = k_image_jpg | k_image_png;
  options.excluded = k_exclude_shared_after_16;
  return options;
}

void report_empty_leaf(utl::Basic_tracker* tracker, const Node& node) {
  const std::string id = node.get_id();
  tracker->log(utl::k_level_warning, msg::IDS_I3S_EMPTY_LEAF_NODE, 1, &id);
}

// The building's statistics summary must be there; its absence is a finding, not a failure.
void check_statistics_summary(Resource_loader_helper& loader, const Building_layer& building,
                              utl::Basic_tracker* tracker) {
  std::shared_ptr<const Bsl_stats_summary> summary;
  // With no summary resource, or one that fails to load, summary stays null and the warning
  // follows.
  if (auto resource = building.get_statistics_summary()) summary = loader.load_resource(*resource);
  // Without a tracker the missing summary is not reported.
  if (!summary && tracker) {
    const std::string arg(k_summary_not_found);
    tracker->log(utl::k_level_warning, msg::IDS_I3S_IO_NOT_FOUND, 1, &arg);
  }
}

// Steps shared by both sublayer walks: a group has no content and a sublayer the building cannot
// name is skipped (nullopt: true); otherwise whether `sub` could be attached to its document.
std::optional<bool> attach_sublayer(Resource_loader_helper& building_loader, const std::shared_ptr<Context>& context,
                                    const Bsl_sublayer_brief& sublayer, Resource_loader_helper& sub) {
  // A group sublayer is skipped rather than treated as a failure.
  if (sublayer.layerType == Layer_type::group) return std::nullopt;
  std::shared_ptr<Building_layer> building = building_loader.layer()->as_building_layer();
  // Without a building view or a resolved resource, the sublayer is likewise skipped.
  std::shared_ptr<Layer_resource> resource = building ? building->get_sublayer(sublayer.id, sublayer.layerType) : nullptr;
  if (!resource) return std::nullopt;
  // The sublayer opens on the building's connection, in the given context.
  return sub.attach(std::move(resource), context, building_loader.connection());
}

}  // namespace

bool Concurrent_validator::begin(std::shared_ptr<Base_layer> layer, Resource_selection*) {
  // The visitor keeps nothing of the layer and answers true unconditionally.
  layer.reset();
  return true;
}

bool Concurrent_validator::visit_statistics(int32_t, int32_t, std::shared_ptr<Stats_attribute> statistics) {
  statistics.reset();
  return true;
}

bool Concurrent_validator::visit_node(std::shared_ptr<Loaded_node2> node) {
  if (!tracker_ || !node || !node->node) return true;
  // A placeholder for a child that did not load has neither mesh nor children: it is reported
  // here too, with an empty id, beside the traversal's own message.
  const Node& n = *node->node;
  // Depth 0 is the root, which is never reported as an empty leaf.
  if (!n.has_mesh() && node->depth > 0 && n.get_child_count() == 0) report_empty_leaf(tracker_, n);
  return true;
}

bool Concurrent_validator::end_node(std::shared_ptr<Loaded_node2> node) {
  node.reset();
  return true;
}

bool Validate_visitor::begin(std::shared_ptr<Base_layer> layer) {
  // The layer is kept for as long as the visitor lives.
  layer_ = std::move(layer);
  return true;
}

bool Validate_visitor::visit_statistics(int32_t, int32_t, std::shared_ptr<Stats_attribute> statistics) {
  statistics.reset();
  return true;
}

bool Validate_visitor::visit_node(std::shared_ptr<Loaded_node> node,
                                  const std::vector<std::shared_ptr<Loaded_node>>& children) {
  if (!tracker_ || !node || !node->node) return true;
  // The loaded geometry counts here, not the declared mesh: a mesh that failed to load also
  // leaves an empty leaf.
  if (node->mesh.geometries.empty() && node->depth > 0 && children.empty()) report_empty_leaf(tracker_, *node->node);
  return true;
}

bool validate_layer(const utl::Location& input, std::shared_ptr<Context> context) {
  Resource_loader_helper loader;
  // A layer that does not open, or opens without a layer document, fails validation.
  if (!loader.open(input, context) || !loader.layer()) return false;
  Concurrent_validator validator(context_tracker(context.get()));
  switch (loader.layer()->get_layer_type()) {
    // The concurrent path does not validate voxel layers; only the sequential one does.
    case Layer_type::voxel: return false;
    case Layer_type::building: return validate_building_sublayers(input, loader, context, validator);
    default: return loader.traverse_concurrent(context, validator);
  }
}

bool validate_layer(std::string_view input, std::shared_ptr<Context> context) {
  return validate_layer(utl::parse_location(input), std::move(context));
}

bool validate_layer_sequential(const utl::Location& input, std::shared_ptr<Context> context) {
  // `resources` must outlive the walk, because the options hold a pointer to it.
  Resource_tracker_impl resources;
  const Walk_options options = layer_walk_options(&resources);
  Resource_loader_helper loader;
  if (!loader.open(input, context) || !loader.layer()) return false;
  utl::Basic_tracker* tracker = context_tracker(context.get());
  switch (loader.layer()->get_layer_type()) {
    case Layer_type::building: return validate_building_sublayers_sequential(loader, context);
    case Layer_type::voxel: return validate_voxel(loader, tracker);
    default: {
      Validate_visitor visitor(tracker);
      return loader.traverse(&options, visitor);
    }
  }
}

bool validate_layer_sequential(std::string_view input, std::shared_ptr<Context> context) {
  return validate_layer_sequential(utl::parse_location(input), std::move(context));
}

bool validate_building_sublayers(const utl::Location& input, Resource_loader_helper& loader,
                                 std::shared_ptr<Context> context, Concurrent_validator& validator) {
  std::shared_ptr<Building_layer> building = loader.layer() ? loader.layer()->as_building_layer() : nullptr;
  if (!building) return false;
  check_statistics_summary(loader, *building, context_tracker(context.get()));
  return building->for_each_sublayer([&](const Bsl_sublayer_brief& sublayer, int32_t) {
    return validate_sublayer_concurrent(input, loader, context, validator, sublayer);
  });
}

bool validate_sublayer_concurrent(const utl::Location& input, Resource_loader_helper& loader,
                                  std::shared_ptr<Context> context, Concurrent_validator& validator,
                                  const Bsl_sublayer_brief& sublayer) {
  Resource_loader_helper sub;
  const std::optional<bool> attached = attach_sublayer(loader, context, sublayer, sub);
  // A skipped sublayer counts as valid.
  if (!attached) return true;
  if (!*attached) return false;
  // Only sizes the progress line; a sublayer without metadata is validated all the same.
  if (context && sublayer.id >= 0)
    read_metadata_node_count(input, context->tracker, static_cast<uint32_t>(sublayer.id));
  return sub.traverse_concurrent(context, validator);
}

bool validate_building_sublayers_sequential(Resource_loader_helper& loader, std::shared_ptr<Context> context) {
  std::shared_ptr<Building_layer> building = loader.layer() ? loader.layer()->as_building_layer() : nullptr;
  if (!building) return false;
  utl::Basic_tracker* tracker = context_tracker(context.get());
  check_statistics_summary(loader, *building, tracker);
  return building->for_each_sublayer([&](const Bsl_sublayer_brief& sublayer, int32_t) {
    Resource_loader_helper sub;
    const std::optional<bool> attached = attach_sublayer(loader, context, sublayer, sub);
    if (!attached) return true;
    // A sublayer that fails to attach is not walked, and the result is false.
    return *attached && validate_sublayer_sequential(sub, sublayer, tracker);
  });
}

bool validate_sublayer_sequential(Resource_loader_helper& loader, const Bsl_sublayer_brief&,
                                  utl::Basic_tracker* tracker) {
  Resource_tracker_impl resources;
  const Walk_options options = sublayer_walk_options(&resources);
  Validate_visitor visitor(tracker);
  const bool walked = loader.traverse(&options, visitor);
  // Resource failures are logged after the walk, but the walk's own result is what is returned.
  if (!resources.is_ok()) utl::log_error1(tracker, msg::IDS_I3S_INTERNAL_ERROR, k_too_many_failures);
  return walked;
}

}  // namespace quarn::i3s
