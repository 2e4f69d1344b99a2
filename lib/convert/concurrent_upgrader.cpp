/*
 * Converts one layer on the calling thread by running the concurrent traversal with a
 * Concurrent_version_upgrader as its visitor, optionally copying matching source entries
 * afterwards, then saving or discarding the package. begin hands the layer's properties and
 * attribute definitions to the layer writer. visit_node turns each loaded node into a Node_content
 * for save_node_resources, end_node writes its record, and end saves the layer document.
 * upgrade_layer forces the builder's nested flag to 1 during the run and restores 0 afterwards
 * only when it was 0 on entry.
 */
#include "convert/concurrent_upgrader.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>

#include "convert/unique_entry_writer.h"
#include "convert/upgrade_support.h"
#include "reader/resource_loader_helper.h"
#include "resources/context.h"
#include "storage/slpk_reader.h"
#include "storage/uri.h"
#include "storage/writer_registry.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

namespace fs = std::filesystem;

// The error_code overloads make a missing or unreadable path read as false instead of throwing.
bool is_local_package(const utl::Location& l) {
  std::error_code ec;
  return l.kind == utl::k_location_local && fs::is_regular_file(l.path, ec);
}

bool is_local_folder(const utl::Location& l) {
  std::error_code ec;
  return l.kind == utl::k_location_local && fs::is_directory(l.path, ec);
}

// A case-sensitive substring test: an empty list matches nothing, while an empty text in the list
// matches every name.
bool contains_any(std::string_view name, const std::vector<std::string>& texts) {
  for (const std::string& t : texts)
    if (name.find(t) != std::string_view::npos) return true;
  return false;
}

// Appends one copied entry under its own name, after the checks every written name passes.
bool append_copy(utl::Tracker_arg trk, utl::Slpk_writer& writer, const std::string& name, const std::string& data) {
  // append_file takes an int32 size, so empty data and anything over INT32_MAX bytes are refused
  // before the call; a 3 GiB entry gives fits false.
  const bool fits = !data.empty() && data.size() <= static_cast<uint64_t>(INT32_MAX);
  if (fits && writer.append_file(name, data.data(), static_cast<int32_t>(data.size()), utl::k_type_none,
                                 utl::k_encoding_none))
    return true;
  // The reason is chosen in order: empty data first, then the writer's own reason, and otherwise
  // the size limit.
  std::string reason = data.empty() ? "the entry is empty"
                       : fits       ? writer.failure_reason()
                                    : "the entry is larger than 2 GiB";
  return utl::log_error1(trk, msg::IDS_I3S_IO_WRITE_FAILED, reason.empty() ? name : name + ": " + reason);
}

bool copy_from_package(const fs::path& package, utl::Tracker_arg trk, const std::vector<std::string>& texts,
                       utl::Slpk_writer& writer) {
  auto reader = utl::open_slpk_sequential(package);
  if (!reader) return utl::log_error1(trk, msg::IDS_I3S_IO_OPEN_FAILED, package.string());
  for (uint64_t i = 0; i < reader->entry_count(); ++i) {
    utl::Entry_info info;
    // This first read fetches only the entry's info, so an entry whose name matches none of the
    // texts is never loaded.
    if (reader->read_entry(i, nullptr, &info) != utl::k_read_ok)
      return utl::log_error1(trk, msg::IDS_SLL_IO_READ_FAILED, package.string());
    // Each entry once, whatever number of the texts it contains: a package never gets two
    // entries of one name.
    if (!contains_any(info.name, texts)) continue;
    std::string data;
    if (reader->read_entry(i, &data, nullptr) != utl::k_read_ok)
      return utl::log_error1(trk, msg::IDS_SLL_IO_READ_FAILED, info.name);
    if (!append_copy(trk, writer, info.name, data)) return false;
  }
  return true;
}

bool copy_from_folder(const fs::path& folder, utl::Tracker_arg trk, const std::vector<std::string>& texts,
                      utl::Slpk_writer& writer) {
  std::error_code ec;
  // The error_code form posts 8004 instead of throwing when the folder cannot be listed.
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) return utl::log_error1(trk, msg::IDS_I3S_IO_OPEN_FAILED, folder.string());
  std::vector<fs::path> files;
  // increment(ec) reports listing errors without throwing; any such error stops the whole copy
  // before anything is appended.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return utl::log_error1(trk, msg::IDS_I3S_IO_OPEN_FAILED, folder.string());
    // Links are not followed: a copy never reaches outside the source folder.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());  // a folder lists its files in no fixed order
  for (const fs::path& file : files) {
    // Names are relative to the folder with forward slashes, so folder/a/b.json becomes
    // "a/b.json", matching the form of package entry names.
    const std::string name = file.lexically_relative(folder).generic_string();
    if (!contains_any(name, texts)) continue;
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    // Reaching end of file is expected after a full read; any other failed state, including a file
    // that could not be opened, is a read error.
    if (!in.good() && !in.eof()) return utl::log_error1(trk, msg::IDS_SLL_IO_READ_FAILED, name);
    if (!append_copy(trk, writer, name, data)) return false;
  }
  return true;
}

}  // namespace

// A regular file is tried as a package before a directory is tried as a folder; anything else
// posts 8004 with the displayed location.
bool copy_package_entries(const utl::Location& input, utl::Tracker_arg trk, const std::vector<std::string>& texts,
                          utl::Slpk_writer& writer) {
  if (is_local_package(input)) return copy_from_package(input.path, trk, texts, writer);
  if (is_local_folder(input)) return copy_from_folder(input.path, trk, texts, writer);
  return utl::log_error1(trk, msg::IDS_I3S_IO_OPEN_FAILED, utl::display_location(input.text));
}

utl::Basic_tracker* Concurrent_version_upgrader::tracker() const {
  // Null when the builder or its context is missing; callers pass it on as it is.
  return builder_ && builder_->context ? builder_->context->tracker.get() : nullptr;
}

bool Concurrent_version_upgrader::begin(std::shared_ptr<Base_layer> layer, Resource_selection* selection) {
  // A layer that is not a simple layer, or a missing writer, makes begin return false, and nothing
  // is defined.
  layer_ = layer ? layer->as_simple_layer() : nullptr;
  if (!layer_ || !writer_) return false;
  // Only a point layer with a selection changes it: the legacy decode bit is cleared, the
  // point-feature bit is set, and the other kind bits are kept.
  if (selection && layer_->get_layer_type() == Layer_type::point) {
    // Paged point nodes are read from Draco or their point feature documents, not as meshes.
    selection->geometry_kinds = (selection->geometry_kinds & ~k_decode_legacy) | k_decode_point_features;
  }
  writer_->set_layer_properties(layer_->get_properties(), nullptr, property_overrides(*builder_));
  const std::vector<Attribute_definition>& definitions = layer_->get_attribute_definitions();
  // Kept so visit_node gives every node exactly one attribute slot per definition.
  attribute_count_ = definitions.size();
  for (size_t i = 0; i < definitions.size(); ++i)
    if (writer_->define_attribute(static_cast<int32_t>(i), definitions[i], 0) != k_status_success) return false;
  return true;
}

bool Concurrent_version_upgrader::visit_statistics(int32_t sublayer, int32_t index,
                                                   std::shared_ptr<Stats_attribute> statistics) {
  // The traversal's sublayer number serves as the writer's attribute set.
  return writer_->set_attribute_stats(index, std::move(statistics), sublayer) == k_status_success;
}

void Concurrent_version_upgrader::fill_children(const Loaded_node2& node, Node_content& content) const {
  std::vector<int32_t> children;
  node.get_child_node_indices(children);
  // An index of -1 marks no child and is skipped.
  for (int32_t c : children)
    if (c != -1) content.children.push_back(c);
}

bool Concurrent_version_upgrader::visit_node(std::shared_ptr<Loaded_node2> node) {
  const std::string id = node->node->get_id();
  utl::log_message1(tracker(), utl::k_level_debug, msg::IDS_I3S_VISITING_NODE, id);
  Node_content content;
  content.mesh.attributes.assign(attribute_count_, nullptr);
  for (const auto& [index, buffer] : node->attributes)
    if (index >= 0 && static_cast<size_t>(index) < attribute_count_) content.mesh.attributes[static_cast<size_t>(index)] = buffer;
  if (node->geometry) content.mesh.geometries.push_back(node->geometry);
  content.mesh.material = node->material;
  set_output_factors(*node->node, content.mesh.material);
  content.mesh.feature_data_json = node->feature_data_json;
  content.mesh.geometry_data_json = node->geometry_data_json;
  content.mesh.shared_resource_json = node->shared_resource_json;
  content.level = node->depth;
  fill_children(*node, content);
  // A node whose LOD threshold cannot be derived posts INVALID_LOD_METRIC and fails the walk
  // before anything of it is written.
  if (!node_lod_threshold_sq(*node->node, content.lod_threshold))
    return utl::log_error1(tracker(), msg::IDS_I3S_INVALID_LOD_METRIC, id);
  const status_t s = writer_->save_node_resources(content, static_cast<uint64_t>(node->sequence));
  // An empty leaf counts as success, and its sequence becomes -1 so later steps on this node see
  // the mark.
  if (s == msg::IDS_I3S_EMPTY_LEAF_NODE) node->sequence = -1;
  return s == k_status_success || s == msg::IDS_I3S_EMPTY_LEAF_NODE;
}

bool Concurrent_version_upgrader::end_node(std::shared_ptr<Loaded_node2> node) {
  Node_content content;
  // One empty entry says the node has a mesh: its resources were written by visit_node.
  if (node->geometry) content.mesh.geometries.push_back(nullptr);
  fill_children(*node, content);
  const status_t s = writer_->save_node_record(content, static_cast<uint64_t>(node->sequence));
  if (s == msg::IDS_I3S_EMPTY_LEAF_NODE) node->sequence = -1;
  return s == k_status_success || s == msg::IDS_I3S_EMPTY_LEAF_NODE;
}

bool Concurrent_version_upgrader::end() { return writer_->save_layer(nullptr) == k_status_success; }

bool upgrade_layer(const utl::Location& input, std::string_view output, std::shared_ptr<Builder_context_impl> builder,
                   const std::vector<std::string>& copy_entries, std::shared_ptr<utl::Slpk_writer> writer) {
  // Without a context there is no tracker, so this fails without posting anything.
  if (!builder || !builder->context) return false;
  utl::Basic_tracker* trk = builder->context->tracker.get();
  // Remembered because only a caller's own writer may be left open when nested.
  const bool given = writer != nullptr;
  if (!writer) writer = utl::create_slpk_writer(output);
  // A cloud output's user info and query never reach a message.
  const std::string shown = utl::display_location(output);
  if (!writer || !writer->create(std::filesystem::path(std::string(output)), 0))
    return utl::log_error1(trk, msg::IDS_SLL_STORE_CREATE_ERROR, shown);
  // Wrapped so that every later write, the copies included, passes the repeated- and unsafe-name
  // checks.
  writer = make_unique_entry_writer(std::move(writer));
  // Entries are copied after the walk: a source they cannot be copied from is refused before it.
  if (!copy_entries.empty() && !is_local_package(input) && !is_local_folder(input)) {
    writer->discard();
    return utl::log_error1(trk, msg::IDS_SLL_DEBUG_MSG,
                           "The layer's resources can only be copied from a local package or folder: " +
                               utl::display_location(input.text));
  }
  const int32_t nested = builder->nested;
  // Set for the walk whatever its value was on entry.
  builder->nested = 1;
  bool ok = false;
  {
    std::unique_ptr<Layer_writer> layer_writer = make_layer_writer(builder, writer, -1);
    Concurrent_version_upgrader upgrader(builder, layer_writer.get());
    Resource_loader_helper loader;
    // Open and traverse short-circuit: a layer that fails to open is never walked.
    ok = loader.open(input, builder->context) && loader.traverse_concurrent(builder->context, upgrader);
    if (ok && !copy_entries.empty()) ok = copy_package_entries(input, trk, copy_entries, *writer);
    // A run whose tracker failed (a level-3 message anywhere, too many failed loads) saves nothing.
    if (trk && !trk->is_ok()) ok = false;
    // Restored before either return, but only to 0; a caller's nonzero value is left at 1.
    if (nested == 0) builder->nested = 0;
    if (!ok) {
      writer->discard();
      return false;
    }
    // The nested caller saves or discards the package itself.
    if (nested != 0 && given) return true;
    if (!writer->save()) {
      // A failed save posts 8007 with the displayed output and the writer's reason when it gives
      // one.
      const std::string reason = writer->failure_reason();
      return utl::log_error1(trk, msg::IDS_I3S_IO_WRITE_FAILED, reason.empty() ? shown : shown + ": " + reason);
    }
  }
  return true;
}

}  // namespace quarn::i3s
