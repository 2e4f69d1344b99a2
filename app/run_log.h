#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "app/run_console.h"
#include "utl/archive.h"
#include "utl/tracker.h"

namespace quarn::app {

// One entry of the run log.
struct Msg_item {
  std::string code;     // the message's symbolic name, or its decimal id when it has none
  std::string level;    // kept empty: the level word is part of the text
  std::string message;  // the text as the tracker formatted it
  static void serialize(utl::Archive_out& ar, const Msg_item& item);
};

// The run log document.
struct Msg_object {
  std::string version;
  std::vector<Msg_item> log;
  bool success = false;
  static void serialize(utl::Archive_out& ar, const Msg_object& object);
};

// The log entry of a stored message.
Msg_item make_msg_item(const utl::Tracker_message& message);

// The run log as JSON text.
std::string msg_object_to_json(const Msg_object& object);

// Prints the run summary (the first 10 messages, the verdict) and writes every message to the
// log at `log_path` (nothing written when it is empty), replacing an old log by a rename
// (utl::replace_file: something other than a regular file there is left alone and the log is
// not written). Read after the command has returned, when nothing posts any more. False when
// the log could not be written.
bool write_run_log(const std::filesystem::path& log_path, const utl::Log_tracker& tracker, bool success,
                   const Run_console& console = standard_console());

}  // namespace quarn::app
