/*
 * Exercises Log_tracker, which both stores posted messages and draws a progress line on a
 * Console_stream. The line shows the reported value plus one against the total, and it is redrawn
 * only a few times a second. It never moves backwards and it ends on the last value. On a terminal
 * each redraw starts with a carriage return; elsewhere each redraw is a whole line. Status moves
 * from ok to canceled or failed, and failed stays. The free posting helpers build the text from
 * the id and its arguments, raise the status for errors, and do nothing for a null tracker.
 */
#include "utl/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quarn::utl {
namespace {

TEST(Log_tracker, progress_lines) {
  struct Case { int64_t total; int64_t value; const char* expected; };
  // The value is shown plus one, as a count of completed entries: 0 of 12 reads 1 / 12 and 11
  // reads 12 / 12. INT64_MAX reads 9223372036854775808, so the count is formed without signed
  // overflow. A total of zero or below draws nothing at all.
  const Case cases[] = {
      {12, 0, "\rCompleted: 1 / 12"},
      {12, 11, "\rCompleted: 12 / 12"},
      {3, 7, "\rCompleted: 8 / 3"},  // no clamping: callers count past the total at times
      {5, -3, "\rCompleted: -2 / 5"},
      {1, INT64_MAX, "\rCompleted: 9223372036854775808 / 1"},
      {0, 4, ""},
      {-1, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    std::ostringstream sink;
    // The true argument marks the stream as a terminal, which is what gives each line its leading
    // carriage return.
    Console_stream stream(sink, true);
    Log_tracker trk(&stream);
    trk.set_progress_total(c.total);
    trk.report_progress(c.value);
    EXPECT_EQ(sink.str(), c.expected);
  }
}

// A run reports every entry; the line is drawn at most ten times a second, never shows a value
// below one already shown, and always shows the last one.
TEST(Log_tracker, progress_is_drawn_seldom_and_never_backwards) {
  std::ostringstream sink;
  Console_stream stream(sink, true);
  Log_tracker trk(&stream);
  // The total is twice the loop's last value, so only the final report below can reach 200000 /
  // 200000.
  trk.set_progress_total(200'000);
  for (int64_t i = 0; i < 100'000; ++i) trk.report_progress(i);
  // Sleeping past 100 ms makes the next report due for a redraw.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  trk.report_progress(50);  // a late report of an earlier entry
  trk.report_progress(199'999);
  const std::string text = sink.str();
  // 199999 plus one equals the total, so the text must end on the full count.
  EXPECT_TRUE(text.ends_with("\rCompleted: 200000 / 200000")) << text;
  // Reporting 50 would draw 51 if the line could move backwards. Finding no such text shows that
  // the highest value is kept instead.
  EXPECT_EQ(text.find("\rCompleted: 51 /"), std::string::npos) << text;
  // The first value, perhaps one more if the loop took over 100 ms, the late one's redraw
  // shows the highest (100000), then the last.
  EXPECT_LE(std::count(text.begin(), text.end(), '\r'), 6) << text;
}

// Into a file or a pipe: no carriage returns, a line per further tenth and one for the end.
TEST(Log_tracker, progress_into_a_file_is_a_few_whole_lines) {
  std::ostringstream sink;
  Console_stream stream(sink);  // not a terminal
  Log_tracker trk(&stream);
  trk.set_progress_total(1000);
  // Sleeps after entries 0, 250, 500 and 750 make redraws fall due. Together with the final line
  // this gives at least three lines, and one line per further tenth plus the end bounds the count
  // at eleven.
  for (int64_t i = 0; i < 1000; ++i) {
    trk.report_progress(i);
    if (i % 250 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(110));  // let redraws fall due
  }
  const std::string text = sink.str();
  // Without a terminal no carriage return is ever written, so a log file holds no overwritten
  // text.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(text.ends_with("Completed: 1000 / 1000\n")) << text;
  EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 11) << text;
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

// Neither a tracker whose total was never set nor one made by make_log_tracker without a stream
// may write anything or change its status.
TEST(Log_tracker, silent_without_total_or_stream) {
  std::ostringstream sink;
  Console_stream stream(sink);
  Log_tracker never_set(&stream);
  never_set.report_progress(0);
  EXPECT_EQ(sink.str(), "");

  auto priv = make_log_tracker();  // has no stream at all: must simply do nothing
  priv->set_progress_total(10);
  priv->report_progress(1);
  EXPECT_TRUE(priv->is_ok());
}

// Debug and negative levels are dropped before storage and never touch the status.
TEST(Log_tracker, low_levels_leave_no_trace) {
  Log_tracker trk;
  const std::string arg = "n1";
  trk.log(k_level_debug, 7000, 1, &arg);
  trk.log(-5, 8001, 1, &arg);
  EXPECT_TRUE(trk.messages().empty());
  EXPECT_EQ(trk.get_status(), k_status_ok);
}

// A warning leaves the run ok, but an error fails it for good. Neither a set_status asking for
// cancel nor a cancel call displaces failed; set_status hands back the status that stays in force.
TEST(Log_tracker, error_fails_the_run_for_good) {
  Log_tracker trk;
  log_warning1(&trk, 8500, "only a warning");
  EXPECT_TRUE(trk.is_ok());
  log_error1(&trk, 8500, "boom");
  EXPECT_EQ(trk.get_status(), k_status_failed);
  EXPECT_FALSE(trk.is_ok());
  EXPECT_FALSE(trk.is_canceled());
  EXPECT_EQ(trk.set_status(k_status_canceled), k_status_failed);
  trk.cancel();
  EXPECT_EQ(trk.get_status(), k_status_failed);
}

// set_status does not turn a cancel into a failure, yet posting an error does, so an error found
// after a cancel still fails the run.
TEST(Log_tracker, cancel_then_error) {
  Log_tracker trk;
  EXPECT_EQ(trk.set_status(k_status_ok), k_status_ok);  // storing ok again changes nothing
  trk.cancel();
  EXPECT_TRUE(trk.is_canceled());
  EXPECT_FALSE(trk.is_ok());
  EXPECT_EQ(trk.set_status(k_status_failed), k_status_canceled);
  EXPECT_TRUE(trk.is_canceled());
  log_error1(&trk, 8002, "");
  EXPECT_EQ(trk.get_status(), k_status_failed) << "an Error replaces a cancel";
}

// Each row posts through one helper, then checks the stored id, the arguments as given, the text
// built from that id's template, and the resulting status.
TEST(Log_tracker, posting_functions) {
  struct Case {
    std::function<bool(Tracker_arg)> post;
    Tracker_message expected;
    int32_t status;
  };
  // Every helper returns false even after posting. The level passed to log_message1 and
  // log_message3 picks the word: level 1 gives Information and leaves the run ok, while level 3
  // gives Error and fails it, whatever the id.
  const Case cases[] = {
      {[](Tracker_arg t) { return log_error1(t, 8004, "a.slpk"); },
       {8004, {"a.slpk"}, "Error : Failed to open File a.slpk"}, k_status_failed},
      {[](Tracker_arg t) { return log_message1(t, 1, 7000, "7"); },
       {7000, {"7"}, "Information : Node: 7"}, k_status_ok},
      {[](Tracker_arg t) { return log_warning1(t, 7032, "r"); },
       {7032, {"r"}, "Warning : Referenced resource r is missing"}, k_status_ok},
      {[](Tracker_arg t) { return log_error2(t, 8023, "x", "y"); },
       {8023, {"x", "y"}, "Error : Failed to project coordinate from x to y"}, k_status_failed},
      {[](Tracker_arg t) { return report_warning2(t, 7029, "t", "png"); },
       {7029, {"t", "png"}, "Warning : Failed to decode image t using method png"}, k_status_ok},
      {[](Tracker_arg t) { return report_json_parse_error(t, "3dSceneLayer", "Missing a name."); },
       {7009, {"3dSceneLayer", "Missing a name."}, "Error :  JSON parsing error in \"3dSceneLayer\":  Missing a name."},
       k_status_failed},
      {[](Tracker_arg t) { return log_error3(t, 7011, "k", "e", "g"); },
       {7011, {"k", "e", "g"}, "Error : Expected value \"e\" for k. Got \"g\""}, k_status_failed},
      {[](Tracker_arg t) { return log_warning3(t, 7034, "b", "2", "3"); },
       {7034, {"b", "2", "3"}, "Warning : Binary buffer b has an invalid size ( expects 3 bytes, got 2 )"},
       k_status_ok},
      {[](Tracker_arg t) { return log_message3(t, 3, 7046, "b", "1", "2"); },
       {7046, {"b", "1", "2"}, "Error : 1 value(s) found in attribute buffer b (expected : 2 )"}, k_status_failed},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // A fresh tracker per row means each row holds only its own message and status.
    auto trk = make_log_tracker();
    EXPECT_FALSE(cases[i].post(trk));
    ASSERT_EQ(trk->messages().size(), 1u);
    EXPECT_EQ(trk->messages()[0], cases[i].expected);
    EXPECT_EQ(trk->get_status(), cases[i].status);
    // The same helper with nullptr must return false without doing anything.
    EXPECT_FALSE(cases[i].post(nullptr)) << "a null tracker posts nothing";
  }
}

// An argument with an embedded zero must be stored at its full three bytes, not cut at the zero.
TEST(Log_tracker, arguments_keep_their_bytes) {
  auto trk = make_log_tracker();
  const std::string with_nul("a\0b", 3);
  log_warning1(trk, 8500, with_nul);
  ASSERT_EQ(trk->messages().size(), 1u);
  EXPECT_EQ(trk->messages()[0].arguments.at(0), with_nul);
}

// Every posting thread's messages arrive whole and in its own order, and progress lines from
// several threads never run into each other.
TEST(Log_tracker, concurrent_posting_loses_nothing) {
  constexpr int k_threads = 8;
  constexpr int k_per_thread = 1000;
  std::ostringstream sink;
  Console_stream stream(sink, true);
  Log_tracker trk(&stream);
  trk.set_progress_total(k_threads * k_per_thread);
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&trk, t] {
      for (int i = 0; i < k_per_thread; ++i) {
        const std::string thread_text = std::to_string(t);
        const std::string index_text = std::to_string(i);
        // Levels cycle through 1, 2 and 3 with i, so every thread posts errors and the run ends
        // failed. Thread and index go in as arguments, so each stored message can be traced back
        // to its origin.
        log_message3(&trk, 1 + i % 3, 8027, "f", thread_text, index_text);
        // Values from different threads interleave, so reports arrive out of order and the drawn
        // line must still only move forward.
        trk.report_progress(int64_t{t} * k_per_thread + i);
      }
    });
  }
  for (std::thread& th : threads) th.join();

  const auto& messages = trk.messages();
  ASSERT_EQ(messages.size(), size_t{k_threads * k_per_thread});
  // next[t] is the index expected next from thread t; any mismatch means a message of that thread
  // was reordered or lost.
  std::vector<int> next(k_threads, 0);
  for (const Tracker_message& m : messages) {
    ASSERT_EQ(m.id, 8027);
    ASSERT_EQ(m.arguments.size(), 3u);
    const int t = std::stoi(m.arguments[1]);
    const int i = std::stoi(m.arguments[2]);
    ASSERT_TRUE(t >= 0 && t < k_threads);
    ASSERT_EQ(i, next[t]++) << "thread " << t << " out of order";
    static const char* const k_words[] = {"Information", "Warning", "Error"};
    // The text for id 8027 puts the second and third arguments in brackets. Matching it checks
    // that each message was formatted whole, with no arguments from another thread.
    ASSERT_EQ(m.text, std::string(k_words[i % 3]) + " : Pass1 file f [" + m.arguments[1] + "/" + m.arguments[2] + "]");
  }
  EXPECT_EQ(trk.get_status(), k_status_failed);

  // Redrawn seldom, every shown value above the one before, the last one the total.
  std::vector<int64_t> shown;
  std::istringstream lines(sink.str());
  std::string line;
  // The output is split on carriage returns, so it must begin with one. Each piece must then be
  // exactly one Completed line; two lines run together fail the prefix, suffix or number check.
  ASSERT_EQ(lines.get(), '\r');
  while (std::getline(lines, line, '\r')) {
    const std::string prefix = "Completed: ";
    const std::string suffix = " / " + std::to_string(k_threads * k_per_thread);
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    ASSERT_GT(line.size(), prefix.size() + suffix.size()) << line;
    ASSERT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
    int64_t value = 0;
    const char* first = line.data() + prefix.size();
    const char* last = line.data() + line.size() - suffix.size();
    // from_chars must consume everything between prefix and suffix, so any stray characters left
    // there are caught.
    ASSERT_EQ(std::from_chars(first, last, value).ptr, last) << line;
    if (!shown.empty()) {
      EXPECT_GT(value, shown.back());
    }
    shown.push_back(value);
  }
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), k_threads * k_per_thread);
  // Fewer than 100 redraws for 8000 reports shows that the throttle holds under contention.
  EXPECT_LT(shown.size(), size_t{100});
}

}  // namespace
}  // namespace quarn::utl
