#include "app/command_runner.h"

#include <charconv>
#include <chrono>

#include "app/location_checks.h"
#include "app/run_log.h"

namespace quarn::app {
namespace {

inline constexpr int64_t k_ns_per_second = 1'000'000'000;

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* command_name(uint8_t command) {
  switch (command) {
    case k_cmd_convert: return "convert";
    case k_cmd_validate: return "validate";
    case k_cmd_extract: return "extract";
    default: return "slpk-info";
  }
}

bool is_offered(uint8_t command, const Command_table& commands) {
  switch (command) {
    case k_cmd_convert: return static_cast<bool>(commands.convert);
    case k_cmd_validate: return static_cast<bool>(commands.validate);
    case k_cmd_extract: return static_cast<bool>(commands.extract);
    default: return static_cast<bool>(commands.slpk_info);
  }
}

}  // namespace

std::string two_digit_text(int32_t n) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  std::string text(buf, r.ptr);
  return n / 10 == 0 ? "0" + text : text;
}

std::string time_to_complete_text(int64_t seconds) {
  // Hours are not capped: a run of 100 hours or more shows three digits.
  return "Time to complete " + two_digit_text(static_cast<int32_t>(seconds / 3600)) + ":" +
         two_digit_text(static_cast<int32_t>((seconds / 60) % 60)) + ":" +
         two_digit_text(static_cast<int32_t>(seconds % 60));
}

bool run_command(const Command_options& options, const std::shared_ptr<utl::Log_tracker>& tracker,
                 const Command_table& commands, const Run_console& console) {
  if (options.command > k_cmd_slpk_info) return false;
  if (!is_offered(options.command, commands)) {
    console.err << "The " << command_name(options.command) << " command is not available in this build\n";
    return false;
  }
  const Tracker_ptr trk = tracker;
  std::shared_ptr<void> cloud_client;
  if (commands.make_cloud_client) cloud_client = commands.make_cloud_client(options, trk);
  // A failed connect has posted why; the command does not run without its client (requests are
  // never sent unsigned). slpk-info touches no cloud location and reports by itself.
  const bool connected = tracker->get_status() != utl::k_status_failed;
  const auto now = commands.now_ns ? commands.now_ns : steady_now_ns;
  const int64_t start = now();
  if (options.command == k_cmd_slpk_info) return commands.slpk_info(options);

  bool ok = false;
  if (connected && options.command == k_cmd_convert) ok = commands.convert(options, trk);
  if (connected && options.command == k_cmd_validate) ok = commands.validate(options, trk);
  if (connected && options.command == k_cmd_extract) ok = commands.extract(options, trk);

  const std::string time_text = time_to_complete_text((now() - start) / k_ns_per_second);
  // The leading line end also ends the tracker's progress line.
  console.out << "\n" << time_text << "\n";
  post_text_message(trk, utl::k_level_info, time_text);
  write_run_log(path_text(options.log_path.string()), *tracker, ok, console);
  cloud_client.reset();
  return ok;
}

}  // namespace quarn::app
