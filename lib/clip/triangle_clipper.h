#pragma once
// Cutting one mesh triangle, seen from above, along the clip-region polygon edges that cross it:
// every piece gets the label of the polygon area it lies in and is written out as new triangles
// whose corners are source corners or new vertices (barycentric weights of the source corners).
// The triangle is mapped to its own parametric coordinates, where its stored corners p0, p1, p2
// become (0, 0), (1, 0), (0, 1); the edges are cut to it there, the segment topology is swept, and
// its faces are labelled and triangulated. A triangle crossed by one edge and a flat triangle take
// shorter paths.
//
// Feature mode (clip_triangle) keeps every piece's label; z mode (clip_triangle_z) gives pieces
// under a label >= 0 that label's height and adds the vertical walls where the height changes.
// Pieces under k_label_remove are dropped in both.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "clip/clip_region.h"
#include "clip/flat_split.h"
#include "clip/new_vertex.h"
#include "clip/predicates.h"
#include "clip/segment_topology.h"

namespace quarn::msh::XY_topo::details {

// Where a polygon edge enters or leaves the triangle: weights of the stored corners p0, p1, p2
// and where the point lies: side k (from corner k to corner next(k)) with point -1, corner k with
// side = point = k, inside the triangle with side 3, unset with side -1.
struct Triangle_crossing {
  std::array<double, 3> w{};
  int32_t side = -1;
  int32_t point = -1;
};

// The part of one polygon edge inside the triangle, in the edge's own direction.
struct Crossing_pair {
  int32_t edge = -1;
  Triangle_crossing entry;
  Triangle_crossing exit;
};

// Where the polygon edge s0 -> s1 passes through the triangle with stored corners t (orientation
// o > 0). False when it misses it, also when an end meant to lie inside has weights outside [0, 1]
// (an edge passing just outside a corner), when it only touches a corner or runs along a side
// outside the triangle.
bool intersect_triangle_segment(const std::array<utl::Vec2d, 3>& t, const utl::Vec2d& s0, const utl::Vec2d& s1,
                                double o, Crossing_pair& out);

// Fills `c` for point p on side k of triangle t (a corner when it rounds onto one).
void edge_barycentrics(Triangle_crossing& c, int k, const utl::Vec2d& p, const std::array<utl::Vec2d, 3>& t);

// The vertex ids of the stored corners p0, p1, p2 from the ids of the input corners 0, 1, 2.
std::array<int32_t, 3> stored_corner_ids(const XY_triangle& t, const std::array<int32_t, 3>& input_ids);

// A vertex made for one point under one label (z mode), chained per point.
struct Labelled_vertex {
  int32_t vertex = -1;
  int32_t label = 0;
  int32_t next = -1;
};

// One clipper per mesh being clipped, reused for every triangle; used by one thread. Own it as
// this concrete type (its topology base has no virtual destructor).
class XY_triangle_clipper_impl final : public utl::XY_topo::XY_segment_topology {
 public:
  XY_triangle_clipper_impl() = default;
  ~XY_triangle_clipper_impl() = default;
  XY_triangle_clipper_impl(const XY_triangle_clipper_impl&) = delete;
  XY_triangle_clipper_impl& operator=(const XY_triangle_clipper_impl&) = delete;

  // The region's edges, their labels and the label heights (z mode), and the mesh origin's z.
  // The views must outlive the clipping of the mesh.
  void set_region(std::span<const i3s::Clip_edge> edges, std::span<const i3s::Edge_label_pair> edge_labels,
                  std::span<const double> label_heights, double origin_z);

  // Feature mode. `corner_ids`: the triangle's vertex ids in input order; `candidates`: indices of
  // the polygon edges that cross it; new vertices take ids from `next_vertex_id` up. New
  // triangles go to `new_corners` (three ids each) with one label each in `new_triangle_labels`.
  // Answers the default label when nothing cuts the triangle, k_label_remove when every piece is
  // dropped, -2 - n when n new triangles were appended.
  int32_t clip_triangle(const XY_triangle& triangle, const std::array<int32_t, 3>& corner_ids,
                        std::span<const int32_t> candidates, int32_t next_vertex_id, int32_t default_label,
                        std::vector<New_vertex>& new_vertices, std::vector<int32_t>& new_corners,
                        std::vector<int32_t>& new_triangle_labels);

  // Z mode, with the corners' z values (input order, relative to the origin). Answers n >= 1 new
  // triangles appended, k_label_remove when nothing remains, or k_not_cut when the triangle stays
  // as it is: the caller then gives it the default label, as to a triangle no edge crosses.
  int32_t clip_triangle_z(const XY_triangle& triangle, const std::array<int32_t, 3>& corner_ids,
                          const std::array<float, 3>& corner_z, std::span<const int32_t> candidates,
                          int32_t next_vertex_id, int32_t default_label, std::vector<New_vertex>& new_vertices,
                          std::vector<int32_t>& new_corners);

  static constexpr int32_t k_not_cut = -1;

 protected:
  void on_face_relabel(int32_t segment, int32_t below, int32_t above) override;

 private:
  struct Output {
    std::vector<New_vertex>* vertices;
    std::vector<int32_t>* corners;
    std::vector<int32_t>* labels;  // feature mode only
  };

  bool start(const XY_triangle& triangle, const std::array<int32_t, 3>& corner_ids,
             std::span<const int32_t> candidates, int32_t next_vertex_id, int32_t default_label,
             std::vector<New_vertex>& new_vertices);
  int32_t split_single_edge(const Output& out, bool z_mode);
  int32_t topology_path(const Output& out, bool z_mode);
  void build_triangle_segments();
  void emit_faces(bool z_mode, std::vector<int32_t>* labels);
  void map_new_triangles(size_t first, int32_t label);
  void add_triangle(int32_t a, int32_t b, int32_t c);

  int32_t vertex_for_weights(const std::array<double, 3>& stored);
  int32_t vertex_for_point(int32_t p);
  int32_t labelled_vertex(int32_t p, int32_t label);
  int32_t append_vertex(const std::array<double, 3>& stored, double height_label);
  std::array<double, 3> input_weights(int32_t vertex) const;
  void wall_quad(int32_t s, int32_t b, int32_t c);
  void wall_to_surface(int side, int32_t s, int32_t label);

  bool is_edge_piece(int32_t s) const { return source_ids_[records[s].source / 2] >= 3; }
  int32_t label_below(int32_t s) const;
  int32_t label_above(int32_t s) const;
  int32_t propagate_owner(int32_t s);
  bool valid_height_label(int32_t label) const { return label >= 0 && size_t(label) < label_heights_.size(); }

  // Per triangle.
  std::vector<int32_t> point_vertex_;
  std::vector<Labelled_vertex> labelled_heads_, labelled_chain_;
  XY_triangle triangle_;
  std::array<utl::Vec2d, 3> corners_{};  // p0, p1, p2
  std::array<int, 3> slots_{};           // input corner of each stored corner
  std::array<int32_t, 3> ids_{};         // vertex id of each stored corner
  double orientation_ = 0;
  int32_t next_vertex_id_ = 0;
  int32_t vertex_id_base_ = 0;
  std::vector<New_vertex>* new_vertices_ = nullptr;
  std::vector<int32_t> polygon_;
  std::vector<Triangle> face_triangles_;  // point ids, from the topology
  std::vector<Triangle> triangles_;       // vertex ids, ready to append
  std::vector<int32_t> triangle_labels_;  // feature mode, one per triangle
  int32_t default_label_ = 0;
  std::span<const int32_t> candidates_;
  const std::array<float, 3>* corner_z_ = nullptr;
  bool heights_ready_ = false;
  std::array<double, 3> corner_heights_{};
  double min_height_ = 0, max_height_ = 0;
  std::vector<Crossing_pair> crossings_;
  std::array<std::vector<Triangle_crossing*>, 3> side_crossings_;
  std::vector<int32_t> source_ids_;
  std::vector<int32_t> alias_;  // per topology point: the point it was made one with

  // The region.
  std::span<const i3s::Clip_edge> edges_;
  std::span<const i3s::Edge_label_pair> edge_labels_;
  std::span<const double> label_heights_;
  double origin_z_ = 0;
  Flat_split_region flat_;
};

}  // namespace quarn::msh::XY_topo::details
