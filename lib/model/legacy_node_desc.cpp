/*
 * Reads and writes a legacy node index document through the generic descriptor reader and writer,
 * which visit its members.
 */
#include "model/legacy_node_desc.h"

namespace quarn::i3s {

bool parse_legacy_node_desc(utl::Json_reader& reader, Legacy_node_desc& node, utl::Tracker_arg trk,
                            std::string_view path) {
  return parse_desc(reader, node, trk, path);
}

std::string legacy_node_desc_to_json(const Legacy_node_desc& node) { return desc_to_json(node); }

}  // namespace quarn::i3s
