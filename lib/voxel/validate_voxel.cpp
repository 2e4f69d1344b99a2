/*
 * Validates a Voxel layer in a fixed order: the layer document's layout, the unpacked size of each
 * section image fetched through the loader's connection, and then every variable's statistics,
 * tree index and trees. The variables are read through a published-layer store built on that same
 * connection. Each loaded variable is handed to a Variable_visitor, and findings go to the tracker
 * as messages rather than stopping the walk. Only a missing variable list, a refused visit,
 * cancellation or end_layer's answer decide the result. Each resource is polled once, so one that
 * is not ready at that moment gives no value.
 */
#include "voxel/validate_voxel.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>
#include <string>

#include "reader/base_layer.h"
#include "reader/resource_loader_helper.h"
#include "resources/context.h"
#include "storage/data_connection.h"
#include "utl/message_ids.h"
#include "utl/tracker.h"

namespace quarn::i3s {

namespace {

// How many bytes a gzip stream inflates to, counted up to `cap` without keeping them: what the
// inflater produced before it ended, failed or reached the cap; 0 for data that is not gzip.
uint64_t inflated_size(std::string_view body, uint64_t cap) {
  z_stream zs{};
  // Window bits 15 + 16 make zlib accept only a gzip wrapper, so a raw or zlib stream fails on its
  // first inflate and counts 0; an empty body breaks out at once and also counts 0.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return 0;
  std::array<Bytef, 1 << 16> scratch;
  uint64_t produced = 0;
  const Bytef* in = reinterpret_cast<const Bytef*>(body.data());
  size_t left = body.size();
  int rc = Z_OK;
  while (rc == Z_OK && produced < cap) {
    if (zs.avail_in == 0) {
      if (left == 0) break;
      // avail_in is a uInt, so a body larger than 1 GiB is fed in 1 GiB pieces, each one as the
      // previous piece is used up.
      const uInt chunk = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
      zs.next_in = const_cast<Bytef*>(in);
      zs.avail_in = chunk;
      in += chunk;
      left -= chunk;
    }
    zs.next_out = scratch.data();
    // Output room is clamped to what remains under the cap, so produced can reach cap but never
    // pass it; the same clamp on the next line turns the room left over into the bytes just
    // written.
    zs.avail_out = static_cast<uInt>(std::min<uint64_t>(scratch.size(), cap - produced));
    rc = inflate(&zs, Z_NO_FLUSH);
    produced += static_cast<uInt>(std::min<uint64_t>(scratch.size(), cap - produced)) - zs.avail_out;
    // A buffer error with this piece drained but more body left only means inflate needs the next
    // piece, so the loop goes on; any other result besides Z_OK, the stream's end included, stops
    // it.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left > 0) rc = Z_OK;  // wants more input
  }
  inflateEnd(&zs);
  return produced;
}

std::string index_label(size_t i) { return "/variables/" + std::to_string(i) + "/index"; }
std::string tree_label(size_t i, int32_t t) {
  return "/variables/" + std::to_string(i) + "/" + std::to_string(t) + "/tree";
}

// The messages of a resource that did not load: 7032 for a missing one, 8004 for a failure.
void report_state(utl::Basic_tracker* tracker, int32_t state, const std::string& label) {
  if (state == vxl::k_res_missing) utl::log_error1(tracker, msg::IDS_I3S_MISSING_RESOURCE, label);
  if (state == vxl::k_res_failed) utl::log_error1(tracker, msg::IDS_I3S_IO_OPEN_FAILED, label);
}

}  // namespace

std::string format_uvec3(int64_t a, int64_t b, int64_t c) {
  return "[" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + "]";
}

bool report_expected_value(utl::Basic_tracker* tracker, std::string_view label, std::string_view expected,
                           std::string_view found) {
  return utl::log_error3(tracker, msg::IDS_I3S_EXPECTS, label, expected, found);
}

bool report_expected_vec3(std::string_view label, std::string_view expected, std::string_view found,
                          utl::Basic_tracker* tracker) {
  if (expected == found) return true;
  return report_expected_value(tracker, label, expected, found);
}

bool check_voxel_layer_desc(const Vxl_layer_desc& layer, utl::Basic_tracker* tracker) {
  // Returns report_expected_value's false here, so no later check runs for a layer without
  // variables.
  if (layer.variables.empty()) return report_expected_value(tracker, "length(layer.variables[])", ">=1", "0");
  if (layer.index.apronWidth != 1) {
    report_expected_value(tracker, "layer.apronWidth", "1", std::to_string(layer.index.apronWidth));
  }
  const auto& b = layer.index.brickSize;
  report_expected_vec3("layer.index.brickSize", format_uvec3(32, 32, 32), format_uvec3(b[0], b[1], b[2]), tracker);
  if (layer.index.maxLodLevel != 0) {
    report_expected_value(tracker, "layer.maxLodLevel", "0", std::to_string(layer.index.maxLodLevel));
  }
  const auto& n = layer.index.nodeSize;
  report_expected_vec3("layer.index.nodeSize", format_uvec3(4, 4, 4), format_uvec3(n[0], n[1], n[2]), tracker);
  if (layer.volumes.size() != 1) {
    report_expected_value(tracker, "length(layer.volumes[])", "1", std::to_string(layer.volumes.size()));
  }
  return true;
}

bool check_layer_resource_sizes(const Resource_loader_helper& loader, const std::vector<Vxl_section_desc>& sections,
                                utl::Basic_tracker* tracker) {
  for (const Vxl_section_desc& section : sections) {
    utl::Connection_request request;
    request.path = section.href;
    request.accepted_types = 7;
    request.accepted_encodings = 3;
    if (loader.connection()) loader.connection()->get(request);
    // A missing connection or any status other than OK is posted as a missing resource, and that
    // section's size is not checked.
    if (!loader.connection() || request.status != utl::k_http_ok) {
      utl::log_error1(tracker, msg::IDS_I3S_MISSING_RESOURCE, section.href);
      continue;
    }
    // RGBA pixels; taken in 64 bits, so no document value overflows it.
    const int64_t expected = int64_t{section.sizeInPixel[0]} * section.sizeInPixel[1] * 4;
    // Counted up to one byte past the expected size: enough to tell a mismatch.
    const uint64_t cap = expected < 0 ? 1 : static_cast<uint64_t>(expected) + 1;
    const uint64_t found = inflated_size(request.body, cap);
    // With sizeInPixel 256 x 128 the expected size is 131072 and the cap 131073, so a stream that
    // inflates further counts 131073 and is posted; a negative product is always posted.
    if (expected < 0 || found != static_cast<uint64_t>(expected)) {
      report_expected_value(tracker, "size:" + section.href, std::to_string(expected), std::to_string(found));
    }
  }
  return true;
}

int64_t voxel_tree_count(const Vxl_layer_desc& layer) {
  if (layer.volumes.empty()) return 1;
  const auto& d = layer.volumes.front().dimensions;
  // For example, a third size of 5 and a fourth of 12 give 12 trees, while a fourth size of 0 or
  // -3 gives 1.
  if (d[3].size == 0 || d[2].size == 0) return 1;
  return d[3].size < 1 ? 1 : d[3].size;
}

std::optional<Vxl_cached_tree_meta_desc> check_variable_index(vxl::Voxel_store& store, size_t index,
                                                              utl::Basic_tracker* tracker) {
  auto res = store.get_tree_meta();
  // The resource is polled once without waiting; only the missing and failed states post a
  // message, so any other not-ready state returns nullopt silently.
  const int32_t state = res->poll();
  if (state == vxl::k_res_ready) return res->value();
  report_state(tracker, state, index_label(index));
  return std::nullopt;
}

std::optional<Loaded_tree> check_variable_tree(vxl::Voxel_store& store, size_t index, int32_t tree_index,
                                               utl::Basic_tracker* tracker) {
  auto res = store.get_tree();
  const int32_t state = res->poll();
  if (state == vxl::k_res_ready) {
    const vxl::Tree_request& t = res->value();
    // The arrays are copied out of the resource's value, leaving that value intact.
    return Loaded_tree{tree_index, t.nodes, t.children, t.ranges};
  }
  report_state(tracker, state, tree_label(index, tree_index));
  return std::nullopt;
}

Loaded_variable load_voxel_variable(vxl::Multi_variable_store& store, const Vxl_layer_model_desc& model, size_t index,
                                    int64_t tree_count, utl::Basic_tracker* tracker) {
  const Vxl_variable_desc& variable = model.layer.variables[index];
  // Continuity comes from the rendering format and is passed to open_variable for every tree.
  const int32_t continuity = static_cast<int32_t>(variable.renderingFormat.continuity);
  Loaded_variable out;
  out.variable_id = variable.id;
  // Tree 0 is read from this store itself, which out keeps; a null store returns at once with
  // loaded false.
  out.store = store.open_variable(variable.id, 0, continuity, nullptr);
  if (!out.store) return out;

  auto stats = out.store->get_stats();
  const int32_t stats_state = stats->poll();
  if (stats_state == vxl::k_res_ready) {
    out.stats = stats->value();
  } else {
    report_state(tracker, stats_state, "variables/" + std::to_string(index) + "/stats");
  }
  if (auto meta = check_variable_index(*out.store, index, tracker)) out.tree_meta = std::move(*meta);
  if (auto tree = check_variable_tree(*out.store, index, 0, tracker)) out.trees.push_back(std::move(*tree));

  // Each further tree opens its own store, used only for that tree; a tree that cannot be opened
  // is skipped, and cancellation returns with loaded still false.
  for (int64_t t = 1; t < tree_count; ++t) {
    if (tracker && tracker->is_canceled()) return out;
    const auto tree_store = store.open_variable(variable.id, static_cast<int32_t>(t), continuity, nullptr);
    if (!tree_store) continue;
    if (auto tree = check_variable_tree(*tree_store, index, static_cast<int32_t>(t), tracker)) {
      out.trees.push_back(std::move(*tree));
    }
  }
  out.loaded = true;
  return out;
}

bool validate_voxel_layer(const Resource_loader_helper& loader, Variable_visitor* visitor,
                          utl::Basic_tracker* tracker) {
  if (!loader.layer() || !visitor) return false;
  const std::shared_ptr<const Voxel_layer> layer = std::as_const(*loader.layer()).as_voxel_layer();
  if (!layer) return false;
  const Vxl_layer_model_desc& model = layer->get_model_desc();
  if (!check_voxel_layer_desc(model.layer, tracker)) return false;
  visitor->begin_layer(layer);
  // Section sizes are only posted; their result does not change the outcome.
  if (!model.layer.sections.empty()) check_layer_resource_sizes(loader, model.layer.sections, tracker);

  // Read through the connection the layer was opened with, whatever kind of location it is:
  // validation only reads, so it never takes the from-source road with its cache file.
  const auto store = vxl::make_i3s_voxel_store(loader.connection(), model.layer, nullptr, tracker);
  const size_t count = model.layer.variables.size();
  // The progress total is the variable count, and after each variable its zero-based index is
  // reported, so the last report is count - 1.
  if (tracker) tracker->set_progress_total(static_cast<int64_t>(count));
  const int64_t trees = voxel_tree_count(model.layer);
  for (size_t i = 0; i < count; ++i) {
    // A variable that did not load is not visited, yet the walk goes on to the next one.
    Loaded_variable variable = load_voxel_variable(*store, model, i, trees, tracker);
    if (variable.loaded && !visitor->visit_variable(variable)) return false;
    if (tracker) {
      if (tracker->is_canceled()) {
        // Cancellation is checked after each variable, posted at error level, and ends the walk
        // without calling end_layer.
        tracker->log(utl::k_level_error, msg::IDS_SLL_USER_CANCELED, 0, nullptr);
        return false;
      }
      tracker->report_progress(static_cast<int64_t>(i));
    }
  }
  return visitor->end_layer(static_cast<int64_t>(count));
}

bool validate_voxel(const Resource_loader_helper& loader, utl::Basic_tracker* tracker) {
  Validate_vxl_visitor visitor;
  return validate_voxel_layer(loader, &visitor, tracker);
}

bool validate_voxel_location(const utl::Location& location, std::shared_ptr<Context> context) {
  Resource_loader_helper loader;
  if (!loader.open(location, context)) return false;
  if (!loader.layer() || loader.layer()->get_layer_type() != Layer_type::voxel) return false;
  // Without a context the validation runs with a null tracker.
  return validate_voxel(loader, context ? context->tracker.get() : nullptr);
}

}  // namespace quarn::i3s
