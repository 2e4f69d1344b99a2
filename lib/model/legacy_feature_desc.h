#pragma once
// The feature document ("nodes/<id>/features/0") of layers before version 1.7, kept as JSON text.
#include <string>
#include <string_view>

#include "model/visit.h"
#include "utl/archive_in_json.h"
#include "utl/tracker.h"

namespace quarn::i3s {

// {"featureData": [...], "geometryData": [...]}: both members as JSON text. The writer checks
// nothing: an empty text goes out as null, which a later read refuses.
struct Legacy_feature_desc {
  static constexpr std::string_view k_object_name = "Legacy_feature_desc";
  std::string featureData;
  std::string geometryData;
  bool operator==(const Legacy_feature_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Legacy_feature_desc& d) {
  required_raw_json(ar, "featureData", d.featureData);
  required_raw_json(ar, "geometryData", d.geometryData);
}

// Read entry point: false, with 7009 posted at Error naming `path`, when the document does not
// read.
bool parse_legacy_feature_desc(utl::Json_reader& reader, Legacy_feature_desc& features, utl::Tracker_arg trk,
                               std::string_view path);

std::string legacy_feature_desc_to_json(const Legacy_feature_desc& features);

}  // namespace quarn::i3s
