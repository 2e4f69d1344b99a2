#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_options.h"
#include "app/run_console.h"
#include "storage/location.h"
#include "storage/uri.h"
#include "utl/tracker.h"

namespace quarn::app {

// Where a location lives (storage/location.h).
using utl::k_location_cloud;
using utl::k_location_http;
using utl::k_location_local;
using utl::Location_kind;

// The text of a path: every '\' turned into '/'.
std::string path_text(std::string_view path);

// Kind of a location by its lower-cased scheme (parse_location's rule).
Location_kind location_kind(std::string_view text);
bool is_cloud_path(std::string_view text);
// True for an Azure blob URL ("az", in any letter case).
bool is_azure_path(std::string_view text);

// Printed and posted locations hide a URL's user info and query values (storage/uri.h).
using utl::display_location;

// `name` in `folder` (the current folder when empty, made absolute when relative). Empty, after
// "Cannot find directory: " on standard error, when the folder does not exist or cannot be read.
std::filesystem::path resolve_in_folder(const std::filesystem::path& folder, std::string_view name,
                                        const Run_console& console = standard_console());

// The output of a command: dest joined with the output name. A cloud dest's query names no part
// of an object: the name joins the dest's path, never its query.
std::filesystem::path output_location(const Command_options& options);

inline std::filesystem::path slpk_extension() { return ".slpk"; }
inline std::filesystem::path spk_extension() { return ".spk"; }
inline std::filesystem::path eslpk_extension() { return ".eslpk"; }

// Posts `id` at Error with the path's text; false.
bool log_error_with_path(utl::Tracker_arg trk, int32_t id, const std::filesystem::path& path);
// Posts the free-text message 8500 with `text` at `level`; false.
bool post_text_message(utl::Tracker_arg trk, int32_t level, std::string_view text);

// The three steps after parsing. Each prints or posts its own messages and changes only
// `options`; false ends the run before any command starts.
// check_input: parses the input into options.input_location (a local package made absolute)
// and defaults the output name.
bool check_input(Command_options& options, utl::Tracker_arg trk,
                 const Run_console& console = standard_console());
// check_destination: refuses an output name that is not one plain file-name component (after a
// line on standard error), defaults an empty dest to the current folder and completes the name.
bool check_destination(Command_options& options, utl::Tracker_arg trk,
                       const Run_console& console = standard_console());
// set_log_path: the output's name with ".log.json", in dest (the current folder for a cloud dest).
bool set_log_path(Command_options& options, utl::Tracker_arg trk,
                  const Run_console& console = standard_console());

}  // namespace quarn::app
