/*
 * Tests the location checks a command runs before any work starts. location_kind, is_cloud_path
 * and is_azure_path classify a text by its scheme. check_input, check_destination and set_log_path
 * are then called in that order on one Command_options, and they fill in the parsed input
 * location, the output name and the log path. Each test captures the console so the exact error
 * text can be compared, and keeps a log tracker so the posted messages can be counted and read.
 * Local cases work on files inside a Temp_folder.
 */
#include "app/location_checks.h"

#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "utl/message_ids.h"

namespace quarn::app {
namespace {
namespace fs = std::filesystem;

// The scheme is matched regardless of letter case, so HTTPS, AZ and Az classify like their
// lower-case forms, and "Az:" followed by backslashes still counts as az. Text that is a bare word
// such as "s3", a plain path, an explicit file URI or the empty string is local.
TEST(Location_kind, by_lower_cased_scheme) {
  struct Case { const char* text; uint8_t kind; bool azure; };
  const Case cases[] = {
      {"http://h/a", k_location_http, false},   {"HTTPS://h/a", k_location_http, false},
      {"s3://b/k", k_location_cloud, false},    {"oss://b/k", k_location_cloud, false},
      {"gs://b/k", k_location_cloud, false},    {"az://c/k", k_location_cloud, true},
      {"AZ://c/k", k_location_cloud, true},     {"Az:\\\\c\\k", k_location_cloud, true},
      {"file:///tmp/a.slpk", k_location_local, false}, {"/tmp/a.slpk", k_location_local, false},
      {"s3", k_location_local, false},          {"", k_location_local, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(location_kind(path_text(c.text)), c.kind);
    // is_cloud_path works on the raw text and must agree with location_kind in every case: true
    // exactly when the kind is cloud.
    EXPECT_EQ(is_cloud_path(c.text), c.kind == k_location_cloud);
    // Only the az scheme, in any letter case, is an Azure path; s3, oss and gs are cloud but not
    // Azure.
    EXPECT_EQ(is_azure_path(c.text), c.azure);
  }
}

// One row of the naming table: the command and the given input, destination and -o value, then the
// output name and log file name the checks must derive, and whether the log goes to the current
// folder instead of the temporary one.
struct Naming_case {
  std::string input;  // "@" stands for the package made in the temporary folder
  uint8_t command;
  std::string dest;   // "@" stands for the temporary folder
  std::string output_name_option;
  std::string output_name;
  std::string log_name;
  bool log_in_current_folder;
};

// The three checks run in order on one record, and the later checks use the output name that
// check_input leaves behind, so one failing ASSERT stops the row before later checks see a
// half-filled record.
TEST(Location_checks, output_and_log_names) {
  test::Temp_folder tmp;
  const fs::path package = tmp.make_file("a.slpk");
  const std::string folder = tmp.path().string();
  // Convert and validate add _v19.slpk and extract gives .eslpk, while a cloud destination gives
  // .i3srest. A web input is named after the path segment before the last: "City" here, the host
  // when only one segment follows it, and ".service" when that segment is empty. A -o value such
  // as "b.slpk" loses its extension before the suffix is added, giving b_v19.slpk.
  const Naming_case cases[] = {
      {"@", k_cmd_convert, "@", "", "a_v19.slpk", "a_v19.log.json", false},
      {"@", k_cmd_validate, "@", "", "a_v19.slpk", "a_v19.log.json", false},
      {"@", k_cmd_extract, "@", "", "a.eslpk", "a.log.json", false},
      {"@", k_cmd_convert, "s3://bucket/out", "", "a.i3srest", "a.log.json", true},
      {"@", k_cmd_extract, "az://container/out", "", "a.i3srest", "a.log.json", true},
      {"http://host/arcgis/City/Vistahub", k_cmd_convert, "@", "", "City_v19.slpk", "City_v19.log.json", false},
      {"https://host/x//Vistahub?token=T", k_cmd_convert, "@", "", ".service_v19.slpk", ".service_v19.log.json",
       false},
      {"@", k_cmd_convert, "@", "b.slpk", "b_v19.slpk", "b_v19.log.json", false},
      {"https://user:pw@host/Vistahub", k_cmd_convert, "@", "", "host_v19.slpk", "host_v19.log.json", false},
      {"s3://bucket/dir/c.slpk?sig=S", k_cmd_extract, "@", "", "c.eslpk", "c.log.json", false},
  };
  for (const Naming_case& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.dest);
    Command_options o;
    o.command = c.command;
    // The '@' markers are replaced with the real package path and folder, because these are only
    // known once the Temp_folder exists.
    o.input = c.input == "@" ? package.string() : c.input;
    o.dest = c.dest == "@" ? folder : c.dest;
    o.output_name = c.output_name_option;
    test::Captured_console con;
    auto trk = utl::make_log_tracker();
    ASSERT_TRUE(check_input(o, trk, con.console));
    ASSERT_TRUE(check_destination(o, trk, con.console));
    ASSERT_TRUE(set_log_path(o, trk, con.console));
    EXPECT_EQ(o.output_name, c.output_name);
    // Rows with a cloud destination expect the log in the process's current folder; all other rows
    // expect it in the temporary folder.
    const fs::path log_folder = c.log_in_current_folder ? fs::current_path() : tmp.path();
    EXPECT_EQ(o.log_path, log_folder / c.log_name);
    EXPECT_EQ(con.err_str(), "");
    if (c.input == "@") {
      EXPECT_EQ(o.input_location.text, "file://" + package.string());
      EXPECT_EQ(o.input_location.path, package);
    } else {
      EXPECT_EQ(o.input_location, utl::parse_location(c.input));
    }
  }
}

TEST(Check_input, relative_and_trailing_separator) {
  test::Temp_folder tmp;
  const fs::path package = tmp.make_file("p #.spk");
  for (const std::string& given :
       {fs::relative(package).string(), package.string() + "/", package.string() + "\\"}) {
    SCOPED_TRACE(given);
    Command_options o;
    o.input = given;
    test::Captured_console con;
    // check_input is called here with nullptr in place of a tracker and still succeeds.
    ASSERT_TRUE(check_input(o, nullptr, con.console));
    EXPECT_EQ(o.input_location.text, "file://" + package.string());
    EXPECT_EQ(o.input_location.kind, k_location_local);
    EXPECT_EQ(o.input_location.path, package);
    EXPECT_EQ(o.output_name, "p #");
  }
}

// Each refusal returns false and prints one error line. Only the "does not exist" cases also post
// an open-failure message. A missing parent folder is reported as a missing directory. An
// upper-case .SLPK is not taken as a package. A folder given as input counts as a missing file. An
// empty input resolves to the current folder with a trailing separator.
TEST(Check_input, refusals) {
  test::Temp_folder tmp;
  const fs::path upper = tmp.make_file("u.SLPK");
  // A '?' would start the query of the package's "file://" URI.
  const fs::path query = tmp.make_file("q?x.slpk");
  const fs::path missing = tmp.path() / "m.slpk";
  const std::string cwd = fs::current_path().string();
  struct Case { std::string input; std::string err; bool posts_open_failure; };
  const Case cases[] = {
      {(tmp.path() / "no_dir" / "a.slpk").string(),
       "Cannot find directory: \"" + (tmp.path() / "no_dir").string() + "\"\n", false},
      {missing.string(), "Input file \"" + missing.string() + "\" does not exist\n", true},
      {upper.string(), "\"" + upper.string() + "\" is not a scene layer package\n", false},
      {query.string(), "\"" + query.string() + "\" cannot be opened: a '?' in a local path is not supported\n", false},
      {tmp.path().string(), "Input file \"" + tmp.path().string() + "\" does not exist\n", true},
      {"", "Input file \"" + cwd + "/\" does not exist\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Command_options o;
    o.input = c.input;
    test::Captured_console con;
    auto trk = utl::make_log_tracker();
    EXPECT_FALSE(check_input(o, trk, con.console));
    EXPECT_EQ(con.err_str(), c.err);
    // The ASSERT stops the case when the count is wrong, so that indexing message 0 below never
    // runs on an empty list.
    ASSERT_EQ(trk->messages().size(), c.posts_open_failure ? 1u : 0u);
    if (c.posts_open_failure) {
      EXPECT_EQ(trk->messages()[0].id, msg::IDS_I3S_IO_OPEN_FAILED);
    }
  }
}

// Both locations are posted as information messages with the user and key part removed and the
// query value replaced by ***, so keys given on the command line do not reach the log. A cloud
// package extracted to a cloud store is named a.i3srest.
TEST(Check_locations, cloud_locations_are_posted_without_credentials) {
  Command_options o;
  o.command = k_cmd_extract;
  o.input = "s3://KEYID:SECRET@bucket/dir/a.slpk?X-Amz-Signature=SIG";
  o.dest = "az://acct:KEY@container/out?sig=SAS";
  test::Captured_console con;
  auto trk = utl::make_log_tracker();
  EXPECT_TRUE(check_input(o, trk, con.console));
  EXPECT_TRUE(check_destination(o, trk, con.console));
  ASSERT_EQ(trk->messages().size(), 2u);
  EXPECT_EQ(trk->messages()[0].text, "Information : Source: s3://bucket/dir/a.slpk?X-Amz-Signature=***");
  EXPECT_EQ(trk->messages()[1].text, "Information : Destination: az://container/out?sig=***");
  EXPECT_EQ(o.output_name, "a.i3srest");
}

// The error line drops the user and password but keeps the scheme's upper case as given. A refusal
// here posts nothing to the tracker.
TEST(Check_destination, refuses_a_web_address_with_a_reason) {
  Command_options o;
  o.output_name = "a";
  o.dest = "HTTPS://user:pw@host/folder";
  test::Captured_console con;
  auto trk = utl::make_log_tracker();
  EXPECT_FALSE(check_destination(o, trk, con.console));
  EXPECT_EQ(con.err_str(),
            "Destination HTTPS://host/folder is a web address: the destination must be a folder or a cloud "
            "store\n");
  EXPECT_TRUE(trk->messages().empty());
}

// With no destination, the current folder is used and stored with a trailing separator (appending
// "" to current_path() adds one). With the command left at its default, "a" becomes a_v19.slpk, as
// convert names it.
TEST(Check_destination, empty_dest_is_the_current_folder) {
  Command_options o;
  o.output_name = "a";
  test::Captured_console con;
  EXPECT_TRUE(check_destination(o, nullptr, con.console));
  EXPECT_EQ(fs::path(o.dest), fs::current_path() / "");
  EXPECT_EQ(o.output_name, "a_v19.slpk");
}

// An output name is one file-name component: "-o ../../name" once wrote outside the destination.
TEST(Check_destination, output_name_is_a_plain_name) {
  // Each name has a separator, is a dot component, is absolute or holds a control character, and
  // every one must be refused. The escape byte must not be copied into the error line, where it
  // would reach the terminal.
  for (const std::string name : {"../../name", "a/b", "a\\b", "..", ".", "/abs", "bad\x1bname"}) {
    SCOPED_TRACE(name);
    Command_options o;
    o.command = k_cmd_extract;
    o.output_name = name;
    o.dest = "out";
    test::Captured_console con;
    EXPECT_FALSE(check_destination(o, nullptr, con.console));
    EXPECT_TRUE(con.err_str().starts_with("Output name '")) << con.err_str();
    EXPECT_EQ(con.err_str().find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace quarn::app
