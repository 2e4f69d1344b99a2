#include "resources/mesh_buffer_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "resources/mesh_fixtures.h"

namespace quarn::i3s {
namespace {

using utl::Uv_region;
using utl::Vec2f;
using utl::Vec3d;
using utl::Vec3f;
using test::view_of;

Mesh_data two_triangles() {
  Mesh_data d;
  d.origin = {100, 200, 300};
  d.positions.values = view_of<Vec3f>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  d.positions.index = view_of<uint32_t>({0, 1, 2, 1, 3, 2});
  return d;
}

TEST(Mesh_buffer_impl, filled_from_positions_only) {
  auto mesh = make_mesh_from_data(two_triangles());
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->get_attribute_flags(), k_mesh_position);
  mesh->drop_normals();
  EXPECT_EQ(mesh->get_attribute_flags(), k_mesh_position);
  EXPECT_EQ(mesh->get_vertex_count(), 6);
  EXPECT_EQ(mesh->get_face_count(), 2);
  EXPECT_EQ(mesh->get_uv_range_flags(), k_uv_range_not_computed);
  const utl::Buffer_view<Vec3d>& absolute = mesh->get_positions_absolute();
  ASSERT_EQ(absolute.size, 6);  // one per corner
  EXPECT_EQ(absolute[4], (Vec3d{101, 201, 300}));
}

TEST(Mesh_buffer_impl, point_features_make_a_point_set) {
  Mesh_buffer_impl mesh;
  mesh.set_point_features(view_of<Vec3d>({{10, 20, 30}, {11, 22, 33}, {0, 0, 0}, {1, 1, 1}}),
                          view_of<uint64_t>({7, 8, 9, 10}),
                          {10, 20, 30});
  EXPECT_EQ(mesh.get_vertex_count(), 4);
  EXPECT_EQ(mesh.get_attribute_flags(), k_mesh_position | k_mesh_feature_id);
  EXPECT_EQ(mesh.get_geometry_kind(), k_geometry_points);
  const Mesh_attribute<Vec3f>& p = mesh.get_positions();
  ASSERT_EQ(p.count(), 4);
  EXPECT_EQ(p.corner(1), (Vec3f{1, 2, 3}));
  EXPECT_EQ(p.corner(2), (Vec3f{-10, -20, -30}));
  // A point set has no triangles to take normals from.
  EXPECT_FALSE(mesh.set_normals(p, false));
  EXPECT_TRUE(mesh.get_normals().empty());
}

TEST(Mesh_buffer_impl, apply_uv_regions) {
  Mesh_data d = two_triangles();
  d.uv_regions.values = view_of<Uv_region>({{0, 0, 1, 1}});
  d.uv_regions.index = view_of<uint32_t>({0, 0, 0, 0, 0, 0});
  Mesh_buffer_impl no_uv;
  no_uv.set_data(d);
  no_uv.apply_uv_regions();
  EXPECT_EQ(no_uv.get_attribute_flags() & k_mesh_uv_region, 0);
  EXPECT_TRUE(no_uv.get_uv_regions().empty());
  EXPECT_TRUE(no_uv.get_uvs().empty());

  d.uv0.values = view_of<Vec2f>({{0, 0}, {1, 1}, {0.5f, 0.5f}, {0.25f, 0}, {0, 0}, {0.3f, 0.3f}});
  // Corners 0 and 1 have regions; the rest have none and keep their uv.
  d.uv_regions.values = view_of<Uv_region>({{0, 0, 65535, 65535}, {32768, 0, 65535, 65535}});
  d.uv_regions.index = view_of<uint32_t>({0, 1});
  Mesh_buffer_impl mesh;
  mesh.set_data(d);
  mesh.apply_uv_regions();
  const Mesh_attribute<Vec2f>& uv = mesh.get_uvs();
  EXPECT_EQ(uv.corner(0), (Vec2f{0, 0}));
  EXPECT_NEAR(uv.corner(1).x, 1.0f, 1e-6);
  mesh.set_data(d);
  Mesh_data only_second = d;
  only_second.uv_regions.index = view_of<uint32_t>({1});
  mesh.set_data(only_second);
  mesh.apply_uv_regions();
  EXPECT_NEAR(mesh.get_uvs().corner(0).x, 0.5f, 1e-4);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(mesh.get_uvs().corner(i), d.uv0.values[i]);
}

TEST(Mesh_buffer_impl, uv_checks) {
  Mesh_data d = two_triangles();
  d.uv0.values = view_of<Vec2f>({{0.5f, 1.5f}, {-0.1f, 0.2f}, {std::nanf(""), 20000}, {0, 0}, {0, 0}, {0, 0}});
  Mesh_buffer_impl mesh;
  mesh.set_data(d);
  EXPECT_EQ(mesh.get_uv_range_flags(), 3);
  EXPECT_EQ(mesh.fix_invalid_uvs(16365.0f), 2);
  EXPECT_EQ(mesh.get_uvs().corner(2), (Vec2f{1, 1}));
  EXPECT_EQ(mesh.fix_invalid_uvs(std::numeric_limits<float>::infinity()), 0);
}

TEST(Mesh_buffer_impl, set_normals_is_flat_and_checks_counts) {
  Mesh_data d = two_triangles();
  d.positions.index.data[5] = 1;  // second triangle degenerate: corners 1, 3, 1
  Mesh_buffer_impl mesh;
  mesh.set_data(d);
  ASSERT_TRUE(mesh.set_normals(mesh.get_positions(), false));
  const Mesh_attribute<Vec3f>& n = mesh.get_normals();
  ASSERT_EQ(n.count(), 6);
  EXPECT_EQ(n.corner(0), (Vec3f{0, 0, 1}));
  EXPECT_EQ(n.corner(5), (Vec3f{0, 0, 0}));
  ASSERT_TRUE(mesh.set_normals(mesh.get_positions(), true));
  EXPECT_EQ(mesh.get_normals().corner(1), (Vec3f{0, 0, -1}));

  Mesh_attribute<Vec3f> short_positions;
  short_positions.values = view_of<Vec3f>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_FALSE(mesh.set_normals(short_positions, false));
  EXPECT_EQ(mesh.get_normals().corner(1), (Vec3f{0, 0, -1}));

  Mesh_data seven = two_triangles();
  seven.positions.index = view_of<uint32_t>({0, 1, 2, 1, 3, 2, 0});
  Mesh_buffer_impl partial;
  partial.set_data(seven);
  EXPECT_EQ(partial.get_face_count(), 2);
  EXPECT_FALSE(partial.set_normals(partial.get_positions(), false));
}

// New positions reach every getter: a point set's own absolute positions and the cached ones of
// a mesh read before the change.
TEST(Mesh_buffer_impl, set_positions_replaces_absolute_positions) {
  const Vec3d moved[4] = {{50, 60, 70}, {51, 61, 71}, {52, 62, 72}, {53, 63, 73}};
  Mesh_buffer_impl points;
  points.set_point_features(view_of<Vec3d>({{10, 20, 30}, {11, 22, 33}, {0, 0, 0}, {1, 1, 1}}),
                            view_of<uint64_t>({7, 8, 9, 10}), {10, 20, 30});
  ASSERT_TRUE(points.set_positions({50, 60, 70}, moved, 4));
  EXPECT_EQ(points.get_positions_absolute()[3], moved[3]);
  EXPECT_EQ(points.get_positions().corner(3), (Vec3f{3, 3, 3}));

  Mesh_data plain;
  plain.positions.values = view_of<Vec3f>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  Mesh_buffer_impl mesh;
  mesh.set_data(plain);
  ASSERT_EQ(mesh.get_positions_absolute()[1], (Vec3d{1, 0, 0}));
  ASSERT_TRUE(mesh.set_positions({50, 60, 70}, moved, 4));
  EXPECT_EQ(mesh.get_positions_absolute()[1], moved[1]);

  auto indexed = make_mesh_from_data(two_triangles());
  ASSERT_EQ(indexed->get_positions_absolute().size, 6);  // per corner: rebuilt, not taken
  ASSERT_TRUE(indexed->set_positions({50, 60, 70}, moved, 4));
  EXPECT_EQ(indexed->get_positions_absolute()[4], moved[3]);
}

TEST(Mesh_buffer_impl, set_positions_and_visit_normals_copy_external_memory) {
  std::vector<Vec3f> outside = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  Mesh_data d;
  utl::Buffer_view<const char> wrapped =
      utl::make_buffer_wrapping(reinterpret_cast<const char*>(outside.data()), 36);
  bool ok = true;
  d.positions.values = utl::legacy_view12(wrapped, 0, 3, ok);
  d.normals.values = d.positions.values;
  Mesh_buffer_impl mesh;
  mesh.set_data(d);
  const Vec3d absolute[3] = {{10, 10, 10}, {11, 11, 11}, {12, 12, 12}};
  EXPECT_FALSE(mesh.set_positions({10, 10, 10}, absolute, 2));
  ASSERT_TRUE(mesh.set_positions({10, 10, 10}, absolute, 3));
  EXPECT_EQ(mesh.get_positions().corner(2), (Vec3f{2, 2, 2}));
  EXPECT_EQ(mesh.get_origin(), (Vec3d{10, 10, 10}));
  EXPECT_TRUE(mesh.visit_normals([](Vec3f* n, int64_t count) {
    for (int64_t i = 0; i < count; ++i) n[i] = {0, 0, 1};
    return true;
  }));
  EXPECT_EQ(mesh.get_normals().corner(0), (Vec3f{0, 0, 1}));
  EXPECT_EQ(outside[0], (Vec3f{1, 1, 1}));  // the caller's memory is never written
}

}  // namespace
}  // namespace quarn::i3s
