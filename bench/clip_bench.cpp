// Clips the meshes of the conversion benchmark's layer (80 nodes of 31,250 triangles: 2.5 million)
// by a 100-vertex polygon, on 1 and 8 threads, and prints triangles per second. The meshes are
// decoded once beforehand; each pass classifies every node's box, as the geometry reader does,
// and clips the meshes the polygon reaches (each from its decoded source). Usage:
//   clip_bench                 generate the layer in a scratch folder, then measure
//   clip_bench <layer.slpk>    measure that layer (a 3DObject layer around the generated one's place)
#include <chrono>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "clip/clip_region.h"
#include "clip/mesh_clip.h"
#include "reader/geometry_buffer.h"
#include "reader/node_walk.h"
#include "reader/resource_loader_helper.h"
#include "reader/resource_tracker.h"
#include "resources/context.h"
#include "support/bench_layer.h"
#include "utl/console.h"
#include "utl/file.h"
#include "utl/parallel.h"
#include "utl/tracker.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn;

// One node's bounding box and its first geometry's mesh, decoded once so the timed passes measure
// clipping only.
struct Node_mesh {
  i3s::Obb_abs box;
  std::shared_ptr<i3s::Mesh_abstract> mesh;
};

class Collecting_walker final : public i3s::Node_visitor {
 public:
  bool begin(std::shared_ptr<i3s::Base_layer>) override { return true; }
  bool visit_statistics(int32_t, int32_t, std::shared_ptr<i3s::Stats_attribute>) override { return true; }
  // Only nodes whose first geometry holds a decoded mesh are kept; other geometries of a node are
  // ignored.
  bool visit_node(std::shared_ptr<i3s::Loaded_node> n, const std::vector<std::shared_ptr<i3s::Loaded_node>>&) override {
    if (!n->mesh.geometries.empty() && n->mesh.geometries[0] && n->mesh.geometries[0]->get_mesh())
      meshes.push_back({n->node->get_bounding_volume(), n->mesh.geometries[0]->get_mesh()});
    return true;
  }
  bool end() override { return true; }
  std::vector<Node_mesh> meshes;
};

bool read_meshes(const fs::path& package, std::vector<Node_mesh>& out) {
  i3s::Context_options o;
  o.geometry_read_formats = i3s::k_geometry_draco | i3s::k_geometry_legacy_buffer;
  // The same highest major versions the probe's table lists, in its order.
  o.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
  auto context = i3s::make_context(o);
  context->tracker = utl::make_log_tracker();
  i3s::Resource_loader_helper loader;
  if (!loader.open("file://" + package.generic_string(), context)) return false;
  i3s::Resource_tracker_impl tracker;
  i3s::Walk_options options;
  // Textures, attributes and statistics are excluded so that reading decodes geometry only.
  options.excluded = i3s::k_exclude_textures | i3s::k_exclude_attributes | i3s::k_exclude_statistics |
                     i3s::k_exclude_shared_after_16;
  options.tracker = &tracker;
  Collecting_walker walker;
  if (!loader.traverse(&options, walker)) return false;
  out = std::move(walker.meshes);
  return true;
}

// A star-shaped polygon of 100 vertices around the middle of the meshes' extent, reaching about
// halfway to its sides, wavy so that its edges cut the grid at every angle.
i3s::XY_clip_geometry polygon(const std::vector<Node_mesh>& meshes, int32_t inside) {
  // The x and y extent of all boxes, each taken as center plus or minus half size; a box centered
  // at x 10 with half size 2 spans 8 to 12.
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (const Node_mesh& m : meshes) {
    x0 = std::min(x0, m.box.center.x - m.box.halfSize.x);
    x1 = std::max(x1, m.box.center.x + m.box.halfSize.x);
    y0 = std::min(y0, m.box.center.y - m.box.halfSize.y);
    y1 = std::max(y1, m.box.center.y + m.box.halfSize.y);
  }
  // r is a quarter of the smaller side, so the star's mean radius reaches about halfway from the
  // center to the nearest side.
  const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, r = std::min(x1 - x0, y1 - y0) / 4;
  std::vector<utl::Vec2d> ring;
  for (int k = 0; k < 100; ++k) {
    const double a = 2 * std::numbers::pi * k / 100;
    // The radius swings within r times 1 plus or minus 0.45 (5 large lobes and 13 small ripples),
    // so it never exceeds 1.45 r.
    const double s = r * (1 + 0.35 * std::sin(5 * a) + 0.1 * std::cos(13 * a));
    ring.push_back({cx + s * std::cos(a), cy + s * std::sin(a)});
  }
  i3s::XY_clip_geometry g;
  // Everything outside the polygon gets the remove label.
  g.outside_label = i3s::k_label_remove;
  for (size_t k = 0; k < ring.size(); ++k) {
    utl::Vec2d a = ring[k], b = ring[(k + 1) % ring.size()];
    // Counterclockwise ring: the inside lies left of a -> b; an edge runs from its smaller end.
    i3s::Edge_label_pair labels{i3s::k_label_remove, inside};
    // Edges are stored from their smaller end (by x, then y); when an edge is flipped its left and
    // right labels swap too, so the inside keeps its label.
    if (b.x < a.x || (b.x == a.x && b.y < a.y)) {
      std::swap(a, b);
      std::swap(labels.left_label, labels.right_label);
    }
    g.edges.push_back({a, b, 0});
    g.edge_labels.push_back(labels);
  }
  // 1.5 r exceeds the largest radius, 1.45 r, so the region box covers the whole polygon; the z
  // range is made wide enough to hold any height.
  g.region_box = {cx - 1.5 * r, cx + 1.5 * r, cy - 1.5 * r, cy + 1.5 * r, -1e9, 1e9};
  g.region_obb.center = {cx, cy, 0};
  g.region_obb.halfSize = {float(1.5 * r), float(1.5 * r), 1e9f};
  // The identity quaternion: the box is not rotated.
  g.region_obb.quaternion = {0, 0, 0, 1};
  return g;
}

std::string fixed(double v, int digits) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, digits).ptr;
  return std::string(text, end);
}

struct Pass {
  double seconds = 0;
  int64_t cut = 0;  // triangles of the meshes that went through the clip
  int64_t kept = 0; // triangles of the results
};

// Each mesh writes its counts to its own slot, so the threads share no counter; the slots are
// summed after the time is taken.
Pass clip_all(const i3s::XY_clip_region_impl& region, const std::vector<Node_mesh>& meshes, unsigned threads) {
  std::vector<int64_t> cut(meshes.size()), kept(meshes.size());
  utl::Stop_source stop;
  const auto start = std::chrono::steady_clock::now();
  utl::parallel_for(meshes.size(), threads, stop, [&](uint64_t i) {
    const Node_mesh& m = meshes[i];
    const i3s::Clip_classification c = region.classify_bounds(m.box, i3s::Clip_state{});
    // A node classified as removed leaves both counts at 0; a node wholly kept counts all its
    // triangles as kept without clipping.
    if (c.code == i3s::k_clip_removed) return;
    // Triangles are counted as vertex count over three.
    const int64_t triangles = m.mesh->get_vertex_count() / 3;
    kept[i] = triangles;
    if (c.code != i3s::k_clip_to_clip) return;
    // The clip receives a local copy of the pointer, and afterwards the mesh's vertex count gives
    // the triangles that remain.
    std::shared_ptr<i3s::Mesh_abstract> mesh = m.mesh;
    const i3s::Clip_state state = region.clip_mesh(mesh);
    cut[i] = triangles;
    // A mesh the clip removed whole keeps none of its triangles.
    kept[i] = state.status == i3s::k_clip_removed ? 0 : mesh->get_vertex_count() / 3;
  });
  Pass p;
  p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (size_t i = 0; i < meshes.size(); ++i) {
    p.cut += cut[i];
    p.kept += kept[i];
  }
  return p;
}

int measure(const fs::path& package) {
  std::vector<Node_mesh> meshes;
  // An unreadable layer, or one with no meshes, ends the run with 1.
  if (!read_meshes(package, meshes) || meshes.empty()) {
    utl::console_err() << "could not read " << package.string() << "\n";
    return 1;
  }
  int64_t triangles = 0;
  for (const Node_mesh& m : meshes) triangles += m.mesh->get_vertex_count() / 3;
  utl::console_out() << std::to_string(meshes.size()) << " meshes, " << std::to_string(triangles)
                     << " triangles; a polygon of 100 vertices\n";
  struct Mode {
    const char* name;
    int32_t inside;
    std::vector<double> heights;
    std::vector<uint64_t> feature_ids;
  };
  // Cut mode keeps the inside; the z and feature modes label the inside 0 and give one height, 50,
  // or one feature id, 7.
  const Mode modes[] = {{"cut (inside kept)", i3s::k_label_keep, {}, {}},
                        {"z mode (inside lifted)", 0, {50}, {}},
                        {"feature mode (inside relabelled)", 0, {}, {7}}};
  for (const Mode& mode : modes) {
    i3s::XY_clip_geometry g = polygon(meshes, mode.inside);
    g.label_heights = mode.heights;
    g.label_feature_ids = mode.feature_ids;
    i3s::XY_clip_region_impl region;
    // A geometry the region refuses ends the run with 1.
    if (!region.set_geometry(std::move(g))) return 1;
    for (const unsigned threads : {1u, 8u}) {
      Pass best;
      // Best of three passes by wall time; the first pass always sets `best`.
      for (int run = 0; run < 3; ++run) {
        const Pass p = clip_all(region, meshes, threads);
        if (run == 0 || p.seconds < best.seconds) best = p;
      }
      // Rates divide by the best time: 2.5 million layer triangles in 0.5 s print as 5.00 M layer
      // triangles/s.
      utl::console_out() << mode.name << ", " << std::to_string(threads) << " thread" << (threads > 1 ? "s" : "")
                         << ": " << fixed(best.seconds, 3) << " s, " << fixed(triangles / best.seconds / 1e6, 2)
                         << " M layer triangles/s (" << std::to_string(best.cut) << " cut: "
                         << fixed(best.cut / best.seconds / 1e6, 2) << " M/s; " << std::to_string(best.kept)
                         << " triangles out)\n";
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A given path is measured as it stands; without one a layer is generated in a scratch folder,
  // which is removed afterwards whatever the result.
  if (argc >= 2) return measure(argv[1]);
  const fs::path folder = utl::make_temp_folder("clip_bench");
  if (folder.empty()) return 1;
  const fs::path package = folder / "bench.slpk";
  int rc = 1;
  if (testgen::write_bench_layer(testgen::bench_layer_options(1), package, testgen::Test_layer_form::package))
    rc = measure(package);
  else
    utl::console_err() << "could not write " << package.string() << "\n";
  std::error_code ec;
  fs::remove_all(folder, ec);
  return rc;
}
