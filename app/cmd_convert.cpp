#include "app/cmd_convert.h"

#include <ctime>
#include <filesystem>
#include <memory>

#include "app/location_checks.h"
#include "app/probe.h"
#include "app/side_files.h"
#include "app/utc_offset.h"
#include "convert/building_upgrade.h"
#include "convert/concurrent_upgrader.h"
#include "model/enums.h"
#include "reader/layer_metadata.h"
#include "storage/slpk_reader.h"
#include "storage/writer_registry.h"
#include "utl/message_ids.h"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t k_version_1_9 = 0x109;

// The offset of the local zone's standard time: the current UTC calendar time read as local
// standard time differs from the current time by it.
bool local_standard_offset(Utc_offset& out) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (now == static_cast<std::time_t>(-1) || !gmtime_r(&now, &utc)) return false;
  utc.tm_isdst = 0;
  const std::time_t as_local = std::mktime(&utc);
  if (as_local == static_cast<std::time_t>(-1)) return false;
  const int64_t d = static_cast<int64_t>(now) - static_cast<int64_t>(as_local);
  const int64_t a = d < 0 ? -d : d;
  out = {static_cast<int32_t>(a / 3600), static_cast<int32_t>((a % 3600) / 60), d >= 0};
  return true;
}

// Whether the layer may be converted; says why not.
bool convert_allowed(const utl::Location& input, i3s::Layer_type& type, const Run_console& console) {
  uint32_t version = 0;
  std::vector<std::string> reasons;
  if (!probe_layer(input, &type, &version, &reasons)) {
    report_probe_failure(console, reasons);
    return false;
  }
  using i3s::Layer_type;
  if (type == Layer_type::point_cloud || type == Layer_type::voxel) {
    console.err << "Can only convert " << i3s::layer_type_to_string(Layer_type::object3d) << ", "
                << i3s::layer_type_to_string(Layer_type::integrated_mesh) << ", "
                << i3s::layer_type_to_string(Layer_type::building) << ", and "
                << i3s::layer_type_to_string(Layer_type::point) << " layer types.\n";
    return false;
  }
  if (version >= k_version_1_9) console.err << "Slpk is already at latest version.\n";
  return true;
}

// The output of a conversion, an extracted folder for convert-and-extract (in a cloud store only
// its name changes: a cloud output is always a tree of objects).
fs::path convert_output(const Command_options& options) {
  fs::path output = output_location(options);
  if (options.convert_and_extract) output.replace_extension(".eslpk");
  return output;
}

}  // namespace

i3s::Context_options convert_context_options(const Command_options& options) {
  i3s::Context_options o;
  o.drop_normals = options.drop_normals;
  o.geometry_write_formats = i3s::k_geometry_draco | i3s::k_geometry_legacy_buffer;
  o.geometry_read_formats = i3s::k_geometry_draco | i3s::k_geometry_legacy_buffer;
  o.texture_write_formats = (options.write_dxt ? i3s::k_image_dds : 0) | (options.create_ktx2 ? i3s::k_image_ktx2 : 0);
  o.texture_read_formats = i3s::k_image_dds;
  o.pooled_gzip_buffers = 1;
  o.max_major_versions = max_major_version_table();
  return o;
}

std::optional<utl::Date_format> parse_date_options(std::string_view pattern, std::string_view utc_offset,
                                                   utl::Tracker_arg trk) {
  utl::Date_format format;
  if (!utl::Date_format::parse(pattern, format)) {
    utl::log_error1(trk, msg::IDS_I3S_INTERNAL_ERROR, "Date format: " + std::string(pattern) + " is not supported.");
    return std::nullopt;
  }
  Utc_offset offset;
  if (!utc_offset.empty()) {
    if (!parse_utc_offset(utc_offset, offset)) {
      utl::log_error3(trk, msg::IDS_I3S_EXPECTS, "UTC offset", "[-/+]hh:mm", utc_offset);
      return std::nullopt;
    }
  } else if (!local_standard_offset(offset)) {
    utl::log_error1(trk, msg::IDS_I3S_INTERNAL_ERROR, "Failed to get offset from UTC time using local time.");
    return std::nullopt;
  }
  format.utc_offset_hours = offset.hours;
  format.utc_offset_minutes = offset.minutes;
  format.utc_offset_east = offset.east;
  return format;
}

bool convert_command(const Command_options& options, const Tracker_ptr& trk, const Run_console& console) {
  const utl::Location& input = options.input_location;
  if (input.kind == k_location_cloud) {
    console.out << "Operation not supported for slpk located in a cloud store.\n";
    return false;
  }
  // A package is opened once for the command: the probe's and the conversion's connections find
  // this reader in the package registry.
  std::shared_ptr<utl::Slpk_reader> package;
  if (input.kind == k_location_local) package = utl::open_shared_slpk(input.path);
  i3s::Layer_type type = i3s::Layer_type::not_set;
  if (!convert_allowed(input, type, console)) return false;
  if ((type == i3s::Layer_type::point || type == i3s::Layer_type::building) && input.kind == k_location_http) {
    // A Point layer's resources and a Building layer's summary are copied from its package after
    // the walk; a service has none.
    return utl::log_error1(trk, msg::IDS_SLL_DEBUG_MSG,
                           "A " + std::string(i3s::layer_type_to_string(type)) +
                               " layer is converted from a local package or folder, not from a scene service.");
  }
  i3s::read_metadata_node_count(input, trk, std::nullopt);
  const fs::path output = convert_output(options);
  const std::string output_text = path_text(output.string());
  const std::string shown = display_location(output_text);
  console.out << "Writing to: " << utl::quoted_path(shown) << "\n";

  const i3s::Context_options context_options = convert_context_options(options);
  std::shared_ptr<i3s::Builder_context_impl> builder = i3s::make_builder_context(context_options);
  builder->context->tracker = trk;
  builder->context->thread_count = std::max(options.thread_count, 1);
  if (!options.date_format.empty()) {
    auto format = parse_date_options(options.date_format, options.utc_offset, trk);
    if (!format) return false;
    builder->context->date_format = std::move(format);
  }
  const std::vector<std::string> copies =
      type == i3s::Layer_type::point ? std::vector<std::string>{"resources"} : std::vector<std::string>{};
  // Taken before the writer exists: only side files this run makes are removed after a failure.
  const Side_file_snapshot side_files(output);
  std::shared_ptr<utl::Slpk_writer> writer = utl::create_slpk_writer(output_text);
  const bool ok = type == i3s::Layer_type::building
                      ? i3s::upgrade_building_layer(input, output_text, builder, writer)
                      : i3s::upgrade_layer(input, output_text, builder, copies, writer);
  if (!ok && !is_cloud_path(options.dest)) side_files.remove_created(console);
  return ok;
}

}  // namespace quarn::app
