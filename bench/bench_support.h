#pragma once
// What every benchmark measures with: the process's peak memory, and each run in a process of
// its own so that each figure is its own peak.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace quarn::bench {

// The peak resident size of this process's memory in kB (VmHWM: unlike the rusage figure it does
// not carry the peak of the program that started this one); -1 when unknown.
inline int64_t peak_rss_kb() {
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

// Runs this program again with `args` (args[0] its name) and waits for it: its exit code, 1 when
// it could not start or did not exit.
inline int run_self(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return 1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace quarn::bench
