#include "utl/tracker.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "utl/message_ids.h"
#include "utl/messages.h"
#include "utl/text.h"

namespace quarn::utl {

namespace {

constexpr int64_t k_redraw_interval_ns = 100'000'000;  // ten redraws a second at most

template <class T>
void append_decimal(std::string& out, T value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

template <size_t N>
bool post(Tracker_arg trk, int32_t level, int32_t id, const std::array<std::string_view, N>& args) {
  Basic_tracker* t = trk.get();
  if (t == nullptr) return false;
  std::array<std::string, N> copies;
  for (size_t i = 0; i < N; ++i) copies[i] = std::string(args[i]);
  t->log(level, id, N, copies.data());
  return false;
}

}  // namespace

Log_tracker::Log_tracker(Console_stream* progress) : module_(get_program_module()), progress_(progress) {}

void Log_tracker::set_progress_total(int64_t total) {
  // A new total starts a new count (a building's sublayers each count their own nodes).
  std::lock_guard lock(draw_mutex_);
  total_.store(total, std::memory_order_relaxed);
  highest_.store(INT64_MIN, std::memory_order_relaxed);
  next_draw_ns_.store(0, std::memory_order_relaxed);
  drawn_ = INT64_MIN;
  drawn_tenth_ = 0;
}

void Log_tracker::report_progress(int64_t value) {
  const int64_t total = total_.load(std::memory_order_relaxed);
  if (total <= 0 || progress_ == nullptr) return;
  int64_t highest = highest_.load(std::memory_order_relaxed);
  while (value > highest && !highest_.compare_exchange_weak(highest, value, std::memory_order_relaxed)) {
  }
  // Each call costs an atomic and a clock read; only a due redraw (or the last value) takes the
  // lock, so workers reporting every entry never queue on it.
  const bool last = value >= total - 1;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t due = next_draw_ns_.load(std::memory_order_relaxed);
  if (!last && (now < due || !next_draw_ns_.compare_exchange_strong(due, now + k_redraw_interval_ns))) return;
  draw_progress(last);
}

void Log_tracker::draw_progress(bool last) {
  std::lock_guard lock(draw_mutex_);
  const int64_t total = total_.load(std::memory_order_relaxed);
  const int64_t value = highest_.load(std::memory_order_relaxed);
  if (value <= drawn_) return;
  const bool terminal = progress_->is_terminal();
  // The shown step is value + 1; done in unsigned for a non-negative value so that INT64_MAX
  // prints its successor instead of overflowing.
  const uint64_t shown = value >= 0 ? static_cast<uint64_t>(value) + 1 : 0;
  if (!terminal) {
    const int64_t tenth =
        static_cast<int64_t>(std::min(shown, static_cast<uint64_t>(total)) * 10 / static_cast<uint64_t>(total));
    if (tenth <= drawn_tenth_ && !last) return;
    drawn_tenth_ = tenth;
  }
  drawn_ = value;
  std::string line = terminal ? "\rCompleted: " : "Completed: ";
  if (value >= 0) {
    append_decimal(line, shown);
  } else {
    append_decimal(line, value + 1);
  }
  line += " / ";
  append_decimal(line, total);
  if (!terminal) line += '\n';
  progress_->write(line);  // one write: the stream's lock keeps lines from several threads whole
}

int32_t Log_tracker::set_status(int32_t status) {
  int32_t expected = k_status_ok;
  status_.compare_exchange_strong(expected, status);
  return expected;
}

int32_t Log_tracker::get_status() const { return status_.load(); }

void Log_tracker::log(int32_t level, int32_t id, uint64_t count, const std::string* args) {
  if (level < k_level_info) return;
  // An Error fails the run whatever the status was, a cancel included.
  if (level == k_level_error) status_.exchange(k_status_failed);
  if (args == nullptr) count = 0;
  Tracker_message message;
  message.id = id;
  message.text = utf16_to_utf8(format_message(module_, id, level, count, args));
  message.arguments.assign(args, args + count);
  // Formatting stays outside the lock so that posting threads only contend for the append.
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

std::shared_ptr<Log_tracker> make_log_tracker() { return std::make_shared<Log_tracker>(); }

bool log_error1(Tracker_arg trk, int32_t id, std::string_view a1) {
  return post<1>(trk, k_level_error, id, {a1});
}

bool log_message1(Tracker_arg trk, int32_t level, int32_t id, std::string_view a1) {
  return post<1>(trk, level, id, {a1});
}

bool log_warning1(Tracker_arg trk, int32_t id, std::string_view a1) {
  return post<1>(trk, k_level_warning, id, {a1});
}

bool log_error2(Tracker_arg trk, int32_t id, std::string_view a1, std::string_view a2) {
  return post<2>(trk, k_level_error, id, {a1, a2});
}

bool report_warning2(Tracker_arg trk, int32_t id, std::string_view a1, std::string_view a2) {
  return post<2>(trk, k_level_warning, id, {a1, a2});
}

bool report_json_parse_error(Tracker_arg trk, std::string_view document, std::string_view text) {
  return post<2>(trk, k_level_error, msg::IDS_I3S_JSON_PARSING_ERROR, {document, text});
}

bool log_error3(Tracker_arg trk, int32_t id, std::string_view a1, std::string_view a2, std::string_view a3) {
  return post<3>(trk, k_level_error, id, {a1, a2, a3});
}

bool log_warning3(Tracker_arg trk, int32_t id, std::string_view a1, std::string_view a2, std::string_view a3) {
  return post<3>(trk, k_level_warning, id, {a1, a2, a3});
}

bool log_message3(Tracker_arg trk, int32_t level, int32_t id, std::string_view a1, std::string_view a2,
                  std::string_view a3) {
  return post<3>(trk, level, id, {a1, a2, a3});
}

}  // namespace quarn::utl
