/*
 * Tests parse_utc_offset. The sign is optional, and its third field is true for '+' or no sign and
 * false for '-'. Hours take two digits up to 14, minutes two digits up to 59, and any other shape
 * is refused.
 */
#include "app/utc_offset.h"

#include <gtest/gtest.h>

namespace quarn::app {
namespace {

TEST(Parse_utc_offset, accepted_and_refused) {
  struct Case { const char* text; bool ok; Utc_offset offset; };
  const Case cases[] = {
      {"+01:00", true, {1, 0, true}},   {"-03:30", true, {3, 30, false}}, {"05:45", true, {5, 45, true}},
      {"+14:00", true, {14, 0, true}},  {"-12:59", true, {12, 59, false}},
      {"+15:00", false, {}},            {"+01:60", false, {}},            {"1:00", false, {}},
      {"+01:0", false, {}},             {"+0100", false, {}},             {"", false, {}},
      {"++01:00", false, {}},           {"+01:00 ", false, {}},           {"/01:00", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The output starts filled with values no valid text produces, so each refusal is shown to
    // leave it untouched.
    Utc_offset out{99, 99, true};
    EXPECT_EQ(parse_utc_offset(c.text, out), c.ok);
    const Utc_offset unchanged{99, 99, true};
    EXPECT_EQ(out, c.ok ? c.offset : unchanged);
  }
}

}  // namespace
}  // namespace quarn::app
