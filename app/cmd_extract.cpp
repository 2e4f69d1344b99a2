#include "app/cmd_extract.h"

#include <filesystem>
#include <memory>

#include "app/cmd_extract_cloud.h"
#include "app/location_checks.h"
#include "app/probe.h"
#include "storage/extract.h"
#include "storage/slpk_reader.h"
#include "storage/writer_registry.h"
#include "utl/console.h"
#include "utl/message_ids.h"

namespace quarn::app {
namespace {

// Whether the layer may be copied; prints why not.
bool extract_allowed(const utl::Location& input, const Run_console& console) {
  i3s::Layer_type type = i3s::Layer_type::not_set;
  uint32_t version = 0;
  std::vector<std::string> reasons;
  if (!probe_layer(input, &type, &version, &reasons)) {
    report_probe_failure(console, reasons);
    return false;
  }
  if (version < 0x107 || (type == i3s::Layer_type::point_cloud && version < 0x200)) {
    console.err << "Can only extract Point cloud, version 2.0, or version 1.7+ for other layer types.\n";
    return false;
  }
  return true;
}

}  // namespace

std::filesystem::path extract_output_location(const Command_options& options) {
  if (!is_cloud_path(options.dest)) return std::filesystem::path(options.dest) / options.output_name;
  // A cloud destination's query names no part of an object: the name joins its path.
  std::string dest = path_text(options.dest);
  dest.resize(std::min(dest.find('?'), dest.size()));
  return std::filesystem::path(dest) / options.output_name;
}

bool save_extract_output(utl::Slpk_writer& writer, const std::string& shown, const Tracker_ptr& trk) {
  if (writer.save()) return true;
  const std::string reason = writer.failure_reason();
  return utl::log_error1(trk, msg::IDS_I3S_IO_WRITE_FAILED, reason.empty() ? shown : shown + ": " + reason);
}

bool extract_command(const Command_options& options, const Tracker_ptr& trk, const Run_console& console) {
  const utl::Location& input = options.input_location;
  if (input.kind == k_location_cloud) return extract_cloud_package(options, trk, console);
  if (input.kind == k_location_http) {
    // A service has no package to copy; its URL path must never be taken for a local file.
    console.err << "Can only extract a local scene layer package, not a scene service: "
                << display_location(input.text) << "\n";
    return false;
  }
  // The package is opened here, once for the whole command: the probe's connection finds this
  // reader in the package registry and the copy reads through it.
  const std::shared_ptr<utl::Slpk_reader> package = utl::open_shared_slpk(input.path);
  const bool allowed = extract_allowed(input, console);
  const std::filesystem::path output = extract_output_location(options);
  const std::string output_text = path_text(output.string());
  // A cloud destination's user info or query never reaches the console or a message.
  const std::string shown = display_location(output_text);
  std::shared_ptr<utl::Slpk_writer> writer = utl::create_slpk_writer(output_text);
  if (!writer) return utl::log_error1(trk, msg::IDS_SLL_CANT_CREATE_SLPK_WRITER, shown);
  if (!writer->create(output, 0)) return utl::log_error1(trk, msg::IDS_SLL_IO_CREATE_FAILED, shown);
  if (!allowed) return false;
  console.out << "Extracting: " << path_text(input.path.string()) << " to " << utl::quoted_path(shown) << "\n";
  utl::Cloud_store_writer sink(writer);
  const bool copied = package && utl::extract_slpk(*package, sink, trk);
  // Closes the output (a cloud output waits for its uploads); a folder keeps every entry
  // written so far either way.
  const bool saved = save_extract_output(*writer, shown, trk);
  return copied && saved;
}

}  // namespace quarn::app
