/*
 * Handles a layer's heightModelInfo, where a point-cloud empty string leaves the descriptor
 * unchanged, and forwards layer parsing and JSON output to generic descriptor helpers.
 */
#include "model/layer_desc.h"

namespace quarn::i3s {

void height_model_member(utl::Archive_in& ar, Layer_type type, Height_model_info_desc& info) {
  if (type == Layer_type::point_cloud) {
    std::string raw;
    // Read as raw JSON text first, so the string "" can be told apart from an object before the
    // typed read.
    optional_raw_json(ar, "heightModelInfo", raw);
    // Point-cloud producers write "" for "no height model"; the descriptor keeps what it holds.
    if (raw == "\"\"") return;
  }
  optional(ar, "heightModelInfo", info, {});
}

void height_model_member(utl::Archive_out& ar, Layer_type, const Height_model_info_desc& info) {
  optional(ar, "heightModelInfo", info, {});
}

bool parse_layer_desc(utl::Json_reader& reader, Layer_desc& layer, utl::Tracker_arg trk, std::string_view path) {
  return parse_desc(reader, layer, trk, path);
}

std::string layer_desc_to_json(const Layer_desc& layer) { return desc_to_json(layer); }

}  // namespace quarn::i3s
