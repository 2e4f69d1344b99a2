#pragma once
// Shared by the descriptor tests: read a JSON text into a descriptor through its parse entry
// point, write it back, and compare in compact form.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/visit.h"
#include "utl/archive_in_json.h"
#include "utl/message_ids.h"
#include "utl/messages.h"
#include "utl/tracker.h"

namespace quarn::i3s::test {

// The writer's layout ("{\n", "\"k\" : v", ",\n", "[1, 2]") squeezed to compact JSON, so that
// expected texts read like the documents. Test texts hold no ", " or " : " inside strings.
inline std::string compact(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') continue;
    if (text.compare(i, 3, " : ") == 0) {
      out += ':';
      i += 2;
    } else if (text.compare(i, 2, ", ") == 0) {
      out += ',';
      i += 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Parsed {
  bool ok = false;
  std::vector<utl::Tracker_message> messages;
};

template <Descriptor D>
Parsed parse_text(std::string_view json, D& d, uint32_t version = 0) {
  utl::Json_reader reader(json, version);
  const auto trk = utl::make_log_tracker();
  Parsed p;
  p.ok = parse_desc(reader, d, trk, "doc.json");
  p.messages = trk->messages();
  return p;
}

// `out` null: the parse must fail with one 7009 whose text holds `error`. Otherwise it must
// succeed with `warnings` messages 7009 (the first holding `error` when given) and write `out`.
struct Round_trip_case {
  const char* why;
  const char* in;
  const char* out;
  size_t warnings = 0;
  const char* error = nullptr;
};

template <Descriptor D>
void check_round_trip(const Round_trip_case& c, uint32_t version = 0) {
  SCOPED_TRACE(c.why);
  D d;
  const Parsed p = parse_text(c.in, d, version);
  if (!c.out) {
    EXPECT_FALSE(p.ok);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].id, msg::IDS_I3S_JSON_PARSING_ERROR);
    EXPECT_EQ(p.messages[0].text.rfind("Error", 0), 0u) << p.messages[0].text;
    if (c.error) {
      EXPECT_NE(p.messages[0].text.find(c.error), std::string::npos) << p.messages[0].text;
    }
    return;
  }
  ASSERT_TRUE(p.ok) << (p.messages.empty() ? "" : p.messages[0].text);
  ASSERT_EQ(p.messages.size(), c.warnings);
  for (const utl::Tracker_message& m : p.messages) {
    EXPECT_EQ(m.id, msg::IDS_I3S_JSON_PARSING_ERROR);
    EXPECT_EQ(m.text.rfind("Warning", 0), 0u) << m.text;
  }
  if (c.error && !p.messages.empty()) {
    EXPECT_NE(p.messages[0].text.find(c.error), std::string::npos) << p.messages[0].text;
  }
  EXPECT_EQ(compact(desc_to_json(d, version)), c.out);
}

}  // namespace quarn::i3s::test
