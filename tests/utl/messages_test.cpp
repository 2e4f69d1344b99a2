/*
 * Tests the program's message catalogue and format_message. get_program_module returns a
 * Message_table of entries sorted by id. load_string answers an entry's wide text, and
 * utf16_to_utf8 turns it into UTF-8 for comparison. message_id_names maps only the named ids, and
 * the msg:: constants come from the same table. format_message adds a level prefix and fills %1 to
 * %9 from a list of UTF-8 arguments.
 */
#include "utl/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "utl/message_ids.h"
#include "utl/text.h"

namespace quarn::utl {
namespace {

std::string text_of(int32_t id) { return utf16_to_utf8(load_string(get_program_module(), id)); }

// The argument vector is passed as a count and a data pointer, the form format_message takes.
std::string format(const Message_table* module, int32_t id, int32_t level, const std::vector<std::string>& args) {
  return utf16_to_utf8(format_message(module, id, level, args.size(), args.data()));
}

TEST(Message_catalogue, counts_and_order) {
  const Message_table* module = get_program_module();
  ASSERT_NE(module, nullptr);
  const auto& entries = module->entries;
  EXPECT_EQ(entries.size(), 241u);
  size_t with_text = 0, with_name = 0;
  std::set<int32_t> unnamed;
  std::set<std::string_view> names;
  // Requiring each id to be strictly greater than the one before also rules out duplicate ids.
  // Names must be unique and start with "IDS_".
  for (size_t i = 0; i < entries.size(); ++i) {
    const Message_entry& e = entries[i];
    if (i > 0) {
      EXPECT_LT(entries[i - 1].id, e.id) << "table must be sorted for lookups";
    }
    with_text += e.has_text ? 1 : 0;
    if (e.name.empty()) {
      unnamed.insert(e.id);
    } else {
      ++with_name;
      EXPECT_EQ(e.name.substr(0, 4), "IDS_") << e.id;
      EXPECT_TRUE(names.insert(e.name).second) << e.name;
    }
  }
  // Of the 241 entries, 239 have text and 226 have names. The 15 unnamed ids are listed in full.
  EXPECT_EQ(with_text, 239u);
  EXPECT_EQ(with_name, 226u);
  const std::set<int32_t> expected_unnamed = {7054, 8102, 8103, 8104, 8105, 8106, 8107, 8108,
                                              8109, 8110, 9040, 9041, 9042, 9043, 10159};
  EXPECT_EQ(unnamed, expected_unnamed);
}

TEST(Message_catalogue, name_map_holds_exactly_the_named_ids) {
  const auto& names = message_id_names();
  EXPECT_EQ(names.size(), 226u);
  EXPECT_EQ(names.at(7009), "IDS_I3S_JSON_PARSING_ERROR");
  EXPECT_EQ(names.at(8000), "IDS_I3S_OK");
  EXPECT_EQ(names.at(7047), "IDS_I3S_WRONG_CHILD_LINK");  // a name without a text
  EXPECT_EQ(names.at(10158), "IDS_OSG_OUTPUT_PROJCS_UNITS_MUST_MATCH");
  // 1234 is not in the table at all, while the others are entries without a name.
  for (int32_t id : {7054, 8102, 8110, 9040, 9043, 10159, 1234}) EXPECT_EQ(names.count(id), 0u) << id;
  // Two calls return the same object, so the map is built once and shared.
  EXPECT_EQ(&names, &message_id_names());
}

// The id constants come from the same table as the names and texts.
TEST(Message_catalogue, id_constants_name_their_ids) {
  const auto& names = message_id_names();
  EXPECT_EQ(names.at(msg::IDS_I3S_JSON_PARSING_ERROR), "IDS_I3S_JSON_PARSING_ERROR");
  EXPECT_EQ(names.at(msg::IDS_OSG_OUTPUT_PROJCS_UNITS_MUST_MATCH), "IDS_OSG_OUTPUT_PROJCS_UNITS_MUST_MATCH");
  // Unnamed ids still get IDS_UNNAMED_<id> constants, but no entry in the name map.
  EXPECT_EQ(msg::IDS_UNNAMED_8102, 8102);
  EXPECT_EQ(names.count(msg::IDS_UNNAMED_10159), 0u);
  EXPECT_EQ(text_of(msg::IDS_UNNAMED_8110), "LEPCC compression failed.");
}

TEST(Message_catalogue, texts_are_byte_exact) {
  struct Case { int32_t id; const char* utf8; };
  // Texts are compared byte for byte, keeping doubled spaces, stray spaces and misspellings as
  // stored. An entry with a name but no text, an unused id inside a range, and -1 all give "".
  const Case cases[] = {
      {7012, "I3S version \"%1\" is not supported (expected %2 \xC3\xA2\xE2\x80\xB0\xC2\xA4 version < %3)"},
      {8022, "Failed to project index. from %1\nto\n%2"},
      {7009, " JSON parsing error in \"%1\":  %2"},
      {7001, "\"%1\" = %2 out-of- range  [0, %3]"},
      {7025, "Missing declared attribute(s) %2 in compressed geometry buffer %1  "},
      {8041, "Dimension`%1` has a size of zero and will be ignored."},
      {9021, "Unclassifed"},
      {8500, "%1"},
      {7047, ""},
      {9039, ""},
      {8081, ""},  // unused id inside a range
      {-1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.id), c.utf8) << c.id;
  EXPECT_EQ(load_string(get_program_module(), 7012).size(), 64u);  // three wide units for the odd characters
}

TEST(Format_message, catalogue_texts) {
  struct Case { int32_t id; int32_t level; std::vector<std::string> args; const char* expected; };
  // Levels 1, 2 and 3 add "Information : ", "Warning : " and "Error : ", and other levels add
  // nothing. Missing arguments become empty (7001 with one argument leaves %2 and %3 blank), and
  // surplus ones are ignored. Empty or unknown ids, such as 424242, give only the prefix, and
  // multibyte UTF-8 arguments come back unchanged.
  const Case cases[] = {
      {7009, 3, {"nodes/0/3dNodeIndexDocument.json", "Invalid value."},
       "Error :  JSON parsing error in \"nodes/0/3dNodeIndexDocument.json\":  Invalid value."},
      {8500, 1, {"free text"}, "Information : free text"},
      {8500, 2, {}, "Warning : "},
      {8500, 0, {"no prefix at level 0"}, "no prefix at level 0"},
      {8500, 4, {"nor at level 4"}, "nor at level 4"},
      {8500, -1, {"nor below 0"}, "nor below 0"},
      {7011, 2, {"first", "second", "third"}, "Warning : Expected value \"second\" for first. Got \"third\""},
      {7047, 3, {"ignored"}, "Error : "},
      {9039, 3, {}, "Error : "},
      {424242, 1, {}, "Information : "},
      {7001, 2, {"k"}, "Warning : \"k\" =  out-of- range  [0, ]"},
      {8023, 1, {"a", "b", "surplus"}, "Information : Failed to project coordinate from a to b"},
      {8022, 3, {"A", "B"}, "Error : Failed to project index. from A\nto\nB"},
      {8500, 1, {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, "Information : \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {7012, 3, {"1.2", "1.4", "1.9"},
       "Error : I3S version \"1.2\" is not supported (expected 1.4 \xC3\xA2\xE2\x80\xB0\xC2\xA4 version < 1.9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(format(get_program_module(), c.id, c.level, c.args), c.expected);
  }
}

TEST(Format_message, placeholder_scanning) {
  // Texts the catalogue lacks, to pin every branch of the scan.
  using namespace std::literals;
  const Message_entry entries[] = {
      {1, "", L""sv, true},      {2, "", L"100%"sv, true}, {3, "", L"a%%b"sv, true},
      {4, "", L"%0x%x"sv, true}, {5, "", L"%10"sv, true},  {6, "", L"%1%"sv, true},
      {7, "", L"%"sv, true},     {8, "", L"%9%1%2"sv, true}, {9, "", L"%1%1"sv, true},
  };
  const Message_table table{entries};
  struct Case { int32_t id; std::vector<std::string> args; const char* expected; };
  // A '%' and the character after it are consumed together. %1 to %9 insert that argument, while
  // %0, %% and '%' before a non-digit vanish, so "a%%b" gives "ab". Only one digit is read: "%10"
  // gives "A0". A lone '%' at the end stays, and a placeholder may repeat.
  const Case cases[] = {
      {1, {"A"}, ""},
      {2, {}, "100%"},
      {3, {}, "ab"},
      {4, {"A"}, "x"},
      {5, {"A"}, "A0"},
      {6, {"A"}, "A%"},
      {7, {}, "%"},
      {8, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "912"},
      {8, {"1"}, "1"},
      {9, {"A"}, "AA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(format(&table, c.id, 0, c.args), c.expected);
  }
  EXPECT_EQ(format_message(&table, 9, 0, 3, nullptr), L"") << "a null argument list counts as empty";
}

TEST(Format_message, no_module_gives_empty_text) {
  const std::vector<std::string> args = {"x"};
  // With no module the result is empty at every level, without even the prefix.
  EXPECT_EQ(format(nullptr, 8500, 3, args), "");
  EXPECT_EQ(format(nullptr, 7009, 1, args), "");
  EXPECT_EQ(load_string(nullptr, 8000), L"");
}

}  // namespace
}  // namespace quarn::utl
