#include "model/legacy_feature_desc.h"

namespace quarn::i3s {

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

bool parse_legacy_feature_desc(utl::Json_reader& reader, Legacy_feature_desc& features, utl::Tracker_arg trk,
                               std::string_view path) {
  return parse_desc(reader, features, trk, path);
}

std::string legacy_feature_desc_to_json(const Legacy_feature_desc& features) { return desc_to_json(features); }

}  // namespace quarn::i3s
