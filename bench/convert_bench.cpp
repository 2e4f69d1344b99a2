// Converts the benchmark layer (a 1.7 3DObject layer of 80 nodes, about 2.5 million triangles,
// 512 x 512 JPEG textures) with 1, 2, 4 and 8 threads, and a layer 4 times larger with 8, each run
// in a process of its own, and prints wall time, triangles per second, peak memory and the
// processor time the codecs took (summed over threads), with the machine's load. The layers are made once and kept under build/.
// Usage:
//   convert_bench                         all runs (layers made when missing)
//   convert_bench --run <package> <N>     one conversion with N threads (what each child does)

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/cmd_convert.h"
#include "bench_support.h"
#include "convert/concurrent_upgrader.h"
#include "convert/resource_output.h"
#include "resources/context.h"
#include "storage/location.h"
#include "support/bench_layer.h"
#include "utl/console.h"
#include "utl/tracker.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn;
using bench::peak_rss_kb;
using Clock = std::chrono::steady_clock;

int64_t ns_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// The calling thread's processor time: what a codec cost, whatever else the machine runs.
int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The machine's load over the last minute, which the figures depend on when it is shared.
std::string load_average() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 1) return "?";
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, load[0], std::chars_format::fixed, 1).ptr;
  return std::string(buf, end);
}

// Samples every thread of this process (/proc/self/task/*/schedstat: processor time and time spent
// waiting on a run queue) until stopped, keeping each thread's last figures, so that threads that
// ended are counted too. Waiting for a processor is time the machine's other work took.
class Thread_sampler {
 public:
  Thread_sampler() : thread_([this] { loop(); }) {}
  ~Thread_sampler() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    done_ = true;
    thread_.join();
    sample();
  }
  double cpu_seconds() const { return sum(0); }
  double waited_seconds() const { return sum(1); }

 private:
  void loop() {
    while (!done_) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void sample() {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
      std::ifstream in(task.path() / "schedstat");
      int64_t cpu = 0, wait = 0;
      if (in >> cpu >> wait) last_[task.path().filename().string()] = {cpu, wait};
    }
  }
  double sum(int field) const {
    int64_t total = 0;
    for (const auto& [tid, v] : last_) total += v[field];
    return total / 1e9;
  }
  std::map<std::string, std::array<int64_t, 2>> last_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct Codec_clock {
  std::atomic<int64_t> draco_encode{0}, draco_decode{0}, dxt{0}, jpeg_decode{0}, triangles{0};
};

// Wraps a codec slot so that its calls are timed into `into`.
template <class F>
F timed(F slot, std::atomic<int64_t>& into) {
  if (!slot) return slot;
  return [slot, &into](auto&&... args) {
    const int64_t start = thread_cpu_ns();
    auto r = slot(std::forward<decltype(args)>(args)...);
    into.fetch_add(thread_cpu_ns() - start, std::memory_order_relaxed);
    return r;
  };
}

std::string text(double v, int digits) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits).ptr;
  return std::string(buf, end);
}

// One conversion, as the convert command makes it; prints one line of figures.
int run_one(const std::string& package, int threads) {
  app::Command_options options;
  options.thread_count = threads;
  auto builder = i3s::make_builder_context(app::convert_context_options(options));
  auto tracker = utl::make_log_tracker();
  builder->context->tracker = tracker;
  builder->context->thread_count = threads;
  Codec_clock clock;
  const auto encode = builder->encode_draco_mesh;
  builder->encode_draco_mesh = [encode, &clock](const i3s::Mesh_abstract& mesh, utl::Buffer_view<const char>* out,
                                                Has_fids& width, double sx, double sy) {
    const int64_t start = thread_cpu_ns();
    const bool ok = encode(mesh, out, width, sx, sy);
    clock.draco_encode.fetch_add(thread_cpu_ns() - start, std::memory_order_relaxed);
    clock.triangles.fetch_add(mesh.get_face_count(), std::memory_order_relaxed);
    return ok;
  };
  builder->context->encode_dxt = timed(builder->context->encode_dxt, clock.dxt);
  builder->context->decode_jpeg = timed(builder->context->decode_jpeg, clock.jpeg_decode);
  builder->context->decode_draco_geometry = timed(builder->context->decode_draco_geometry, clock.draco_decode);
  const fs::path output = package + ".v19_" + std::to_string(threads) + ".slpk";
  Thread_sampler sampler;
  const auto start = Clock::now();
  const bool ok = i3s::upgrade_layer(utl::local_location(fs::absolute(package)), output.string(), builder, {}, nullptr);
  const double wall = ns_since(start) / 1e9;
  sampler.stop();
  std::error_code ec;
  fs::remove(output, ec);
  for (const auto& m : tracker->messages())
    if (!ok) utl::console_err() << m.text << "\n";
  const double draco = clock.draco_encode / 1e9, dxt = clock.dxt / 1e9, gzip = i3s::gzip_busy_nanoseconds() / 1e9,
               jpeg = clock.jpeg_decode / 1e9;
  const double codec = draco + dxt + gzip + jpeg;
  utl::console_out() << std::to_string(threads) << " threads: " << text(wall, 2) << " s, "
                     << text(clock.triangles / wall / 1e6, 2) << " M triangles/s, peak " << text(peak_rss_kb() / 1024.0, 0)
                     << " MB; codecs " << text(codec, 2) << " s (Draco " << text(draco, 2) << ", DXT " << text(dxt, 2)
                     << ", gzip " << text(gzip, 2) << ", JPEG decode " << text(jpeg, 2) << "; Draco decode "
                     << text(clock.draco_decode / 1e9, 2) << "), wall / (codecs / threads) "
                     << text(wall / (codec / threads), 2) << "; processor " << text(sampler.cpu_seconds(), 2)
                     << " s, waited for one " << text(sampler.waited_seconds(), 2) << " s, load " << load_average()
                     << (ok ? "" : " FAILED") << "\n";
  return ok ? 0 : 1;
}

int run_in_child(const fs::path& package, int threads) {
  return bench::run_self({"convert_bench", "--run", package.string(), std::to_string(threads)});
}

// The layer of `scale`, made when it is not there yet.
fs::path bench_layer(int scale) {
  const fs::path folder = QUARN_BENCH_DATA;
  const fs::path package = folder / ("convert_bench_x" + std::to_string(scale) + ".slpk");
  std::error_code ec;
  if (fs::is_regular_file(package, ec)) return package;
  fs::create_directories(folder, ec);
  utl::console_out() << "Making " << package.string() << "\n";
  const fs::path partial = package.string() + ".partial";
  if (!testgen::write_bench_layer(testgen::bench_layer_options(scale), partial, testgen::Test_layer_form::package))
    return {};
  fs::rename(partial, package, ec);
  return ec ? fs::path() : package;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--run") return run_one(argv[2], std::atoi(argv[3]));
  const fs::path x1 = bench_layer(1);
  const fs::path x4 = bench_layer(4);
  if (x1.empty() || x4.empty()) {
    utl::console_err() << "could not make the benchmark layers\n";
    return 1;
  }
  int rc = 0;
  utl::console_out() << "80 nodes, about 2.5 million triangles:\n";
  for (int threads : {1, 2, 4, 8}) rc |= run_in_child(x1, threads);
  utl::console_out() << "320 nodes, about 10 million triangles:\n";
  rc |= run_in_child(x4, 8);
  return rc;
}
