// Extract and package open at scale, with the built tool as a user runs it.
//   extract_bench [data folder] [small|big|layer|all]
// Makes, once, in the data folder (default: build/bench-data beside this build):
//   small_index.slpk, small_plain.slpk  1,000,000 entries of 100 bytes (and a small layer), with
//                                        and without the hash index;
//   big.slpk                            five entries of 512 MiB and one of 2.25 GiB (4.8 GiB);
//   layer.slpk                          the convert benchmark's layer (80 nodes, about 2.5 million
//                                        triangles, 512 x 512 textures).
// Then prints, for each: the extract's wall time and peak RSS on all cores and on one, `unzip -q`
// and a plain copy (`cp -r`) of the same files, system calls per entry (`strace -c -f`, when
// present), the open time of `--slpk-info` with and without the index, and for the big package
// the SHA-256 of the 2.25 GiB entry as extracted. Outputs are removed after each measurement;
// the packages stay for the next run (delete the folder to reclaim its ~5 GB).
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "storage/detail/zip_format.h"
#include "storage/slpk_reader.h"
#include "support/bench_layer.h"
#include "support/test_layers.h"
#include "utl/console.h"
#include "utl/file.h"
#include "utl/md5.h"

namespace fs = std::filesystem;
using namespace quarn;
namespace d = quarn::utl::detail;

extern char** environ;

namespace {

void say(const std::string& line) { utl::console_out().write(line + "\n"); }

std::string fixed(double v, int digits = 2) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits).ptr);
}

// A ZIP64 package written front to back: stored entries of any size, then the central
// directory, optionally closed by the hash index the readers use.
class Package_writer {
 public:
  explicit Package_writer(const fs::path& path) : out_(path, std::ios::binary) {}

  // Starts an entry of `size` bytes; its data follow through data(), `crc` already known.
  void begin(const std::string& name, uint64_t size, uint32_t crc) {
    Record r{name, position_, size, crc};
    uint8_t h[d::k_local_header_size] = {};
    d::k_signature.store(h, d::k_local_signature);
    d::k_local_version_needed.store(h, d::k_zip_version);
    d::k_local_crc.store(h, crc);
    const bool big = size >= d::k_zip64_marker;
    d::k_local_packed_size.store(h, big ? d::k_zip64_marker : static_cast<uint32_t>(size));
    d::k_local_size.store(h, big ? d::k_zip64_marker : static_cast<uint32_t>(size));
    d::k_local_name_length.store(h, static_cast<uint16_t>(name.size()));
    d::k_local_extra_length.store(h, big ? 20 : 0);
    put(h, sizeof h);
    put(name.data(), name.size());
    if (big) {
      uint8_t extra[20];
      d::k_extra_id.store(extra, d::k_zip64_extra_id);
      d::k_extra_length.store(extra, 16);
      d::store_le<uint64_t>(extra + 4, size);
      d::store_le<uint64_t>(extra + 12, size);
      put(extra, sizeof extra);
    }
    records_.push_back(std::move(r));
  }
  void data(const void* bytes, uint64_t size) { put(bytes, size); }
  void add(const std::string& name, const std::string& bytes) {
    begin(name, bytes.size(), d::crc32_of(bytes.data(), bytes.size()));
    data(bytes.data(), bytes.size());
  }

  bool finish(bool with_index) {
    if (with_index) {
      std::vector<d::Index_record> index;
      for (const Record& r : records_) {
        d::Index_record rec{};
        utl::md5_digest(r.name.data(), r.name.size(), rec.digest);
        rec.offset = r.offset;
        index.push_back(rec);
      }
      std::sort(index.begin(), index.end(), [](const d::Index_record& a, const d::Index_record& b) {
        return d::digest_key(a.digest.data()) < d::digest_key(b.digest.data());
      });
      std::string bytes(index.size() * d::k_index_record_size, '\0');
      std::memcpy(bytes.data(), index.data(), bytes.size());
      add(d::k_hash_index_name, bytes);
    }
    const uint64_t cd_at = position_;
    for (const Record& r : records_) {
      uint8_t c[d::k_central_header_size] = {};
      d::k_signature.store(c, d::k_central_signature);
      d::k_central_version_made.store(c, d::k_zip_version);
      d::k_central_version_needed.store(c, d::k_zip_version);
      d::k_central_crc.store(c, r.crc);
      d::k_central_packed_size.store(c, d::k_zip64_marker);
      d::k_central_size.store(c, d::k_zip64_marker);
      d::k_central_local_offset.store(c, d::k_zip64_marker);
      d::k_central_name_length.store(c, static_cast<uint16_t>(r.name.size()));
      d::k_central_extra_length.store(c, 28);
      put(c, sizeof c);
      put(r.name.data(), r.name.size());
      uint8_t extra[28];
      d::k_extra_id.store(extra, d::k_zip64_extra_id);
      d::k_extra_length.store(extra, 24);
      d::store_le<uint64_t>(extra + 4, r.size);
      d::store_le<uint64_t>(extra + 12, r.size);
      d::store_le<uint64_t>(extra + 20, r.offset);
      put(extra, sizeof extra);
    }
    const uint64_t cd_size = position_ - cd_at, zip64_at = position_;
    uint8_t z[d::k_zip64_end_size] = {};
    d::k_signature.store(z, d::k_zip64_end_signature);
    d::k_zip64_end_record_size.store(z, d::k_zip64_end_size - 12);
    d::k_zip64_end_version_made.store(z, d::k_zip_version);
    d::k_zip64_end_version_needed.store(z, d::k_zip_version);
    d::k_zip64_end_disk_entries.store(z, records_.size());
    d::k_zip64_end_total_entries.store(z, records_.size());
    d::k_zip64_end_directory_size.store(z, cd_size);
    d::k_zip64_end_directory_offset.store(z, cd_at);
    put(z, sizeof z);
    uint8_t l[d::k_zip64_locator_size] = {};
    d::k_signature.store(l, d::k_zip64_locator_signature);
    d::k_zip64_locator_end_offset.store(l, zip64_at);
    d::k_zip64_locator_disk_count.store(l, 1);
    put(l, sizeof l);
    uint8_t e[d::k_end_size] = {};
    d::k_signature.store(e, d::k_end_signature);
    d::k_end_disk_entries.store(e, 0xFFFF);
    d::k_end_total_entries.store(e, 0xFFFF);
    d::k_end_directory_size.store(e, d::k_zip64_marker);
    d::k_end_directory_offset.store(e, d::k_zip64_marker);
    put(e, sizeof e);
    out_.close();
    return !out_.fail();
  }

 private:
  struct Record {
    std::string name;
    uint64_t offset, size;
    uint32_t crc;
  };
  void put(const void* p, uint64_t n) {
    out_.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
    position_ += n;
  }
  std::ofstream out_;
  uint64_t position_ = 0;
  std::vector<Record> records_;
};

// The files of a generated 3DObject layer, so that the probe of extract and slpk-info finds a
// layer in every package.
bool add_layer(Package_writer& w, const fs::path& scratch) {
  const fs::path folder = scratch / "layer";
  fs::remove_all(folder);
  if (!testgen::write_test_layer(testgen::Test_layer::object_17, folder, testgen::Test_layer_form::folder)) return false;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) w.add(fs::relative(e.path(), folder).generic_string(), utl::read_file(e.path()));
  fs::remove_all(folder);
  return true;
}

// 200,000 nodes of five small resources each, in the folders a mesh layer uses.
bool make_small(const fs::path& path, const fs::path& scratch, bool with_index) {
  Package_writer w(path);
  if (!add_layer(w, scratch)) return false;
  std::string data(100, '\0');
  const char* names[] = {"geometries/0.bin.gz", "geometries/1.bin", "textures/0.jpg", "textures/0_0_1.bin.dds",
                         "attributes/f_0/0.bin.gz"};
  for (uint64_t node = 0; node < 200'000; ++node) {
    for (int k = 0; k < 5; ++k) {
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((node * 31 + k * 7 + i) & 0xFF);
      w.add("nodes/x" + std::to_string(node) + "/" + names[k], data);
    }
  }
  return w.finish(with_index);
}

// Pseudo-random bytes, fast enough to make gigabytes: xorshift64.
struct Bytes {
  uint64_t state;
  void fill(char* p, size_t n) {
    for (size_t i = 0; i < n; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(p + i, &state, std::min<size_t>(8, n - i));
    }
  }
};

// Streams `size` bytes of seed `seed` through `sink(chunk, n)`.
template <class Sink>
void generate(uint64_t seed, uint64_t size, Sink&& sink) {
  Bytes bytes{seed * 0x9E3779B97F4A7C15ull + 1};
  std::vector<char> chunk(8 << 20);
  for (uint64_t done = 0; done < size;) {
    const uint64_t n = std::min<uint64_t>(chunk.size(), size - done);
    bytes.fill(chunk.data(), static_cast<size_t>(n));
    sink(chunk.data(), n);
    done += n;
  }
}

std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) (out += digits[p[i] >> 4]) += digits[p[i] & 15];
  return out;
}

// Five entries of 512 MiB and one of 2.25 GiB; the SHA-256 of the last goes to `<path>.sha256`.
bool make_big(const fs::path& path, const fs::path& scratch) {
  Package_writer w(path);
  if (!add_layer(w, scratch)) return false;
  const uint64_t sizes[] = {512ull << 20, 512ull << 20, 512ull << 20, 512ull << 20, 512ull << 20, 2304ull << 20};
  std::string sha;
  for (int i = 0; i < 6; ++i) {
    uint32_t crc = 0;
    generate(i, sizes[i], [&](const char* p, uint64_t n) { crc = d::crc32_update(crc, p, n); });
    w.begin("big/" + std::to_string(i) + ".bin", sizes[i], crc);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    generate(i, sizes[i], [&](const char* p, uint64_t n) {
      w.data(p, n);
      EVP_DigestUpdate(ctx, p, n);
    });
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    sha = hex(digest, length);
  }
  std::ofstream(path.string() + ".sha256") << sha << "\n";
  return w.finish(true);
}

std::string sha256_of(const fs::path& file) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::ifstream in(file, std::ios::binary);
  std::vector<char> chunk(8 << 20);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    EVP_DigestUpdate(ctx, chunk.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  return hex(digest, length);
}

struct Run {
  bool ok = false;
  double seconds = 0;
  double peak_mib = 0;  // of the program run
};

// What `--run <report> <program> <args...>` does in a fresh process of this program: runs the
// program with its output sent to /dev/null and writes its peak RSS in kB to <report>. The
// kernel carries a process's peak across exec and into its wait status, so a program forked
// straight from this benchmark (which holds tens of MB) would report at least that: the fresh
// process is small.
int run_and_report(char** argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
  std::ofstream(argv[0]) << usage.ru_maxrss << "\n";
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Runs `args` (a program and its arguments) through run_and_report: wall time, peak RSS.
Run run(const std::vector<std::string>& args) {
  const fs::path report = fs::temp_directory_path() / ("extract_bench_rss." + std::to_string(getpid()));
  std::vector<std::string> all{"extract_bench", "--run", report.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Run r;
  int status = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) == 0 &&
      waitpid(pid, &status, 0) == pid) {
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double kb = 0;
  std::ifstream(report) >> kb;
  r.peak_mib = kb / 1024.0;
  fs::remove(report);
  return r;
}

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// The total of `strace -c -f` over a run.
uint64_t system_calls(const std::vector<std::string>& args, const fs::path& scratch) {
  const fs::path report = scratch / "strace.txt";
  std::vector<std::string> traced{"strace", "-c", "-f", "-o", report.string(), "--"};
  traced.insert(traced.end(), args.begin(), args.end());
  if (!run(traced).ok) return 0;
  std::ifstream in(report);
  std::string line, total;
  while (std::getline(in, line))
    if (line.find(" total") != std::string::npos) total = line;
  // "100.00    0.123456           1    123456      1234 total": the fourth column counts calls.
  std::vector<std::string> columns;
  for (size_t at = 0; at < total.size();) {
    const size_t start = total.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    const size_t end = std::min(total.find(' ', start), total.size());
    columns.push_back(total.substr(start, end - start));
    at = end;
  }
  uint64_t calls = 0;
  if (columns.size() >= 5) std::from_chars(columns[3].data(), columns[3].data() + columns[3].size(), calls);
  return calls;
}

// Removes a folder of perhaps a million files. On a disk mounted with online discard one thread
// unlinks about 2,000 files a second, so the folders three and then two levels down go on eight
// threads.
void remove_output(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return;
  const std::string quoted = "'" + p.string() + "'";
  for (const char* depth : {"3", "2"})
    std::system(("find " + quoted + " -mindepth " + depth + " -maxdepth " + depth +
                 " -print0 | xargs -0 -r -P 8 -n 500 rm -rf").c_str());
  fs::remove_all(p, ec);
}

double median_open(const std::string& tool, const fs::path& package) {
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) t.push_back(run({tool, "-i", package.string()}).seconds);
  std::sort(t.begin(), t.end());
  return t[2];
}

uint64_t entries_of(const fs::path& package) {
  const auto view = utl::open_slpk_sequential(package);
  return view ? view->entry_count() : 0;
}

struct What {
  bool one_core = true;      // extract and unzip also with one thread on one core
  bool others = true;        // unzip -q, cp -r and strace
  std::string sha_file;      // the SHA-256 expected of big/5.bin
  bool settle = false;       // let removed inodes age before each timed run (see settle())
};

// ext4 does not reuse an inode freed in the last minute (five more while its table block is
// dirty): right after a million files were removed, each new file scans past them, and that scan
// took a fifth of an extract's time. A user extracts onto a disk in its usual state, so the
// folders removed between runs are written out and left to age first.
void settle() {
  sync();
  std::this_thread::sleep_for(std::chrono::seconds(65));
}

void measure(const std::string& tool, const fs::path& package, const fs::path& scratch, const What& what) {
  const uint64_t entries = entries_of(package);
  const fs::path out = scratch / "out", copy = scratch / "copy";
  remove_output(out);
  remove_output(copy);
  const std::string stem = package.stem().string();
  const fs::path extracted = out / (stem + ".eslpk");
  say("== " + package.filename().string() + ": " + std::to_string(entries) + " entries, " +
      fixed(static_cast<double>(fs::file_size(package)) / (1 << 30)) + " GiB");

  if (what.settle) settle();
  const Run all = run({tool, "-e", package.string(), "-d", out.string()});
  std::string check;
  if (!what.sha_file.empty()) {
    std::string expected;
    std::ifstream(what.sha_file) >> expected;
    const std::string got = sha256_of(extracted / "big/5.bin");
    check = got == expected ? "  (2.25 GiB entry: SHA-256 matches)" : "  (2.25 GiB entry: SHA-256 DIFFERS)";
  }
  say("extract, all cores:       " + fixed(all.seconds) + " s, peak RSS " + fixed(all.peak_mib, 1) + " MiB" +
      (all.ok ? "" : "  FAILED") + check);
  if (!what.others) {
    remove_output(out);
    return;
  }
  const Run cp = run({"cp", "-r", out.string(), copy.string()});
  remove_output(out);
  remove_output(copy);
  if (what.settle) settle();
  const Run unzip = run({"unzip", "-q", package.string(), "-d", out.string()});
  remove_output(out);
  say("unzip -q:                 " + fixed(unzip.seconds) + " s, peak RSS " + fixed(unzip.peak_mib, 1) + " MiB" +
      (unzip.ok ? "" : "  (unzip reported a problem)"));
  say("cp -r of the same files:  " + fixed(cp.seconds) + " s");
  say("extract against unzip:    " + fixed(unzip.seconds / all.seconds) + "x faster; against cp -r: " +
      fixed(cp.seconds / all.seconds) + "x");
  if (what.one_core) {
    const Run one = run({"taskset", "-c", "0", tool, "-e", package.string(), "-d", out.string(), "-t", "1"});
    remove_output(out);
    const Run unzip_one = run({"taskset", "-c", "0", "unzip", "-q", package.string(), "-d", out.string()});
    remove_output(out);
    say("one core: extract -t 1 " + fixed(one.seconds) + " s (peak RSS " + fixed(one.peak_mib, 1) + " MiB" +
        (one.ok ? "" : ", FAILED") + "), unzip -q " + fixed(unzip_one.seconds) + " s: " +
        fixed(unzip_one.seconds / one.seconds) + "x");
  }
  if (have("strace")) {
    const uint64_t calls = system_calls({tool, "-e", package.string(), "-d", out.string()}, scratch);
    say("system calls per entry:   " + fixed(static_cast<double>(calls) / static_cast<double>(entries)) + " (" +
        std::to_string(calls) + " in all, strace -c -f)");
    remove_output(out);
  } else {
    say("system calls per entry:   strace is not installed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "--run") return run_and_report(argv + 2);
  const fs::path exe = fs::canonical("/proc/self/exe");
  const fs::path tool = exe.parent_path().parent_path() / "app" / "scenepack";
  const fs::path data = argc > 1 && argv[1][0] != '\0' ? fs::path(argv[1])
                                                      : exe.parent_path().parent_path().parent_path() / "bench-data";
  const std::string which = argc > 2 ? argv[2] : "all";
  fs::create_directories(data);
  const fs::path scratch = data / "scratch";
  fs::create_directories(scratch);
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  struct statvfs fsinfo {};
  statvfs(data.c_str(), &fsinfo);
  say("machine: " + std::to_string(std::thread::hardware_concurrency()) + " hardware threads, load " + load);
  say("data: " + data.string() + ", " +
      fixed(static_cast<double>(fsinfo.f_bavail) * fsinfo.f_frsize / (1ull << 30), 1) + " GiB free");
  say("all runs read packages just written (in the page cache) and write to the same disk\n");

  const fs::path small_index = data / "small_index.slpk", small_plain = data / "small_plain.slpk";
  const fs::path big = data / "big.slpk";
  if (which == "small" || which == "all") {
    if (!fs::exists(small_index) && !make_small(small_index, scratch, true)) return 1;
    if (!fs::exists(small_plain) && !make_small(small_plain, scratch, false)) return 1;
    say("slpk-info open of " + std::to_string(entries_of(small_index)) + " entries: " +
        fixed(median_open(tool, small_index) * 1000, 1) + " ms with the index, " +
        fixed(median_open(tool, small_plain) * 1000, 1) + " ms without (median of 5)");
    // A million files take minutes to remove here: the package without the index is only
    // extracted (it differs in the open alone), and one-core runs are left to the others.
    measure(tool, small_index, scratch, {.one_core = false, .others = true, .sha_file = "", .settle = true});
    measure(tool, small_plain, scratch, {.one_core = false, .others = false, .sha_file = "", .settle = true});
  }
  if (which == "big" || which == "all") {
    if (!fs::exists(big) && !make_big(big, scratch)) return 1;
    measure(tool, big, scratch, {.one_core = true, .others = true, .sha_file = big.string() + ".sha256", .settle = false});
  }
  if (which == "layer" || which == "all") {
    const fs::path layer = data / "layer.slpk";
    if (!fs::exists(layer)) {
      const fs::path partial = layer.string() + ".partial";
      if (!testgen::write_bench_layer(testgen::bench_layer_options(1), partial, testgen::Test_layer_form::package))
        return 1;
      fs::rename(partial, layer);
    }
    measure(tool, layer, scratch, {});
  }
  remove_output(scratch);
  return 0;
}
