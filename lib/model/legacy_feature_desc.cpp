/*
 * Both entry points hand the feature document to the generic descriptor reader and writer, which
 * visit its two raw JSON members.
 */
#include "model/legacy_feature_desc.h"

namespace quarn::i3s {

bool parse_legacy_feature_desc(utl::Json_reader& reader, Legacy_feature_desc& features, utl::Tracker_arg trk,
                               std::string_view path) {
  return parse_desc(reader, features, trk, path);
}

std::string legacy_feature_desc_to_json(const Legacy_feature_desc& features) { return desc_to_json(features); }

}  // namespace quarn::i3s
