#pragma once
// Generators of packages for the storage tests: every fixture is written by our own writer or
// by the system's `zip`, into a scratch folder removed at the end of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/slpk_writer.h"
#include "utl/file.h"

namespace quarn::test {

namespace fs = std::filesystem;

struct Fixture_entry {
  std::string path;
  std::string data;
  uint32_t type = 1;
  uint32_t encoding = 1;
};

class Scratch_folder {
 public:
  Scratch_folder() : path_(utl::make_temp_folder("storage_test")) {}
  ~Scratch_folder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs `body` in a child process whose files may not grow past `bytes`, the way a full disk
// refuses writes (EFBIG instead of the signal); answers the child's exit code, -1 when it did not
// exit by itself.
inline int exit_code_under_file_size_limit(rlim_t bytes, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Data that differ per entry and are not all alike, so a misplaced read shows.
inline std::string entry_data(size_t i, size_t size = 0) {
  if (size == 0) size = 1 + i % 37;
  std::string s(size, '\0');
  for (size_t k = 0; k < size; ++k) s[k] = static_cast<char>((i * 131 + k * 7 + (i >> 8)) & 0xFF);
  return s;
}

inline std::vector<Fixture_entry> numbered_entries(size_t count) {
  std::vector<Fixture_entry> v;
  for (size_t i = 0; i < count; ++i)
    v.push_back({"nodes/" + std::to_string(i) + "/geometries/0", entry_data(i), 4, 2});
  return v;
}

inline bool write_package(const fs::path& target, const std::vector<Fixture_entry>& entries) {
  auto w = utl::make_slpk_package_writer();
  if (!w->create(target, 0)) return false;
  for (const Fixture_entry& e : entries) {
    if (!w->append_file(e.path, e.data.data(), static_cast<int32_t>(e.data.size()), e.type, e.encoding))
      return false;
  }
  return w->save();
}

// Runs a shell command; true on exit status 0. Output goes to /dev/null.
inline bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Both zip readers must accept the package and check every CRC.
inline void expect_valid_zip(const fs::path& p) {
  EXPECT_TRUE(run_quietly("unzip -tqq " + quoted(p))) << "unzip -t " << p;
  EXPECT_TRUE(run_quietly("python3 -c \"import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)\" " +
                          quoted(p)))
      << "zipfile.testzip " << p;
}

}  // namespace quarn::test
