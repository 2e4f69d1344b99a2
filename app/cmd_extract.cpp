#include "app/cmd_extract.h"

#include <filesystem>
#include <memory>

#include "app/location_checks.h"
#include "app/probe.h"
#include "storage/extract.h"
#include "storage/uri.h"
#include "storage/writer_registry.h"
#include "utl/console.h"
#include "utl/message_ids.h"

namespace quarn::app {
namespace {

// Whether the layer may be copied; prints why not.
bool extract_allowed(std::string_view input, const Run_console& console) {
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

// The local file a "file://" input names; any other text is taken as the path itself.
std::filesystem::path package_path(const std::string& input) {
  const utl::Uri uri = utl::Uri::parse(input);
  if (uri.scheme == "file") return uri.to_file_path();
  return std::filesystem::path(input);
}

}  // namespace

bool extract_command(const Command_options& options, const Tracker_ptr& trk, const Run_console& console) {
  const std::string input = path_text(options.input);
  if (is_cloud_path(input)) {
    // Copies out of a cloud store are not part of this build, whatever the destination.
    console.out << "Operation not supported for slpk located in a cloud store.\n";
    return false;
  }
  if (location_kind(input) == k_location_http) {
    // A service has no package to copy; its URL path must never be taken for a local file.
    console.err << "Can only extract a local scene layer package, not a scene service: "
                << display_location(input) << "\n";
    return false;
  }
  const bool allowed = extract_allowed(input, console);
  const std::filesystem::path output = std::filesystem::path(options.dest) / options.output_name;
  const std::string output_text = path_text(output.string());
  std::shared_ptr<utl::Slpk_writer> writer = utl::create_slpk_writer(output_text);
  if (!writer) return utl::log_error1(trk, msg::IDS_SLL_CANT_CREATE_SLPK_WRITER, output_text);
  if (!writer->create(output, 0)) return utl::log_error1(trk, msg::IDS_SLL_IO_CREATE_FAILED, output_text);
  if (!allowed) return false;
  const std::filesystem::path package = package_path(input);
  console.out << "Extracting: " << path_text(package.string()) << " to " << utl::quoted_path(output_text) << "\n";
  utl::Cloud_store_writer sink(writer);
  const bool copied = utl::extract_slpk_from_file(package, sink, trk);
  // Closes the output; a folder keeps every entry written so far either way.
  const bool saved = writer->save();
  return copied && saved;
}

}  // namespace quarn::app
