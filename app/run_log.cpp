/*
 * Turns the tracker's stored messages into the run log and writes it. write_run_log maps every
 * message to a Msg_item through make_msg_item, prints a short summary with the verdict, then
 * serializes the whole Msg_object through msg_object_to_json and hands the text to
 * utl::replace_file. Msg_object::serialize writes only the members, so msg_object_to_json opens
 * and closes the outer object around it. Nothing is written to disk when the log path is empty.
 */
#include "app/run_log.h"

#include <sstream>
#include <system_error>

#include "app/location_checks.h"
#include "app/option_parser.h"
#include "utl/archive_out_json.h"
#include "utl/file.h"
#include "utl/messages.h"
#include "utl/text.h"

namespace quarn::app {
namespace fs = std::filesystem;
namespace {

// Only the first this many messages are echoed to the console; every message still goes to the log
// file.
inline constexpr size_t k_echoed_messages = 10;

// A field the archive refuses at begin_field is skipped whole, so end_field is only called after a
// begin that succeeded.
void write_member(utl::Archive_out& ar, const char* key, const utl::Variant& value) {
  if (!ar.begin_field(key)) return;
  ar.write_value(value);
  ar.end_field(key);
}

}  // namespace

void Msg_item::serialize(utl::Archive_out& ar, const Msg_item& item) {
  ar.begin_object("Msg_item");
  write_member(ar, "code", utl::Variant(item.code));
  // The level is left out when empty unless the archive writes defaults; make_msg_item always
  // leaves it empty.
  if (!item.level.empty() || ar.writes_defaults()) write_member(ar, "level", utl::Variant(item.level));
  write_member(ar, "message", utl::Variant(item.message));
  ar.end_object("Msg_item");
}

void Msg_object::serialize(utl::Archive_out& ar, const Msg_object& object) {
  write_member(ar, "version", utl::Variant(object.version));
  if (ar.begin_field("log")) {
    ar.begin_array(object.log.size());
    for (size_t i = 0; i < object.log.size(); ++i) {
      // Separators go between items only, so one item gets none and an empty log writes an empty
      // array.
      if (i != 0) ar.write_separator();
      Msg_item::serialize(ar, object.log[i]);
    }
    ar.end_array(object.log.size());
    ar.end_field("log");
  }
  write_member(ar, "success", utl::Variant(object.success));
}

Msg_item make_msg_item(const utl::Tracker_message& message) {
  const auto& names = utl::message_id_names();
  auto found = names.find(message.id);
  // A message id with a symbolic name is logged by that name; any other id by its decimal digits,
  // e.g. an unnamed id 1234 gives the code "1234".
  if (found != names.end()) return {found->second, "", message.text};
  return {utl::decimal(message.id), "", message.text};
}

std::string msg_object_to_json(const Msg_object& object) {
  std::ostringstream text;
  utl::Archive_out_json ar(text, 0, 0);
  // The outer object is opened here because Msg_object::serialize writes its members only.
  ar.begin_object("Msg_object");
  Msg_object::serialize(ar, object);
  ar.end_object("Msg_object");
  return std::move(text).str();
}

bool write_run_log(const fs::path& log_path, const utl::Log_tracker& tracker, bool success,
                   const Run_console& console) {
  const std::string log_text = path_text(log_path.string());
  const std::vector<utl::Tracker_message>& messages = tracker.messages();
  Msg_object object{std::string(k_version_text), {}, success};
  object.log.reserve(messages.size());
  std::string summary;
  // The echoed block is framed by blank lines only when there are messages; with none, the verdict
  // line is printed alone.
  if (!messages.empty()) summary += "\n";
  for (size_t i = 0; i < messages.size(); ++i) {
    object.log.push_back(make_msg_item(messages[i]));
    if (i < k_echoed_messages) summary += object.log.back().level + ": " + messages[i].text + "\n";
  }
  // With 12 messages, for example, the first 10 are echoed and this line stands for the other 2.
  if (messages.size() > k_echoed_messages) summary += "See log for rest of output\n";
  if (!messages.empty()) summary += "\n";
  summary += success ? "Scenepack ran successfully\n" : "Scenepack encountered a problem and did not complete\n";
  console.out << summary;
  // An empty path means no log file: the summary is still printed and the call counts as a
  // success.
  if (log_path.empty()) return true;

  const std::string json = msg_object_to_json(object);
  console.out << "\nWriting log: " << log_text << "\n\n";
  // The old log is replaced whole by a rename, never opened: a fifo there would hang the run, a
  // link would be written through.
  std::string why;
  // On failure `why` carries the reason from replace_file, printed after the path.
  if (!utl::replace_file(log_path, json.data(), json.size(), &why)) {
    console.out << "Failed to write log: " << log_text << ": " << why << "\n";
    return false;
  }
  return true;
}

}  // namespace quarn::app
