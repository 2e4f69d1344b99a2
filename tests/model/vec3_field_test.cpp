/*
 * Checks read_vec3_field and write_vec3_field against the JSON archives. A read fills the leading
 * components it finds, leaves the others untouched and records a failure kind. A write emits a
 * named three-element array.
 */
#include "model/vec3_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "utl/archive_in_json.h"
#include "utl/archive_out_json.h"

namespace quarn::i3s {
namespace {

struct Read_case {
  const char* json;
  utl::Vec3d expected;
  // The archive's failure kind after the read, 0 when the read succeeds.
  uint32_t failure;
};

TEST(Vec3_field, read) {
  const Read_case cases[] = {
      {"[]", {7, 8, 9}, 0},
      {"[1]", {1, 8, 9}, 0},
      {"[1, 2.5, -3]", {1, 2.5, -3}, 0},
      {"[1, 2, 3, 4]", {7, 8, 9}, utl::k_archive_array_too_long},
      {"5", {7, 8, 9}, utl::k_archive_array_expected},
      {"[1, \"x\"]", {1, 8, 9}, utl::k_archive_not_convertible},
  };
  for (const Read_case& c : cases) {
    SCOPED_TRACE(c.json);
    utl::Archive_in_json_dom ar(std::string("{\"center\": ") + c.json + "}", 0);
    ar.begin_object("Obb");
    ASSERT_TRUE(ar.begin_field("center"));
    // Starting from 7, 8, 9 makes untouched components visible: "[1]" gives 1, 8, 9, a
    // four-element array changes nothing, and "[1, \"x\"]" keeps the 1 before failing.
    utl::Vec3d v{7, 8, 9};
    read_vec3_field(ar, v);
    EXPECT_EQ(v, c.expected);
    EXPECT_EQ(ar.failure_kind(), c.failure);
  }
}

TEST(Vec3_field, too_long_array_is_skipped_when_tolerated) {
  utl::Archive_in_json_dom ar(R"({"center": [1, 2, 3, 4], "next": 5})", 0);
  ar.begin_object("Obb");
  ASSERT_TRUE(ar.begin_field("center"));
  // With the too-long kind filtered, the error is still collected by take_errors below, and
  // reading goes on with the next field.
  ar.push_error_filter(utl::k_archive_array_too_long);
  std::array<double, 3> v{};
  read_vec3_field(ar, v);
  EXPECT_TRUE(ar.pop_error_filter());
  ar.end_field("center");
  std::vector<utl::Archive_error> errors;
  ar.take_errors(errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "\"JSON array \"center\" must be of size \"3\"");
  ASSERT_TRUE(ar.begin_field("next"));  // the reader stands after the array
  int32_t next = 0;
  ar.read(next);
  EXPECT_EQ(next, 5);
}

TEST(Vec3_field, write) {
  std::ostringstream text;
  utl::Archive_out_json ar(text);
  ar.begin_object("Obb");
  write_vec3_field(ar, "center", {0, 0, 0});
  write_vec3_field(ar, "c2", {-1.5, 1e21, 0.1});
  ar.end_object("Obb");
  // 1e21 is written as 1e+21, and zeros are written as plain 0.
  EXPECT_EQ(text.str(), "{\n\"center\" : [0, 0, 0],\n\"c2\" : [-1.5, 1e+21, 0.1]\n}\n");
}

}  // namespace
}  // namespace quarn::i3s
