#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_options.h"
#include "app/run_console.h"

namespace quarn::app {

// Option ids (the ids of the option table's rows; 14 and 20 belong to no row).
inline constexpr uint8_t k_opt_convert = 0;
inline constexpr uint8_t k_opt_convert_and_extract = 1;
inline constexpr uint8_t k_opt_validate = 2;
inline constexpr uint8_t k_opt_slpk_info = 3;
inline constexpr uint8_t k_opt_version = 4;
inline constexpr uint8_t k_opt_extract = 5;
inline constexpr uint8_t k_opt_help = 6;
inline constexpr uint8_t k_opt_dest = 7;
inline constexpr uint8_t k_opt_ktx2 = 8;
inline constexpr uint8_t k_opt_json = 9;
inline constexpr uint8_t k_opt_drop_normals = 10;
inline constexpr uint8_t k_opt_output_name = 11;
inline constexpr uint8_t k_opt_drop_dxt = 12;
inline constexpr uint8_t k_opt_thread_count = 13;
inline constexpr uint8_t k_opt_access_key = 15;
inline constexpr uint8_t k_opt_secret_key = 16;
inline constexpr uint8_t k_opt_endpoint_url = 17;
inline constexpr uint8_t k_opt_aws_profile = 18;
inline constexpr uint8_t k_opt_region = 19;
inline constexpr uint8_t k_opt_date_format = 21;
inline constexpr uint8_t k_opt_utc_offset = 22;

// Results of next_token besides an option id.
inline constexpr uint8_t k_token_end = 23;
inline constexpr uint8_t k_token_unrecognized = 24;
inline constexpr uint8_t k_token_missing_argument = 25;
inline constexpr uint8_t k_token_not_an_option = 26;

// Argument kinds of an option.
inline constexpr uint8_t k_arg_none = 0;
inline constexpr uint8_t k_arg_required = 1;
inline constexpr uint8_t k_arg_optional = 2;

// Highest accepted thread count: more workers than this only add contention.
inline constexpr int32_t k_max_thread_count = 256;

// The version text printed by "-b" and written into the run log.
inline constexpr std::string_view k_version_text = "0.7.12062023";

// One row of the option table.
struct Command_option {
  std::string short_name;  // one character, or empty
  std::string long_name;
  uint8_t id = 0;
  uint8_t arg_kind = k_arg_none;
  std::string help;
};

// Name (byte-wise order) to argument kind.
using Option_map = std::map<std::string, uint8_t, std::less<>>;

// The 21 rows in usage order: the seven commands first, then the options.
const std::vector<Command_option>& build_option_table();

// Names of the table (short or long) to their argument kinds; an empty name is left out and the
// earlier row keeps a shared name.
Option_map build_option_map(bool by_short);

// Id of the first row whose short (or long) name is `name`; k_token_not_an_option when none is.
uint8_t option_id_of(std::string_view name, bool by_short);

// The usage text.
void print_usage(utl::Console_stream& out);

// Reads the token at `index` (starting at 1) and moves `index` past it and its value; on an
// unrecognised option, a missing argument or a non-option the index stays on the argument.
// `args[0]` is the program path.
uint8_t next_token(std::span<const std::string> args, size_t& index, const Option_map& short_map,
                   const Option_map& long_map, std::string& value);

enum class Parse_result {
  run,       // the options are read; the checks and the command follow
  finished,  // help or the version was printed: the run is over and succeeded
  refused,   // an argument error was printed on standard error
};

// Reads the command line into `options`. Prints usage, the version and argument errors itself;
// posts nothing. An argument that may hold the secret key is never echoed.
Parse_result parse_command_line(std::span<const std::string> args, Command_options& options,
                                const Run_console& console = standard_console());

}  // namespace quarn::app
