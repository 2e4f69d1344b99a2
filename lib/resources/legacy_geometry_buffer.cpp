#include "resources/legacy_geometry_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "utl/message_ids.h"
#include "utl/text.h"

namespace quarn::i3s {

namespace {

// Vertex arrays by Vertex_attribute_name: bytes per vertex and attribute bit.
struct Vertex_array {
  int64_t bytes;
  int32_t bit;
};
constexpr Vertex_array k_arrays[5] = {{12, k_mesh_position}, {12, k_mesh_normal}, {8, k_mesh_uv0},
                                      {4, k_mesh_color},     {8, k_mesh_uv_region}};
constexpr int k_region = 4;
constexpr int64_t k_absent = -1;

// True when [offset, offset + size) lies inside `total` bytes; subtracts so that nothing wraps.
constexpr bool fits(int64_t offset, int64_t size, int64_t total) {
  return offset >= 0 && size >= 0 && offset <= total && size <= total - offset;
}

template <class T>
bool read_le(const utl::Buffer_view<const char>& bytes, int64_t offset, T& out) {
  if (!fits(offset, sizeof(T), bytes.size)) return false;
  std::memcpy(&out, bytes.data + offset, sizeof(T));
  return true;
}

// Windows into the geometry bytes, checked against the view (not just the block behind it).
class Geometry_reader {
 public:
  explicit Geometry_reader(const utl::Buffer_view<const char>& bytes)
      : bytes_(bytes.buffer ? bytes : utl::make_buffer_copy(bytes.data, bytes.size)),
        base_(bytes_.data - (bytes_.buffer ? bytes_.buffer->data : bytes_.data)) {}

  int64_t size() const { return bytes_.size; }
  const utl::Buffer_view<const char>& bytes() const { return bytes_; }

  template <class T>
  bool take(int64_t offset, int64_t count, utl::Buffer_view<T>& out) const {
    if (offset == k_absent) return true;
    if (count < 0 || count > std::numeric_limits<int64_t>::max() / int64_t{sizeof(T)} ||
        !fits(offset, count * int64_t{sizeof(T)}, bytes_.size)) {
      return false;
    }
    bool ok = true;
    out = utl::legacy_view<T>(bytes_, base_ + offset, count, ok);
    return ok;
  }

 private:
  utl::Buffer_view<const char> bytes_;
  int64_t base_;
};

struct Decode_state {
  int64_t n = 0;        // buffer size
  int32_t vc = 0, fc = 0;
  int32_t bits = 0;     // working bits
  int64_t d = 8;        // running end of the vertex arrays
  int64_t offsets[5] = {k_absent, k_absent, k_absent, k_absent, k_absent};
  int64_t features = 0;  // feature count used
};

void lay_out_vertex_arrays(const Geometry_schema_desc& schema, Decode_state& s) {
  std::vector<int> walk;
  for (Vertex_attribute_name a : schema.ordering) walk.push_back(static_cast<int>(a));
  // A region listed last is found from what remains after the features, not by position.
  if (!walk.empty() && walk.back() == k_region) walk.pop_back();
  if (schema.ordering.empty()) walk = {0, 1, 2, 3};
  for (int entry : walk) {
    if (entry < 0 || entry > k_region || (s.bits & k_arrays[entry].bit) == 0) continue;
    s.offsets[entry] = s.d;
    s.d += int64_t{s.vc} * k_arrays[entry].bytes;
  }
}

// The corners of one face range, clamped to 0..vc-1, and the errors it counts: one for a negative
// last face, one when clamping moved either end.
struct Corner_range {
  int64_t start = 0, end = 0;
  int64_t errors = 0;
};

Corner_range corner_range(const utl::Buffer_view<const char>& bytes, int64_t at, int64_t vc) {
  int32_t first = 0, last = 0;
  read_le(bytes, at, first);
  read_le(bytes, at + 4, last);
  Corner_range r;
  int64_t end = 3 * int64_t{last} + 2;
  if (last < 0) {
    end = vc - 1;
    ++r.errors;
  }
  const int64_t start = 3 * int64_t{first};
  r.start = std::clamp<int64_t>(start, 0, vc - 1);
  r.end = std::clamp<int64_t>(end, 0, vc - 1);
  if (r.start != start || r.end != end) ++r.errors;
  return r;
}

// The per-corner feature of every face range; answers the number of range errors, and fills the
// index only when there are none. Where ranges overlap the later feature wins. The features are
// walked backwards and each corner is given once, skipping given corners through `next_free`:
// filling every range in order would cost features x corners, which a small hostile buffer of
// overlapping ranges turns into minutes.
int64_t index_features(const utl::Buffer_view<const char>& bytes, int64_t ranges_at, const Decode_state& s,
                       uint32_t* index) {
  int64_t errors = 0;
  for (int64_t i = 0; i < s.features; ++i) errors += corner_range(bytes, ranges_at + 8 * i, s.vc).errors;
  if (errors != 0) return errors;
  std::vector<uint32_t> next_free(static_cast<size_t>(s.vc) + 1);
  for (size_t c = 0; c < next_free.size(); ++c) next_free[c] = static_cast<uint32_t>(c);
  const auto first_free = [&next_free](uint32_t c) {
    while (next_free[c] != c) {
      next_free[c] = next_free[next_free[c]];  // path halving keeps later look-ups short
      c = next_free[c];
    }
    return c;
  };
  for (int64_t i = s.features - 1; i >= 0; --i) {
    const Corner_range r = corner_range(bytes, ranges_at + 8 * i, s.vc);
    for (uint32_t c = first_free(static_cast<uint32_t>(r.start)); c <= r.end; c = first_free(c + 1)) {
      index[c] = static_cast<uint32_t>(i);
      next_free[c] = c + 1;
    }
  }
  return 0;
}

bool decode_features(const Geometry_reader& reader, const Decode_state& s, std::string_view name, Mesh_data& out,
                     utl::Tracker_arg trk) {
  if (s.features < 0 || !fits(s.d, 16 * s.features, s.n)) return false;
  // No feature to look up: an index of zeros would point at nothing, so none is made.
  if (s.features == 0) return true;
  Mesh_attribute<uint64_t> features;
  if (!reader.take(s.d, s.features, features.values)) return false;
  features.index = utl::make_u32_view(s.vc);
  std::fill(features.index.begin(), features.index.end(), 0u);
  const int64_t errors = index_features(reader.bytes(), s.d + 8 * s.features, s, features.index.data);
  if (errors != 0) {
    return utl::log_warning3(trk, msg::IDS_I3S_INVALID_FEATURE_FACE_RANGE, name, utl::decimal(errors), utl::decimal(s.features));
  }
  out.feature_ids = std::move(features);
  return true;
}

}  // namespace

bool decode_legacy_geometry_buffer(const utl::Buffer_view<const char>& bytes, bool features_expected,
                                   int32_t attribute_bits, std::string_view name, Mesh_data& out,
                                   const Geometry_schema_desc& schema, utl::Tracker_arg trk) {
  const Geometry_reader reader(bytes);
  Decode_state s;
  s.n = reader.size();
  s.bits = attribute_bits;
  if (!read_le(reader.bytes(), 0, s.vc) || !read_le(reader.bytes(), 4, s.fc)) {
    return utl::log_warning3(trk, msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE, name, utl::decimal(s.n), utl::decimal(8));
  }
  if (s.vc <= 0 || s.vc % 3 != 0 || (attribute_bits & k_mesh_position) == 0) {
    return utl::report_warning2(trk, msg::IDS_I3S_INVALID_VERTEX_COUNT_IN_BUFFER, name, utl::decimal(s.vc));
  }
  lay_out_vertex_arrays(schema, s);
  if (s.n < s.d) return utl::log_warning3(trk, msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE, name, utl::decimal(s.n), utl::decimal(s.d));
  s.features = s.fc;
  if (s.d == s.n) {
    s.features = 0;
    s.bits &= ~k_mesh_feature_id;
  }
  if ((attribute_bits & k_mesh_uv_region) != 0) {
    const int64_t m = s.n - 16 * s.features;
    if (m == s.d) {
      s.bits &= ~k_mesh_uv_region;
    } else if (m - s.d == 8 * int64_t{s.vc}) {
      s.offsets[k_region] = s.d;
      s.d = m;
    } else {
      return utl::report_warning2(trk, msg::IDS_I3S_INVALID_FEATURE_COUNT_IN_BUFFER, name, utl::decimal(s.features));
    }
  }
  if (!reader.take(s.offsets[0], s.vc, out.positions.values) || !reader.take(s.offsets[1], s.vc, out.normals.values) ||
      !reader.take(s.offsets[2], s.vc, out.uv0.values) || !reader.take(s.offsets[3], s.vc, out.colors.values) ||
      !reader.take(s.offsets[k_region], s.vc, out.uv_regions.values)) {
    return utl::log_warning3(trk, msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE, name, utl::decimal(s.n), utl::decimal(s.d));
  }
  if ((features_expected || s.features >= 1) && (s.bits & k_mesh_feature_id) != 0 &&
      !decode_features(reader, s, name, out, trk)) {
    return false;
  }
  if (out.uv_regions.values.size != 0) out.uv_regions = deduplicate_uv_region_values(out.uv_regions.values);
  return true;
}

namespace {

struct Face_range {
  uint32_t first = 0, last = 0;
};

// The feature section: ids in value order and, for each, the one run of whole triangles its
// corners form. A feature split into several runs (or with none) cannot be written in this format.
bool feature_section(const Mesh_abstract& mesh, int64_t vc, std::vector<uint64_t>& ids,
                     std::vector<Face_range>& ranges) {
  const Mesh_attribute<uint64_t>& f = mesh.get_feature_ids();
  if (f.values.size <= 1 && f.index.size == 0) {
    ids = {f.values.size == 1 ? f.values[0] : 0};
    ranges = {{0, static_cast<uint32_t>(vc / 3 - 1)}};
    return true;
  }
  if (f.index.size != vc) return false;
  ids.assign(f.values.begin(), f.values.end());
  ranges.assign(ids.size(), {});
  std::vector<bool> seen(ids.size(), false);
  for (int64_t start = 0; start < vc;) {
    const uint32_t v = f.index[start];
    int64_t end = start + 1;
    while (end < vc && f.index[end] == v) ++end;
    if (v >= ids.size() || seen[v] || start % 3 != 0 || (end - start) % 3 != 0) return false;
    seen[v] = true;
    ranges[v] = {static_cast<uint32_t>(start / 3), static_cast<uint32_t>((end - 1) / 3)};
    start = end;
  }
  return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

template <class T>
bool write_array(const Mesh_attribute<T>& a, int64_t vc, char* slot) {
  const int64_t count = a.count();
  if (count == 0) return true;  // a slot that stays zero
  if (count != vc) return false;
  for (int64_t i = 0; i < vc; ++i) std::memcpy(slot + i * int64_t{sizeof(T)}, &a.corner(i), sizeof(T));
  return true;
}

}  // namespace

utl::Buffer_view<const char> encode_legacy_geometry_buffer(const Mesh_abstract& mesh, int32_t* bits_out) {
  if (bits_out) *bits_out = 0;
  const int64_t vc = mesh.get_vertex_count();
  // The decoder refuses anything but whole triangles, so such a buffer would be unreadable.
  if (vc < 3 || vc % 3 != 0 || vc > std::numeric_limits<int32_t>::max()) return {};
  int32_t bits = mesh.get_attribute_flags() | k_mesh_position | k_mesh_normal | k_mesh_uv0 | k_mesh_color |
                 k_mesh_feature_id;
  if (mesh.get_normals().count() == 0) bits &= ~k_mesh_normal;
  if (mesh.get_colors().count() == 0) bits &= ~k_mesh_color;
  if (mesh.get_uv_regions().count() == 0) bits &= ~k_mesh_uv_region;
  std::vector<uint64_t> ids;
  std::vector<Face_range> ranges;
  if (!feature_section(mesh, vc, ids, ranges)) return {};

  int64_t size = 8;
  for (const Vertex_array& a : k_arrays) size += (bits & a.bit) ? vc * a.bytes : 0;
  const int64_t ids_at = size;
  size += 16 * static_cast<int64_t>(ids.size());
  auto block = utl::make_buffer(size);
  std::memset(block->data, 0, static_cast<size_t>(size));
  const uint32_t header[2] = {static_cast<uint32_t>(vc), static_cast<uint32_t>(ids.size())};
  std::memcpy(block->data, header, 8);

  char* slot = block->data + 8;
  int32_t written = 0;
  const auto put = [&](int32_t bit, int64_t bytes, auto&& write) {
    if ((bits & bit) == 0) return true;
    if (!write(slot)) return false;
    slot += vc * bytes;
    written |= bit;
    if (bits_out) *bits_out = written;
    return true;
  };
  if (!put(k_mesh_position, 12, [&](char* p) { return write_array(mesh.get_positions(), vc, p); }) ||
      !put(k_mesh_normal, 12, [&](char* p) { return write_array(mesh.get_normals(), vc, p); }) ||
      !put(k_mesh_uv0, 8, [&](char* p) { return write_array(mesh.get_uvs(), vc, p); }) ||
      !put(k_mesh_color, 4, [&](char* p) { return write_array(mesh.get_colors(), vc, p); }) ||
      !put(k_mesh_uv_region, 8, [&](char* p) { return write_array(mesh.get_uv_regions(), vc, p); })) {
    return {};
  }
  std::memcpy(block->data + ids_at, ids.data(), ids.size() * 8);
  std::memcpy(block->data + ids_at + 8 * static_cast<int64_t>(ids.size()), ranges.data(), ranges.size() * 8);
  if (bits_out) *bits_out = written | k_mesh_feature_id;

  utl::Buffer_view<const char> out;
  out.data = block->data;
  out.size = out.capacity = size;
  out.buffer = std::move(block);
  return out;
}

}  // namespace quarn::i3s
