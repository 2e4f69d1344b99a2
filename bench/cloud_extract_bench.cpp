// Extract of a 200 MB package stored as one object of moto_server (started here on 127.0.0.1)
// into a local folder, next to the extract of the same package from the local disk.
//   cloud_extract_bench [megabytes] [threads] [range MiB]
// threads: readers and consumers of the cloud copy each (default: half the hardware threads);
// range MiB: the size of a ranged read (default 16), with as many ranges held as keep 320 MiB.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "storage/cloud/cloud_extract.h"
#include "storage/cloud/s3_client.h"
#include "storage/eslpk_writer.h"
#include "storage/extract.h"
#include "storage/slpk_writer.h"
#include "utl/console.h"
#include "utl/file.h"

namespace fs = std::filesystem;
using namespace quarn;

namespace {

// say writes to standard output and fail to standard error; fail returns 1 so a caller can return
// it as the exit code.
void say(const std::string& line) { utl::console_out().write(line + "\n"); }

int fail(const std::string& why) {
  utl::console_err().write(why + "\n");
  return 1;
}

std::string fixed(double v, int digits = 1) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits).ptr);
}

// Reads KEY=VALUE lines: each line splits at its first '=', so values may hold '='; lines without
// one are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> read_env(const fs::path& file) {
  std::map<std::string, std::string> values;
  const std::string text = utl::read_file(file);
  size_t at = 0;
  while (at < text.size()) {
    // find gives npos on a last line with no newline; the min turns that into the text's end.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return values;
}

// Node resources of a mesh layer: many small documents and geometries, fewer large textures.
bool write_package(const fs::path& target, uint64_t bytes) {
  auto writer = utl::make_slpk_package_writer();
  if (!writer->create(target, 0)) return false;
  // A fixed seed, so every run writes the same sizes and bytes.
  std::mt19937_64 random(7);
  std::string data;
  uint64_t written = 0;
  // Whole nodes are written until the target is reached, so the package can overshoot by up to one
  // node, about 733,500 bytes at the largest sizes drawn.
  for (int node = 0; written < bytes; ++node) {
    const std::string folder = "nodes/" + std::to_string(node) + "/";
    const struct {
      std::string name;
      size_t size;
      uint32_t type, encoding;
    } resources[] = {
        {folder + "3dNodeIndexDocument.json.gz", 1500, 2, 2},
        {folder + "geometries/0.bin.gz", 20'000 + random() % 60'000, 4, 2},
        {folder + "features/0.json.gz", 2000, 2, 2},
        {folder + "textures/0.jpg", 50'000 + random() % 200'000, 8, 1},
        {folder + "textures/0_0_1.bin.dds.gz", 100'000 + random() % 300'000, 64, 2},
    };
    for (const auto& r : resources) {
      data.resize(r.size);
      // Random bytes, 8 at a time; a tail shorter than 8 keeps what `data` held before, since
      // resize zero-fills only what it adds.
      for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(data.data() + i, &v, 8);
      }
      if (!writer->append_file(r.name, data.data(), static_cast<int32_t>(data.size()), r.type, r.encoding)) return false;
      written += r.size;
    }
  }
  // The metadata document goes in after every node, and save finishes the package.
  const std::string metadata = "{\"nodeCount\": 1}";
  return writer->append_file("metadata.json", metadata.data(), static_cast<int32_t>(metadata.size()), 2, 1) &&
         writer->save();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint64_t folder_bytes(const fs::path& root, uint64_t& files) {
  uint64_t total = 0;
  files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Only regular files are counted and summed, so folders add nothing to either figure.
    if (!e.is_regular_file()) continue;
    total += e.file_size();
    ++files;
  }
  return total;
}

int run(const fs::path& work, uint64_t megabytes, int32_t threads, uint32_t range_mib) {
  const fs::path state = work / "emulators";
  // exec: the emulators' supervisor watches its parent, which must be this program.
  const std::string start = std::string("exec python3 '") + QUARN_EMULATORS + "' start '" + state.string() + "'";
  // The emulators' start script must report success, or the run ends before any package is
  // written.
  if (std::system(start.c_str()) != 0) return fail("cannot start the emulators");
  const std::map<std::string, std::string> env = read_env(state / "env");
  // An S3_UNAVAILABLE entry, or a missing endpoint, means no S3 service to measure against.
  if (env.count("S3_UNAVAILABLE") || !env.count("S3_ENDPOINT"))
    return fail("moto_server is not available");

  const fs::path package = work / "bench.slpk";
  // Megabytes become bytes by the shift: the default 200 asks for 209,715,200 bytes.
  if (!write_package(package, megabytes << 20)) return fail("cannot write the package");
  const uint64_t size = fs::file_size(package);

  utl::Cloud_store_config config;
  config.access_key = env.at("S3_ACCESS_KEY");
  config.secret_key = env.at("S3_SECRET_KEY");
  config.endpoint = env.at("S3_ENDPOINT");
  config.path_style = true;
  utl::Aws_credential_settings settings;
  settings.instance_disabled = true;
  const auto connection = utl::connect_s3(config, nullptr, settings);
  if (!connection) return fail("cannot connect to moto_server");
  // A PUT on the bucket with an empty key makes the bucket "bench"; its answer is not checked
  // here.
  connection->send(utl::S3_operation("PUT", {"bench", ""}));
  {
    // The package is read whole into memory inside this block, so the copy is freed before any
    // timing starts.
    const std::string bytes = utl::read_file(package);
    utl::Blob_properties properties;
    properties.size = bytes.size();
    if (utl::make_blob_store("s3")->put({"bench", "bench.slpk"}, properties, bytes.data()) != utl::k_blob_ok)
      return fail("cannot upload the package");
  }

  // What the emulator serves at best: the whole object in one request.
  auto t = std::chrono::steady_clock::now();
  {
    std::string whole;
    // One GET of the whole object: the baseline the ranged extract is set against.
    if (utl::make_blob_store("s3")->get({"bench", "bench.slpk"}, whole, nullptr) != utl::k_blob_ok)
      return fail("cannot read the package back");
  }
  const double get_s = seconds_since(t);

  std::shared_ptr<utl::Slpk_writer> local_writer = utl::make_extracted_slpk_writer();
  local_writer->create(work / "local.eslpk", 0);
  utl::Cloud_store_writer local_sink(local_writer);
  t = std::chrono::steady_clock::now();
  // The folder appears whole at save.
  const bool local_ok = utl::extract_slpk_from_file(package, local_sink, nullptr) && local_writer->save();
  const double local_s = seconds_since(t);

  auto cloud_writer = utl::make_extracted_slpk_writer();
  cloud_writer->create(work / "cloud.eslpk", 0);
  const auto tracker = utl::make_log_tracker();
  t = std::chrono::steady_clock::now();
  utl::Shared_read_only_blob blob;
  // The cloud time includes opening the blob, which heads the object.
  if (!blob.open(std::filesystem::path("s3://bench/bench.slpk"))) return fail("cannot head the package");
  // Each range is range_mib MiB, and 320 / range_mib of them are held, never fewer than 2: 16 MiB
  // gives 20 ranges (320 MiB), while 200 or 320 MiB give 2.
  const utl::Stream_ranges ranges{range_mib << 20, std::max<uint32_t>(2, 320 / range_mib)};
  const bool cloud_ok = utl::extract_slpk_from_blob(blob, "s3://bench/bench.slpk", *cloud_writer, threads, threads,
                                                    tracker, ranges);
  // cloud_ok reflects the extract only; the result of save is not checked.
  cloud_writer->save();
  const double cloud_s = seconds_since(t);

  uint64_t local_files = 0, cloud_files = 0;
  const uint64_t local_bytes = folder_bytes(work / "local.eslpk", local_files);
  const uint64_t cloud_bytes = folder_bytes(work / "cloud.eslpk", cloud_files);
  const double mb = static_cast<double>(size) / (1 << 20);
  say("package: " + fixed(mb) + " MiB, " + std::to_string(local_files) + " entries");
  say("local extract:            " + fixed(local_s, 2) + " s  " + fixed(mb / local_s) + " MiB/s" +
      (local_ok ? "" : "  FAILED"));
  say("extract from moto_server: " + fixed(cloud_s, 2) + " s  " + fixed(mb / cloud_s) + " MiB/s  (" +
      std::to_string(threads) + " readers, " + std::to_string(threads) + " consumers, ranges of " +
      std::to_string(range_mib) + " MiB)" + (cloud_ok ? "" : "  FAILED"));
  say("one GET of the object:    " + fixed(get_s, 2) + " s  " + fixed(mb / get_s) + " MiB/s  (the emulator's pace)");
  // The folders are compared by file count and total bytes only, not by content.
  if (local_bytes != cloud_bytes || local_files != cloud_files) say("the two folders differ");
  // Whatever the cloud extract posted to its tracker is printed after the figures.
  for (const utl::Tracker_message& m : tracker->messages()) say(m.text);
  // Stops the emulators once the figures are printed.
  std::system(("python3 '" + std::string(QUARN_EMULATORS) + "' stop '" + state.string() + "'").c_str());
  return local_ok && cloud_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults: 200 MB, half the hardware threads with at least 1 (a hardware count of 0 gives 1),
  // and 16 MiB ranges; a given range size is clamped to 1 to 320.
  const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const unsigned hardware = std::thread::hardware_concurrency();
  const int32_t threads = argc > 2 ? std::atoi(argv[2]) : std::max(1, static_cast<int32_t>(hardware / 2));
  const uint32_t range_mib = argc > 3 ? std::clamp<uint32_t>(std::atoi(argv[3]), 1, 320) : 16;
  const fs::path work = utl::make_temp_folder("cloud_extract_bench");
  const int code = run(work, megabytes, threads, range_mib);
  std::error_code ec;
  // The work folder is removed whatever run returned.
  fs::remove_all(work, ec);
  return code;
}
