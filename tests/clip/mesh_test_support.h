#pragma once
// Small meshes and regions for the node mesh clipping tests, and the checks every clipped mesh
// must pass.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "clip/clip_region.h"
#include "resources/mesh_buffer_impl.h"

namespace quarn::test {

// An indexed mesh: per-vertex values, three vertex numbers per triangle (the index of every
// attribute); feature ids have a per-corner index of their own.
struct Mesh_spec {
  utl::Vec3d origin{};
  std::vector<utl::Vec3f> positions;
  std::vector<uint32_t> triangles;
  std::vector<utl::Vec2f> uvs;
  std::vector<uint32_t> colors;
  std::vector<utl::Vec3f> normals;     // per vertex, or one value for all corners
  std::vector<uint64_t> feature_ids;   // values
  std::vector<uint32_t> feature_index; // per corner
  bool unindexed = false;              // positions are given per corner, without an index
};

template <class T>
utl::Buffer_view<T> view_of(const std::vector<T>& v) {
  utl::Buffer_view<T> out = utl::make_view<T>(static_cast<int64_t>(v.size()));
  if (!v.empty()) std::memcpy(out.data, v.data(), v.size() * sizeof(T));
  return out;
}

inline std::shared_ptr<i3s::Mesh_abstract> make_mesh(const Mesh_spec& s) {
  i3s::Mesh_data d;
  d.origin = s.origin;
  const utl::Buffer_view<uint32_t> index = view_of(s.triangles);
  const auto put = [&](auto& attribute, const auto& values) {
    if (values.empty()) return;
    attribute.values = view_of(values);
    if (values.size() == 1) {
      attribute.index = utl::make_u32_view(index.size);
      std::fill(attribute.index.begin(), attribute.index.end(), 0u);
    } else if (!s.unindexed) {
      attribute.index = index;
    }
  };
  put(d.positions, s.positions);
  put(d.uv0, s.uvs);
  put(d.colors, s.colors);
  put(d.normals, s.normals);
  if (!s.feature_ids.empty()) {
    d.feature_ids.values = view_of(s.feature_ids);
    d.feature_ids.index = view_of(s.feature_index);
  }
  return i3s::make_mesh_from_data(d);
}

// The region's box and an axis-aligned oriented box around its edges.
inline void fit_bounds(i3s::XY_clip_geometry& g) {
  i3s::Extent_box b{DBL_MAX, -DBL_MAX, DBL_MAX, -DBL_MAX, -1e6, 1e6};
  for (const i3s::Clip_edge& e : g.edges)
    for (const utl::Vec2d& p : {e.start, e.end}) {
      b.xmin = std::min(b.xmin, p.x);
      b.xmax = std::max(b.xmax, p.x);
      b.ymin = std::min(b.ymin, p.y);
      b.ymax = std::max(b.ymax, p.y);
    }
  g.region_box = b;
  g.region_obb.center = {(b.xmin + b.xmax) / 2, (b.ymin + b.ymax) / 2, 0};
  g.region_obb.halfSize = {float((b.xmax - b.xmin) / 2), float((b.ymax - b.ymin) / 2), 1e6f};
  g.region_obb.quaternion = {0, 0, 0, 1};
}

// The rectangle [x0, x1] x [y0, y1] labelled `inside` in a plane labelled `outside`.
inline i3s::XY_clip_geometry rectangle(double x0, double y0, double x1, double y1, int32_t inside, int32_t outside) {
  i3s::XY_clip_geometry g;
  g.outside_label = outside;
  g.edges = {{{x0, y0}, {x1, y0}}, {{x0, y0}, {x0, y1}}, {{x0, y1}, {x1, y1}}, {{x1, y0}, {x1, y1}}};
  g.edge_labels = {{outside, inside}, {inside, outside}, {inside, outside}, {outside, inside}};
  fit_bounds(g);
  return g;
}

// A region holding `g` (which must be accepted).
inline std::shared_ptr<i3s::XY_clip_region_impl> region_of(i3s::XY_clip_geometry g) {
  auto r = std::make_shared<i3s::XY_clip_region_impl>();
  EXPECT_TRUE(r->set_geometry(std::move(g)));
  return r;
}

// One triangle of a mesh, absolute.
struct Triangle3 {
  std::array<utl::Vec3d, 3> p;
  double xy_area() const {
    return ((p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y)) / 2;
  }
};

inline std::vector<Triangle3> triangles_of(const i3s::Mesh_abstract& m) {
  const i3s::Mesh_attribute<utl::Vec3f>& p = m.get_positions();
  const utl::Vec3d o = m.get_origin();
  std::vector<Triangle3> out;
  for (int64_t t = 0; t + 2 < p.count(); t += 3) {
    Triangle3 tri;
    for (int k = 0; k < 3; ++k) {
      const utl::Vec3f& c = p.corner(t + k);
      tri.p[size_t(k)] = {o.x + c.x, o.y + c.y, o.z + c.z};
    }
    out.push_back(tri);
  }
  return out;
}

// Every index entry of `a` names a value and every value is named: the rebuild writes only the
// values some corner uses.
template <class T>
void expect_compact(const i3s::Mesh_attribute<T>& a, const char* what) {
  SCOPED_TRACE(what);
  if (a.index.size == 0) return;
  std::vector<bool> used(size_t(a.values.size), false);
  for (int64_t i = 0; i < a.index.size; ++i) {
    ASSERT_LT(a.index.data[i], uint64_t(a.values.size));
    used[a.index.data[i]] = true;
  }
  for (size_t v = 0; v < used.size(); ++v) EXPECT_TRUE(used[v]) << "value " << v << " is used by no corner";
}

// What every clip must leave: a status that says what happened to the mesh, and finite values.
inline void expect_consistent(const i3s::Clip_state& state, const std::shared_ptr<i3s::Mesh_abstract>& before,
                              const std::shared_ptr<i3s::Mesh_abstract>& after) {
  switch (state.status) {
    case i3s::k_clip_unchanged:
    case i3s::k_clip_no_region:
    case i3s::k_clip_removed: EXPECT_EQ(after, before) << "the caller replaces a removed mesh"; break;
    case i3s::k_clip_new_mesh: {
      ASSERT_NE(after, before);
      const int64_t corners = after->get_positions().count();
      EXPECT_GT(corners, 0);
      const bool points = after->get_geometry_kind() == i3s::k_geometry_points;
      if (!points) {
        EXPECT_EQ(corners % 3, 0);
      }
      const auto p = after->get_positions();
      for (int64_t i = 0; i < p.count(); ++i) {
        const utl::Vec3f& c = p.corner(i);
        ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z)) << "corner " << i;
      }
      const auto uv = after->get_uvs();
      for (int64_t i = 0; i < uv.count(); ++i) ASSERT_TRUE(std::isfinite(uv.corner(i).x) && std::isfinite(uv.corner(i).y));
      for (int64_t n : {after->get_uvs().count(), after->get_colors().count(), after->get_normals().count(),
                        after->get_feature_ids().count()})
        if (n != 0) {
          EXPECT_EQ(n, corners);
        }
      if (points) break;  // a point mesh keeps its values and lists the kept points
      expect_compact(after->get_positions(), "positions");
      expect_compact(after->get_uvs(), "uvs");
      expect_compact(after->get_colors(), "colors");
      break;
    }
    default: ADD_FAILURE() << "status " << state.status;
  }
}

}  // namespace quarn::test
