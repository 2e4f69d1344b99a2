#include "model/building_layer_desc.h"

namespace quarn::i3s {
namespace {

// Sublayer lists between the root and the current member: each level adds one "sublayers" key.
uint32_t sublayer_depth(std::string_view path) {
  uint32_t depth = 0;
  size_t start = 0;
  while (start <= path.size()) {  // advances past one segment per pass
    size_t end = path.find('.', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "sublayers") ++depth;
    start = end + 1;
  }
  return depth;
}

}  // namespace

void sublayer_children(utl::Archive_in& ar, Bsl_sublayer_desc& d) {
  if (ar.has_failed()) return;
  if (!ar.begin_optional_field("sublayers")) {
    d.sublayers.clear();
    return;
  }
  // The path now ends with this list's own key, so it counts the level of the children.
  if (sublayer_depth(ar.get_path()) > k_max_sublayer_depth) {
    d.sublayers.clear();
    if (ar.open_sequence() != 0) {
      ar.add_error(utl::k_archive_array_too_long, "0");
      return;
    }
  } else {
    read_value(ar, d.sublayers);
  }
  if (!ar.has_failed()) ar.end_field("sublayers");
}

void sublayer_children(utl::Archive_out& ar, const Bsl_sublayer_desc& d) {
  if (d.layerType == Layer_type::group) {
    optional_written_always(ar, "sublayers", d.sublayers, {});
  } else {
    optional(ar, "sublayers", d.sublayers, {});
  }
}

bool parse_bsl_layer_desc(utl::Json_reader& reader, Bsl_layer_desc& d, utl::Tracker_arg trk,
                          std::string_view path) {
  return parse_desc(reader, d, trk, path);
}

std::string bsl_layer_desc_to_json(const Bsl_layer_desc& d) { return desc_to_json(d); }

}  // namespace quarn::i3s
