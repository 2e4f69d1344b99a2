/*
 * Turns the program's argument list into Command_options. A static table gives each option its
 * short and long name, id, argument kind and help text. Two maps built from the table give the
 * argument kind by short or by long name, and option_id_of gives the id. parse_command_line pulls
 * tokens from next_token, which moves an index through the arguments, and applies each one.
 * Commands set the input and the command, plain options go through store_option, and help, the
 * version or any error end the loop at once. A first argument ending in "slpk" or "spk" counts as
 * an implied convert.
 */
#include "app/option_parser.h"

#include <algorithm>
#include <charconv>

namespace quarn::app {
namespace {

bool starts_with_dash(std::string_view s) { return !s.empty() && s.front() == '-'; }

// Decimal digits and nothing else ("4x" or "1e3" would otherwise run with 4 or 1 threads). False
// when the number is outside 1..k_max_thread_count.
bool parse_thread_count(std::string_view text, int32_t& out) {
  // The digit check runs first because from_chars stops at the first non-digit and would accept
  // "4x" as 4. An overlong number makes from_chars report out of range, which is refused. "0" and
  // "257" are refused; "256" is accepted.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  int32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || value < 1 || value > k_max_thread_count) return false;
  out = value;
  return true;
}

// The argument as it may be shown in an error line. A mistyped secret key ("-s=KEY") or a key
// that starts with '-' (so "-s" took no value) reaches the error path; it must not reach the
// console.
std::string printable_argument(std::span<const std::string> args, size_t index) {
  const std::string& arg = args[index];
  // An option glued to its value is masked: "-sKEY" and "-s=KEY" print as "-s***", and
  // "--secret-key=x" prints as "--secret-key***". A bare "-s" is shown as is.
  for (std::string_view name : {"--secret-key", "-s"}) {
    if (arg.size() > name.size() && arg.starts_with(name)) return std::string(name) + "***";
  }
  // The argument after "-s" is masked whole. The check starts at index 2 because args[0] is the
  // program path.
  if (index > 1 && (args[index - 1] == "-s" || args[index - 1] == "--secret-key")) return "***";
  return arg;
}

// Applies one option that only stores its value. False for an id that is not such an option.
bool store_option(uint8_t id, const std::string& value, Command_options& o) {
  // The flag options ignore their value. Ids not listed here make the function return false and
  // change nothing.
  switch (id) {
    case k_opt_dest: o.dest = value; break;
    case k_opt_ktx2: o.create_ktx2 = true; break;
    case k_opt_json: o.log_name = value; break;
    case k_opt_drop_normals: o.drop_normals = true; break;
    case k_opt_output_name: o.output_name = value; break;
    case k_opt_drop_dxt: o.write_dxt = false; break;
    case k_opt_access_key: o.access_key = value; break;
    case k_opt_secret_key: o.secret_key = value; break;
    case k_opt_endpoint_url: o.endpoint_url = value; break;
    case k_opt_aws_profile: o.profile = value; break;
    case k_opt_region: o.region = value; break;
    case k_opt_date_format: o.date_format = value; break;
    case k_opt_utc_offset: o.utc_offset = value; break;
    default: return false;
  }
  return true;
}

}  // namespace

const Run_console& standard_console() {
  // The function-local static is built once, on the first call, and shared by every caller.
  static const Run_console console{utl::console_out(), utl::console_err()};
  return console;
}

const std::vector<Command_option>& build_option_table() {
  // Row order matters: print_usage inserts the options heading before row 7 (dest), and
  // build_option_map keeps the first row for a shared name.
  static const std::vector<Command_option> table{
      {"b", "scenepack-info", k_opt_version, k_arg_none, "Show scenepack version."},
      {"h", "help", k_opt_help, k_arg_none, "Show usage"},
      {"i", "slpk-info", k_opt_slpk_info, k_arg_required, "Show basic layer info."},
      {"u", "convert", k_opt_convert, k_arg_required, "Convert slpk versions 1.4 - 1.8 to 1.9."},
      {"v", "validate", k_opt_validate, k_arg_required, "Validate slpk conforms to i3s-spec."},
      {"e", "extract", k_opt_extract, k_arg_required, "Extract slpk to eslpk."},
      {"", "convert-and-extract", k_opt_convert_and_extract, k_arg_required,
       "Convert slpk versions 1.4-1.7 to 1.9 extracted slpk."},
      {"d", "dest", k_opt_dest, k_arg_required, "Output directory or cloud store."},
      {"j", "json", k_opt_json, k_arg_required, "Set name for log file."},
      {"k", "create-ktx2-textures", k_opt_ktx2, k_arg_none,
       "Create Basis Universal textures in ktx2 container."},
      {"n", "drop-normals", k_opt_drop_normals, k_arg_none,
       "Drop all normals. Client will recreate (Draco geometry buffer only)."},
      {"o", "output-name", k_opt_output_name, k_arg_required,
       "Use a name different than [in-slpk] for converted cache."},
      {"x", "drop-dxt", k_opt_drop_dxt, k_arg_none, "Don't write DXTn textures."},
      {"t", "thread-count", k_opt_thread_count, k_arg_required,
       "Number of threads to use when converting (default 1) or extracting (default: one per processor)."},
      {"a", "access-key", k_opt_access_key, k_arg_optional,
       "AWS S3 access key/Azure Account/Alibaba Account."},
      {"s", "secret-key", k_opt_secret_key, k_arg_optional, "AWS S3 secret key/ Azure key."},
      {"r", "region", k_opt_region, k_arg_required, "Region where bucket is located (S3/OSS)."},
      {"", "endpoint-url", k_opt_endpoint_url, k_arg_required,
       "Endpoint url for S3 compatible services."},
      {"", "aws-profile", k_opt_aws_profile, k_arg_required,
       "AWS Profile in $HOME/.aws/credentials."},
      {"", "date-format", k_opt_date_format, k_arg_required,
       "Expected date format of date field, e.g., \"MM/DD/YYYY hh:mm:ss.\" Needed to correctly "
       "convert dates into ECMA ISO8601. Date always needs to be in uppercase and time in lower "
       "case."},
      {"", "utc-offset", k_opt_utc_offset, k_arg_required,
       "Offset from UTC of date fields. Expected format is +hh:mm for positive offset or -hh:mm "
       "for negative offset. If not set, time zone setting of the device will be used."},
  };
  return table;
}

Option_map build_option_map(bool by_short) {
  Option_map map;
  for (const Command_option& row : build_option_table()) {
    const std::string& name = by_short ? row.short_name : row.long_name;
    // The five long-only rows are left out of the short map.
    if (!name.empty()) map.emplace(name, row.arg_kind);  // emplace keeps the earlier row
  }
  return map;
}

uint8_t option_id_of(std::string_view name, bool by_short) {
  for (const Command_option& row : build_option_table()) {
    // This is a linear scan of the table on every call, and the first match wins.
    if ((by_short ? row.short_name : row.long_name) == name) return row.id;
  }
  return k_token_not_an_option;
}

void print_usage(utl::Console_stream& out) {
  const std::vector<Command_option>& table = build_option_table();
  size_t longest = 1;
  for (const Command_option& row : table) longest = std::max(longest, row.long_name.size());
  // The 3 extra columns fit "--" plus one space. The longest name, "create-ktx2-textures", has 20
  // characters, so the column is 23 wide and "--create-ktx2-textures" (22) is padded by one.
  const size_t long_width = longest + 3;
  auto pad = [](std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
  };
  std::string text = "\nusage: scenepack [subcommand] slpk_file [options]\nAvailable commands:\n";
  for (size_t i = 0; i < table.size(); ++i) {
    const Command_option& row = table[i];
    // The index is tied to the table's order: the first seven rows are the commands.
    if (i == 7) text += "Available options:\n";
    text += '\t';
    // "-b" is padded to "-b  "; a row without a short name prints four spaces.
    text += pad(row.short_name.empty() ? " " : "-" + row.short_name, 4);
    text += pad("--" + row.long_name, long_width);
    text += "  " + row.help + "\n";
  }
  out << text;
}

uint8_t next_token(std::span<const std::string> args, size_t& index, const Option_map& short_map,
                   const Option_map& long_map, std::string& value) {
  if (index >= args.size()) return k_token_end;
  value.clear();
  // Only the first argument can be an implied convert: "scenepack city.slpk -d out" converts
  // city.slpk. The check is a plain suffix test, so "city.spk" matches too.
  if (index == 1) {
    const std::string& first = args[1];
    if (first.ends_with("slpk") || first.ends_with("spk")) {
      value = first;
      index = 2;
      return k_opt_convert;
    }
  }
  const std::string& arg = args[index];
  const size_t dashes = std::min(arg.find_first_not_of('-'), arg.size());
  const size_t rest = arg.size() - dashes;
  // A single dash must be followed by exactly one character and a double dash by at least two.
  // "-dx", "--d", "---x", "-", "--" and bare words are all not options.
  if (arg.size() <= 1 || dashes == 0 || dashes > 2 || rest == 0 || (dashes == 1 && rest != 1) ||
      (dashes == 2 && rest < 2)) {
    value = arg;
    return k_token_not_an_option;
  }
  const std::string name = arg.substr(dashes);
  // After the checks above, one dash always goes with a one-character name and two dashes with a
  // longer one.
  const bool by_short = name.size() == 1;
  const Option_map& map = by_short ? short_map : long_map;
  auto found = map.find(name);
  if (found == map.end()) {
    value = arg;
    return k_token_unrecognized;
  }
  const uint8_t id = option_id_of(name, by_short);
  const bool has_next = index + 1 < args.size();
  if (found->second == k_arg_required) {
    // The index is not advanced here, so the caller prints the option itself.
    if (!has_next) return k_token_missing_argument;
    // An offset west of UTC starts with '-' and is still a value.
    if (starts_with_dash(args[index + 1]) && id != k_opt_utc_offset) return k_token_missing_argument;
    value = args[++index];
  } else if (found->second == k_arg_optional) {
    // An optional value is taken only when the next argument does not start with '-'; "-a -s"
    // leaves -a with an empty value.
    if (has_next && !starts_with_dash(args[index + 1])) value = args[++index];
  }
  ++index;
  return id;
}

Parse_result parse_command_line(std::span<const std::string> args, Command_options& options,
                                const Run_console& console) {
  // The maps are built once per parse, not once per token.
  const Option_map short_map = build_option_map(true);
  const Option_map long_map = build_option_map(false);
  size_t index = 1;
  std::string value;
  for (;;) {
    const uint8_t token = next_token(args, index, short_map, long_map, value);
    switch (token) {
      case k_token_end: return Parse_result::run;
      // Each command token overwrites the input and command, so the last command given wins.
      case k_opt_convert: options.input = value; options.command = k_cmd_convert; break;
      case k_opt_convert_and_extract:
        options.input = value;
        options.convert_and_extract = true;
        options.command = k_cmd_convert;
        break;
      case k_opt_validate: options.input = value; options.command = k_cmd_validate; break;
      case k_opt_slpk_info:
        // slpk_info drops everything read so far and stops reading, so later arguments are
        // ignored.
        options = Command_options{};
        options.input = value;
        options.command = k_cmd_slpk_info;
        return Parse_result::run;
      // Help and the version end parsing at once, and the arguments after them are never read.
      case k_opt_version: console.out << k_version_text << "\n"; return Parse_result::finished;
      case k_opt_extract: options.command = k_cmd_extract; options.input = value; break;
      case k_opt_help: print_usage(console.out); return Parse_result::finished;
      case k_opt_thread_count:
        options.thread_count_given = true;
        if (!parse_thread_count(value, options.thread_count)) {
          console.err << "Thread count '" << value << "' is not a number from 1 to "
                      << k_max_thread_count << "\n";
          return Parse_result::refused;
        }
        break;
      case k_token_unrecognized:
        // The index still points at the offending argument, so the masking rules apply to what is
        // printed.
        console.err << "Unrecognized option '" << printable_argument(args, index) << "'\n";
        return Parse_result::refused;
      case k_token_missing_argument:
        // Only options with a required argument reach this case, and the key options take optional
        // values, so the printed option name is never a key.
        console.err << args[index] << " is missing an argument\n";
        return Parse_result::refused;
      case k_token_not_an_option:
        console.err << printable_argument(args, index) << " is not a recognized command\n";
        return Parse_result::refused;
      // This covers the store-only ids; store_option's return is not checked.
      default: store_option(token, value, options); break;
    }
  }
}

}  // namespace quarn::app
