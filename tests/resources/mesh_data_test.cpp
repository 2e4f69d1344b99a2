#include "resources/mesh_data.h"

#include <gtest/gtest.h>

#include <vector>

#include "resources/mesh_fixtures.h"

namespace quarn::i3s {
namespace {

using utl::Uv_region;
using utl::Vec3f;
using test::to_vector;
using test::view_of;

TEST(Mesh_data, allocate_attribute_by_selector) {
  Mesh_data d;
  void* values = nullptr;
  uint32_t* index = nullptr;
  ASSERT_TRUE(d.allocate_attribute(Mesh_attribute_type::feature_id, 3, 8, 12, &values, &index));
  EXPECT_EQ(d.feature_ids.values.size, 3);
  EXPECT_EQ(d.feature_ids.index.size, 12);
  EXPECT_EQ(values, d.feature_ids.values.data);
  EXPECT_EQ(index, d.feature_ids.index.data);

  uint32_t* untouched = nullptr;
  ASSERT_TRUE(d.allocate_attribute(Mesh_attribute_type::anchor_fid_index, 5, 4, 0, &values, &untouched));
  EXPECT_EQ(d.anchor_fid_indices.values.size, 5);
  EXPECT_EQ(untouched, nullptr);

  EXPECT_TRUE(d.allocate_attribute(Mesh_attribute_type::none, 5, 4, 5, &values, &index));
  EXPECT_TRUE(d.positions.empty());
  EXPECT_FALSE(d.allocate_attribute(static_cast<Mesh_attribute_type>(9), 1, 4, 0, &values, &index));
}

TEST(Mesh_data, deindex_through_the_index_and_scale) {
  Mesh_attribute<Vec3f> p;
  p.values = view_of<Vec3f>({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  p.index = view_of<uint32_t>({2, 0, 1, 1});
  std::vector<Vec3f> got = to_vector(deindex_positions_scaled(p, {2, 3, 1}));
  EXPECT_EQ(got, (std::vector<Vec3f>{{14, 24, 9}, {2, 6, 3}, {8, 15, 6}, {8, 15, 6}}));

  Mesh_attribute<Vec3f> plain;
  plain.values = p.values;
  EXPECT_EQ(deindex_positions_scaled(plain, {1, 1, 1}).data, p.values.data);  // shared, not copied

  Mesh_attribute<uint32_t> colors;
  colors.values = view_of<uint32_t>({0x11223344u, 0x55667788u});
  colors.index = view_of<uint32_t>({1, 1, 0});
  const uint8_t identity[4] = {1, 1, 1, 1};
  EXPECT_EQ(to_vector(deindex_colors(colors, identity)), (std::vector<uint32_t>{0x55667788u, 0x55667788u, 0x11223344u}));
  const uint8_t twice[4] = {2, 1, 1, 1};
  EXPECT_EQ(to_vector(deindex_colors(colors, twice))[2], 0x11223388u);  // 0x44 * 2, kept to 8 bits
}

TEST(Mesh_data, deduplicate_regions) {
  const Uv_region a{1, 2, 3, 4}, b{5, 6, 7, 8}, c{9, 9, 9, 9}, d{0, 0, 1, 1};
  Mesh_attribute<Uv_region> r = deduplicate_uv_region_values(view_of<Uv_region>({a, b, a, c}));
  EXPECT_EQ(to_vector(r.values), (std::vector<Uv_region>{a, b, c}));
  EXPECT_EQ(to_vector(r.index), (std::vector<uint32_t>{0, 1, 0, 2}));

  Mesh_attribute<Uv_region> indexed;
  indexed.values = view_of<Uv_region>({a, b, c, d});
  indexed.index = view_of<uint32_t>({3, 3, 0});
  r = deduplicate_uv_regions(indexed);
  EXPECT_EQ(to_vector(r.values), (std::vector<Uv_region>{d, a}));
  EXPECT_EQ(to_vector(r.index), (std::vector<uint32_t>{0, 0, 1}));

  r = deduplicate_uv_regions({});
  EXPECT_EQ(r.values.size, 0);
  EXPECT_EQ(r.index.size, 0);
}

}  // namespace
}  // namespace quarn::i3s
