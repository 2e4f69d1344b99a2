/*
 * Prints the probed layer type and spec version of a non-cloud input; a cloud input or a layer the
 * probe cannot open returns false after a message.
 */
#include "app/cmd_slpk_info.h"

#include <charconv>

#include "app/location_checks.h"
#include "app/probe.h"

namespace quarn::app {

bool slpk_info_command(const Command_options& options, const Run_console& console) {
  if (options.input_location.kind == k_location_cloud) {
    console.out << "Operation not supported for slpk located in a cloud store.\n";
    return false;
  }
  i3s::Layer_type type = i3s::Layer_type::not_set;
  uint32_t version = 0;
  std::vector<std::string> reasons;
  if (!probe_layer(options.input_location, &type, &version, &reasons)) {
    report_probe_failure(console, reasons);
    return false;
  }
  console.out << "Layer profile type: " << i3s::layer_type_to_string(type) << "\n";
  // Major is the high byte and minor the low one: 0x107 prints "1.7", and a version with a part
  // above 9 prints no version line.
  const uint32_t major = version >> 8, minor = version & 0xFF;
  if (major >= 1 && major <= 9 && minor <= 9) {
    const char text[] = {static_cast<char>('0' + major), '.', static_cast<char>('0' + minor), '\0'};
    console.out << "I3S-spec version: " << text << "\n";
  }
  return true;
}

}  // namespace quarn::app
