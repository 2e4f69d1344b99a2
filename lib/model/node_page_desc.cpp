/*
 * Connects node-page descriptors to the archives: half sizes pass through a three-float array, and
 * version 1.x point-cloud pages are cut to their actualCount. Each entry point hands its page type
 * to the generic parse_desc or desc_to_json.
 */
#include "model/node_page_desc.h"

#include "utl/text.h"

namespace quarn::i3s {

void read_half_size(utl::Archive_in& ar, const char* key, utl::Vec3f& v) {
  std::array<float, 3> a{v.x, v.y, v.z};
  required(ar, key, a);
  v = {a[0], a[1], a[2]};
}

void write_half_size(utl::Archive_out& ar, const char* key, const utl::Vec3f& v) {
  required(ar, key, std::array<float, 3>{v.x, v.y, v.z});
}

void read_actual_count(utl::Archive_in& ar, std::vector<Pcsl_node_desc>& nodes) {
  int32_t count = 0;
  optional(ar, "actualCount", count, 0);
  // Returns before the range check, so a failed read, which leaves count at 0, never empties the
  // page.
  if (ar.has_failed()) return;
  // Negative counts are tested first, so the unsigned cast is exact. With 64 nodes, a count of 40
  // keeps nodes 0 to 39, and a count of 70 is refused.
  if (count < 0 || static_cast<uint64_t>(count) > nodes.size()) {
    ar.add_error(utl::k_archive_not_convertible,
                 "actualCount " + utl::decimal(count) + " is not between 0 and the page's " +
                     utl::decimal(static_cast<int64_t>(nodes.size())) + " nodes.");
    return;
  }
  nodes.resize(static_cast<size_t>(count));
}

bool parse_node_page_desc_v17(utl::Json_reader& reader, Node_page_desc_v17& page, utl::Tracker_arg trk,
                              std::string_view path) {
  return parse_desc(reader, page, trk, path);
}

bool parse_pcsl_node_page_desc(utl::Json_reader& reader, Pcsl_node_page_desc& page, utl::Tracker_arg trk,
                               std::string_view path) {
  return parse_desc(reader, page, trk, path);
}

std::string node_page_desc_v17_to_json(const Node_page_desc_v17& page) { return desc_to_json(page); }

}  // namespace quarn::i3s
