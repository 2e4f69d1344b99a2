#include "convert/building_upgrade.h"

#include <cfloat>
#include <filesystem>
#include <string>

#include "convert/concurrent_upgrader.h"
#include "convert/unique_entry_writer.h"
#include "convert/version_upgrader.h"
#include "model/enums.h"
#include "reader/building_layer_impl.h"
#include "reader/node_walk.h"
#include "reader/resource_loader_helper.h"
#include "reader/resource_tracker.h"
#include "reader/stats_resource_impl.h"
#include "resources/context.h"
#include "storage/entry_name.h"
#include "storage/uri.h"
#include "storage/writer_registry.h"
#include "utl/gzip.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_building_version = "1.8";
constexpr std::string_view k_summary_href = "./statistics/summary";
constexpr std::string_view k_summary_not_found = "[/statistics/summary] : summary statistics";
// Exactly these 29 bytes: readers of building packages look for this text.
constexpr std::string_view k_building_metadata = "{\"folderPattern\": \"EXTENDED\"}";

utl::Basic_tracker* tracker_of(const Builder_context_impl& builder) {
  return builder.context ? builder.context->tracker.get() : nullptr;
}


bool is_empty_extent(const Extent_box& e) { return e.xmin == DBL_MAX; }

// What the walk over the sublayer tree collects, and what every sublayer is written with.
struct Building_walk {
  Resource_loader_helper& loader;
  const Building_layer& building;
  std::shared_ptr<Builder_context_impl> builder;
  const Spatial_reference_desc* output_reference;
  std::shared_ptr<utl::Slpk_writer> writer;
  std::vector<Bsl_sublayer_brief> records;  // every sublayer, groups included, in walk order
  std::vector<Extent_box> extents;          // of the sublayers that were written

  bool sublayer(const Bsl_sublayer_brief& entry);
};

bool Building_walk::sublayer(const Bsl_sublayer_brief& entry) {
  records.push_back(entry);
  if (entry.layerType == Layer_type::group) return true;
  utl::Basic_tracker* trk = tracker_of(*builder);
  const std::string folder = "sublayers/" + std::to_string(entry.id);
  std::shared_ptr<Layer_resource> resource = building.get_sublayer(entry.id, entry.layerType);
  Resource_loader_helper sub;
  if (!resource || !sub.attach(std::move(resource), builder->context, loader.connection())) {
    // An empty sublayer may come without documents; any other would be listed by the output
    // without being in it.
    if (entry.isEmpty) return true;
    return utl::log_error1(trk, msg::IDS_I3S_IO_READ_FAILED, folder + "/3dSceneLayer");
  }
  Extent_box extent;
  const bool ok = upgrade_sublayer(writer, sub, builder, entry.id, output_reference, &extent);
  if (!is_empty_extent(extent)) extents.push_back(extent);
  // Every failed sublayer fails the run with a message, also one whose walk only said false.
  if (!ok && trk && trk->is_ok()) utl::log_error1(trk, msg::IDS_I3S_INTERNAL_ERROR, folder + " could not be converted.");
  return ok;
}

// The source's own filters: the reader keeps the whole document it read.
std::vector<Bsl_filter_desc> source_filters(const Base_layer& layer) {
  const auto* impl = dynamic_cast<const Building_layer_impl*>(&layer);
  return impl ? impl->document().filters : std::vector<Bsl_filter_desc>{};
}

Bsl_layer_desc building_document(const Base_layer& layer, const Building_walk& walk, bool with_summary) {
  const Layer_properties p = layer.get_properties();
  Bsl_layer_desc d;
  d.id = 0;
  d.name = p.name;
  d.version = k_building_version;
  d.layerType = Layer_type::building;
  d.spatialReference = walk.output_reference ? *walk.output_reference : p.spatial_reference;
  const Extent_box e = building_full_extent(d.spatialReference, walk.extents);
  d.fullExtent = {d.spatialReference, e.xmin, e.xmax, e.ymin, e.ymax, e.zmin, e.zmax};
  // Named only when there is one to copy: the output never points at an entry it lacks.
  if (with_summary) d.statisticsHRef = k_summary_href;
  d.capabilities = p.capabilities;
  d.sublayers = rebuild_sublayer_tree(walk.records);
  d.filters = source_filters(layer);
  return d;
}

bool write_building_entries(const utl::Location& input, const Bsl_layer_desc& document, utl::Slpk_writer& writer,
                            utl::Basic_tracker* trk) {
  const std::string json = bsl_layer_desc_to_json(document);
  std::string gz;
  if (json.empty() || !utl::gzip_compress(nullptr, json, gz) ||
      !writer.append_file("3dSceneLayer", gz.data(), static_cast<int32_t>(gz.size()), utl::k_type_json,
                          utl::k_encoding_gz))
    return utl::log_error1(trk, msg::IDS_I3S_IO_WRITE_FAILED, "3dSceneLayer");
  if (!copy_package_entries(input, trk, {"summary"}, writer)) return false;
  if (!writer.append_file("metadata", k_building_metadata.data(), static_cast<int32_t>(k_building_metadata.size()),
                          utl::k_type_json, utl::k_encoding_none))
    return utl::log_error1(trk, msg::IDS_I3S_IO_WRITE_FAILED, "metadata");
  return true;
}

}  // namespace

bool upgrade_building_layer(const utl::Location& input, std::string_view output,
                            std::shared_ptr<Builder_context_impl> builder, std::shared_ptr<utl::Slpk_writer> writer) {
  if (!builder || !builder->context) return false;
  utl::Basic_tracker* trk = tracker_of(*builder);
  const bool made_here = writer == nullptr;
  if (!writer) writer = utl::create_slpk_writer(output);
  // A cloud output's user info and query never reach a message.
  const std::string shown = utl::display_location(output);
  if (!writer || !writer->create(fs::path(std::string(output)), 0))
    return utl::log_error1(trk, msg::IDS_SLL_STORE_CREATE_ERROR, shown);
  const int32_t nested = builder->nested;
  builder->nested = 1;
  bool ok = upgrade_building_layer_content(input, builder, nullptr, writer);
  if (nested == 0) builder->nested = 0;
  // A run whose tracker failed (a level-3 message anywhere) saves nothing.
  if (trk && !trk->is_ok()) ok = false;
  if (!ok) {
    writer->discard();
    return false;
  }
  if (nested != 0 && !made_here) return true;
  if (!writer->save()) {
    const std::string reason = writer->failure_reason();
    return utl::log_error1(trk, msg::IDS_I3S_IO_WRITE_FAILED, reason.empty() ? shown : shown + ": " + reason);
  }
  return true;
}

bool upgrade_building_layer_content(const utl::Location& input, std::shared_ptr<Builder_context_impl> builder,
                                    const Spatial_reference_desc* output_reference,
                                    std::shared_ptr<utl::Slpk_writer> writer) {
  if (!builder || !builder->context || !writer) return false;
  utl::Basic_tracker* trk = tracker_of(*builder);
  // The building's summary is copied from the source's entries, which only a local layer has; a
  // local path that is not there fails below, when it is opened.
  if (input.kind != utl::k_location_local)
    return utl::log_error1(trk, msg::IDS_SLL_DEBUG_MSG,
                           "A Building layer is converted from a local package or folder: " +
                               utl::display_location(input.text));
  // One guard for every sublayer's writer and the building's own entries: no name twice.
  writer = make_unique_entry_writer(std::move(writer));
  Resource_loader_helper loader;
  if (!loader.open(input, builder->context)) return false;
  std::shared_ptr<Building_layer> building = loader.layer()->as_building_layer();
  if (!building)
    return utl::log_error3(trk, msg::IDS_I3S_EXPECTS, "layerType", layer_type_to_string(Layer_type::building),
                           layer_type_to_string(loader.layer()->get_layer_type()));
  std::shared_ptr<const Bsl_stats_summary> summary;
  if (auto resource = building->get_statistics_summary()) summary = loader.load_resource(*resource);
  if (!summary) utl::log_warning1(trk, msg::IDS_I3S_IO_NOT_FOUND, k_summary_not_found);

  Building_walk walk{loader, *building, builder, output_reference, writer, {}, {}};
  if (!building->for_each_sublayer([&walk](const Bsl_sublayer_brief& s, int32_t) { return walk.sublayer(s); }))
    return false;
  if (walk.extents.empty()) {
    // Nothing but groups (or empty sublayers): a building package without content is no success.
    if (trk) trk->log(utl::k_level_error, msg::IDS_UNNAMED_7054, 0, nullptr);
    return false;
  }
  return write_building_entries(input, building_document(*loader.layer(), walk, summary != nullptr), *writer, trk);
}

bool upgrade_sublayer(std::shared_ptr<utl::Slpk_writer> writer, Resource_loader_helper& loader,
                      std::shared_ptr<Builder_context_impl> builder, int32_t sublayer_id,
                      const Spatial_reference_desc* output_reference, Extent_box* extent) {
  std::unique_ptr<Layer_writer> layer_writer = make_layer_writer(builder, std::move(writer), sublayer_id);
  if (!layer_writer) return false;
  Resource_tracker_impl resources;
  Walk_options options;
  options.walk_order = k_walk_depth_first;
  options.texture_formats = k_image_jpg | k_image_png;
  options.tracker = &resources;
  options.excluded = k_exclude_shared_after_16;
  Version_upgrader upgrader(std::move(layer_writer), builder, output_reference);
  const bool ok = loader.traverse(&options, upgrader);
  if (!resources.is_ok())
    utl::log_error1(tracker_of(*builder), msg::IDS_I3S_INTERNAL_ERROR, "Too many resources are missing or failed to load.");
  if (ok && extent) *extent = upgrader.extent();
  return ok;
}

std::vector<Bsl_sublayer_desc> rebuild_sublayer_tree(const std::vector<Bsl_sublayer_brief>& entries) {
  // A group waiting for its sublayers, with the number it still takes.
  struct Open_group {
    Bsl_sublayer_desc desc;
    size_t remaining;
  };
  std::vector<Bsl_sublayer_desc> top;
  std::vector<Open_group> open;  // a stack, not recursion: the entries may come from anywhere
  auto place = [&](Bsl_sublayer_desc done) {
    // A finished sublayer goes to the innermost open group; a group it completes follows it up.
    for (;;) {
      if (open.empty()) {
        top.push_back(std::move(done));
        return;
      }
      Open_group& g = open.back();
      g.desc.sublayers.push_back(std::move(done));
      if (--g.remaining > 0) return;
      done = std::move(g.desc);
      open.pop_back();
    }
  };
  for (const Bsl_sublayer_brief& e : entries) {
    Bsl_sublayer_desc d;
    static_cast<Bsl_sublayer_entry&>(d) = e;
    // Groups list sublayers; a layer that lists some (the document model allows it) keeps them too.
    if (!e.sublayer_ids.empty()) {
      open.push_back({std::move(d), e.sublayer_ids.size()});
    } else {
      place(std::move(d));
    }
  }
  // Groups whose entries ran out keep what they took.
  while (!open.empty()) {
    Bsl_sublayer_desc d = std::move(open.back().desc);
    open.pop_back();
    if (open.empty()) {
      top.push_back(std::move(d));
    } else {
      open.back().desc.sublayers.push_back(std::move(d));
    }
  }
  return top;
}

Extent_box building_full_extent(const Spatial_reference_desc& reference, const std::vector<Extent_box>& extents) {
  const bool wgs84 = reference.wkid == 4326 || reference.latestWkid == 4326;
  const bool cgcs2000 = reference.wkid == 4490 || reference.latestWkid == 4490;
  if (wgs84 != cgcs2000) return union_geographic_extents(extents.data(), extents.size());
  return union_extents(extents.data(), extents.size());
}

}  // namespace quarn::i3s
