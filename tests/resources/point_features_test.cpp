/*
 * Tests the point-feature JSON: descriptors with extreme values written and read back, reads with
 * members absent or of the wrong shape, and the JSON turned into a point mesh. Each read gets a
 * fresh log tracker, so the messages checked afterwards come only from that read. A failed read
 * must post exactly one parsing error, and that error must name the resource.
 */
#include "resources/point_features.h"

#include <gtest/gtest.h>

#include <string>

#include "utl/archive_in_json.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

// Passed as the resource name; the failing cases check that it comes back as the first argument of
// the posted message.
const char* k_name = "nodes/4/features/0";

TEST(Point_features, write_then_read_back) {
  Point_feature_data_desc empty;
  const std::string empty_text = write_point_features_json(empty);
  EXPECT_NE(empty_text.find("\"featureData\""), std::string::npos);
  EXPECT_NE(empty_text.find("[]"), std::string::npos);

  Point_feature_data_desc d;
  // A height of 1e10 and an id of -(2^53 - 1) must survive the text round trip exactly, since the
  // read-back descriptors are compared with ==.
  d.featureData = {{{1.5, -2.25, 1e10}, 7}, {{-180.0, 90.0, 0.1}, -9007199254740991}};
  const std::string text = write_point_features_json(d);
  utl::Json_reader reader(text, 0);
  std::vector<Point_feature_desc> back;
  auto trk = utl::make_log_tracker();
  ASSERT_TRUE(read_point_feature_data(reader, back, trk, k_name));
  EXPECT_EQ(back, d.featureData);
  EXPECT_TRUE(trk->messages().empty());
}

struct Read_case {
  const char* json;
  bool ok;
  std::vector<Point_feature_desc> features;
  int32_t message_id;  // the one message posted at Error; 0: none
};

TEST(Point_features, reading_tolerates_absent_members) {
  // An absent position reads as (0, 0, 0), a two-element one gets z = 0, and a missing featureData
  // gives an empty list; four coordinates or a non-array featureData fail.
  const Read_case k_cases[] = {
      {R"({"featureData": [{"id": 7}]})", true, {{{0, 0, 0}, 7}}, 0},
      {R"({"featureData": [{"position": [1, 2], "id": 3}]})", true, {{{1, 2, 0}, 3}}, 0},
      {R"({})", true, {}, 0},
      {R"({"featureData": [{"position": [1, 2, 3, 4]}]})", false, {}, msg::IDS_I3S_JSON_PARSING_ERROR},
      {R"({"featureData": 5})", false, {}, msg::IDS_I3S_JSON_PARSING_ERROR},
  };
  for (const Read_case& c : k_cases) {
    SCOPED_TRACE(c.json);
    utl::Json_reader reader(c.json, 0);
    std::vector<Point_feature_desc> out;
    auto trk = utl::make_log_tracker();
    EXPECT_EQ(read_point_feature_data(reader, out, trk, k_name), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.features);
    }
    ASSERT_EQ(trk->messages().size(), c.message_id ? 1u : 0u);
    if (c.message_id) {
      EXPECT_EQ(trk->messages()[0].id, c.message_id);
      EXPECT_EQ(trk->messages()[0].arguments[0], k_name);
      EXPECT_FALSE(trk->is_ok());  // posted as an error
    }
  }
}

TEST(Point_features, read_as_a_point_mesh) {
  auto trk = utl::make_log_tracker();
  // Positions are kept relative to the origin {10, 20, 0}, so (11, 22, 3) becomes the float corner
  // (1, 2, 3).
  auto mesh = read_point_features_as_mesh(
      {10, 20, 0}, R"({"featureData": [{"position": [11, 22, 3], "id": 5}, {"position": [10, 20, 0], "id": 6}]})",
      k_name, trk);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->get_vertex_count(), 2);
  EXPECT_EQ(mesh->get_geometry_kind(), k_geometry_points);
  EXPECT_EQ(mesh->get_attribute_flags(), k_mesh_position | k_mesh_feature_id);
  EXPECT_EQ(mesh->get_positions().corner(0), (utl::Vec3f{1, 2, 3}));
  EXPECT_EQ(mesh->get_feature_ids().values[1], 6u);

  // Truncated JSON gives no mesh; the earlier read posted nothing, so the single message comes
  // from this call.
  EXPECT_EQ(read_point_features_as_mesh({}, "{\"featureData\": [", k_name, trk), nullptr);
  ASSERT_EQ(trk->messages().size(), 1u);
  EXPECT_EQ(trk->messages()[0].id, msg::IDS_I3S_JSON_PARSING_ERROR);
}

}  // namespace
}  // namespace quarn::i3s
