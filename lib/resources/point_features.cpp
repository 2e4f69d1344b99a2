/*
 * Reads and writes the JSON feature list of a point layer through the archive visitors, and turns
 * that list into a point-set mesh. Writing visits the root object and hands its "featureData"
 * array to write_point_feature_list. Reading follows the same path through read_point_feature_data
 * and read_point_feature_list. read_point_features_as_mesh parses the text, reads the features,
 * copies positions and ids into buffer views and gives them, with the origin, to a
 * Mesh_buffer_impl.
 */
#include "resources/point_features.h"

#include <sstream>

#include "model/vec3_field.h"
#include "resources/mesh_buffer_impl.h"
#include "utl/archive_out_json.h"
#include "utl/message_ids.h"

namespace quarn::i3s {

void write_point_feature_list(utl::Archive_out& ar, const std::vector<Point_feature_desc>& list) {
  ar.begin_array(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    // Separators go between elements only, never before the first.
    if (i != 0) ar.write_separator();
    ar.begin_object("Point_feature_desc");
    write_vec3_field(ar, "position", list[i].position);
    // When the archive declines the "id" field, nothing is written for it.
    if (ar.begin_field("id")) {
      ar.write(list[i].id);
      ar.end_field("id");
    }
    ar.end_object("Point_feature_desc");
  }
  ar.end_array(list.size());
}

std::string write_point_features_json(const Point_feature_data_desc& d) {
  std::ostringstream text;
  utl::Archive_out_json ar(text);
  ar.begin_object("Point_feature_data_desc");
  if (ar.begin_field("featureData")) {
    write_point_feature_list(ar, d.featureData);
    ar.end_field("featureData");
  }
  ar.end_object("Point_feature_data_desc");
  return text.str();
}

void read_point_feature_list(utl::Archive_in& ar, std::vector<Point_feature_desc>& list) {
  list.clear();
  const uint64_t n = ar.open_sequence();
  // An empty or failed sequence leaves the list empty.
  if (n == 0 || ar.has_failed()) return;
  // The count comes from a parsed document, so it is bounded by the text's size.
  list.resize(n);
  // The loop stops at the first archive failure; elements after it keep the zero values from the
  // resize.
  for (uint64_t i = 0; i < n && !ar.has_failed(); ++i) {
    ar.begin_object("Point_feature_desc");
    if (ar.begin_optional_field("position")) {
      read_vec3_field(ar, list[i].position);
      ar.end_field("position");
    }
    if (ar.begin_optional_field("id")) {
      ar.read(list[i].id);
      ar.end_field("id");
    }
    ar.end_object("Point_feature_desc");
    // When next_element answers 0, the loop ends early, but the list keeps all n entries.
    if (ar.next_element() == 0) break;
  }
}

bool read_point_feature_data(utl::Json_reader& reader, std::vector<Point_feature_desc>& out, utl::Tracker_arg trk,
                             std::string_view resource_name) {
  // Rewinding makes reading start at the document root even if the reader was visited before.
  reader.rewind();
  utl::Archive_in& ar = reader.archive;
  out.clear();
  ar.begin_object("Point_feature_data_desc");
  if (ar.begin_optional_field("featureData")) {
    read_point_feature_list(ar, out);
    ar.end_field("featureData");
  }
  ar.end_object("Point_feature_data_desc");
  reader.used = true;
  if (ar.has_failed()) return utl::report_json_parse_error(trk, resource_name, ar.get_error_text());
  // Tolerated errors are moved into the reader's list and each one is posted as a warning; the
  // read still succeeds.
  ar.take_errors(reader.errors);
  for (const utl::Archive_error& e : reader.errors) {
    utl::report_warning2(trk, msg::IDS_I3S_JSON_PARSING_ERROR, resource_name, e.text);
  }
  return true;
}

std::shared_ptr<Mesh_abstract> read_point_features_as_mesh(const utl::Vec3d& origin, std::string_view json,
                                                           std::string_view resource_name, utl::Tracker_arg trk) {
  utl::Json_reader reader(json, 0);
  // A parse failure in the reader's constructor is reported here, before any member is visited.
  if (reader.archive.has_failed()) {
    utl::report_json_parse_error(trk, resource_name, reader.archive.get_error_text());
    return nullptr;
  }
  std::vector<Point_feature_desc> features;
  if (!read_point_feature_data(reader, features, trk, resource_name)) return nullptr;
  const auto n = static_cast<int64_t>(features.size());
  utl::Buffer_view<utl::Vec3d> absolute = utl::make_vec3d_view(n);
  utl::Buffer_view<uint64_t> ids = utl::make_view<uint64_t>(n);
  for (int64_t i = 0; i < n; ++i) {
    absolute[i] = features[i].position;
    // The cast wraps negative ids, so an id of -1 becomes 2^64 - 1.
    ids[i] = static_cast<uint64_t>(features[i].id);
  }
  auto mesh = std::make_shared<Mesh_buffer_impl>();
  mesh->set_point_features(absolute, ids, origin);
  return mesh;
}

}  // namespace quarn::i3s
