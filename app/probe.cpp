#include "app/probe.h"

#include <memory>

#include "reader/base_layer.h"
#include "reader/resource_loader_helper.h"
#include "utl/tracker.h"

namespace quarn::app {

const i3s::Major_version_table& max_major_version_table() {
  static const i3s::Major_version_table table{2, 1, 2, 2, 1, 3, 0};
  return table;
}

i3s::Context_options probe_context_options() {
  i3s::Context_options options;
  options.drop_normals = false;
  options.geometry_write_formats = 2;
  options.geometry_read_formats = 2;
  options.texture_write_formats = 0;
  options.texture_read_formats = 4;
  options.pooled_gzip_buffers = 1;
  options.max_major_versions = max_major_version_table();
  return options;
}

bool probe_layer(const utl::Location& location, i3s::Layer_type* type, uint32_t* version,
                 std::vector<std::string>* reasons) {
  std::shared_ptr<i3s::Context> context = i3s::make_context(probe_context_options());
  auto tracker = utl::make_log_tracker();
  context->tracker = tracker;
  auto loader = std::make_shared<i3s::Resource_loader_helper>();
  if (!loader->open(location, context) || !loader->layer()) {
    if (reasons)
      for (const utl::Tracker_message& m : tracker->messages()) reasons->push_back(m.text);
    return false;
  }
  if (type) *type = loader->layer()->get_layer_type();
  if (version) *version = loader->layer()->get_version();
  return true;
}

void report_probe_failure(const Run_console& console, const std::vector<std::string>& reasons) {
  console.err << k_probe_failed_text << "\n";
  for (const std::string& reason : reasons) console.err << reason << "\n";
}

}  // namespace quarn::app
