/*
 * Builds every attribute of the split method's new mesh from the triangle labels, all in the one
 * output order that for_each_output_triangle fixes. Each attribute takes two walks over that
 * order: the first marks the source values used and decides each new vertex once, the second
 * writes the compacted values and a fresh index. Rebuild_scratch is reset per attribute and
 * carries the marks, the z mode height variants and the per-vertex decisions from the first walk
 * to the second. rebuild_split_mesh does positions first and gives null when they come out empty.
 * It then carries the other flagged attributes, then feature ids, and sorts by feature last.
 */
#include "clip/mesh_rebuild.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <utility>

#include "resources/mesh_buffer_impl.h"

namespace quarn::msh {

using i3s::k_label_keep;
using i3s::k_label_remove;
using i3s::Mesh_attribute;
using utl::Vec2f;
using utl::Vec3f;

namespace {

using Corner_ids = std::array<int32_t, 3>;

// Calls f(t, label, new_index, ids) for every output triangle in output order: t is its source
// triangle, new_index its number among the new triangles (-1 for a whole source triangle), ids
// its three vertex ids.
template <class F>
void for_each_output_triangle(const Triangle_labels& l, F&& f) {
  // `next` walks new_corners in step with the negative labels, so the new triangles must lie in
  // new_corners grouped by source triangle, in source triangle order.
  size_t next = 0;
  const size_t corners = l.new_corners.size();
  for (size_t t = 0; t < l.labels.size(); ++t) {
    const int32_t label = l.labels[t];
    if (label == k_label_remove) continue;
    // This covers k_label_keep and every relabel i >= 0: a whole triangle uses its own corner ids
    // 3t, 3t + 1, 3t + 2.
    if (label >= k_label_keep) {
      const auto c = static_cast<int32_t>(3 * t);
      f(t, label, int32_t{-1}, Corner_ids{c, c + 1, c + 2});
      continue;
    }
    // The labels were made with the corners: a count running past them is our own fault.
    assert(next + 3 * size_t(-int64_t{label} - 2) <= corners);
    // A label -2 - n stands for n new triangles: label -4 gives n = 2 and consumes six entries.
    // The bound on `next` also stops reading past the corners when the assert is compiled out;
    // new_index is next / 3.
    for (int64_t n = -int64_t{label} - 2; n > 0 && next + 3 <= corners; --n, next += 3)
      f(t, label, static_cast<int32_t>(next / 3),
        Corner_ids{l.new_corners[next], l.new_corners[next + 1], l.new_corners[next + 2]});
  }
}

// Walks the same order as the writing passes, so index buffers sized from this count match what
// they emit.
int64_t output_triangle_count(const Triangle_labels& l) {
  int64_t n = 0;
  for_each_output_triangle(l, [&n](size_t, int32_t, int32_t, const Corner_ids&) { ++n; });
  return n;
}

// Without an index, the corner number itself is the value index: one value per corner.
template <class T>
uint32_t value_of(const Mesh_attribute<T>& a, int64_t corner) {
  return a.index.size != 0 ? a.index.data[corner] : static_cast<uint32_t>(corner);
}

// The source corner a labelled new vertex sits on (its weights exactly those of a corner), or -1.
int corner_of(const New_vertex& v) {
  if (v.height_label == k_no_height_label) return -1;
  // The comparisons are exact, so only weights set to exactly 1 or 0 match. A vertex that lies
  // near a corner only by rounding gets a new value.
  if (v.w0 == 1.0) return 0;
  if (v.w1 == 1.0) return 1;
  if (v.w0 == 0.0 && v.w1 == 0.0) return 2;
  return -1;
}

// The third weight is derived, so the three weights always sum to 1.
double w2_of(const New_vertex& v) { return 1 - v.w0 - v.w1; }

Vec3f barycentric(const Vec3f& a, const Vec3f& b, const Vec3f& c, const New_vertex& v) {
  const double w2 = w2_of(v);
  return {static_cast<float>(v.w0 * a.x + v.w1 * b.x + w2 * c.x), static_cast<float>(v.w0 * a.y + v.w1 * b.y + w2 * c.y),
          static_cast<float>(v.w0 * a.z + v.w1 * b.z + w2 * c.z)};
}

Vec2f barycentric(const Vec2f& a, const Vec2f& b, const Vec2f& c, const New_vertex& v) {
  const double w2 = w2_of(v);
  return {static_cast<float>(v.w0 * a.x + v.w1 * b.x + w2 * c.x), static_cast<float>(v.w0 * a.y + v.w1 * b.y + w2 * c.y)};
}

// The value of a new vertex that needs one of its own, per element type.
Vec3f new_value(const Vec3f& a, const Vec3f& b, const Vec3f& c, const New_vertex& v) { return barycentric(a, b, c, v); }
Vec2f new_value(const Vec2f& a, const Vec2f& b, const Vec2f& c, const New_vertex& v) { return barycentric(a, b, c, v); }
uint32_t new_value(uint32_t a, uint32_t b, uint32_t c, const New_vertex& v) { return interpolate_rgba8(a, b, c, v); }
// Uv regions and the 64-bit feature ids are not blended: the new vertex takes corner 0's value
// unchanged.
utl::Uv_region new_value(const utl::Uv_region& a, const utl::Uv_region&, const utl::Uv_region&, const New_vertex&) {
  return a;
}
uint64_t new_value(uint64_t a, uint64_t, uint64_t, const New_vertex&) { return a; }

// Whether the three corners of triangle t carry one value: one value index, or (without an
// index) equal values. NaN components are never equal.
template <class T>
bool one_value(const Mesh_attribute<T>& a, size_t t) {
  // Triangle t's corners are 3t, 3t + 1 and 3t + 2, both in the index and in per-corner values.
  const int64_t c = static_cast<int64_t>(3 * t);
  if (a.index.size != 0) return a.index.data[c] == a.index.data[c + 1] && a.index.data[c + 1] == a.index.data[c + 2];
  return a.values.data[c] == a.values.data[c + 1] && a.values.data[c + 1] == a.values.data[c + 2];
}

// Pass 1 of an attribute: marks the source values used by whole triangles and by new triangles'
// source corners, and decides each referenced new vertex against the triangle that first
// references it (the one whose cut made it).
template <class T>
void mark_used(const Mesh_attribute<T>& a, const Triangle_labels& l, Rebuild_scratch& s) {
  // Ids below `base` are source corners; an id from `base` on is new vertex k = id - base.
  const auto base = static_cast<int32_t>(3 * l.labels.size());
  Index_map& map = s.index_map;
  Vertex_decisions& d = s.decisions;
  for_each_output_triangle(l, [&](size_t t, int32_t, int32_t, const Corner_ids& ids) {
    for (const int32_t id : ids) {
      if (id < base) {
        map.mark(value_of(a, id));
        continue;
      }
      const auto k = static_cast<size_t>(id - base);
      // Each new vertex is decided once, at the first triangle that references it. Later
      // references reuse that decision, so a new value is interpolated from that first triangle
      // only.
      if (d.kind[k] != Vertex_decisions::k_unseen) continue;
      int corner = corner_of(l.new_vertices[k]);
      // When all three corners share one value, any corner's value is exact, so corner 0's value
      // is reused instead of interpolating.
      if (corner < 0 && one_value(a, t)) corner = 0;
      if (corner >= 0) {
        d.kind[k] = Vertex_decisions::k_source_value;
        // This holds the source value index, not an output index; the writing pass sends it
        // through `map` after numbering.
        d.value[k] = static_cast<int32_t>(value_of(a, static_cast<int64_t>(3 * t) + corner));
        map.mark(static_cast<uint32_t>(d.value[k]));
      } else {
        d.kind[k] = Vertex_decisions::k_new_value;
        // Here `value` is the vertex's number among the new values; its output index is n plus
        // that number.
        d.value[k] = static_cast<int32_t>(d.new_vertex.size());
        d.new_vertex.push_back(static_cast<int32_t>(k));
        d.new_triangle.push_back(static_cast<int32_t>(t));
      }
    }
  });
}

template <class T>
Mesh_attribute<T> carry_attribute(const Mesh_attribute<T>& a, const Triangle_labels& l, Rebuild_scratch& s) {
  Mesh_attribute<T> out;
  // The index is sized first so that the constant case also gets one entry per output corner.
  out.index = utl::make_u32_view(3 * output_triangle_count(l));
  // With one value the source index is not read; marking and numbering are skipped.
  if (a.values.size == 1) {  // a constant stays one shared value
    out.values = a.values;
    std::fill(out.index.begin(), out.index.end(), 0u);
    return out;
  }
  // Reset per attribute: value counts differ, and a new vertex may reuse a source value in one
  // attribute but need a new one in another.
  s.index_map.reset(a.values.size);
  s.decisions.reset(l.new_vertices.size());
  mark_used(a, l, s);
  const Vertex_decisions& d = s.decisions;
  const std::vector<int32_t>& map = s.index_map.map;
  // Turns the marks into output indices; it must follow mark_used and precede both writes below.
  const int32_t n = s.index_map.number();
  // Layout: the n used source values in source order, then the new values in order of first
  // reference.
  out.values = utl::make_view<T>(n + static_cast<int64_t>(d.new_vertex.size()));
  for (size_t v = 0; v < map.size(); ++v)
    if (map[v] >= 0) out.values.data[map[v]] = a.values.data[v];
  for (size_t i = 0; i < d.new_vertex.size(); ++i) {
    const int64_t c = int64_t{d.new_triangle[i]} * 3;
    out.values.data[n + static_cast<int64_t>(i)] =
        new_value(a.corner(c), a.corner(c + 1), a.corner(c + 2), l.new_vertices[static_cast<size_t>(d.new_vertex[i])]);
  }
  const auto base = static_cast<int32_t>(3 * l.labels.size());
  uint32_t* index = out.index.data;
  for_each_output_triangle(l, [&](size_t, int32_t, int32_t, const Corner_ids& ids) {
    for (const int32_t id : ids) {
      if (id < base) {
        *index++ = static_cast<uint32_t>(map[value_of(a, id)]);
        continue;
      }
      const auto k = static_cast<size_t>(id - base);
      *index++ = static_cast<uint32_t>(d.kind[k] == Vertex_decisions::k_source_value ? map[static_cast<size_t>(d.value[k])]
                                                                                    : n + d.value[k]);
    }
  });
  return out;
}

template <class T>
void reorder_triangles(Mesh_attribute<T>& a, const std::vector<std::pair<uint32_t, uint32_t>>& order) {
  // `order` has one entry per triangle. Only layouts with exactly one index entry or one value per
  // triangle corner are permuted; any other layout is left as it is.
  const auto corners = static_cast<int64_t>(3 * order.size());
  // For an indexed attribute only the index triples move; its values keep their place.
  if (a.index.size == corners) {
    utl::Buffer_view<uint32_t> index = utl::make_u32_view(corners);
    for (size_t i = 0; i < order.size(); ++i)
      std::copy_n(a.index.data + 3 * int64_t{order[i].second}, 3, index.data + 3 * i);
    a.index = std::move(index);
  } else if (a.index.size == 0 && a.values.size == corners) {  // one value per corner
    utl::Buffer_view<T> values = utl::make_view<T>(corners);
    for (size_t i = 0; i < order.size(); ++i)
      std::copy_n(a.values.data + 3 * int64_t{order[i].second}, 3, values.data + 3 * i);
    a.values = std::move(values);
  }
}

}  // namespace

void Index_map::reset(int64_t value_count) {
  // Zero means unmarked; mark() sets 1 and number() later turns entries into indices.
  map.assign(static_cast<size_t>(value_count), 0);
  used = -1;
}

int32_t Index_map::number() {
  int32_t n = 0;
  // For example, marks [1, 0, 1, 1] become [0, -1, 1, 2] and n = 3.
  for (int32_t& m : map) m = m != 0 ? n++ : -1;
  used = n;
  return n;
}

void Height_variant_table::reset(int64_t position_count) {
  first.assign(static_cast<size_t>(position_count), Height_variant{});
  overflow.clear();
}

void Height_variant_table::add(uint32_t position, int32_t label) {
  Height_variant* v = &first[position];
  // A negative label marks an empty first slot. The callers add only labels that pass has_height,
  // so these are >= 0.
  if (v->label < 0) {
    v->label = label;
    return;
  }
  for (;;) {  // each step moves to a record further down the chain, which ends
    if (v->label == label) return;
    if (v->next < 0) break;
    v = &overflow[static_cast<size_t>(v->next)];
  }
  v->next = static_cast<int32_t>(overflow.size());  // before the push: `v` may point into the chain
  overflow.push_back({label, -1, -1});
}

// Variants are numbered from `next`, which the positions rebuild sets to the count of used source
// positions. They therefore follow those positions in the output.
int32_t Height_variant_table::number(int32_t next) {
  for (Height_variant& head : first) {
    if (head.label < 0) continue;
    for (Height_variant* v = &head;; v = &overflow[static_cast<size_t>(v->next)]) {
      v->output = next++;
      if (v->next < 0) break;
    }
  }
  return next;
}

int32_t Height_variant_table::find(uint32_t position, int32_t label) const {
  const Height_variant* v = &first[position];
  // An empty first slot means the position has no variant at any label.
  if (v->label < 0) return -1;
  for (;; v = &overflow[static_cast<size_t>(v->next)]) {
    if (v->label == label) return v->output;
    if (v->next < 0) return -1;
  }
}

void Vertex_decisions::reset(size_t new_vertex_count) {
  value.assign(new_vertex_count, -1);
  kind.assign(new_vertex_count, k_unseen);
  new_vertex.clear();
  new_triangle.clear();
}

uint32_t interpolate_rgba8(uint32_t c0, uint32_t c1, uint32_t c2, const New_vertex& v) {
  const double w2 = w2_of(v);
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const auto byte = [k](uint32_t c) { return static_cast<double>((c >> (8 * k)) & 0xFFu); };
    // For example, weights 0.5, 0.5, 0 on bytes 10 and 11 give 10.5, which rounds to 11.
    double x = std::round(v.w0 * byte(c0) + v.w1 * byte(c1) + w2 * byte(c2));  // halves away from zero
    // Weights may stray past [0, 1] by rounding; a byte is never read from outside its range.
    x = x >= 0 ? std::min(x, 255.0) : 0.0;
    out |= static_cast<uint32_t>(x) << (8 * k);
  }
  return out;
}

Vec3f interpolate_position(const Vec3f& c0, const Vec3f& c1, const Vec3f& c2, const New_vertex& v,
                           std::span<const double> label_heights, double origin_z) {
  Vec3f p = barycentric(c0, c1, c2, v);
  // The label's height is absolute; subtracting the origin's z makes it relative again. A height
  // of 120 with an origin z of 100 gives z = 20.
  if (v.height_label != k_no_height_label)
    p.z = static_cast<float>(label_heights[static_cast<size_t>(v.height_label)] - origin_z);
  return p;
}

// These overloads fix the element types that carry_attribute accepts; each one reaches its
// new_value overload for new vertices.
Mesh_attribute<Vec3f> interpolate_clipped_attribute(const Mesh_attribute<Vec3f>& a, const Triangle_labels& l,
                                                    Rebuild_scratch& s) {
  return carry_attribute(a, l, s);
}
Mesh_attribute<Vec2f> interpolate_clipped_attribute(const Mesh_attribute<Vec2f>& a, const Triangle_labels& l,
                                                    Rebuild_scratch& s) {
  return carry_attribute(a, l, s);
}
Mesh_attribute<uint32_t> interpolate_clipped_attribute(const Mesh_attribute<uint32_t>& a, const Triangle_labels& l,
                                                       Rebuild_scratch& s) {
  return carry_attribute(a, l, s);
}
Mesh_attribute<utl::Uv_region> interpolate_clipped_attribute(const Mesh_attribute<utl::Uv_region>& a,
                                                             const Triangle_labels& l, Rebuild_scratch& s) {
  return carry_attribute(a, l, s);
}
Mesh_attribute<uint64_t> interpolate_clipped_attribute(const Mesh_attribute<uint64_t>& a, const Triangle_labels& l,
                                                       Rebuild_scratch& s) {
  return carry_attribute(a, l, s);
}

namespace {

bool has_height(double label, std::span<const double> label_heights) {
  // Labels outside the height table, negative ones included, carry no height, so their triangles
  // keep their source z.
  return label >= 0 && label < double(label_heights.size());
}

// Pass 1 of the z mode positions: source positions used as they are, the (position, label)
// variants that whole labelled triangles and labelled new vertices on a corner need, and the
// new positions.
void mark_positions(const Mesh_attribute<Vec3f>& p, const Triangle_labels& l, std::span<const double> heights,
                    Rebuild_scratch& s) {
  const auto base = static_cast<int32_t>(3 * l.labels.size());
  Vertex_decisions& d = s.decisions;
  for_each_output_triangle(l, [&](size_t t, int32_t label, int32_t new_index, const Corner_ids& ids) {
    for (const int32_t id : ids) {
      // Every corner of a whole triangle with a height becomes a (position, label) variant.
      // Corners of new triangles go by their ids: source corners as they are, new vertices decided
      // once.
      if (new_index < 0 && has_height(label, heights)) {
        s.height_variants.add(value_of(p, id), label);
      } else if (id < base) {
        s.index_map.mark(value_of(p, id));
      } else if (const auto k = static_cast<size_t>(id - base); d.kind[k] == Vertex_decisions::k_unseen) {
        const New_vertex& v = l.new_vertices[k];
        const int corner = corner_of(v);
        // A new vertex exactly on a corner reuses that corner's variant through find(position,
        // label). It then shares one output vertex with any whole triangle of the same label at
        // that position.
        if (corner >= 0 && has_height(v.height_label, heights)) {
          d.kind[k] = Vertex_decisions::k_height_variant;
          d.value[k] = static_cast<int32_t>(value_of(p, static_cast<int64_t>(3 * t) + corner));
          s.height_variants.add(static_cast<uint32_t>(d.value[k]), static_cast<int32_t>(v.height_label));
        } else {
          d.kind[k] = Vertex_decisions::k_new_value;
          d.value[k] = static_cast<int32_t>(d.new_vertex.size());
          d.new_vertex.push_back(static_cast<int32_t>(k));
          d.new_triangle.push_back(static_cast<int32_t>(t));
        }
      }
    }
  });
}

// The values: used source positions, then the variants at their labels' heights, then the new
// positions from `first_new` on.
void write_positions(const Mesh_attribute<Vec3f>& p, const Triangle_labels& l, std::span<const double> heights,
                     double origin_z, const Rebuild_scratch& s, int32_t first_new, Vec3f* out) {
  const std::vector<int32_t>& map = s.index_map.map;
  // Used source positions go to their compacted indices 0 to n - 1, unchanged.
  for (size_t v = 0; v < map.size(); ++v)
    if (map[v] >= 0) out[map[v]] = p.values.data[v];
  const Height_variant_table& variants = s.height_variants;
  for (size_t v = 0; v < variants.first.size(); ++v) {
    if (variants.first[v].label < 0) continue;
    for (const Height_variant* h = &variants.first[v];; h = &variants.overflow[static_cast<size_t>(h->next)]) {
      const Vec3f& src = p.values.data[v];
      // A variant keeps the source x and y; only z is replaced.
      out[h->output] = {src.x, src.y, static_cast<float>(heights[static_cast<size_t>(h->label)] - origin_z)};
      if (h->next < 0) break;
    }
  }
  const Vertex_decisions& d = s.decisions;
  for (size_t i = 0; i < d.new_vertex.size(); ++i) {
    const int64_t c = int64_t{d.new_triangle[i]} * 3;
    // New positions fill the indices from first_new on, in order of first reference.
    out[first_new + static_cast<int64_t>(i)] = interpolate_position(
        p.corner(c), p.corner(c + 1), p.corner(c + 2), l.new_vertices[static_cast<size_t>(d.new_vertex[i])], heights,
        origin_z);
  }
}

}  // namespace

Mesh_attribute<Vec3f> rebuild_clipped_positions(const Mesh_attribute<Vec3f>& p, const Triangle_labels& l,
                                                std::span<const double> label_heights, double origin_z,
                                                Rebuild_scratch& s) {
  s.index_map.reset(p.values.size);
  // Without heights, has_height is always false, so no add or find touches the table and it can be
  // left empty.
  s.height_variants.reset(label_heights.empty() ? 0 : p.values.size);
  s.decisions.reset(l.new_vertices.size());
  mark_positions(p, l, label_heights, s);
  const int32_t n = s.index_map.number();
  // Output layout: [0, n) source positions, [n, m) height variants, [m, m + new count) new
  // positions.
  const int32_t m = s.height_variants.number(n);
  Mesh_attribute<Vec3f> out;
  out.values = utl::make_vec3f_view(m + static_cast<int64_t>(s.decisions.new_vertex.size()));
  write_positions(p, l, label_heights, origin_z, s, m, out.values.data);

  const auto base = static_cast<int32_t>(3 * l.labels.size());
  const Vertex_decisions& d = s.decisions;
  out.index = utl::make_u32_view(3 * output_triangle_count(l));
  uint32_t* index = out.index.data;
  for_each_output_triangle(l, [&](size_t, int32_t label, int32_t new_index, const Corner_ids& ids) {
    for (const int32_t id : ids) {
      int32_t o;
      // The branches follow mark_positions exactly, so each corner finds the entry that pass 1
      // made for it.
      if (new_index < 0 && has_height(label, label_heights)) {
        o = s.height_variants.find(value_of(p, id), label);
      } else if (id < base) {
        o = s.index_map.map[value_of(p, id)];
      } else {
        const auto k = static_cast<size_t>(id - base);
        o = d.kind[k] == Vertex_decisions::k_height_variant
                ? s.height_variants.find(static_cast<uint32_t>(d.value[k]),
                                         static_cast<int32_t>(l.new_vertices[k].height_label))
                : m + d.value[k];
      }
      *index++ = static_cast<uint32_t>(o);
    }
  });
  return out;
}

Mesh_attribute<uint64_t> labels_to_feature_ids(const Triangle_labels& l, std::span<const uint64_t> label_feature_ids,
                                               uint64_t outside_feature_id, Index_map& map) {
  // Slot 0 stands for k_label_keep, slot i + 1 for label i. Labels were checked against the table
  // when the geometry was published.
  const auto slot_of = [&](int32_t label) {
    // Anything that is not a valid label, k_label_keep included, falls to slot 0 and so to the
    // outside feature id.
    return label >= 0 && size_t(label) < label_feature_ids.size() ? static_cast<uint32_t>(label) + 1 : 0u;
  };
  const auto label_of = [&](int32_t label, int32_t new_index) {
    // Whole triangles carry their own label; new triangles look theirs up by new_index.
    return new_index < 0 ? label : l.new_triangle_labels[static_cast<size_t>(new_index)];
  };
  // The map is reused here over label slots rather than source values: one output value per slot
  // used.
  map.reset(static_cast<int64_t>(label_feature_ids.size()) + 1);
  for_each_output_triangle(l, [&](size_t, int32_t label, int32_t new_index, const Corner_ids&) {
    map.mark(slot_of(label_of(label, new_index)));
  });
  const int32_t n = map.number();
  Mesh_attribute<uint64_t> out;
  out.values = utl::make_view<uint64_t>(n);
  for (size_t slot = 0; slot < map.map.size(); ++slot) {
    if (map.map[slot] < 0) continue;
    const uint64_t id = slot == 0 ? outside_feature_id : label_feature_ids[slot - 1];
    out.values.data[map.map[slot]] = static_cast<uint32_t>(id);  // the low 32 bits, widened
  }
  out.index = utl::make_u32_view(3 * output_triangle_count(l));
  uint32_t* index = out.index.data;
  for_each_output_triangle(l, [&](size_t, int32_t label, int32_t new_index, const Corner_ids&) {
    // All three corners of a triangle share its feature index.
    const auto o = static_cast<uint32_t>(map.map[slot_of(label_of(label, new_index))]);
    *index++ = o;
    *index++ = o;
    *index++ = o;
  });
  return out;
}

void sort_triangles_by_feature(i3s::Mesh_data& data) {
  const utl::Buffer_view<uint32_t>& fi = data.feature_ids.index;
  // Nothing to do when there is no feature index or when its index is already in order.
  if (fi.size == 0 || std::is_sorted(fi.begin(), fi.end())) return;
  std::vector<std::pair<uint32_t, uint32_t>> order(static_cast<size_t>(fi.size / 3));
  // The key is the first corner's feature index; the triangle number as second member keeps ties
  // in their earlier order.
  for (size_t t = 0; t < order.size(); ++t) order[t] = {fi.data[3 * t], static_cast<uint32_t>(t)};
  std::sort(order.begin(), order.end());  // pairs: equal features keep their triangle order
  // Every attribute gets the same order, so each triangle's corners stay matched across
  // attributes.
  reorder_triangles(data.positions, order);
  reorder_triangles(data.normals, order);
  reorder_triangles(data.uv0, order);
  reorder_triangles(data.colors, order);
  reorder_triangles(data.uv_regions, order);
  reorder_triangles(data.feature_ids, order);
}

std::shared_ptr<i3s::Mesh_abstract> rebuild_split_mesh(const i3s::Mesh_abstract& mesh, int32_t triangle_count,
                                                       const Triangle_labels& l, const i3s::XY_clip_geometry& g,
                                                       Rebuild_scratch& s) {
  // Source corner count: an attribute is carried only when it covers all of these corners.
  const int64_t corners = 3 * int64_t{triangle_count};
  const int32_t flags = mesh.get_attribute_flags();
  i3s::Mesh_data data;
  data.origin = mesh.get_origin();
  // Feature mode carries positions like any other attribute, without heights; z mode applies the
  // label heights.
  if (l.feature_mode)
    data.positions = interpolate_clipped_attribute(mesh.get_positions(), l, s);
  else
    data.positions = rebuild_clipped_positions(mesh.get_positions(), l, g.label_heights, data.origin.z, s);
  if (data.positions.count() == 0) return nullptr;
  const auto carry = [&](int32_t bit, const auto& source, auto& target) {
    // An attribute that is not flagged, or that fails carries_corners, stays empty and is left out
    // of the new mesh.
    if ((flags & bit) != 0 && carries_corners(source, corners)) target = interpolate_clipped_attribute(source, l, s);
  };
  carry(i3s::k_mesh_uv0, mesh.get_uvs(), data.uv0);
  carry(i3s::k_mesh_color, mesh.get_colors(), data.colors);
  carry(i3s::k_mesh_normal, mesh.get_normals(), data.normals);
  carry(i3s::k_mesh_uv_region, mesh.get_uv_regions(), data.uv_regions);
  // Feature mode replaces the source feature ids with ids derived from the labels.
  if (l.feature_mode)
    data.feature_ids = labels_to_feature_ids(l, g.label_feature_ids, g.outside_feature_id, s.index_map);
  else
    carry(i3s::k_mesh_feature_id, mesh.get_feature_ids(), data.feature_ids);
  // The sort runs after every attribute is built, so that it reorders all of them together.
  if (!data.feature_ids.empty()) sort_triangles_by_feature(data);
  return i3s::make_mesh_from_data(data);
}

}  // namespace quarn::msh
