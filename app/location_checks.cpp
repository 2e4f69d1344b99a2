/*
 * Checks and completes the input, destination and log locations of a run before any command
 * starts. Paths are first made '/' text by path_text, then classed as local, web or cloud by
 * parse_location. check_input must run first: it stores the parsed input location and defaults the
 * output name. check_destination then requires that name to be one plain component and completes
 * it for the command and the destination kind. set_log_path builds the log path from the completed
 * name and dest. Each step writes only into the options and reports its failures on the console or
 * the tracker.
 */
#include "app/location_checks.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "storage/uri.h"
#include "utl/message_ids.h"
#include "utl/text.h"

namespace quarn::app {
namespace fs = std::filesystem;
namespace {

// The pieces of a '/'-separated text; empty pieces count, none follows a final '/'.
std::vector<std::string_view> split_at_slash(std::string_view text) {
  // Worked examples: "a/b/" gives "a","b" because the loop stops once the text is empty; "a//b"
  // gives "a","","b"; "/a" gives "","a".
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const size_t slash = text.find('/');
    pieces.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return pieces;
}

// One file-name component: the output and its log must land in the destination folder.
bool is_plain_name(std::string_view name) {
  // Besides separators and dot names, a name must equal its utl::printable form, so any character
  // that form would rewrite is refused.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         utl::printable(name) == name;
}

bool has_package_extension(const fs::path& path) {
  const fs::path ext = path.extension();
  return ext == slpk_extension() || ext == spk_extension();
}

}  // namespace

std::string path_text(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

Location_kind location_kind(std::string_view text) { return utl::parse_location(text).kind; }

bool is_cloud_path(std::string_view text) { return location_kind(path_text(text)) == k_location_cloud; }

fs::path output_location(const Command_options& options) {
  // A local dest is joined as given; only a cloud dest is turned to '/' text and cut.
  if (!is_cloud_path(options.dest)) return fs::path(options.dest) / options.output_name;
  std::string dest = path_text(options.dest);
  dest.resize(std::min(dest.find('?'), dest.size()));
  return fs::path(dest) / options.output_name;
}

bool is_azure_path(std::string_view text) {
  const std::string t = path_text(text);
  // Text without "://" is never parsed, so a bare path is never taken for this kind.
  return t.find("://") != std::string::npos && utl::Uri::parse(t).scheme == "az";
}

fs::path resolve_in_folder(const fs::path& folder, std::string_view name, const Run_console& console) {
  std::error_code ec;
  // An empty folder means the current folder, and a relative one is made absolute. Either call may
  // set ec instead of throwing.
  fs::path dir = folder.empty() ? fs::current_path(ec) : folder.is_absolute() ? folder : fs::absolute(folder, ec);
  if (!ec) dir = dir.lexically_normal();
  // exists can also set ec, for example on access denied; that case falls through to the "Cannot
  // read" branch. Callers test for an empty result.
  if (!ec && fs::exists(dir, ec)) return dir / fs::path(std::string(name));
  if (ec) {
    // Not an absence (access denied, a name too long): say what the system answered.
    console.err << "Cannot read directory: " << utl::quoted_path(dir.string()) << ": " << ec.message()
                << "\n";
  } else {
    console.err << "Cannot find directory: " << utl::quoted_path(dir.string()) << "\n";
  }
  return {};
}

bool log_error_with_path(utl::Tracker_arg trk, int32_t id, const fs::path& path) {
  return utl::log_error1(trk, id, path_text(path.string()));
}

bool post_text_message(utl::Tracker_arg trk, int32_t level, std::string_view text) {
  return utl::log_message1(trk, level, msg::IDS_SLL_DEBUG_MSG, text);
}

bool check_input(Command_options& options, utl::Tracker_arg trk, const Run_console& console) {
  std::string text = path_text(options.input);
  // Only one trailing '/' is dropped, and the trimmed text is stored back, so "city.slpk/" names
  // the file.
  if (text.ends_with('/')) {
    text.pop_back();
    options.input = text;
  }
  utl::Location location = utl::parse_location(text);
  // Output and log names come from the path of a URL, never from its user info or query.
  std::string name_source = text;
  // For web and cloud input the name comes from the display form with its query cut off.
  if (location.kind != k_location_local) {
    name_source = display_location(text);
    name_source.resize(std::min(name_source.find('?'), name_source.size()));
  }
  const fs::path named(name_source);
  std::string name_part = named.filename().string();
  // When the path has no file-name part, the whole text is used as the name.
  if (name_part.empty()) name_part = named.string();

  if (location.kind == k_location_http) {
    const std::vector<std::string_view> pieces = split_at_slash(name_source);
    name_part = std::string(pieces.size() >= 2 ? pieces[pieces.size() - 2] : "") + ".service";
  } else if (location.kind == k_location_cloud) {
    post_text_message(trk, utl::k_level_info, "Source: " + display_location(text));
  } else {
    // Resolving the parent folder makes the package path absolute; a missing folder has already
    // been reported there.
    const fs::path input = resolve_in_folder(named.parent_path(), name_part, console);
    if (input.empty()) return false;
    std::error_code ec;
    // is_regular_file is also false for a folder of that name.
    if (!fs::is_regular_file(input, ec)) {
      log_error_with_path(trk, msg::IDS_I3S_IO_OPEN_FAILED, input);
      console.err << "Input file " << utl::quoted_path(input.string()) << " does not exist\n";
      return false;
    }
    // The extension is compared exactly, so ".SLPK" does not match.
    if (!has_package_extension(input)) {
      console.err << utl::quoted_path(input.string()) << " is not a scene layer package\n";
      return false;
    }
    // The package is named to connection creators and in ids by its "file://" text, where a '?'
    // would start a query: such a path is refused here rather than read as another location.
    if (path_text(input.string()).find('?') != std::string::npos) {
      console.err << utl::quoted_path(input.string()) << " cannot be opened: a '?' in a local path is not supported\n";
      return false;
    }
    // The parsed location is replaced by the absolute local one.
    location = utl::local_location(input);
  }
  options.input_location = std::move(location);
  // An output name given by -o is kept; otherwise "/d/city.slpk" gives "city".
  if (options.output_name.empty()) options.output_name = path_text(fs::path(name_part).stem().string());
  return true;
}

bool check_destination(Command_options& options, utl::Tracker_arg trk, const Run_console& console) {
  if (!is_plain_name(options.output_name)) {
    console.err << "Output name '" << utl::printable(options.output_name)
                << "' is not a plain file name: it may not name a folder, nor be '.' or '..'\n";
    return false;
  }
  const std::string dest = path_text(options.dest);
  const uint8_t kind = location_kind(dest);
  fs::path name(options.output_name);
  if (kind == k_location_http) {
    console.err << "Destination " << display_location(dest)
                << " is a web address: the destination must be a folder or a cloud store\n";
    return false;
  }
  if (kind == k_location_cloud) {
    post_text_message(trk, utl::k_level_info, "Destination: " + display_location(dest));
    // replace_extension swaps any last extension: "city" and "city.v2" both become "city.i3srest".
    name.replace_extension(".i3srest");
  } else {
    // An empty dest becomes the current folder, with the separator that joining an empty name
    // leaves.
    if (options.dest.empty()) {
      const fs::path here = resolve_in_folder({}, "", console);
      if (here.empty()) return false;
      options.dest = here.string();
    }
    if (options.command == k_cmd_extract) {
      name.replace_extension(eslpk_extension());
    } else {
      // "city" or "city.slpk" both become "city_v19.slpk". Extract instead gives "city.eslpk".
      name.replace_extension();
      name += "_v19.slpk";
    }
  }
  options.output_name = path_text(name.string());
  return true;
}

bool set_log_path(Command_options& options, utl::Tracker_arg, const Run_console& console) {
  // A cloud dest cannot hold the log, so it goes to the current folder: "city.i3srest" gives
  // "<cwd>/city.log.json".
  if (location_kind(path_text(options.dest)) == k_location_cloud) {
    fs::path log = resolve_in_folder({}, options.output_name, console);
    if (log.empty()) return false;
    options.log_path = log.replace_extension(".log.json");
    return true;
  }
  fs::path name(options.output_name);
  // For a local dest, "city_v19.slpk" gives "<dest>/city_v19.log.json".
  options.log_path = fs::path(options.dest) / name.replace_extension(".log.json");
  return true;
}

}  // namespace quarn::app
