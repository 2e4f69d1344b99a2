/*
 * Generates a synthetic 3D-object layer for benchmarks. It builds a breadth-first quadtree of
 * boxes and gives each node a Draco terrain mesh, a procedural JPEG texture and five attribute
 * buffers. write_bench_layer checks the options, builds the tree and opens a Sink (folder or
 * package). It writes the layer document and node pages first, then node resources in parallel
 * batches kept in node order, then statistics and metadata. Finally it closes the sink, which
 * saves on success or discards the package on failure.
 */
#include "support/bench_layer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "resources/buffer.h"
#include "resources/draco_encoder.h"
#include "resources/jpeg_codec.h"
#include "storage/slpk_writer.h"
#include "support/bytes.h"
#include "support/layer_content.h"
#include "utl/file.h"

namespace quarn::testgen {
namespace {

namespace fs = std::filesystem;
using detail::arr;
using detail::Layer_entries;
using detail::Member;
using detail::Node_box;
using detail::num;
using detail::obj;
using detail::str;

// Must match the nodesPerPage in layer_json; write_bench_layer cuts node pages by this count, so
// node 130 lands on page 2.
constexpr int k_nodes_per_page = 64;
constexpr int k_feature_blocks = 4;  // each node's grid is cut into 4 x 4 features
// 16 features per node; feature ids 1..16 are local to each node's geometry.
constexpr int k_features = k_feature_blocks * k_feature_blocks;
constexpr double k_layer_side = 4096.0;  // metres, EPSG:3857
constexpr double k_origin_x = 1'250'000.0, k_origin_y = 6'050'000.0;
constexpr double k_half_height = 60.0;  // every box spans the terrain's whole height range

// A quadtree numbered breadth-first: the node-page order of the layer.
struct Quad_tree {
  // Indexed by node number; the root is 0.
  std::vector<Node_box> boxes;
  std::vector<std::vector<uint32_t>> children;
  // parent is -1 for the root; level is the depth below the root.
  std::vector<int32_t> parent, level;
};

// Node i gets up to four children before node i+1 gets any. Each child is a quarter of its parent:
// bit 0 of k picks +x, bit 1 picks +y. Example, count 6: the root, its four children 1–4 with
// half-extent 1024, then node 5 as the first child of node 1.
Quad_tree make_quad_tree(size_t count) {
  Quad_tree t;
  const double h = k_layer_side / 2;
  t.boxes.push_back({k_origin_x + h, k_origin_y + h, 0, h, h, k_half_height});
  t.children.emplace_back();
  t.parent.push_back(-1);
  t.level.push_back(0);
  // Every node taken gets four children until the count is reached, so `i` stays below size().
  for (size_t i = 0; t.boxes.size() < count; ++i) {
    for (int k = 0; k < 4 && t.boxes.size() < count; ++k) {
      // Copied, not referenced, because push_back below may reallocate boxes.
      const Node_box p = t.boxes[i];
      const double q = p.hx / 2;
      t.boxes.push_back({p.cx + (k & 1 ? q : -q), p.cy + (k & 2 ? q : -q), 0, q, q, k_half_height});
      t.children[i].push_back(static_cast<uint32_t>(t.boxes.size() - 1));
      t.children.emplace_back();
      t.parent.push_back(static_cast<int32_t>(i));
      t.level.push_back(t.level[i] + 1);
    }
  }
  return t;
}

// Rolling terrain of about +-34 m and its gradient, in world metres.
double terrain(double x, double y) {
  return 22.0 * std::sin(x / 173.0) * std::cos(y / 229.0) + 9.0 * std::sin((x + y) / 61.0) +
         3.0 * std::sin(x / 13.7) * std::sin(y / 11.3);
}

utl::Vec3f terrain_normal(double x, double y) {
  // The partial derivatives of terrain() in x and y, term by term.
  const double dx = 22.0 / 173.0 * std::cos(x / 173.0) * std::cos(y / 229.0) + 9.0 / 61.0 * std::cos((x + y) / 61.0) +
                    3.0 / 13.7 * std::cos(x / 13.7) * std::sin(y / 11.3);
  const double dy = -22.0 / 229.0 * std::sin(x / 173.0) * std::sin(y / 229.0) +
                    9.0 / 61.0 * std::cos((x + y) / 61.0) + 3.0 / 11.3 * std::sin(x / 13.7) * std::cos(y / 11.3);
  const double len = std::sqrt(dx * dx + dy * dy + 1.0);
  // For a surface z = f(x, y) the normal is (-fx, -fy, 1) divided by its length, so the result has
  // unit length.
  return {static_cast<float>(-dx / len), static_cast<float>(-dy / len), static_cast<float>(1.0 / len)};
}

int grid_cells(const Bench_layer_options& o) {
  // Picks g so that 2g² cells' worth of triangles is near the target: 20000 triangles gives g =
  // 100. It is at least 1.
  return std::max(1, static_cast<int>(std::lround(std::sqrt(o.triangles_per_node / 2.0))));
}

// The node's terrain as a grid of (g + 1)^2 shared vertices, two triangles a cell, expanded into
// the per-corner arrays the encoder takes; a feature is one of 4 x 4 blocks of cells.
std::string draco_grid(const Node_box& b, int g) {
  const auto side = static_cast<size_t>(g + 1);
  std::vector<utl::Vec3f> pos(side * side), nor(side * side);
  std::vector<utl::Vec2f> uv(side * side);
  for (size_t j = 0; j < side; ++j) {
    for (size_t i = 0; i < side; ++i) {
      // Vertices run from the box's min edge to its max edge in g equal steps.
      const double x = b.cx - b.hx + 2 * b.hx * static_cast<double>(i) / g;
      const double y = b.cy - b.hy + 2 * b.hy * static_cast<double>(j) / g;
      const size_t v = j * side + i;
      // Positions are relative to the box centre, so the geometry is local to the node's obb.
      pos[v] = {static_cast<float>(x - b.cx), static_cast<float>(y - b.cy), static_cast<float>(terrain(x, y) - b.cz)};
      nor[v] = terrain_normal(x, y);
      // v is flipped, so grid row 0 maps to the top of the texture.
      uv[v] = {static_cast<float>(i) / static_cast<float>(g), 1.0f - static_cast<float>(j) / static_cast<float>(g)};
    }
  }
  // Six corners per cell (two triangles, nothing shared); this matches the vertexCount in
  // page_node_json.
  const size_t corners = static_cast<size_t>(g) * static_cast<size_t>(g) * 6;
  std::vector<utl::Vec3f> c_pos, c_nor;
  std::vector<utl::Vec2f> c_uv;
  std::vector<uint32_t> c_feature;
  for (auto* v : {&c_pos, &c_nor}) v->reserve(corners);
  c_uv.reserve(corners);
  c_feature.reserve(corners);
  for (int j = 0; j < g; ++j) {
    for (int i = 0; i < g; ++i) {
      const size_t a = static_cast<size_t>(j) * side + static_cast<size_t>(i);
      const size_t quad[6] = {a, a + 1, a + side + 1, a, a + side + 1, a + side};
      // Block row times 4 plus block column. Integer division maps 0..g-1 onto 0..3: with g = 10,
      // cell (i=3, j=7) gives 2*4 + 1 = feature 9.
      const auto feature = static_cast<uint32_t>(j * k_feature_blocks / g * k_feature_blocks + i * k_feature_blocks / g);
      for (size_t v : quad) {
        c_pos.push_back(pos[v]);
        c_nor.push_back(nor[v]);
        c_uv.push_back(uv[v]);
        c_feature.push_back(feature);
      }
    }
  }
  // feature_index k refers to ids[k], so features carry ids 1..16.
  std::vector<uint64_t> ids(k_features);
  for (int k = 0; k < k_features; ++k) ids[static_cast<size_t>(k)] = static_cast<uint64_t>(k) + 1;
  i3s::Draco_encode_input in;
  in.corner_count = static_cast<int64_t>(corners);
  in.feature_count = k_features;
  in.positions = c_pos.data();
  in.normals = c_nor.data();
  in.uv0 = c_uv.data();
  in.feature_ids = ids.data();
  in.feature_index = c_feature.data();
  char* block = nullptr;
  int64_t size = 0;
  Has_fids width = Has_fids::none;
  // Failure yields an empty string, which node_resources treats as a failed node.
  if (!i3s::draco_encode_mesh(static_cast<int64_t>(corners / 3), in, utl::encoder_malloc, &block, &size, width)) {
    return {};
  }
  // The encoded bytes are copied into the returned string.
  const utl::Buffer_view<const char> v = utl::adopt_encoder_output(&block, size);
  return std::string(v.data, static_cast<size_t>(v.size));
}

// Unsigned arithmetic wraps modulo 2^32, so the same point and seed always hash the same.
uint32_t lattice_hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Smooth value noise in [0, 1) at a lattice spacing of `cell` pixels.
double value_noise(int x, int y, int cell, uint32_t seed) {
  // x and y are never negative here, so / and % give the lattice cell and the offset inside it.
  const int ix = x / cell, iy = y / cell;
  const double fx = static_cast<double>(x % cell) / cell, fy = static_cast<double>(y % cell) / cell;
  // Smoothstep weights 3f² − 2f³ make the blend of the four corner values smooth across cell
  // edges.
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  // The top 24 hash bits divided by 2^24 give a value in [0, 1).
  const auto at = [&](int dx, int dy) { return (lattice_hash(ix + dx, iy + dy, seed) >> 8) / 16777216.0; };
  const double top = at(0, 0) + (at(1, 0) - at(0, 0)) * sx, bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * sx;
  return top + (bottom - top) * sy;
}

// Ground seen from above: fields and rock mixed by low-frequency noise, parcels with roofs and
// roads between them (hard edges), detail down to single pixels and a light gradient, so that
// JPEG and block encoders meet photograph-like content.
std::string jpeg_texture(int n, int size) {
  // Derived from the node number, so each node's texture differs but is the same on every run.
  const auto seed = static_cast<uint32_t>(n) * 7919u + 17u;
  // With size 256 a parcel is 32 pixels square; never under 4.
  const int parcel = std::max(4, size / 8);
  std::vector<uint8_t> px(static_cast<size_t>(size) * static_cast<size_t>(size) * 3);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double detail = 0, amplitude = 0.5;
      // Octaves from cell size/8 halving down to 2, weights 0.5, 0.3, 0.18…; a 256 texture gets
      // cells 32, 16, 8, 4, 2.
      for (int cell = std::max(2, size / 8); cell >= 2; cell /= 2, amplitude *= 0.6) {
        detail += amplitude * value_noise(x, y, cell, seed + static_cast<uint32_t>(cell));
      }
      const double mix = value_noise(x, y, std::max(4, size / 3), seed ^ 0x9e3779b9u);
      const double light = 0.7 + 0.3 * (x + y) / (2.0 * size) + 0.6 * (detail - 0.5);
      // Per-pixel noise of about ±0.06 of full scale.
      const double grain = (lattice_hash(x, y, seed) & 31) / 255.0 - 0.06;
      double r = 90 + 80 * mix, g = 110 + 40 * (1 - mix), b = 60 + 70 * mix;
      const uint32_t lot = lattice_hash(x / parcel, y / parcel, seed + 1);
      const int in_x = x % parcel, in_y = y % parcel;
      // The first two rows and columns of every parcel form the road grid.
      if (in_x < 2 || in_y < 2) {
        r = g = b = 125;  // road
      } else if (lot % 3 == 0 && in_x > parcel / 4 && in_x < parcel - parcel / 5 && in_y > parcel / 5 &&
                 in_y < parcel - parcel / 4) {
        r = 150 + static_cast<double>(lot >> 24) / 8, g = 95, b = 85;  // roof
      }
      uint8_t* p = &px[(static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 3];
      const double rgb[3] = {r * light + 255 * grain, g * light + 255 * grain, b * light + 255 * grain};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(rgb[c], 0.0, 255.0));
    }
  }
  utl::Buffer_view<const char> out;
  if (i3s::encode_jpeg_rgb(size, size, px.data(), out, 3) != i3s::k_jpeg_ok) return {};
  return std::string(out.data, static_cast<size_t>(out.size));
}

// The values of the five fields of detail::mesh_attribute_fields for feature k of node n.
uint32_t object_id(size_t n, int k) { return static_cast<uint32_t>(n * k_features + static_cast<size_t>(k) + 1); }
// Heights run from 4 to 33.75 in steps of 0.25.
double height_of(size_t n, int k) { return 4.0 + static_cast<double>((n * 37 + static_cast<size_t>(k) * 11) % 120) * 0.25; }
int32_t floors_of(size_t n, int k) { return static_cast<int32_t>(1 + (n + static_cast<size_t>(k) * 3) % 12); }
std::string name_of(size_t n, int k) { return "Parcel " + std::to_string(object_id(n, k)); }
std::string date_of(size_t n, int k) {
  // Years 1950–2019 and months 01–09, so the "-0" prefix always yields two digits.
  return std::to_string(1950 + (n * 7 + static_cast<size_t>(k)) % 70) + "-0" + std::to_string(1 + k % 9) + "-15T00:00:00Z";
}

// Layout: value count, total byte size, each value's byte count, then the strings. Each byte count
// includes the terminating NUL, so "Parcel 1" counts 9.
std::string string_buffer(size_t n, std::string (*value)(size_t, int)) {
  std::string s, bytes;
  std::vector<uint32_t> counts;
  for (int k = 0; k < k_features; ++k) {
    const std::string v = value(n, k);
    bytes.append(v.c_str(), v.size() + 1);
    counts.push_back(static_cast<uint32_t>(v.size() + 1));
  }
  put<uint32_t>(s, k_features);
  put<uint32_t>(s, static_cast<uint32_t>(bytes.size()));
  for (uint32_t c : counts) put<uint32_t>(s, c);
  return s + bytes;
}

// Every buffer starts with the feature count. f follows the order of mesh_attribute_fields: ids as
// u32, heights as doubles, floors as i32, then names and dates as strings.
std::string attribute_buffer(size_t f, size_t n) {
  std::string s;
  put<uint32_t>(s, k_features);
  switch (f) {
    case 0:
      for (int k = 0; k < k_features; ++k) put<uint32_t>(s, object_id(n, k));
      return s;
    case 1:
      put<uint32_t>(s, 0);  // 8-byte values start 8-byte aligned
      for (int k = 0; k < k_features; ++k) put<double>(s, height_of(n, k));
      return s;
    case 2:
      for (int k = 0; k < k_features; ++k) put<int32_t>(s, floors_of(n, k));
      return s;
    case 3: return string_buffer(n, name_of);
    default: return string_buffer(n, date_of);
  }
}

// Statistics over every feature of the layer: range and mean of the numbers, count and a few
// values of the texts.
std::string statistics_json(size_t f, size_t node_count) {
  // Text fields report the total value count and the first three values of node 0, each with count
  // 1.
  if (f >= 3) {
    std::vector<std::string> top;
    for (int k = 0; k < 3; ++k) {
      top.push_back(obj({{"value", str(f == 3 ? name_of(0, k) : date_of(0, k))}, {"count", num(1)}}));
    }
    return obj({{"stats", obj({{"totalValuesCount", num(static_cast<int64_t>(node_count * k_features))},
                               {"mostFrequentValues", arr(top)}})}});
  }
  // Uses the same value functions as the attribute buffers, so min, max and average agree with the
  // data written.
  double lo = 1e300, hi = -1e300, sum = 0;
  for (size_t n = 0; n < node_count; ++n) {
    for (int k = 0; k < k_features; ++k) {
      const double v = f == 0 ? object_id(n, k) : f == 1 ? height_of(n, k) : floors_of(n, k);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      sum += v;
    }
  }
  const double count = static_cast<double>(node_count * k_features);
  return obj({{"stats", obj({{"min", num(lo)}, {"max", num(hi)}, {"avg", num(sum / count)}, {"count", num(count)},
                             {"sum", num(sum)}})}});
}

// Node n uses resource n for material, geometry and attributes. The root has no parentIndex and
// leaves have no children.
std::string page_node_json(const Quad_tree& t, size_t n, const Bench_layer_options& o) {
  const auto u = static_cast<uint32_t>(n);
  const int g = grid_cells(o);
  std::vector<Member> m = {{"index", num(u)}};
  if (t.parent[n] >= 0) m.push_back({"parentIndex", num(t.parent[n])});
  // Deeper nodes switch in at larger screen sizes.
  m.push_back({"lodThreshold", num(std::pow(4.0, t.level[n]) * 2500.0)});
  m.push_back({"obb", detail::obb_json(t.boxes[n])});
  m.push_back({"mesh", obj({{"material", obj({{"definition", num(0)}, {"resource", num(u)},
                                               {"texelCountHint", num(o.texture_size * o.texture_size)}})},
                            {"geometry", obj({{"definition", num(0)}, {"resource", num(u)},
                                              {"vertexCount", num(int64_t{6} * g * g)},
                                              {"featureCount", num(k_features)}})},
                            {"attribute", obj({{"resource", num(u)}})}})});
  std::vector<std::string> children;
  for (uint32_t c : t.children[n]) children.push_back(num(c));
  if (!children.empty()) m.push_back({"children", arr(children)});
  return obj(m);
}

// One material using texture set 0, one JPEG texture set, and one Draco geometry definition. Its
// attribute list matches the inputs draco_grid encodes.
std::string layer_json(const Quad_tree& t) {
  const std::string material = obj(
      {{"pbrMetallicRoughness", obj({{"baseColorTexture", obj({{"textureSetDefinitionId", num(0)}})},
                                     {"metallicFactor", num(0)}})}});
  const std::string textures = obj({{"formats", arr({obj({{"name", str("0")}, {"format", str("jpg")}})})}});
  const std::string draco = obj(
      {{"compressedAttributes",
        obj({{"encoding", str("draco")},
             {"attributes", arr({str("position"), str("normal"), str("uv0"), str("feature-index")})}})}});
  detail::Layer_doc d;
  d.name = "bench_object_17";
  d.layer_type = "3DObject";
  d.version = "1.7";
  d.profile = "meshpyramids";
  d.root = t.boxes[0];
  d.schema = detail::mesh_geometry_schema_json();
  d.texture_encoding = {"image/jpeg"};
  d.attributes = detail::attribute_declarations();
  d.tail = {{"nodePages", obj({{"nodesPerPage", num(k_nodes_per_page)},
                               {"lodSelectionMetricType", str("maxScreenThresholdSQ")}})},
            {"materialDefinitions", arr({material})},
            {"textureSetDefinitions", arr({textures})},
            {"geometryDefinitions", arr({obj({{"geometryBuffers", arr({draco})}})})}};
  return detail::layer_document(d);
}

// Entries go under nodes/<n>. If geometry fails, the entries are marked failed and nothing else is
// added, so put_all later refuses them.
void node_resources(const Quad_tree& t, size_t n, const Bench_layer_options& o, Layer_entries& e) {
  const std::string folder = "nodes/" + std::to_string(n);
  const std::string geometry = draco_grid(t.boxes[n], grid_cells(o));
  if (geometry.empty()) return e.fail();
  e.bin(folder + "/geometries/0", geometry);
  e.raw(folder + "/textures/0.jpg", jpeg_texture(static_cast<int>(n), o.texture_size));
  for (size_t f = 0; f < detail::mesh_attribute_fields().size(); ++f) {
    e.bin(folder + "/attributes/" + detail::mesh_attribute_fields()[f].key + "/0", attribute_buffer(f, n));
  }
}

// Where the entries go, in the order given: a folder of files or a package with its index.
class Sink {
 public:
  // A folder must not exist yet or must be empty; subfolders are made as entries arrive. Any form
  // other than folder or package fails.
  bool open(const fs::path& out, Test_layer_form form) {
    folder_ = form == Test_layer_form::folder ? out : fs::path();
    if (!folder_.empty()) {
      std::error_code ec;
      // The error_code overloads do not throw. is_empty reports false on error, so an unreadable
      // folder fails here.
      return !fs::exists(out, ec) || fs::is_empty(out, ec);
    }
    writer_ = utl::make_slpk_package_writer();
    return form == Test_layer_form::package && writer_->create(out, 0);
  }
  bool put(const detail::Entry& e) {
    if (writer_) return writer_->append_file(e.name, e.data.data(), static_cast<int32_t>(e.data.size()), 1, 1);
    // Each entry creates its own parent folders before the file is written.
    const fs::path file = folder_ / fs::path(e.name);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    return !ec && utl::write_file(file, e.data.data(), e.data.size());
  }
  // Entries that were marked failed are refused. A successful batch is cleared so its memory is
  // freed before the next one.
  bool put_all(Layer_entries& e) {
    if (!e.ok()) return false;
    for (const detail::Entry& entry : e.list()) {
      if (!put(entry)) return false;
    }
    e.list().clear();
    return true;
  }
  // A folder returns ok unchanged. A package is saved on success, or discarded on failure, which
  // returns false.
  bool close(bool ok) {
    if (!writer_) return ok;
    if (ok) return writer_->save();
    writer_->discard();
    return false;
  }

 private:
  fs::path folder_;
  std::unique_ptr<utl::Slpk_writer> writer_;
};

// Nodes are made by several threads a batch at a time and written in node order, so the bytes do
// not depend on the threads and only one batch is held in memory.
bool write_nodes(const Quad_tree& t, const Bench_layer_options& o, Sink& sink) {
  const size_t count = t.boxes.size();
  // Uses the thread count from the options, otherwise the hardware count (at least 1). Batches are
  // twice that, so 4 threads handle nodes 0–7, then 8–15.
  const unsigned threads = o.threads > 0 ? static_cast<unsigned>(o.threads) : std::max(1u, std::thread::hardware_concurrency());
  const size_t batch = threads * size_t{2};
  for (size_t first = 0; first < count; first += batch) {
    const size_t end = std::min(count, first + batch);
    std::vector<Layer_entries> made(end - first);
    // Threads claim node numbers from this counter, and each node fills only its own slot in made,
    // so no two threads write the same slot.
    std::atomic<size_t> next{first};
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
      pool.emplace_back([&] {
        for (size_t n = next++; n < end; n = next++) node_resources(t, n, o, made[n - first]);
      });
    }
    // All threads finish before anything is written, so entries reach the sink strictly in node
    // order.
    for (std::thread& th : pool) th.join();
    for (Layer_entries& e : made) {
      if (!sink.put_all(e)) return false;
    }
  }
  return true;
}

}  // namespace

Bench_layer_options bench_layer_options(int scale) {
  Bench_layer_options o;
  // A scale below 1 counts as 1.
  o.node_count *= std::max(1, scale);
  return o;
}

bool write_bench_layer(const Bench_layer_options& o, const fs::path& out, Test_layer_form form) {
  // Rejects options the generator cannot serve: no nodes, fewer than two triangles, or a texture
  // size outside 8–8192.
  if (o.node_count < 1 || o.triangles_per_node < 2 || o.texture_size < 8 || o.texture_size > 8192) return false;
  const Quad_tree t = make_quad_tree(static_cast<size_t>(o.node_count));
  const size_t count = t.boxes.size();
  Sink sink;
  if (!sink.open(out, form)) return false;
  Layer_entries head;
  head.json("3dSceneLayer", layer_json(t));
  for (size_t first = 0, page = 0; first < count; first += k_nodes_per_page, ++page) {
    std::vector<std::string> nodes;
    for (size_t n = first; n < count && n < first + k_nodes_per_page; ++n) nodes.push_back(page_node_json(t, n, o));
    head.json("nodepages/" + std::to_string(page), obj({{"nodes", arr(nodes)}}));
  }
  // Head entries come before any node resources, and node writing stops at the first failure.
  bool ok = sink.put_all(head) && write_nodes(t, o, sink);
  Layer_entries tail;
  // Statistics are built only if everything before them succeeded.
  for (size_t f = 0; ok && f < detail::mesh_attribute_fields().size(); ++f) {
    tail.json(std::string("statistics/") + detail::mesh_attribute_fields()[f].key + "/0", statistics_json(f, count));
  }
  tail.metadata("1.7", count);
  ok = ok && sink.put_all(tail);
  // The sink is closed even on failure, so a partial package is discarded rather than saved.
  return sink.close(ok);
}

}  // namespace quarn::testgen
