#include "utl/console.h"

#include <unistd.h>

#include <cerrno>

namespace quarn::utl {

Console_stream::Console_stream(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

void Console_stream::write(std::string_view utf8) {
  std::lock_guard lock(mutex_);
  if (sink_) {
    sink_->write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
    return;
  }
  // A pipe may take a long text in pieces; a console that is gone (EPIPE, EBADF) drops it.
  while (!utf8.empty()) {
    ssize_t n = ::write(fd_, utf8.data(), utf8.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a write that takes nothing would otherwise spin here
    utf8.remove_prefix(static_cast<size_t>(n));
  }
}

Console_stream& console_out() {
  static Console_stream s(STDOUT_FILENO);
  return s;
}

Console_stream& console_err() {
  static Console_stream s(STDERR_FILENO);
  return s;
}

std::string quoted_path(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 2);
  out += '"';
  for (char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace quarn::utl
