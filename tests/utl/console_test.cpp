/*
 * Checks that Console_stream formats text, signed and unsigned integers and characters into the
 * wrapped stream. It checks that whole write calls from several threads never interleave, and that
 * quoted_path wraps a path in double quotes with backslashes and quotes escaped.
 */
#include "utl/console.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace quarn::utl {
namespace {

TEST(Console_stream, writes_text_and_numbers) {
  std::ostringstream sink;
  Console_stream s(sink);
  s << "Completed: " << int64_t{-3} << " / " << 12u << '\n';
  EXPECT_EQ(sink.str(), "Completed: -3 / 12\n");
}

TEST(Console_stream, writes_from_threads_stay_whole) {
  std::ostringstream sink;
  Console_stream s(sink);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] { for (int i = 0; i < 200; ++i) s.write("abcdefgh\n"); });
  for (auto& t : threads) t.join();
  std::istringstream lines(sink.str());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(line, "abcdefgh");
  // Four threads of 200 lines each, every line intact.
  EXPECT_EQ(count, 800);
}

TEST(Console_stream, quoted_path_escapes_backslashes_and_quotes) {
  EXPECT_EQ(quoted_path(R"(C:\a "b")"), R"("C:\\a \"b\"")");
  EXPECT_EQ(quoted_path("/tmp/x.slpk"), "\"/tmp/x.slpk\"");
}

}  // namespace
}  // namespace quarn::utl
