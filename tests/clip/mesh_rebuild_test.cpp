// The rebuild's rules on hand-made labels: colour rounding, which value a new vertex takes, the
// feature ids made from labels, and the feature sort.
#include "clip/mesh_rebuild.h"

#include <gtest/gtest.h>

#include <vector>

#include "mesh_test_support.h"

namespace quarn::msh {
namespace {

using i3s::Mesh_attribute;

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

TEST(Mesh_rebuild, colours_round_half_away_from_zero_per_channel) {
  struct Case {
    uint32_t c0, c1, c2;
    double w0, w1;
    uint32_t want;
  };
  const Case cases[] = {
      {rgba(127, 0, 10, 255), rgba(128, 255, 20, 255), rgba(0, 0, 0, 0), 0.5, 0.5, rgba(128, 128, 15, 255)},
      {rgba(1, 2, 3, 4), rgba(9, 9, 9, 9), rgba(7, 7, 7, 7), 1, 0, rgba(1, 2, 3, 4)},
      {rgba(255, 255, 255, 255), rgba(255, 255, 255, 255), rgba(255, 255, 255, 255), 1.0 / 3, 1.0 / 3,
       rgba(255, 255, 255, 255)},
      {rgba(0, 0, 0, 0), rgba(0, 0, 0, 0), rgba(3, 1, 5, 0), 0.25, 0.25, rgba(2, 1, 3, 0)},  // 1.5, 0.5, 2.5
  };
  for (const Case& c : cases) EXPECT_EQ(interpolate_rgba8(c.c0, c.c1, c.c2, {c.w0, c.w1}), c.want);
}

// Two source triangles: t0 cut into one new triangle (corners 0, 1 and new vertex 6 at the middle
// of side 0-1), t1 kept whole.
Triangle_labels cut_first_triangle(double height_label = k_no_height_label, double w0 = 0.5, double w1 = 0.5) {
  Triangle_labels l;
  l.labels = {-3, i3s::k_label_keep};
  l.new_corners = {0, 1, 6};
  l.new_vertices = {{w0, w1, height_label}};
  l.kept_count = 1;
  l.new_triangle_count = 1;
  return l;
}

TEST(Mesh_rebuild, a_new_vertex_takes_a_corner_value_or_a_new_one) {
  Rebuild_scratch s;
  Mesh_attribute<uint64_t> ids;
  ids.values = test::view_of(std::vector<uint64_t>{50, 51, 52, 53});
  ids.index = test::view_of(std::vector<uint32_t>{0, 1, 2, 3, 3, 3});
  // Corners that differ: a copy of corner 0's value, appended after the used source values.
  Mesh_attribute<uint64_t> out = interpolate_clipped_attribute(ids, cut_first_triangle(), s);
  EXPECT_EQ(std::vector<uint64_t>(out.values.begin(), out.values.end()), (std::vector<uint64_t>{50, 51, 53, 50}));
  EXPECT_EQ(std::vector<uint32_t>(out.index.begin(), out.index.end()), (std::vector<uint32_t>{0, 1, 3, 2, 2, 2}));

  // A vertex of a height label sitting on corner 1 is that corner.
  out = interpolate_clipped_attribute(ids, cut_first_triangle(0, 0, 1), s);
  EXPECT_EQ(std::vector<uint64_t>(out.values.begin(), out.values.end()), (std::vector<uint64_t>{50, 51, 53}));
  EXPECT_EQ(std::vector<uint32_t>(out.index.begin(), out.index.end()), (std::vector<uint32_t>{0, 1, 1, 2, 2, 2}));

  // Uv regions without an index (one value per corner): corner values compared, corner 0's taken.
  Mesh_attribute<utl::Uv_region> regions;
  regions.values = test::view_of(std::vector<utl::Uv_region>{{1, 1, 2, 2}, {3, 3, 4, 4}, {5, 5, 6, 6}, {7, 7, 8, 8},
                                                             {7, 7, 8, 8}, {7, 7, 8, 8}});
  const Mesh_attribute<utl::Uv_region> r = interpolate_clipped_attribute(regions, cut_first_triangle(), s);
  ASSERT_EQ(r.values.size, 6);  // corners 0, 1 and t1's three, then the new value
  EXPECT_EQ(r.values.data[5], (utl::Uv_region{1, 1, 2, 2}));
  EXPECT_EQ(r.index.data[2], 5u);
}

TEST(Mesh_rebuild, feature_ids_from_labels_low_32_bits) {
  Triangle_labels l;
  l.feature_mode = true;
  l.labels = {i3s::k_label_keep, 1, -3};
  l.new_corners = {6, 7, 8};
  l.new_vertices.resize(3);
  l.new_triangle_labels = {0};
  Index_map map;
  const std::vector<uint64_t> ids{0xAAAA0000000B, 12};
  const Mesh_attribute<uint64_t> out = labels_to_feature_ids(l, ids, 0xFFFF00000005, map);
  EXPECT_EQ(std::vector<uint64_t>(out.values.begin(), out.values.end()), (std::vector<uint64_t>{5, 11, 12}));
  EXPECT_EQ(std::vector<uint32_t>(out.index.begin(), out.index.end()),
            (std::vector<uint32_t>{0, 0, 0, 2, 2, 2, 1, 1, 1}));
}

TEST(Mesh_rebuild, triangles_sorted_by_feature_only_when_out_of_order) {
  const auto data_with = [](std::vector<uint32_t> features) {
    i3s::Mesh_data d;
    d.positions.values = test::view_of(std::vector<utl::Vec3f>(9));
    d.positions.index = test::view_of(std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8});
    d.feature_ids.values = test::view_of(std::vector<uint64_t>{7, 8});
    d.feature_ids.index = test::view_of(features);
    return d;
  };
  i3s::Mesh_data in_order = data_with({0, 0, 0, 0, 0, 0, 1, 1, 1});
  const uint32_t* before = in_order.positions.index.data;
  sort_triangles_by_feature(in_order);
  EXPECT_EQ(in_order.positions.index.data, before) << "left as it was";

  i3s::Mesh_data mixed = data_with({1, 1, 1, 0, 0, 0, 1, 1, 1});
  sort_triangles_by_feature(mixed);
  EXPECT_EQ(std::vector<uint32_t>(mixed.positions.index.begin(), mixed.positions.index.end()),
            (std::vector<uint32_t>{3, 4, 5, 0, 1, 2, 6, 7, 8}));
  EXPECT_EQ(std::vector<uint32_t>(mixed.feature_ids.index.begin(), mixed.feature_ids.index.end()),
            (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 1, 1, 1}));
}

}  // namespace
}  // namespace quarn::msh
