#pragma once
// Starts tests/storage/http_test_server.py on 127.0.0.1 for one test and stops it afterwards.
// The including target defines QUARN_STORAGE_TEST_DIR, the folder holding the script.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace quarn::test {

class Local_http_server {
 public:
  // `tls` holds a certificate and key file for HTTPS, or is empty for plain HTTP.
  explicit Local_http_server(const std::vector<std::string>& tls = {}) {
    const std::string script = (std::filesystem::path(QUARN_STORAGE_TEST_DIR) / "http_test_server.py").string();
    std::vector<std::string> args = {"python3", script};
    if (tls.size() == 2) args.insert(args.end(), {"--tls", tls[0], tls[1]});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    std::from_chars(line.data(), line.data() + line.size(), port_);
  }
  ~Local_http_server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  Local_http_server(const Local_http_server&) = delete;
  Local_http_server& operator=(const Local_http_server&) = delete;

  bool running() const { return pid_ > 0 && port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https) followed by `path`.
  std::string url(const std::string& path, bool https = false) const {
    return (https ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quarn::test
