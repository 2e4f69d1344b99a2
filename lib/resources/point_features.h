#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "resources/mesh_abstract.h"
#include "utl/archive.h"
#include "utl/archive_in_json.h"
#include "utl/tracker.h"
#include "utl/vec.h"

namespace quarn::i3s {

// {"position": [x, y, z], "id": 7}
struct Point_feature_desc {
  utl::Vec3d position;
  int64_t id = 0;
  bool operator==(const Point_feature_desc&) const = default;
};

// {"featureData": [...]}: the geometry of a legacy Point layer node.
struct Point_feature_data_desc {
  std::vector<Point_feature_desc> featureData;
  bool operator==(const Point_feature_data_desc&) const = default;
};

// The document's JSON text, features in list order.
std::string write_point_features_json(const Point_feature_data_desc& d);

// Reads "featureData" from the reader's document (from its root). A fatal archive error posts
// 7009 at Error with `resource_name` and answers false; each tolerated error posts 7009 at
// Warning. Absent members of a feature keep zero values.
bool read_point_feature_data(utl::Json_reader& reader, std::vector<Point_feature_desc>& out, utl::Tracker_arg trk,
                             std::string_view resource_name);

// Member visits of the "featureData" array.
void write_point_feature_list(utl::Archive_out& ar, const std::vector<Point_feature_desc>& list);
void read_point_feature_list(utl::Archive_in& ar, std::vector<Point_feature_desc>& list);

// A point-set mesh of the features (absolute positions, ids) around `origin`. Null after a JSON
// error (7009 at Error with `resource_name`) or an unreadable document.
std::shared_ptr<Mesh_abstract> read_point_features_as_mesh(const utl::Vec3d& origin, std::string_view json,
                                                           std::string_view resource_name, utl::Tracker_arg trk);

}  // namespace quarn::i3s
