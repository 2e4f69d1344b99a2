#pragma once
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utl/console.h"

namespace quarn::utl {

struct Message_table;  // the compiled-in string table (utl/messages.h)

// Run statuses. A status, once set away from ok, is never set again, except that a posted
// Error always moves it to failed.
inline constexpr int32_t k_status_ok = 0;
inline constexpr int32_t k_status_failed = 2;
inline constexpr int32_t k_status_canceled = 3;

// Message levels: 0 and below are dropped by the tracker.
inline constexpr int32_t k_level_debug = 0;
inline constexpr int32_t k_level_info = 1;
inline constexpr int32_t k_level_warning = 2;
inline constexpr int32_t k_level_error = 3;

// Sink of everything a long operation reports: progress, a run status and messages.
// Every operation may be called from any thread.
class Basic_tracker {
 public:
  virtual ~Basic_tracker() = default;
  virtual void set_progress_total(int64_t total) = 0;
  virtual void report_progress(int64_t value) = 0;
  // Stores `status` only while the current status is ok; answers the status found before.
  virtual int32_t set_status(int32_t status) = 0;
  virtual int32_t get_status() const = 0;
  void cancel() { set_status(k_status_canceled); }
  bool is_canceled() const { return get_status() == k_status_canceled; }
  bool is_ok() const { return get_status() == k_status_ok; }
  // Posts message `id` with `count` UTF-8 arguments at `level`.
  virtual void log(int32_t level, int32_t id, uint64_t count, const std::string* args) = 0;
};

// One stored message: id, arguments as posted, and the formatted text (level word included).
struct Tracker_message {
  int32_t id = 0;
  std::vector<std::string> arguments;
  std::string text;
  bool operator==(const Tracker_message&) const = default;
};

// The system's tracker: prints progress to an optional console stream and keeps every
// message of level 1 and above with its formatted text. The progress line shows the highest
// value reported so far, so it never goes backwards, and is drawn at most ten times a second
// (the last value always): on a terminal redrawn in place after a carriage return, elsewhere (a
// file, a pipe) as a line of its own at each further tenth of the total and at its end.
class Log_tracker final : public Basic_tracker {
 public:
  explicit Log_tracker(Console_stream* progress = nullptr);

  void set_progress_total(int64_t total) override;
  void report_progress(int64_t value) override;
  int32_t set_status(int32_t status) override;
  int32_t get_status() const override;
  void log(int32_t level, int32_t id, uint64_t count, const std::string* args) override;

  // The messages in posting order. Read after every posting thread has ended (no lock).
  const std::vector<Tracker_message>& messages() const { return messages_; }

 private:
  void draw_progress(bool last);

  std::atomic<int32_t> status_{k_status_ok};
  const Message_table* module_;
  std::mutex mutex_;
  std::atomic<int64_t> total_{0};
  Console_stream* progress_;
  std::vector<Tracker_message> messages_;
  // Reported values only raise `highest_`; one thread at a time draws, at most every 100 ms.
  std::atomic<int64_t> highest_{INT64_MIN};
  std::atomic<int64_t> next_draw_ns_{0};
  std::mutex draw_mutex_;
  int64_t drawn_ = INT64_MIN;  // under draw_mutex_
  int64_t drawn_tenth_ = 0;    // under draw_mutex_
};

// A private tracker that never prints progress.
std::shared_ptr<Log_tracker> make_log_tracker();

// Lets the posting functions take a raw or a shared tracker pointer, or nullptr.
class Tracker_arg {
 public:
  Tracker_arg(std::nullptr_t) {}
  Tracker_arg(Basic_tracker* t) : t_(t) {}
  template <class T>
  Tracker_arg(const std::shared_ptr<T>& t) : t_(t.get()) {}
  Basic_tracker* get() const { return t_; }

 private:
  Basic_tracker* t_ = nullptr;
};

// Posting functions: post one message (nothing when the tracker is null) and return false,
// so that a failing check can end with `return log_error1(...)`.
bool log_error1(Tracker_arg trk, int32_t id, std::string_view a1);
bool log_message1(Tracker_arg trk, int32_t level, int32_t id, std::string_view a1);
bool log_warning1(Tracker_arg trk, int32_t id, std::string_view a1);
bool log_error2(Tracker_arg trk, int32_t id, std::string_view a1, std::string_view a2);
bool report_warning2(Tracker_arg trk, int32_t id, std::string_view a1, std::string_view a2);
// Posts 7009 at Error: the document's name and the reader's error text.
bool report_json_parse_error(Tracker_arg trk, std::string_view document, std::string_view text);
bool log_error3(Tracker_arg trk, int32_t id, std::string_view a1, std::string_view a2, std::string_view a3);
bool log_warning3(Tracker_arg trk, int32_t id, std::string_view a1, std::string_view a2, std::string_view a3);
bool log_message3(Tracker_arg trk, int32_t level, int32_t id, std::string_view a1, std::string_view a2,
                  std::string_view a3);

}  // namespace quarn::utl
