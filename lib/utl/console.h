#pragma once
#include <charconv>
#include <concepts>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace quarn::utl {

// A console text stream. Text is UTF-8; each write reaches the descriptor whole, under the
// stream's lock, so lines posted from several threads never interleave inside one write.
// Nothing else in the program writes to file descriptors 1 and 2.
class Console_stream {
 public:
  explicit Console_stream(int fd);
  // Collects the text in `sink` instead (tests, captured output); `terminal` says how it is to
  // be treated.
  explicit Console_stream(std::ostream& sink, bool terminal = false) : sink_(&sink), terminal_(terminal) {}
  Console_stream(const Console_stream&) = delete;
  Console_stream& operator=(const Console_stream&) = delete;

  void write(std::string_view utf8);
  // Whether the text reaches a terminal, where a line may be redrawn in place: when it goes to a
  // file or a pipe, every redraw would stay in it.
  bool is_terminal() const { return terminal_; }

  Console_stream& operator<<(std::string_view s) { write(s); return *this; }
  Console_stream& operator<<(const char* s) { write(s); return *this; }
  Console_stream& operator<<(const std::string& s) { write(s); return *this; }
  Console_stream& operator<<(char c) { write(std::string_view(&c, 1)); return *this; }
  template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
  Console_stream& operator<<(T v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    write(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    return *this;
  }

 private:
  std::mutex mutex_;
  int fd_ = -1;
  std::ostream* sink_ = nullptr;
  bool terminal_ = false;
};

// The process's standard output and standard error.
Console_stream& console_out();
Console_stream& console_err();

// The standard quoted form of a file-system path on the console: a double quote, the path
// with a '\' before every '\' and every double quote, a double quote.
std::string quoted_path(std::string_view path);

}  // namespace quarn::utl
