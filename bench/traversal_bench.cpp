// Traverses generated layers of 10,000 and 100,000 small nodes with 8 workers and prints the time
// and the peak memory of each traversal, each in a process of its own (a fresh peak). Usage:
//   traversal_bench                  generate both layers in a scratch folder and measure them
//   traversal_bench <package> [N]    measure one package with N workers (8 by default)
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "reader/concurrent_traversal.h"
#include "reader/resource_loader_helper.h"
#include "resources/context.h"
#include "support/test_layers.h"
#include "utl/console.h"
#include "utl/tracker.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quarn;

class Counting_visitor final : public i3s::Concurrent_visitor {
 public:
  bool begin(std::shared_ptr<i3s::Base_layer>, i3s::Resource_selection*) override { return true; }
  bool visit_statistics(int32_t, int32_t, std::shared_ptr<i3s::Stats_attribute>) override { return true; }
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

// The peak resident size of this process's memory in kB (VmHWM: unlike the rusage figure it does
// not carry the peak of the program that started this one).
int64_t peak_rss_kb() {
  // /proc files report no size: read until the end.
  std::string status;
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) status.append(buffer, static_cast<size_t>(n));
  if (fd >= 0) close(fd);
  const size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return -1;
  size_t p = at + 6;
  while (p < status.size() && (status[p] == ' ' || status[p] == '\t')) ++p;
  int64_t kb = -1;
  std::from_chars(status.data() + p, status.data() + status.size(), kb);
  return kb;
}

int measure(const std::string& package, int workers) {
  i3s::Context_options options;
  options.geometry_read_formats = i3s::k_geometry_draco;
  options.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
  auto context = i3s::make_context(options);
  context->tracker = utl::make_log_tracker();
  context->thread_count = workers;
  i3s::Resource_loader_helper loader;
  if (!loader.open("file://" + package, context)) return 1;
  const int64_t opened_kb = peak_rss_kb();
  Counting_visitor visitor;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = loader.traverse_concurrent(context, visitor);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char time[32];
  const auto end = std::to_chars(time, time + sizeof time, seconds, std::chars_format::fixed, 2).ptr;
  utl::console_out() << std::to_string(visitor.nodes.load()) << " nodes, " << std::to_string(workers) << " workers: "
                     << std::string(time, end) << " s, peak " << std::to_string(peak_rss_kb()) << " kB (after opening "
                     << std::to_string(opened_kb) << " kB) " << (ok ? "ok" : "FAILED") << "\n";
  return ok ? 0 : 1;
}

// Runs this program on one package in a child process, so that each figure is its own peak.
int measure_in_child(const char* self, const fs::path& package) {
  const std::string path = package.string();
  std::vector<char*> argv = {const_cast<char*>(self), const_cast<char*>(path.c_str()), const_cast<char*>("8"), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return 1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) return measure(argv[1], argc >= 3 ? std::atoi(argv[2]) : 8);
  std::string pattern = (fs::temp_directory_path() / "quarn_traversal_XXXXXX").string();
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
    rc |= measure_in_child(argv[0], package);
  }
  fs::remove_all(folder);
  return rc;
}
