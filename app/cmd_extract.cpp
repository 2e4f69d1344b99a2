#include "app/cmd_extract.h"

#include <filesystem>
#include <memory>

#include "app/cmd_extract_cloud.h"
#include "app/location_checks.h"
#include "app/probe.h"
#include "storage/eslpk_writer.h"
#include "storage/extract.h"
#include "storage/slpk_reader.h"
#include "storage/writer_registry.h"
#include "utl/console.h"
#include "utl/message_ids.h"
#include "utl/text.h"

namespace quarn::app {
namespace {

// Whether the layer may be copied; prints why not. The probe's warnings about a layer that
// opens go to the run's tracker.
bool extract_allowed(const utl::Location& input, const Tracker_ptr& trk, const Run_console& console) {
  i3s::Layer_type type = i3s::Layer_type::not_set;
  uint32_t version = 0;
  std::vector<std::string> reasons;
  if (!probe_layer(input, &type, &version, &reasons, trk.get())) {
    report_probe_failure(console, reasons);
    return false;
  }
  if (version < 0x107 || (type == i3s::Layer_type::point_cloud && version < 0x200)) {
    console.err << "Can only extract Point cloud, version 2.0, or version 1.7+ for other layer types.\n";
    return false;
  }
  return true;
}

std::string with_reason(const std::string& text, const std::string& reason) {
  return reason.empty() ? text : text + ": " + reason;
}

// Says what earlier runs left beside `output`; the folders of runs that ended are removed.
void report_interrupted_runs(const std::filesystem::path& output, const Tracker_ptr& trk) {
  for (const utl::Interrupted_extract& e : utl::clear_interrupted_extracts(output)) {
    const std::string path = utl::printable(path_text(e.path.string()));
    std::string text;
    if (e.removed) {
      text = "An interrupted run left " + path + "; it was removed";
    } else if (e.in_use) {
      text = "Another run is extracting to the same folder now, in " + path;
    } else if (e.ours) {
      text = "An interrupted run left " + path + "; it could not be removed";
    } else {
      text = path + " is named like the folder of an interrupted run but was not made by this tool; it was left "
             "in place";
    }
    post_text_message(trk, utl::k_level_warning, text);
  }
}

}  // namespace

std::shared_ptr<utl::Slpk_writer> create_extract_output(const Command_options& options,
                                                        const std::filesystem::path& output,
                                                        const std::string& shown, const Tracker_ptr& trk) {
  std::shared_ptr<utl::Slpk_writer> writer = utl::create_slpk_writer(path_text(output.string()));
  if (!writer) {
    utl::log_error1(trk, msg::IDS_SLL_CANT_CREATE_SLPK_WRITER, shown);
    return nullptr;
  }
  if (!is_cloud_path(options.dest)) report_interrupted_runs(output, trk);
  if (!writer->create(output, 0)) {
    utl::log_error1(trk, msg::IDS_SLL_IO_CREATE_FAILED, with_reason(shown, writer->failure_reason()));
    return nullptr;
  }
  return writer;
}

bool finish_extract_output(utl::Slpk_writer& writer, bool copied, const std::string& shown, const Tracker_ptr& trk) {
  if (!copied) {
    // A partial copy is no layer: a folder keeps nothing of it under the output's name. Objects
    // already uploaded to a store cannot be withdrawn: the uploads still queued are waited for,
    // and a failed one says why.
    if (!writer.discard() && !writer.save())
      utl::log_error1(trk, msg::IDS_I3S_IO_WRITE_FAILED, with_reason(shown, writer.failure_reason()));
    return false;
  }
  if (writer.save()) return true;
  return utl::log_error1(trk, msg::IDS_I3S_IO_WRITE_FAILED, with_reason(shown, writer.failure_reason()));
}

Command_result extract_command(const Command_options& options, const Tracker_ptr& trk, const Run_console& console) {
  const utl::Location& input = options.input_location;
  if (input.kind == k_location_cloud) return extract_cloud_package(options, trk, console);
  if (input.kind == k_location_http) {
    // A service has no package to copy; its URL path must never be taken for a local file.
    console.err << "Can only extract a local scene layer package, not a scene service: "
                << display_location(input.text) << "\n";
    return Command_result::refusal();
  }
  // The package is opened here, once for the whole command: the probe's connection finds this
  // reader in the package registry and the copy reads through it.
  const std::shared_ptr<utl::Slpk_reader> package = utl::open_shared_slpk(input.path);
  const bool allowed = extract_allowed(input, trk, console);
  const std::filesystem::path output = output_location(options);
  // A cloud destination's user info or query never reaches the console or a message.
  const std::string shown = display_location(path_text(output.string()));
  const std::shared_ptr<utl::Slpk_writer> writer = create_extract_output(options, output, shown, trk);
  if (!writer) return Command_result::refusal();
  if (!allowed) {
    writer->discard();
    return Command_result::refusal();
  }
  console.out << "Extracting: " << path_text(input.path.string()) << " to " << utl::quoted_path(shown) << "\n";
  utl::Cloud_store_writer sink(writer);
  // As for convert, -t sets the threads of the copy; without it every hardware thread copies.
  const unsigned threads = options.thread_count_given ? static_cast<unsigned>(options.thread_count) : 0;
  const bool copied = package && utl::extract_slpk(*package, sink, trk, threads);
  return finish_extract_output(*writer, copied, shown, trk);
}

}  // namespace quarn::app
