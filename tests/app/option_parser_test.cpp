/*
 * Tests parse_command_line against a table of argument lists. Each row gives the arguments after
 * the program name, the expected Parse_result and the whole of standard error. Rows that run also
 * give the full Command_options the parser must build. The rules tested are: how the first
 * argument picks a command, how short and long option names are told apart, required and optional
 * values, the thread-count range, and keeping a secret key out of error text. Version and help end
 * the run with Parse_result::finished, and the usage text and option maps are pinned exactly.
 */
#include "app/option_parser.h"

#include <gtest/gtest.h>

#include "app/app_test_support.h"

namespace quarn::app {
namespace {

// One table row; `why` names the rule the row checks and becomes its trace label.
struct Parse_case {
  std::vector<std::string> args;  // after the program path
  Parse_result result;
  std::string err;                // the whole of standard error
  Command_options expected;       // compared when the result is run
  const char* why;
};

// Starts from a default Command_options and applies the edit, so a row names only the fields it
// changes; the whole-record comparison later shows that no other field moved.
Command_options with(auto&& edit) {
  Command_options o;
  edit(o);
  return o;
}

// The table is a function-local static, so it is built once on first use and kept for later calls.
const std::vector<Parse_case>& parse_cases() {
  // A package name first means an implicit convert, but only for lower-case .slpk and .spk. A
  // token counts as an option only when it is one dash and one letter, or two dashes and a longer
  // name. So "-xk", "--x", "---help", "-", "q" and "a.SLPK" all get the "not a recognized command"
  // error. Well-formed but unknown names get "Unrecognized option".
  static const std::vector<Parse_case> cases{
      {{"a.slpk", "-d", "out"}, Parse_result::run, "",
       with([](Command_options& o) { o.command = k_cmd_convert; o.input = "a.slpk"; o.dest = "out"; }),
       "a package first means convert"},
      {{"b.spk"}, Parse_result::run, "",
       with([](Command_options& o) { o.command = k_cmd_convert; o.input = "b.spk"; }), "spk first"},
      {{"a.SLPK", "-d", "out"}, Parse_result::refused, "a.SLPK is not a recognized command\n", {},
       "the first-argument rule is case-sensitive"},
      {{"-u", "a.slpk", "-x"}, Parse_result::run, "",
       with([](Command_options& o) { o.command = k_cmd_convert; o.input = "a.slpk"; o.write_dxt = false; }),
       "-x drops DXT"},
      {{"-xk"}, Parse_result::refused, "-xk is not a recognized command\n", {}, "two letters after one dash"},
      {{"--x"}, Parse_result::refused, "--x is not a recognized command\n", {}, "one letter after two dashes"},
      {{"---help"}, Parse_result::refused, "---help is not a recognized command\n", {}, "three dashes"},
      {{"-"}, Parse_result::refused, "- is not a recognized command\n", {}, "a lone dash"},
      {{"q"}, Parse_result::refused, "q is not a recognized command\n", {}, "a single character"},
      {{"--nope"}, Parse_result::refused, "Unrecognized option '--nope'\n", {}, "unknown long name"},
      {{"-q"}, Parse_result::refused, "Unrecognized option '-q'\n", {}, "unknown short name"},
      {{"-d"}, Parse_result::refused, "-d is missing an argument\n", {}, "required value at the end"},
      {{"-d", "-x"}, Parse_result::refused, "-d is missing an argument\n", {}, "required value is an option"},
      {{"--utc-offset", "-03:30"}, Parse_result::run, "",
       with([](Command_options& o) { o.utc_offset = "-03:30"; }), "a west offset starts with a dash"},
      {{"-a", "-s", "key"}, Parse_result::run, "",
       with([](Command_options& o) { o.secret_key = "key"; }), "an optional value that is an option"},
      {{"-o", ""}, Parse_result::run, "", {}, "an empty value is a value"},
      {{"-t", "8"}, Parse_result::run, "", with([](Command_options& o) { o.thread_count = 8; o.thread_count_given = true; }), "digits"},
      {{"-t", "4x"}, Parse_result::refused, "Thread count '4x' is not a number from 1 to 256\n", {},
       "letters after the digits"},
      {{"-t", "1e3"}, Parse_result::refused, "Thread count '1e3' is not a number from 1 to 256\n", {},
       "an exponent"},
      {{"-t", " +8"}, Parse_result::refused, "Thread count ' +8' is not a number from 1 to 256\n", {},
       "white space and a plus sign"},
      {{"-t", "256"}, Parse_result::run, "", with([](Command_options& o) { o.thread_count = 256; o.thread_count_given = true; }),
       "the highest count"},
      {{"-t", "-3"}, Parse_result::refused, "-t is missing an argument\n", {}, "a negative count"},
      {{"-t", "abc"}, Parse_result::refused, "Thread count 'abc' is not a number from 1 to 256\n", {},
       "no number"},
      {{"-t", "0"}, Parse_result::refused, "Thread count '0' is not a number from 1 to 256\n", {}, "zero"},
      {{"-t", "257"}, Parse_result::refused, "Thread count '257' is not a number from 1 to 256\n", {},
       "above the cap"},
      {{"-t", "99999999999"}, Parse_result::refused,
       "Thread count '99999999999' is not a number from 1 to 256\n", {}, "beyond 32 bits"},
      {{"-d", "F", "-i", "p.slpk", "-k"}, Parse_result::run, "",
       with([](Command_options& o) { o.command = k_cmd_slpk_info; o.input = "p.slpk"; }),
       "slpk-info resets the record and stops reading"},
      {{"-v", "a", "-e", "b", "--convert-and-extract", "c", "-n", "-j", "log", "-r", "eu", "--endpoint-url",
        "http://e", "--aws-profile", "p", "--date-format", "YYYY", "-a", "ak", "-o", "n.slpk"},
       Parse_result::run, "",
       with([](Command_options& o) {
         // Commands later on the line replace earlier ones along with their input, so -v a and -e
         // b give way to convert with input c; each other option keeps the value it was given.
         o.command = k_cmd_convert; o.input = "c"; o.convert_and_extract = true; o.drop_normals = true;
         o.log_name = "log"; o.region = "eu"; o.endpoint_url = "http://e"; o.profile = "p";
         o.date_format = "YYYY"; o.access_key = "ak"; o.output_name = "n.slpk";
       }),
       "later commands overwrite earlier ones; every option stored"},
  };
  return cases;
}

// A required value may not start with a dash, so "-d -x" and "-t -3" report a missing argument,
// yet --utc-offset takes "-03:30". An optional value that looks like an option is left unread: "-a
// -s key" sets only the secret key. An empty string counts as a value. Thread counts must be plain
// digits from 1 to 256; signs, spaces, exponents, trailing letters, zero and overflow all get the
// same message.
TEST(Parse_command_line, edge_cases) {
  for (const Parse_case& c : parse_cases()) {
    SCOPED_TRACE(c.why);
    // The program path comes first, as in argv; the rows leave it out.
    std::vector<std::string> args{"scenepack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::Captured_console con;
    Command_options options;
    EXPECT_EQ(parse_command_line(args, options, con.console), c.result);
    EXPECT_EQ(con.err_str(), c.err);
    // No row writes to standard output; only version and help do, and they are tested below.
    EXPECT_EQ(con.out_str(), "");
    if (c.result == Parse_result::run) {
      // The whole record is compared, so the -i row also shows that the dest given before it and
      // the -k after it were dropped.
      EXPECT_EQ(options, c.expected);
    }
  }
}

// A secret that starts with '-' or is glued to its option reaches an error line; it must not
// be echoed there.
TEST(Parse_command_line, never_echoes_a_secret_key) {
  // The lines use the short and long names, once with a value that starts with a dash and once
  // with the value joined by '='.
  const std::vector<std::vector<std::string>> lines{
      {"scenepack", "-s", "-TOPSECRET"},          {"scenepack", "--secret-key", "--TOPSECRET"},
      {"scenepack", "-s=TOPSECRET"},              {"scenepack", "--secret-key=TOPSECRET"},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(args.back());
    test::Captured_console con;
    Command_options options;
    EXPECT_EQ(parse_command_line(args, options, con.console), Parse_result::refused);
    // Requiring some error text means a refusal that printed nothing cannot pass the test.
    EXPECT_FALSE(con.err_str().empty());
    EXPECT_EQ(con.err_str().find("TOPSECRET"), std::string::npos) << con.err_str();
  }
}

// -b finishes the run before the unknown -q is read, so nothing is refused. The version goes to
// standard output.
TEST(Parse_command_line, version_and_help_finish_the_run) {
  test::Captured_console version;
  Command_options options;
  const std::vector<std::string> b{"scenepack", "-b", "-q"};
  EXPECT_EQ(parse_command_line(b, options, version.console), Parse_result::finished);
  EXPECT_EQ(version.out_str(), "0.7.12062023\n");

  test::Captured_console help;
  const std::vector<std::string> h{"scenepack", "--help"};
  EXPECT_EQ(parse_command_line(h, options, help.console), Parse_result::finished);
  test::Captured_console usage;
  print_usage(usage.out);
  // --help prints exactly what print_usage writes, so the exact-text test below pins both.
  EXPECT_EQ(help.out_str(), usage.out_str());
}

// Pins the usage text byte for byte: tab indents, long names in one column, and blank space where
// a row has no short name.
TEST(Print_usage, exact_text) {
  const std::string expected =
      "\n"
      "usage: scenepack [subcommand] slpk_file [options]\n"
      "Available commands:\n"
      "\t-b  --scenepack-info         Show scenepack version.\n"
      "\t-h  --help                   Show usage\n"
      "\t-i  --slpk-info              Show basic layer info.\n"
      "\t-u  --convert                Convert slpk versions 1.4 - 1.8 to 1.9.\n"
      "\t-v  --validate               Validate slpk conforms to i3s-spec.\n"
      "\t-e  --extract                Extract slpk to eslpk.\n"
      "\t    --convert-and-extract    Convert slpk versions 1.4-1.7 to 1.9 extracted slpk.\n"
      "Available options:\n"
      "\t-d  --dest                   Output directory or cloud store.\n"
      "\t-j  --json                   Set name for log file.\n"
      "\t-k  --create-ktx2-textures   Create Basis Universal textures in ktx2 container.\n"
      "\t-n  --drop-normals           Drop all normals. Client will recreate (Draco geometry buffer only).\n"
      "\t-o  --output-name            Use a name different than [in-slpk] for converted cache.\n"
      "\t-x  --drop-dxt               Don't write DXTn textures.\n"
      "\t-t  --thread-count           Number of threads to use when converting (default 1) or extracting (default: one per processor).\n"
      "\t-a  --access-key             AWS S3 access key/Azure Account/Alibaba Account.\n"
      "\t-s  --secret-key             AWS S3 secret key/ Azure key.\n"
      "\t-r  --region                 Region where bucket is located (S3/OSS).\n"
      "\t    --endpoint-url           Endpoint url for S3 compatible services.\n"
      "\t    --aws-profile            AWS Profile in $HOME/.aws/credentials.\n"
      "\t    --date-format            Expected date format of date field, e.g., \"MM/DD/YYYY hh:mm:ss.\" "
      "Needed to correctly convert dates into ECMA ISO8601. Date always needs to be in uppercase and time in "
      "lower case.\n"
      "\t    --utc-offset             Offset from UTC of date fields. Expected format is +hh:mm for positive "
      "offset or -hh:mm for negative offset. If not set, time zone setting of the device will be used.\n";
  test::Captured_console con;
  print_usage(con.out);
  EXPECT_EQ(con.out_str(), expected);
}

// build_option_map(true) is keyed by short name and false by long name, and each key maps to the
// kind of value the option takes. The 21 long names less the 5 rows without a short name gives 16.
// option_id_of returns the same id for a row's short and long name, and k_token_not_an_option for
// an unknown name.
TEST(Option_map, names_and_kinds) {
  const Option_map shorts = build_option_map(true);
  const Option_map longs = build_option_map(false);
  EXPECT_EQ(shorts.size(), 16u);  // five rows have no short name
  EXPECT_EQ(longs.size(), 21u);
  EXPECT_EQ(shorts.at("s"), k_arg_optional);
  EXPECT_EQ(longs.at("utc-offset"), k_arg_required);
  EXPECT_EQ(option_id_of("region", false), k_opt_region);
  EXPECT_EQ(option_id_of("r", true), k_opt_region);
  EXPECT_EQ(option_id_of("zz", false), k_token_not_an_option);
}

}  // namespace
}  // namespace quarn::app
