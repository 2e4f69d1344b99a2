#include "app/cmd_extract_cloud.h"

#include <algorithm>
#include <thread>

#include "app/cmd_extract.h"
#include "app/location_checks.h"
#include "storage/cloud/cloud_extract.h"
#include "storage/writer_registry.h"
#include "utl/console.h"
#include "utl/message_ids.h"

namespace quarn::app {
namespace {

// Reading ahead waits on the store and writing on the destination: half the hardware threads
// each, and at least one.
int32_t copy_threads() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 2 : std::max<int32_t>(1, static_cast<int32_t>(hardware / 2));
}

}  // namespace

Command_result extract_cloud_package(const Command_options& options, const Tracker_ptr& trk,
                                     const Run_console& console) {
  const utl::Location& input = options.input_location;
  const std::filesystem::path output = output_location(options);
  const std::string shown = display_location(path_text(output.string()));
  const std::shared_ptr<utl::Slpk_writer> writer = create_extract_output(options, output, shown, trk);
  if (!writer) return Command_result::refusal();
  console.out << "Extracting: " << input.uri.path << " to " << utl::quoted_path(shown) << "\n";
  const int32_t threads = copy_threads();
  const bool copied = utl::extract_slpk_from_blob(input.text, *writer, threads, threads, trk);
  // A cloud output is complete only once its uploads are: a failed one fails the command.
  return finish_extract_output(*writer, copied, shown, trk);
}

}  // namespace quarn::app
