/*
 * Builds the parts of small test layers. Entries are gathered in Layer_entries, gzip-compressed
 * for JSON and binaries and kept raw otherwise. Small JSON writers (obj, arr, str, num) produce
 * the text. The rest builds a node tree of up to ten boxes and a two-quad mesh per node with its
 * plain, Draco and point encodings. It also makes generated JPEG and DDS textures and five
 * attribute fields, whose buffers, declarations and statistics all derive their values from node
 * and feature numbers. Layer_entries records any failure in ok_ and keeps going, so a caller can
 * add every entry and check once. The encoding helpers return an empty string when encoding fails.
 */
#include "support/layer_content.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "resources/buffer.h"
#include "resources/dxt.h"
#include "resources/draco_encoder.h"
#include "resources/jpeg_codec.h"
#include "resources/legacy_geometry_buffer.h"
#include "resources/mesh_buffer_impl.h"
#include "support/bytes.h"
#include "utl/gzip.h"

namespace quarn::testgen::detail {

void Layer_entries::json(std::string_view path, std::string_view text) {
  std::string gz;
  // The entry is still added after a failed compression, but ok_ turns false so the whole set
  // reads as failed.
  if (!utl::gzip_compress(nullptr, text, gz)) ok_ = false;
  list_.push_back({prefix_ + std::string(path) + ".json.gz", std::move(gz)});
}

void Layer_entries::bin(std::string_view path, std::string_view bytes) {
  std::string gz;
  // An empty binary counts as a failure, just like a failed compression.
  if (bytes.empty() || !utl::gzip_compress(nullptr, bytes, gz)) ok_ = false;
  list_.push_back({prefix_ + std::string(path) + ".bin.gz", std::move(gz)});
}

void Layer_entries::raw(std::string_view name, std::string_view bytes) {
  if (bytes.empty()) ok_ = false;
  // Stored uncompressed under the name as given, with no extension added.
  list_.push_back({prefix_ + std::string(name), std::string(bytes)});
}

void Layer_entries::metadata(std::string_view i3s_version, uint64_t node_count) {
  // The version becomes a JSON string and the count an integer; for example, "1.7" and 3 give
  // "I3SVersion": "1.7" and "nodeCount": 3.
  raw("metadata.json", "{\n  \"I3SVersion\": " + str(i3s_version) +
                           ",\n  \"nodeCount\": " + num(static_cast<int64_t>(node_count)) + "\n}");
}

void Layer_entries::take(Layer_entries&& other) {
  // Carries over other's failure and moves all its entries to the end of this list, leaving other
  // empty.
  if (!other.ok_) ok_ = false;
  for (Entry& e : other.list_) list_.push_back(std::move(e));
  other.list_.clear();
}

namespace {

template <class Range>
std::string join_object(const Range& members) {
  std::string s = "{";
  bool first = true;
  for (const Member& m : members) {
    if (!first) s += ',';
    first = false;
    s += str(m.first);
    s += ':';
    // Member values are already JSON text and go in as they are; only the names are quoted.
    s += m.second;
  }
  return s + "}";
}

}  // namespace

std::string obj(std::initializer_list<Member> members) { return join_object(members); }
std::string obj(const std::vector<Member>& members) { return join_object(members); }

std::string arr(const std::vector<std::string>& values) {
  std::string s = "[";
  // Values are JSON text joined by commas without any quoting.
  for (size_t i = 0; i < values.size(); ++i) s += (i ? "," : "") + values[i];
  return s + "]";
}

std::string str(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    // Only quotes and backslashes are escaped; control characters pass through unchanged.
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

std::string num(double v) {
  char buf[64];
  // to_chars gives the shortest text that reads back to the same double, so 2.5 stays 2.5 and 3.0
  // becomes 3.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string num(int64_t v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string nums(std::initializer_list<double> values) {
  std::vector<std::string> parts;
  for (double v : values) parts.push_back(num(v));
  return arr(parts);
}

std::string boolean(bool v) { return v ? "true" : "false"; }

Tree make_tree(int count) {
  // Node numbers of the full tree: 0 -> 1, 2, 3; 1 -> 4, 5; 2 -> 6, 7; 3 -> 8, 9.
  static const std::vector<std::vector<uint32_t>> k_children = {{1, 2, 3}, {4, 5}, {6, 7}, {8, 9}};
  Tree t;
  // The count is clamped to 1 through 10, and children numbered at or above it are skipped; a
  // count of 5 gives 0 -> 1, 2, 3 and 1 -> 4.
  const auto n = static_cast<size_t>(std::clamp(count, 1, 10));
  t.boxes.resize(n);
  t.children.resize(n);
  t.parent.assign(n, -1);
  t.level.assign(n, 0);
  t.boxes[0] = {1000, 2000, 50, 80, 80, 20};
  for (size_t p = 0; p < k_children.size() && p < n; ++p) {
    for (size_t k = 0; k < k_children[p].size(); ++k) {
      const uint32_t c = k_children[p][k];
      if (c >= n) continue;
      t.children[p].push_back(c);
      t.parent[c] = static_cast<int32_t>(p);
      t.level[c] = t.level[p] + 1;
      const Node_box& pb = t.boxes[p];
      // The parent's x half size is split among its full child list, even when some children are
      // skipped. Each child is centred in its share and keeps the parent's y and z centre at 0.75
      // of those half sizes. For example, the root (hx 80, 3 children) gives a share of 26.67 and
      // centres child 0 at 1000 - 80 + 26.67 = 946.67.
      const double share = pb.hx / static_cast<double>(k_children[p].size());
      const double cx = pb.cx - pb.hx + share * (2.0 * static_cast<double>(k) + 1.0);
      t.boxes[c] = {cx, pb.cy, pb.cz, share, pb.hy * 0.75, pb.hz * 0.75};
    }
  }
  return t;
}

std::string obb_json(const Node_box& b) {
  return obj({{"center", nums({b.cx, b.cy, b.cz})},
              {"halfSize", nums({b.hx, b.hy, b.hz})},
              {"quaternion", nums({0, 0, 0, 1})}});
}

std::string mbs_json(const Node_box& b) {
  // The radius is the length of the half-size vector, so the sphere reaches the box corners; the
  // root's 80, 80 and 20 give about 114.9.
  return nums({b.cx, b.cy, b.cz, std::sqrt(b.hx * b.hx + b.hy * b.hy + b.hz * b.hz)});
}

std::string spatial_reference_json() { return obj({{"wkid", num(3857)}, {"latestWkid", num(3857)}}); }

std::string extent_json(const Node_box& b) {
  return obj({{"spatialReference", spatial_reference_json()},
              {"xmin", num(b.cx - b.hx)},
              {"xmax", num(b.cx + b.hx)},
              {"ymin", num(b.cy - b.hy)},
              {"ymax", num(b.cy + b.hy)},
              {"zmin", num(b.cz - b.hz)},
              {"zmax", num(b.cz + b.hz)}});
}

std::string store_extent_json(const Node_box& b) {
  // Only x and y, in the order xmin, ymin, xmax, ymax.
  return nums({b.cx - b.hx, b.cy - b.hy, b.cx + b.hx, b.cy + b.hy});
}

Node_mesh make_node_mesh(int n, const Node_box& b) {
  Node_mesh m;
  // Two quads side by side, one feature each; triangles (a, b, c) and (a, c, d).
  const auto x0 = static_cast<float>(-0.8 * b.hx), x2 = static_cast<float>(0.8 * b.hx);
  const float x1 = (x0 + x2) / 2;
  const auto y0 = static_cast<float>(-0.8 * b.hy), y1 = static_cast<float>(0.8 * b.hy);
  const auto z = static_cast<float>(0.25 * b.hz);
  const float xs[2][2] = {{x0, x1}, {x1, x2}};
  for (int f = 0; f < k_features_per_node; ++f) {
    const float qa[3] = {xs[f][0], y0, z}, qb[3] = {xs[f][1], y0, z}, qc[3] = {xs[f][1], y1, z},
                qd[3] = {xs[f][0], y1, z};
    // Every corner is stored on its own, six per quad with none shared, and each quad's uvs cover
    // the texture once.
    const float* corners[6] = {qa, qb, qc, qa, qc, qd};
    const float uvs[6][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}};
    for (int c = 0; c < 6; ++c) {
      m.positions.insert(m.positions.end(), corners[c], corners[c] + 3);
      m.normals.insert(m.normals.end(), {0.0f, 0.0f, 1.0f});
      m.uv0.insert(m.uv0.end(), uvs[c], uvs[c] + 2);
      // One colour per feature, varying with node and feature; for example, node 1 feature 1 puts
      // (23 + 90) & 255 = 113 in the second byte.
      m.colors.push_back(0xFF000000u | static_cast<uint32_t>((n * 23 + f * 90) & 0xFF) << 8 | 0x40u);
      m.feature_index.push_back(static_cast<uint32_t>(f));
    }
    // For example, node 3 feature 1 gets id 32.
    m.feature_ids.push_back(static_cast<uint64_t>(n) * 10 + static_cast<uint64_t>(f) + 1);
  }
  return m;
}

namespace {

template <class T>
utl::Buffer_view<T> view_of(const std::vector<T>& source) {
  utl::Buffer_view<T> v = utl::make_view<T>(static_cast<int64_t>(source.size()));
  // The values are copied into a buffer from make_view, so the mesh data does not point into the
  // temporary vectors made by the callers.
  std::copy(source.begin(), source.end(), v.data);
  return v;
}

std::vector<utl::Vec3f> vec3s(const std::vector<float>& f) {
  // Floats are grouped in threes; any trailing one or two are dropped.
  std::vector<utl::Vec3f> v(f.size() / 3);
  for (size_t i = 0; i < v.size(); ++i) v[i] = {f[3 * i], f[3 * i + 1], f[3 * i + 2]};
  return v;
}

std::vector<utl::Vec2f> vec2s(const std::vector<float>& f) {
  std::vector<utl::Vec2f> v(f.size() / 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = {f[2 * i], f[2 * i + 1]};
  return v;
}

std::string bytes_of(const utl::Buffer_view<const char>& v) {
  // An empty or negative size gives an empty string.
  return v.size > 0 ? std::string(v.data, static_cast<size_t>(v.size)) : std::string();
}

std::string adopt(char* block, int64_t size) {
  const utl::Buffer_view<const char> v = utl::adopt_encoder_output(&block, size);
  return bytes_of(v);
}

}  // namespace

std::string encode_plain_geometry(const Node_mesh& m, const Node_box& b) {
  i3s::Mesh_data d;
  // Positions are taken relative to the box centre, which becomes the mesh origin.
  d.origin = {b.cx, b.cy, b.cz};
  d.positions.values = view_of(vec3s(m.positions));
  d.normals.values = view_of(vec3s(m.normals));
  d.uv0.values = view_of(vec2s(m.uv0));
  d.colors.values = view_of(m.colors);
  d.feature_ids.values = view_of(m.feature_ids);
  d.feature_ids.index = view_of(m.feature_index);
  const auto mesh = i3s::make_mesh_from_data(d);
  // An empty string when the mesh cannot be built from the data.
  if (!mesh) return {};
  return bytes_of(i3s::encode_legacy_geometry_buffer(*mesh));
}

std::string encode_draco_geometry(const Node_mesh& m) {
  const std::vector<utl::Vec3f> pos = vec3s(m.positions), nor = vec3s(m.normals);
  const std::vector<utl::Vec2f> uv = vec2s(m.uv0);
  i3s::Draco_encode_input in;
  in.corner_count = k_corners;
  in.feature_count = static_cast<int64_t>(m.feature_ids.size());
  // The encoder input points into the local pos, nor and uv, which live until the call returns.
  in.positions = pos.data();
  in.normals = nor.data();
  in.uv0 = uv.data();
  in.colors = m.colors.data();
  in.feature_ids = m.feature_ids.data();
  in.feature_index = m.feature_index.data();
  char* block = nullptr;
  int64_t size = 0;
  Has_fids width = Has_fids::none;
  // One triangle for every three corners.
  if (!i3s::draco_encode_mesh(k_corners / 3, in, utl::encoder_malloc, &block, &size, width)) return {};
  return adopt(block, size);
}

std::string encode_draco_points(const std::vector<float>& positions, const std::vector<uint64_t>& ids) {
  const size_t n = ids.size();
  const std::vector<utl::Vec3f> pos = vec3s(positions);
  std::vector<uint32_t> index(n);
  // Each point is its own feature: index i maps point i to ids[i], so positions must hold three
  // floats per id.
  for (size_t i = 0; i < n; ++i) index[i] = static_cast<uint32_t>(i);
  i3s::Draco_encode_input in;
  in.corner_count = static_cast<int64_t>(n);
  in.feature_count = static_cast<int64_t>(n);
  in.positions = pos.data();
  in.feature_ids = ids.data();
  in.feature_index = index.data();
  char* block = nullptr;
  int64_t size = 0;
  Has_fids width = Has_fids::none;
  if (!i3s::draco_encode_points(static_cast<int64_t>(n), in, utl::encoder_malloc, &block, &size, width)) return {};
  return adopt(block, size);
}

constexpr int k_texture_side = 32;

std::vector<uint8_t> texture_pixels(int n, int channels) {
  std::vector<uint8_t> px(static_cast<size_t>(k_texture_side * k_texture_side * channels));
  for (int y = 0; y < k_texture_side; ++y) {
    for (int x = 0; x < k_texture_side; ++x) {
      uint8_t* p = &px[static_cast<size_t>((y * k_texture_side + x) * channels)];
      // Red rises with x and green with y by 8 per pixel (0 to 248 over 32). Blue is n * 25 kept
      // to 8 bits, so node 11 wraps to 19.
      p[0] = static_cast<uint8_t>(x * 8);
      p[1] = static_cast<uint8_t>(y * 8);
      p[2] = static_cast<uint8_t>(n * 25);
      if (channels == 4) p[3] = 255;
    }
  }
  return px;
}

std::string make_jpeg_texture(int n) {
  const std::vector<uint8_t> px = texture_pixels(n, 3);
  utl::Buffer_view<const char> out;
  if (i3s::encode_jpeg_rgb(k_texture_side, k_texture_side, px.data(), out, 3) != i3s::k_jpeg_ok) return {};
  return bytes_of(out);
}

std::string make_dds_texture(int n) {
  const std::vector<uint8_t> px = texture_pixels(n, 4);
  i3s::Dxt_image image = i3s::make_dxt_source_image(k_texture_side, k_texture_side, px.data(), px.size());
  if (image.pixels == nullptr) return {};
  utl::Buffer_view<const char> out;
  const bool ok = i3s::encode_dxt_with_mips(image, false, out);
  // The source image is released whether or not encoding succeeds.
  i3s::release_dxt_source_image(image);
  return ok ? bytes_of(out) : std::string();
}

const std::vector<Attribute_field>& mesh_attribute_fields() {
  // Fields in key order f_0 to f_4; attribute_buffer and statistics_json take an index f into this
  // list.
  static const std::vector<Attribute_field> k_fields = {
      {"f_0", "OBJECTID", "tavoFieldTypeOID", "Oid32"},
      {"f_1", "height", "tavoFieldTypeDouble", "Float64"},
      {"f_2", "floors", "tavoFieldTypeInteger", "Int32"},
      {"f_3", "name", "tavoFieldTypeString", "String"},
      {"f_4", "built", "tavoFieldTypeDate", "String"},
  };
  return k_fields;
}

namespace {

// The value of field f for feature k of node n: every field derives from the feature id.
double height_of(int n, int k) { return 10.0 + n * 2.5 + k * 0.25; }
int32_t floors_of(int n, int k) { return 1 + (n + k) % 7; }
std::string name_of(int n, int k) { return "Bldg " + std::to_string(n * 10 + k + 1); }
std::string date_of(int n, int k) {
  // For example, node 3 feature 1 gives 2014-02-15T00:00:00Z.
  return "20" + std::to_string(10 + (n + k) % 10) + "-0" + std::to_string(1 + k) + "-15T00:00:00Z";
}

std::string string_buffer(const std::vector<std::string>& values) {
  // The layout is the value count, the total bytes, each value's byte count including its NUL,
  // then the NUL-ended values; "Bldg 1" and "Bldg 2" give 7, 7 and a total of 14.
  std::string s;
  uint32_t total = 0;
  for (const std::string& v : values) total += static_cast<uint32_t>(v.size() + 1);
  put<uint32_t>(s, static_cast<uint32_t>(values.size()));
  put<uint32_t>(s, total);
  for (const std::string& v : values) put<uint32_t>(s, static_cast<uint32_t>(v.size() + 1));
  for (const std::string& v : values) s.append(v.c_str(), v.size() + 1);
  return s;
}

}  // namespace

std::string attribute_buffer(size_t f, int n) {
  std::string s;
  const int count = k_features_per_node;
  std::vector<std::string> texts;
  // Each numeric field is a count and then the values; any f above 3 takes the date form.
  switch (f) {
    case 0:
      put<uint32_t>(s, count);
      for (int k = 0; k < count; ++k) put<uint32_t>(s, static_cast<uint32_t>(n * 10 + k + 1));
      return s;
    case 1:
      put<uint32_t>(s, count);
      put<uint32_t>(s, 0);  // 8-byte values start 8-byte aligned
      for (int k = 0; k < count; ++k) put<double>(s, height_of(n, k));
      return s;
    case 2:
      put<uint32_t>(s, count);
      for (int k = 0; k < count; ++k) put<int32_t>(s, floors_of(n, k));
      return s;
    case 3:
      for (int k = 0; k < count; ++k) texts.push_back(name_of(n, k));
      return string_buffer(texts);
    default:
      for (int k = 0; k < count; ++k) texts.push_back(date_of(n, k));
      return string_buffer(texts);
  }
}

std::vector<Member> attribute_declarations() {
  std::vector<std::string> fields, storage, stats;
  for (const Attribute_field& a : mesh_attribute_fields()) {
    // Entries follow mesh_attribute_fields. String fields declare a byte-count header and
    // per-value byte counts, matching string_buffer, and date fields add the ISO 8601 time
    // encoding.
    fields.push_back(obj({{"name", str(a.name)}, {"type", str(a.field_type)}, {"alias", str(a.name)}}));
    const bool text = std::string_view(a.value_type) == "String";
    const std::string count_header = obj({{"property", str("count")}, {"valueType", str("UInt32")}});
    if (text) {
      std::vector<Member> values = {{"valueType", str("String")}, {"valuesPerElement", num(1)},
                                    {"encoding", str("UTF-8")}};
      if (std::string_view(a.field_type) == "tavoFieldTypeDate") values.push_back({"timeEncoding", str("ECMA_ISO8601")});
      storage.push_back(obj({{"key", str(a.key)},
                             {"name", str(a.name)},
                             {"header", arr({count_header, obj({{"property", str("attributeValuesByteCount")},
                                                                {"valueType", str("UInt32")}})})},
                             {"ordering", arr({str("attributeByteCounts"), str("attributeValues")})},
                             {"attributeByteCounts", obj({{"valueType", str("UInt32")}, {"valuesPerElement", num(1)}})},
                             {"attributeValues", obj(values)}}));
    } else {
      storage.push_back(obj({{"key", str(a.key)},
                             {"name", str(a.name)},
                             {"header", arr({count_header})},
                             {"ordering", arr({str("attributeValues")})},
                             {"attributeValues", obj({{"valueType", str(a.value_type)}, {"valuesPerElement", num(1)}})}}));
    }
    stats.push_back(obj({{"key", str(a.key)},
                         {"name", str(a.name)},
                         {"href", str(std::string("./statistics/") + a.key + "/0")}}));
  }
  return {{"fields", arr(fields)}, {"attributeStorageInfo", arr(storage)}, {"statisticsInfo", arr(stats)}};
}

namespace {

std::string numeric_stats(const std::vector<double>& v) {
  // v must hold at least one value, as the min and max are dereferenced.
  const double lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
  double sum = 0, sq = 0;
  for (double x : v) sum += x;
  const double avg = sum / static_cast<double>(v.size());
  for (double x : v) sq += (x - avg) * (x - avg);
  // A population variance, divided by the count rather than the count less one.
  const double variance = sq / static_cast<double>(v.size());
  std::vector<std::string> counts(4, "0");
  std::vector<int64_t> bins(4, 0);
  // There are four equal bins from min to max, and the maximum, which would land in bin 4, is kept
  // in bin 3. Equal values all go to bin 0. For example, values 1, 2, 3 and 4 put one in each bin.
  for (double x : v) bins[std::min<size_t>(3, hi > lo ? static_cast<size_t>((x - lo) / (hi - lo) * 4) : 0)]++;
  for (size_t i = 0; i < 4; ++i) counts[i] = num(bins[i]);
  return obj({{"min", num(lo)},
              {"max", num(hi)},
              {"avg", num(avg)},
              {"stddev", num(std::sqrt(variance))},
              {"count", num(static_cast<double>(v.size()))},
              {"sum", num(sum)},
              {"variance", num(variance)},
              {"histogram", obj({{"minimum", num(lo)}, {"maximum", num(hi)}, {"counts", arr(counts)}})}});
}

std::string text_stats(const std::vector<std::string>& v, bool dates) {
  std::vector<std::string> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> top;
  // Up to the first three values in sorted order, each reported with a count of 1.
  for (size_t i = 0; i < sorted.size() && i < 3; ++i) top.push_back(obj({{"value", str(sorted[i])}, {"count", num(1)}}));
  std::vector<Member> m;
  if (dates) {
    // For dates the two ends of the sorted list give the min and max time strings.
    m.push_back({"minTimeStr", str(sorted.front())});
    m.push_back({"maxTimeStr", str(sorted.back())});
  }
  m.push_back({"totalValuesCount", num(static_cast<int64_t>(v.size()))});
  m.push_back({"mostFrequentValues", arr(top)});
  return obj(m);
}

}  // namespace

std::string statistics_json(size_t f, int node_count) {
  std::vector<double> values;
  std::vector<std::string> texts;
  for (int n = 0; n < node_count; ++n) {
    for (int k = 0; k < k_features_per_node; ++k) {
      // Values are derived just as attribute_buffer does for each node 0 to node_count - 1, so the
      // statistics match the buffers; f 0 to 2 are numeric, and 3 and 4 are text with 4 as dates.
      if (f == 0) values.push_back(n * 10 + k + 1);
      if (f == 1) values.push_back(height_of(n, k));
      if (f == 2) values.push_back(floors_of(n, k));
      if (f == 3) texts.push_back(name_of(n, k));
      if (f == 4) texts.push_back(date_of(n, k));
    }
  }
  return obj({{"stats", f < 3 ? numeric_stats(values) : text_stats(texts, f == 4)}});
}

std::string mesh_geometry_schema_json() {
  const auto typed = [](const char* type, int count) {
    return obj({{"valueType", str(type)}, {"valuesPerElement", num(count)}});
  };
  // Describes the plain geometry layout: a header of vertex and feature counts, then the position,
  // normal, uv0 and colour arrays, then each feature's id and face range.
  return obj({{"geometryType", str("triangles")},
              {"header", arr({obj({{"property", str("vertexCount")}, {"type", str("UInt32")}}),
                              obj({{"property", str("featureCount")}, {"type", str("UInt32")}})})},
              {"topology", str("PerAttributeArray")},
              {"ordering", arr({str("position"), str("normal"), str("uv0"), str("color")})},
              {"vertexAttributes", obj({{"position", typed("Float32", 3)},
                                        {"normal", typed("Float32", 3)},
                                        {"uv0", typed("Float32", 2)},
                                        {"color", typed("UInt8", 4)}})},
              {"featureAttributeOrder", arr({str("id"), str("faceRange")})},
              {"featureAttributes", obj({{"id", typed("UInt64", 1)}, {"faceRange", typed("UInt32", 2)}})}});
}

}  // namespace quarn::testgen::detail
