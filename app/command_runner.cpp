#include "app/command_runner.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <new>
#include <system_error>

#include "app/location_checks.h"
#include "app/run_log.h"
#include "utl/file.h"
#include "utl/message_ids.h"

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

// Runs one command; an exception that escapes it (an allocation that failed, say) ends the
// command with an Error message instead of ending the process.
Command_result run_guarded(const std::function<Command_result(const Command_options&, const Tracker_ptr&)>& command,
                           const Command_options& options, const Tracker_ptr& trk) {
  try {
    return command(options, trk);
  } catch (const std::bad_alloc&) {
    utl::log_error1(trk, msg::IDS_I3S_INTERNAL_ERROR, "the command ran out of memory and was stopped");
  } catch (const std::exception& e) {
    utl::log_error1(trk, msg::IDS_I3S_INTERNAL_ERROR, e.what());
  }
  return false;
}

// True when `path` is a regular file holding a run log of a run that succeeded.
bool holds_a_successful_log(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return false;
  return utl::read_file(path).find("\"success\" : true") != std::string::npos;
}

}  // namespace

std::filesystem::path refused_log_path(const std::filesystem::path& log_path) {
  std::string name = log_path.filename().string();
  constexpr std::string_view k_suffix = ".log.json";
  if (name.ends_with(k_suffix)) name.resize(name.size() - k_suffix.size());
  return log_path.parent_path() / (name + ".refused.log.json");
}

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
  if (options.command == k_cmd_slpk_info) {
    try {
      return commands.slpk_info(options);
    } catch (const std::bad_alloc&) {
      console.err << "The command ran out of memory and was stopped\n";
      return false;
    }
  }

  // A run whose client did not connect never started.
  Command_result result = connected ? Command_result(false) : Command_result::refusal();
  if (connected && options.command == k_cmd_convert) result = run_guarded(commands.convert, options, trk);
  if (connected && options.command == k_cmd_validate) result = run_guarded(commands.validate, options, trk);
  if (connected && options.command == k_cmd_extract) result = run_guarded(commands.extract, options, trk);

  const std::string time_text = time_to_complete_text((now() - start) / k_ns_per_second);
  // The leading line end also ends the tracker's progress line.
  console.out << "\n" << time_text << "\n";
  post_text_message(trk, utl::k_level_info, time_text);
  std::filesystem::path log_path = options.log_path;
  // A refused rerun must not replace the log that tells how an earlier run succeeded.
  if (result.refused && holds_a_successful_log(log_path)) log_path = refused_log_path(log_path);
  write_run_log(path_text(log_path.string()), *tracker, result.ok, console);
  cloud_client.reset();
  return result.ok;
}

}  // namespace quarn::app
