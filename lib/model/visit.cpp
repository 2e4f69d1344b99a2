#include "model/visit.h"

#include "utl/message_ids.h"
#include "utl/messages.h"

namespace quarn::i3s {

void read_enum_value(utl::Archive_in& ar, Enum_id e, int32_t& value) {
  if (ar.has_failed()) return;
  std::string text;
  ar.read_string(text);  // objects and arrays fail here
  if (ar.has_failed()) return;
  // The text conversion also accepts numbers and bools ("5", "true"), which name no enumerator:
  // an enumeration must be a JSON string.
  utl::Variant as_is;
  ar.read_value(as_is);
  if (as_is.kind() != utl::Variant_kind::string) {
    ar.add_error(utl::k_archive_not_convertible, "Value is not convertible to String.");
    return;
  }
  // No match keeps the value the member had; the error names the text so a warning can show it.
  if (!enum_value(e, text, value)) ar.add_error(utl::k_archive_unknown_enum, text);
}

void read_variant_value(utl::Archive_in& ar, utl::Variant& value) {
  if (ar.has_failed()) return;
  value = utl::Variant();  // null asks the reader to keep the JSON scalar as it comes
  ar.read_value(value);
}

void input_alias(utl::Archive_in& ar, const char* key, std::string& target) {
  std::string text;
  optional(ar, key, text, "");
  if (!ar.has_failed() && !text.empty() && target.empty()) target = std::move(text);
}

void fixed_text(utl::Archive_in& ar, const char* key, std::string_view text) {
  std::string dropped;
  optional(ar, key, dropped, std::string(text));
}

void fixed_text(utl::Archive_out& ar, const char* key, std::string_view text) {
  required(ar, key, std::string(text));
}

void required_raw_json(utl::Archive_in& ar, const char* key, std::string& json) {
  if (ar.has_failed() || !ar.begin_field(key)) return;
  ar.read_json(json);
  ar.end_field(key);
}

void required_raw_json(utl::Archive_out& ar, const char* key, const std::string& json) {
  if (!ar.begin_field(key)) return;
  ar.write_json(json);
  ar.end_field(key);
}

void optional_raw_json(utl::Archive_in& ar, const char* key, std::string& json) {
  if (ar.has_failed()) return;
  if (!ar.begin_optional_field(key)) {
    json.clear();
    return;
  }
  ar.read_json(json);
  ar.end_field(key);
}

void optional_raw_json(utl::Archive_out& ar, const char* key, const std::string& json) {
  if (json.empty() && !ar.writes_defaults()) return;
  required_raw_json(ar, key, json);
}

bool finish_parse(utl::Json_reader& reader, utl::Tracker_arg trk, std::string_view path) {
  reader.archive.take_errors(reader.errors);
  if (reader.archive.has_failed()) {
    return utl::report_json_parse_error(trk, path, reader.archive.get_error_text());
  }
  for (const utl::Archive_error& e : reader.errors) {
    utl::report_warning2(trk, msg::IDS_I3S_JSON_PARSING_ERROR, path, e.text);
  }
  return true;
}

}  // namespace quarn::i3s
