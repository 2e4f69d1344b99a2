/*
 * Fits oriented boxes and bounding spheres, computes node extents, tests a mesh's normals,
 * triangles and colours, estimates Draco scale and precision, and regroups a mesh's triangles by
 * feature. Box fitting copies points to the earth-centred frame, fits them there with a per-thread
 * fitter, then brings the centre back with centre_to_output. Every transform goes through
 * transform_points, which splits long arrays because the transform takes an int count. The
 * functions share no state beyond that fitter. Each reads a mesh or boxes and writes only its
 * out-parameters or a new mesh.
 */
#include "convert/detail/geometry_support.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "resources/mesh_buffer_impl.h"
#include "resources/obb.h"

namespace quarn::i3s::detail {
namespace {

// Frame codes passed to Spatial_reference_xform::transform: the output reference and its
// earth-centred counterpart.
constexpr int k_frame_output = 1;
constexpr int k_frame_output_ecef = 3;
constexpr double k_degrees_to_radians = 0.017453292519943295;
constexpr double k_radians_to_degrees = 57.29577951308232;

// The transform takes an int count: larger arrays go through in pieces.
void transform_points(const Spatial_reference_xform& srs, int from, int to, utl::Vec3d* points, int64_t count) {
  // Example: 5,000,000,000 points go through as two pieces of INT_MAX and a third of 705,032,706.
  for (int64_t at = 0; at < count; at += INT_MAX)
    srs.transform(from, to, points + at, static_cast<int>(std::min<int64_t>(INT_MAX, count - at)));
}

Obb_fitter& thread_fitter() {
  // The fitter keeps working state between fits: one per thread.
  thread_local Obb_fitter fitter;
  return fitter;
}

// Brings a box fitted in the earth-centred frame back to the output reference. The way back and
// forth is not exact far from the ellipsoid's surface (centimetres at thousands of kilometres):
// the half sizes grow by what the centre moved, so the box still holds everything it was fitted
// around once a reader takes the centre to the earth-centred frame again.
// Answers how far the centre moved (the sphere about it grows as much).
double centre_to_output(const Spatial_reference_xform& srs, Obb_abs& box) {
  // The fitted centre is kept so the round trip below can be compared with it; the transform works
  // in place.
  const utl::Vec3d fitted = box.center;
  transform_points(srs, k_frame_output_ecef, k_frame_output, &box.center, 1);
  utl::Vec3d again = box.center;
  transform_points(srs, k_frame_output, k_frame_output_ecef, &again, 1);
  const double moved = (again - fitted).length();
  // There is no growth when the round trip lands on the same point (or moved is NaN), or when the
  // box is marked unset by an x half size of FLT_MAX.
  if (!(moved > 0.0) || box.halfSize.x == FLT_MAX) return 0.0;
  // nextafter lifts each sum one float step, so rounding to float cannot leave a half size below
  // its old value plus moved. Example: moved 0.02 and half sizes 10, 5, 2 become just over 10.02,
  // 5.02, 2.02, and the caller adds 0.02 to the radius.
  for (float* h : {&box.halfSize.x, &box.halfSize.y, &box.halfSize.z})
    *h = std::nextafter(static_cast<float>(*h + moved), FLT_MAX);
  return moved;
}

// A box counts as unset when it is marked with FLT_MAX or all its half sizes are zero;
// merge_child_obbs then fits the children alone.
bool is_box_unset(const Obb_abs& box) {
  const utl::Vec3f& h = box.halfSize;
  return h.x == FLT_MAX || (h.x == 0.0f && h.y == 0.0f && h.z == 0.0f);
}

}  // namespace

// True when the descriptor names exactly one of 4326 and 4490, in wkid or latestWkid.
bool is_geographic(const Spatial_reference_desc& sr) {
  const bool wgs84 = sr.wkid == 4326 || sr.latestWkid == 4326;
  const bool cgcs2000 = sr.wkid == 4490 || sr.latestWkid == 4490;
  return wgs84 != cgcs2000;
}

// Copies the points, takes the copy to the earth-centred frame, fits there and brings the centre
// back. Returns false without touching box or sphere when count exceeds INT_MAX, since the fitter
// takes an int count.
bool fit_points_obb(const Spatial_reference_xform& srs, const utl::Vec3d* points, int64_t count, Obb_abs& box,
                    std::array<double, 4>& sphere) {
  if (count > INT_MAX) return false;
  std::vector<utl::Vec3d> ecef(points, points + count);
  transform_points(srs, k_frame_output, k_frame_output_ecef, ecef.data(), count);
  double radius = 0.0;
  thread_fitter().fit_obb(ecef.data(), static_cast<int>(count), box, radius);
  // Points all at one place give radius zero, so the box and sphere get unit size instead of none.
  // With count 0 this is skipped and the fitter's result stands.
  if (radius == 0.0 && count > 0) {
    radius = 1.0;
    box.halfSize = {1.0f, 1.0f, 1.0f};
  }
  radius += centre_to_output(srs, box);
  // The sphere shares the box centre, which is now in the output reference.
  sphere = {box.center.x, box.center.y, box.center.z, radius};
  return true;
}

// Replaces box with one fitted in the earth-centred frame around the corners of every child box
// and, unless unset, of box itself; sphere is set as in fit_points_obb.
void merge_child_obbs(const Spatial_reference_xform& srs, const std::vector<Obb_abs>& children, Obb_abs& box,
                      std::array<double, 4>& sphere) {
  std::vector<utl::Vec3d> corners;
  corners.reserve(8 * (children.size() + 1));
  const auto add = [&](Obb_abs b) {
    // Only the centre is taken to the earth-centred frame; the axes and half sizes of b are used
    // as stored. Each box adds eight corners, as reserved above.
    transform_points(srs, k_frame_output, k_frame_output_ecef, &b.center, 1);
    const auto c = obb_corners(b);
    corners.insert(corners.end(), c.begin(), c.end());
  };
  for (const Obb_abs& child : children) add(child);
  // Including the current box keeps what it already enclosed; an unset box has FLT_MAX or zero
  // half sizes and is left out.
  if (!is_box_unset(box)) add(box);
  double radius = 0.0;
  thread_fitter().fit_obb(corners.data(), static_cast<int>(corners.size()), box, radius);
  radius += centre_to_output(srs, box);
  sphere = {box.center.x, box.center.y, box.center.z, radius};
}

// A negative position count is read as none. Non-geographic references get a plain box and
// geographic point layers a geographic extent. Geographic meshes use whole triangles only.
Extent_box compute_node_extent(const Mesh_abstract& mesh, const Spatial_reference_desc& sr, bool point_layer) {
  const utl::Buffer_view<utl::Vec3d>& p = mesh.get_positions_absolute();
  const uint64_t count = static_cast<uint64_t>(std::max<int64_t>(p.size, 0));
  if (!is_geographic(sr)) return compute_point_aabb(p.data, count);
  if (point_layer) return compute_geographic_extent(p.data, count);
  // Example: 10 positions give 9 corners, that is 3 triangles; the last position is left out.
  const uint64_t corners = count / 3 * 3;
  Extent_box box;
  // When compute_extent_simple reports failure, the extent is redone from the triangles' longitude
  // range.
  if (!compute_extent_simple(p.data, corners, box)) compute_longitude_range(corners / 3, p.data, box);
  return box;
}

// A single extent is returned as is; otherwise geographic layers take the geographic union and
// others the plain one.
Extent_box union_node_extents(const std::vector<Extent_box>& extents, bool geographic) {
  if (extents.size() == 1) return extents.front();
  if (geographic) return union_geographic_extents(extents.data(), extents.size());
  return union_extents(extents.data(), extents.size());
}

namespace {

// The positions in the frame the normals are stored in.
std::vector<utl::Vec3d> positions_in_frame(const Mesh_abstract& mesh, const Spatial_reference_xform& srs,
                                           Normal_reference_frame frame) {
  // Works on a copy, so the mesh is unchanged; any frame other than earth_centered and
  // east_north_up keeps the positions as stored.
  const utl::Buffer_view<utl::Vec3d>& absolute = mesh.get_positions_absolute();
  std::vector<utl::Vec3d> p(absolute.begin(), absolute.end());
  if (frame == Normal_reference_frame::earth_centered) {
    transform_points(srs, k_frame_output, k_frame_output_ecef, p.data(), static_cast<int64_t>(p.size()));
  } else if (frame == Normal_reference_frame::east_north_up) {
    utl::Vec3d origin = mesh.get_origin();
    // The angles are read from origin before it is transformed in place on the next line; x and y
    // are taken as longitude and latitude in degrees.
    const double lambda = origin.x * k_degrees_to_radians, phi = origin.y * k_degrees_to_radians;
    transform_points(srs, k_frame_output, k_frame_output_ecef, &origin, 1);
    transform_points(srs, k_frame_output, k_frame_output_ecef, p.data(), static_cast<int64_t>(p.size()));
    const double sl = std::sin(lambda), cl = std::cos(lambda), sp = std::sin(phi), cp = std::cos(phi);
    for (utl::Vec3d& q : p) {
      const utl::Vec3d d = q - origin;
      // Rotates the offset from the origin into east, north and up. Example: at lambda = phi = 0,
      // d = (0, 1, 0) gives (1, 0, 0), pure east.
      q = {-sl * d.x + cl * d.y, -sp * cl * d.x - sp * sl * d.y + cp * d.z, cp * cl * d.x + cp * sl * d.y + sp * d.z};
    }
  }
  return p;
}

}  // namespace

// True when each corner normal lies within one degree of its triangle's face direction, and also
// when there are no normals. Positions are first put in the frame the normals use.
bool normals_are_flat(const Mesh_abstract& mesh, const Spatial_reference_xform& srs, Normal_reference_frame frame) {
  const Mesh_attribute<utl::Vec3f>& normals = mesh.get_normals();
  if (normals.values.size == 0) return true;
  const std::vector<utl::Vec3d> p = positions_in_frame(mesh, srs, frame);
  // Only corners that have both a position and a normal are checked, and only whole triangles
  // among them.
  const int64_t corners = std::min<int64_t>(static_cast<int64_t>(p.size()), normals.count());
  for (int64_t t = 0; 3 * t + 2 < corners; ++t) {
    const utl::Vec3d& a = p[3 * t];
    const utl::Vec3d& b = p[3 * t + 1];
    const utl::Vec3d& c = p[3 * t + 2];
    if (a == b || b == c || a == c) continue;
    const utl::Vec3d e1 = b - a, e2 = c - b;
    // The face direction is (b - a) x (c - b), which points the same way as (b - a) x (c - a). A
    // normal pointing the opposite way is 180 degrees off and fails.
    const utl::Vec3f f{static_cast<float>(e1.y * e2.z - e1.z * e2.y), static_cast<float>(e1.z * e2.x - e1.x * e2.z),
                       static_cast<float>(e1.x * e2.y - e1.y * e2.x)};
    const float fl = f.length();
    // A face of no area has no direction to compare with, like one with coincident corners.
    if (!(fl > 0.0f)) continue;
    for (int k = 0; k < 3; ++k) {
      const utl::Vec3f& n = normals.corner(3 * t + k);
      const float nl = n.length();
      // A zero-length normal is not the face's: the normals are kept as they are.
      if (!(nl > 0.0f)) return false;
      const double cosine = std::clamp(static_cast<double>(n.dot(f)) / (double{fl} * nl), -1.0, 1.0);
      // Example: a cosine of 0.9999 is about 0.81 degrees and passes; 0.999 is about 2.56 degrees
      // and returns false.
      if (std::acos(cosine) * k_radians_to_degrees > 1.0) return false;
    }
  }
  return true;
}

// True when no triangle has all three edges longer than 0.001 in summed per-axis distance. Fewer
// than three corners give true, and trailing corners are ignored.
bool has_only_degenerate_triangles(const Mesh_attribute<utl::Vec3f>& positions) {
  const int64_t count = positions.count();
  const auto edge = [](const utl::Vec3f& a, const utl::Vec3f& b) {
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z);
  };
  for (int64_t t = 0; 3 * t + 2 < count; ++t) {
    const utl::Vec3f& a = positions.corner(3 * t);
    const utl::Vec3f& b = positions.corner(3 * t + 1);
    const utl::Vec3f& c = positions.corner(3 * t + 2);
    // Example: a = (0,0,0) and b = (0.0005,0,0) give an edge of 0.0005, so the triangle counts as
    // degenerate whatever c is.
    if (edge(a, b) > 0.001f && edge(b, c) > 0.001f && edge(c, a) > 0.001f) return false;
  }
  return true;
}

// Measures the lengths, in the earth-centred frame, of the steps (1, 0, 0) and (1, 1, 0) taken
// from origin in the output reference.
std::array<double, 2> draco_scale_factors(const Spatial_reference_xform& srs, const utl::Vec3d& origin) {
  utl::Vec3d p[3] = {origin, origin + utl::Vec3d{1.0, 0.0, 0.0}, origin + utl::Vec3d{1.0, 1.0, 0.0}};
  transform_points(srs, k_frame_output, k_frame_output_ecef, p, 3);
  const double d1 = (p[1] - p[0]).length();
  const double d2 = (p[2] - p[0]).length();
  // When the unit step is within 10 of one earth-centred unit, the factors stay 1; otherwise the
  // two lengths are returned. Example: d1 = 111000 gives {111000, d2}.
  if (std::fabs(d1 - 1.0) > 10.0) return {static_cast<float>(d1), static_cast<float>(d2)};
  return {1.0, 1.0};
}

// Pairs source and decoded vertices by feature id. Returns false with bits unchanged when either
// mesh lacks one id per vertex, an id repeats, the id counts differ, an id is unmatched or an
// index is out of range.
bool estimate_precision_bits(const Mesh_abstract& source, const Mesh_abstract& decoded, int32_t& bits) {
  const auto by_id = [](const Mesh_abstract& m, std::unordered_map<uint32_t, int64_t>& out) {
    const Mesh_attribute<uint64_t>& f = m.get_feature_ids();
    const int64_t n = m.get_vertex_count();
    if (f.count() != n) return false;
    for (int64_t i = 0; i < n; ++i)
      if (!out.emplace(static_cast<uint32_t>(f.corner(i)), i).second) return false;
    return true;
  };
  std::unordered_map<uint32_t, int64_t> a, b;
  if (!by_id(source, a) || !by_id(decoded, b) || a.size() != b.size()) return false;
  const utl::Buffer_view<utl::Vec3d>& pa = source.get_positions_absolute();
  const utl::Buffer_view<utl::Vec3d>& pb = decoded.get_positions_absolute();
  Extent_box box;
  double err[3] = {0, 0, 0};
  for (const auto& [id, i] : a) {
    auto it = b.find(id);
    if (it == b.end() || i >= pa.size || it->second >= pb.size) return false;
    const utl::Vec3d& p = pa[i];
    const utl::Vec3d& q = pb[it->second];
    box.xmin = std::min(box.xmin, p.x), box.xmax = std::max(box.xmax, p.x);
    box.ymin = std::min(box.ymin, p.y), box.ymax = std::max(box.ymax, p.y);
    box.zmin = std::min(box.zmin, p.z), box.zmax = std::max(box.zmax, p.z);
    err[0] = std::max(err[0], std::fabs(p.x - q.x));
    err[1] = std::max(err[1], std::fabs(p.y - q.y));
    err[2] = std::max(err[2], std::fabs(p.z - q.z));
  }
  const double extent[3] = {box.xmax - box.xmin, box.ymax - box.ymin, box.zmax - box.zmin};
  double r = 0.0;
  // r is the largest per-axis error relative to the source extent on that axis; a flat axis
  // divides by 1. With no vertices, err stays 0 and r is 0.
  for (int k = 0; k < 3; ++k) r = std::max(r, err[k] / (extent[k] > 0.0 ? extent[k] : 1.0));
  // 1 / r as a whole number, rounded to the nearest power of two (a tie goes up); an exact copy
  // has no error and is given the largest power of two an int holds.
  const double inverse = r > 0.0 ? 1.0 / r : double(INT_MAX);
  const int64_t t = std::max<int64_t>(1, static_cast<int64_t>(std::min(inverse, double(INT_MAX))));
  int64_t lower = 1;
  while (lower * 2 <= t) lower *= 2;
  // Example: r = 0.003 gives t = 333; 256 is 77 below and 512 is 179 above, so power is 256.
  const int64_t power = (t - lower >= lower * 2 - t) ? lower * 2 : lower;
  bits = 0;
  // bits is the place of power's top bit: 256 gives 9.
  for (int64_t v = power; v > 0; v >>= 1) ++bits;
  return true;
}

namespace {

// Per-corner values of `a` in the corner order `order`; empty for an empty attribute.
template <class T>
Mesh_attribute<T> reordered(const Mesh_attribute<T>& a, const std::vector<int64_t>& order) {
  Mesh_attribute<T> out;
  // A count that differs from order's size, an empty attribute included, yields the empty out.
  if (a.count() != static_cast<int64_t>(order.size())) return out;
  out.values = utl::make_view<T>(static_cast<int64_t>(order.size()));
  for (size_t i = 0; i < order.size(); ++i) out.values[static_cast<int64_t>(i)] = a.corner(order[i]);
  return out;
}

}  // namespace

// Copies the mesh with triangles grouped by feature and feature values cut to those in use.
// Returns nullptr when the feature index, vertex count and positions do not agree on whole
// triangles, or when the mesh already has this layout.
std::shared_ptr<Mesh_abstract> mesh_with_feature_runs(const Mesh_abstract& mesh) {
  const Mesh_attribute<uint64_t>& f = mesh.get_feature_ids();
  const int64_t vc = mesh.get_vertex_count();
  if (f.index.size == 0 || f.index.size != vc || vc % 3 != 0 || mesh.get_positions().count() != vc) return nullptr;
  // A triangle belongs to the feature of its first corner.
  const int64_t triangles = vc / 3;
  std::vector<int64_t> order(static_cast<size_t>(triangles));
  for (int64_t t = 0; t < triangles; ++t) order[static_cast<size_t>(t)] = t;
  // stable_sort keeps the triangles of one feature in their original order.
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return f.index[3 * a] < f.index[3 * b]; });
  std::vector<int64_t> used;  // feature values in use, ascending
  bool runs = true;
  for (int64_t k = 0; k < triangles; ++k) {
    const uint32_t v = f.index[3 * order[static_cast<size_t>(k)]];
    if (used.empty() || used.back() != v) used.push_back(v);
    // runs stays true only if sorting moved no triangle and each triangle's three corners share
    // one value.
    runs = runs && order[static_cast<size_t>(k)] == k;
    for (int c = 1; c < 3; ++c) runs = runs && f.index[3 * k + c] == f.index[3 * k];
  }
  // A mesh already grouped, with every feature value in use, needs nothing. Example: per-triangle
  // values 2, 0, 2 over three feature values sort to 0, 2, 2; used is {0, 2}, so the copy keeps
  // values 0 and 2 with slots 0, 1, 1.
  if (runs && static_cast<int64_t>(used.size()) == f.values.size) return nullptr;
  std::vector<int64_t> corners(static_cast<size_t>(vc));
  for (int64_t k = 0; k < triangles; ++k)
    for (int c = 0; c < 3; ++c) corners[static_cast<size_t>(3 * k + c)] = 3 * order[static_cast<size_t>(k)] + c;
  Mesh_data data;
  data.origin = mesh.get_origin();
  data.positions = reordered(mesh.get_positions(), corners);
  data.normals = reordered(mesh.get_normals(), corners);
  data.uv0 = reordered(mesh.get_uvs(), corners);
  data.colors = reordered(mesh.get_colors(), corners);
  data.uv_regions = reordered(mesh.get_uv_regions(), corners);
  // Only values some triangle refers to survive, in ascending order of their old slot.
  data.feature_ids.values = utl::make_view<uint64_t>(static_cast<int64_t>(used.size()));
  for (size_t i = 0; i < used.size(); ++i) data.feature_ids.values[static_cast<int64_t>(i)] = f.values[used[i]];
  data.feature_ids.index = utl::make_u32_view(vc);
  for (int64_t k = 0; k < triangles; ++k) {
    const uint32_t v = f.index[3 * order[static_cast<size_t>(k)]];
    // Each slot is the position of the old value in used, found by binary search because used is
    // sorted.
    const auto slot = static_cast<uint32_t>(std::lower_bound(used.begin(), used.end(), int64_t{v}) - used.begin());
    for (int c = 0; c < 3; ++c) data.feature_ids.index[3 * k + c] = slot;
  }
  return make_mesh_from_data(data);
}

// True when there are no colours, or when every stored colour equals one value that is zero or has
// all bits set.
bool colors_are_plain(const Mesh_abstract& mesh) {
  const Mesh_attribute<uint32_t>& c = mesh.get_colors();
  if (c.values.size == 0) return true;
  // first is corner 0's colour through the index when count() is positive, else the first stored
  // value.
  const uint32_t first = c.count() > 0 ? c.corner(0) : c.values[0];
  if (first != 0xFFFFFFFFu && first != 0u) return false;
  return std::all_of(c.values.begin(), c.values.end(), [first](uint32_t v) { return v == first; });
}

}  // namespace quarn::i3s::detail
