#include "app/cmd_validate.h"

#include <memory>
#include <optional>

#include "app/location_checks.h"
#include "app/probe.h"
#include "convert/validate_layer.h"
#include "reader/layer_metadata.h"
#include "storage/slpk_reader.h"

namespace quarn::app {

i3s::Context_options validate_context_options(bool drop_normals) {
  i3s::Context_options options;
  options.drop_normals = drop_normals;
  options.geometry_write_formats = 2;
  options.geometry_read_formats = 3;
  options.texture_write_formats = 0;
  options.texture_read_formats = 4;
  options.pooled_gzip_buffers = 1;
  options.max_major_versions = max_major_version_table();
  return options;
}

bool validate_command(const Command_options& options, const Tracker_ptr& trk, const Run_console& console) {
  const utl::Location& input = options.input_location;
  console.out << "Validating: " << utl::quoted_path(display_location(input.text)) << "\n";
  std::shared_ptr<i3s::Context> context = i3s::make_context(validate_context_options(options.drop_normals));
  context->tracker = trk;
  context->thread_count = options.thread_count;
  // Held for the command: the probe, the node count and the validation read through this one
  // open file (the package registry hands it to each connection).
  std::shared_ptr<utl::Slpk_reader> package;
  if (input.kind == k_location_local) package = utl::open_shared_slpk(input.path);
  // A layer the probe cannot open is handed on all the same: the validation says why.
  i3s::Layer_type type = i3s::Layer_type::not_set;
  probe_layer(input, &type, nullptr);
  i3s::read_metadata_node_count(input, trk, std::nullopt);
  const bool valid = type == i3s::Layer_type::voxel ? i3s::validate_layer_sequential(input, context)
                                                    : i3s::validate_layer(input, context);
  // A validation that posted an Error found the layer broken, whatever the walk answered: the
  // voxel and building walks go on past their findings.
  return valid && (!trk || trk->get_status() != utl::k_status_failed);
}

}  // namespace quarn::app
