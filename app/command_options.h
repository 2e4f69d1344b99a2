#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "storage/location.h"

namespace quarn::app {

// Command codes of a run.
inline constexpr uint8_t k_cmd_convert = 0;
inline constexpr uint8_t k_cmd_validate = 1;
inline constexpr uint8_t k_cmd_extract = 2;
inline constexpr uint8_t k_cmd_slpk_info = 3;
inline constexpr uint8_t k_cmd_none = 0xff;

// Process exit codes. Scripts tell a refused command line (2) from a command that ran and
// failed (1).
inline constexpr int k_exit_ok = 0;
inline constexpr int k_exit_failed = 1;
inline constexpr int k_exit_usage = 2;

// Everything the command line says about one run. Locations are UTF-8 texts as given; the input
// check parses the input once into `input_location` (a local package made absolute), and the
// commands read that.
struct Command_options {
  uint8_t command = k_cmd_none;
  std::string input;
  utl::Location input_location;
  std::string dest;
  std::string output_name;
  std::string log_name;  // from "json"; no step reads it
  std::filesystem::path log_path;
  std::string secret_key;  // never printed, posted or logged
  std::string access_key;
  std::string region;
  std::string profile;
  std::string endpoint_url;
  std::string date_format;
  std::string utc_offset;
  int32_t thread_count = 1;
  bool thread_count_given = false;  // extract uses every hardware thread unless told
  bool write_dxt = true;
  bool drop_normals = false;
  bool convert_and_extract = false;
  bool create_ktx2 = false;

  bool operator==(const Command_options&) const = default;
};

}  // namespace quarn::app
