// Traverses generated layers of 10,000 and 100,000 small nodes with 8 workers and prints the time
// and the peak memory of each traversal, each in a process of its own (a fresh peak). Usage:
//   traversal_bench                  generate both layers in a scratch folder and measure them
//   traversal_bench <package> [N]    measure one package with N workers (8 by default)
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "reader/concurrent_traversal.h"
#include "reader/resource_loader_helper.h"
#include "resources/context.h"
#include "support/test_layers.h"
#include "utl/console.h"
#include "utl/tracker.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn;
using bench::peak_rss_kb;

// The counters are atomic because the concurrent traversal may call visit_node from several
// workers at once.
class Counting_visitor final : public i3s::Concurrent_visitor {
 public:
  bool begin(std::shared_ptr<i3s::Base_layer>, i3s::Resource_selection*) override { return true; }
  bool visit_statistics(int32_t, int32_t, std::shared_ptr<i3s::Stats_attribute>) override { return true; }
  // Each visit fetches the node's child indices into a vector that is then dropped, and adds the
  // vertex count only when the node has geometry with a mesh.
  bool visit_node(std::shared_ptr<i3s::Loaded_node2> node) override {
    std::vector<int32_t> children;
    node->get_child_node_indices(children);
    if (node->geometry && node->geometry->get_mesh()) vertices += node->geometry->get_mesh()->get_vertex_count();
    ++nodes;
    return true;
  }
  bool end_node(std::shared_ptr<i3s::Loaded_node2>) override { return true; }
  bool end() override { return true; }
  std::atomic<int64_t> nodes{0};
  std::atomic<int64_t> vertices{0};
};

// Returns 1 when the package cannot be opened or the traversal fails, else 0, and prints a line in
// either case once opening has succeeded.
int measure(const std::string& package, int workers) {
  i3s::Context_options options;
  options.geometry_read_formats = i3s::k_geometry_draco;
  options.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
  auto context = i3s::make_context(options);
  context->tracker = utl::make_log_tracker();
  context->thread_count = workers;
  i3s::Resource_loader_helper loader;
  if (!loader.open("file://" + package, context)) return 1;
  // Peak memory is read right after opening, so the printed line shows opening on its own beside
  // the whole run; peak_rss_kb is a process-wide peak, so the later value includes the earlier
  // one.
  const int64_t opened_kb = peak_rss_kb();
  Counting_visitor visitor;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = loader.traverse_concurrent(context, visitor);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char time[32];
  // The seconds are printed in fixed notation with two decimals: 12.345 becomes "12.35".
  const auto end = std::to_chars(time, time + sizeof time, seconds, std::chars_format::fixed, 2).ptr;
  utl::console_out() << std::to_string(visitor.nodes.load()) << " nodes, " << std::to_string(workers) << " workers: "
                     << std::string(time, end) << " s, peak " << std::to_string(peak_rss_kb()) << " kB (after opening "
                     << std::to_string(opened_kb) << " kB) " << (ok ? "ok" : "FAILED") << "\n";
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The optional second argument goes through atoi, so a non-numeric value gives 0 workers.
  if (argc >= 2) return measure(argv[1], argc >= 3 ? std::atoi(argv[2]) : 8);
  std::string pattern = (fs::temp_directory_path() / "quarn_traversal_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates a unique folder; if that fails the program
  // exits with 1.
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path folder = pattern;
  int rc = 0;
  for (uint32_t count : {10000u, 100000u}) {
    const fs::path package = folder / ("wide_" + std::to_string(count) + ".slpk");
    if (!testgen::write_wide_test_layer(count, 8, package, testgen::Test_layer_form::package)) {
      utl::console_err() << "could not write " << package.string() << "\n";
      rc = 1;
      break;
    }
    // The or keeps a failure of either size in the exit code.
    rc |= bench::run_self({argv[0], package.string(), "8"});
  }
  // The scratch folder is removed on every path after it was made, including the break on a failed
  // write.
  fs::remove_all(folder);
  return rc;
}
