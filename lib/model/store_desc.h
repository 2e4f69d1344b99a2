#pragma once
// Descriptors the layer documents share: the store, spatial reference, full extent, height model
// and the node index of a PointCloud layer.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"
#include "model/legacy_geometry_schema_desc.h"
#include "model/visit.h"

namespace quarn::i3s {

// {"wkid": 4326, "latestWkid": 4326}; the constructed value is the unset reference.
struct Spatial_reference_desc {
  static constexpr std::string_view k_object_name = "Spatial_reference_desc";
  int32_t wkid = -1;
  int32_t latestWkid = -1;
  int32_t vcsWkid = -1;
  int32_t latestVcsWkid = -1;
  std::string wkt;
  bool operator==(const Spatial_reference_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Spatial_reference_desc& d) {
  optional(ar, "wkid", d.wkid, -1);
  optional(ar, "latestWkid", d.latestWkid, -1);
  optional(ar, "vcsWkid", d.vcsWkid, -1);
  optional(ar, "latestVcsWkid", d.latestVcsWkid, -1);
  optional(ar, "wkt", d.wkt, "");
}

// {"spatialReference": {...}, "xmin": 0, "xmax": 1, "ymin": 0, "ymax": 1, "zmin": 0, "zmax": 1}
// Equality compares the bounds as numbers, so an extent holding a NaN is unequal even to itself
// and is always written.
struct Full_extent_desc {
  static constexpr std::string_view k_object_name = "Full_extent_desc";
  Spatial_reference_desc spatialReference;
  double xmin = 0.0;
  double xmax = 0.0;
  double ymin = 0.0;
  double ymax = 0.0;
  double zmin = 0.0;
  double zmax = 0.0;
  bool operator==(const Full_extent_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Full_extent_desc& d) {
  optional(ar, "spatialReference", d.spatialReference, {});
  required(ar, "xmin", d.xmin);
  required(ar, "xmax", d.xmax);
  required(ar, "ymin", d.ymin);
  required(ar, "ymax", d.ymax);
  required(ar, "zmin", d.zmin);
  required(ar, "zmax", d.zmax);
}

// {"heightModel": "gravity_related_height", "vertCRS": "EGM96_Geoid", "heightUnit": "meter"}
struct Height_model_info_desc {
  static constexpr std::string_view k_object_name = "Height_model_info_desc";
  Height_model heightModel = Height_model::not_set;
  std::string vertCRS;
  Linear_unit heightUnit = Linear_unit::not_set;
  bool operator==(const Height_model_info_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Height_model_info_desc& d) {
  optional(ar, "heightModel", d.heightModel, Height_model::not_set);
  optional(ar, "vertCRS", d.vertCRS, "");
  optional(ar, "heightUnit", d.heightUnit, Linear_unit::not_set);
  // Older documents name the vertical reference by these keys; vertCRS wins, then geoid.
  input_alias(ar, "geoid", d.vertCRS);
  input_alias(ar, "ellipsoid", d.vertCRS);
}

// True for an archive version of major number 1, whose PointCloud index has other keys.
constexpr bool is_version_1x(uint32_t version) { return version >= 0x100 && version <= 0x1FF; }

// {"nodeVersion": 1, "boundingVolumeType": "obb", "nodesPerPage": 64, "lodSelectionMetricType": ...}
// Version 1.x documents say "nodePerIndexBlock" and "href" and carry no metric.
struct Pcsl_paged_index_desc {
  static constexpr std::string_view k_object_name = "Pcsl_paged_index_desc";
  uint32_t nodesPerPage = 0;
  Bounding_volume_type boundingVolumeType = Bounding_volume_type::obb;
  int32_t nodeVersion = 1;
  Lod_metric_type lodSelectionMetricType = Lod_metric_type::density_threshold;
  bool operator==(const Pcsl_paged_index_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Pcsl_paged_index_desc& d) {
  required(ar, "nodeVersion", d.nodeVersion);
  optional_written_always(ar, "boundingVolumeType", d.boundingVolumeType, Bounding_volume_type::obb);
  if (is_version_1x(ar.get_version())) {
    required(ar, "nodePerIndexBlock", d.nodesPerPage);
    fixed_text(ar, "href", "./nodepages");
  } else {
    required(ar, "nodesPerPage", d.nodesPerPage);
    optional_written_always(ar, "lodSelectionMetricType", d.lodSelectionMetricType,
                            Lod_metric_type::density_threshold);
  }
}

// The "store" of a layer document. A constructed store (what the layer writer starts from)
// differs from the reading defaults: a document that omits "resourcePattern", "rootNode",
// "lodType" or "lodModel" reads them as empty.
struct Store_desc {
  static constexpr std::string_view k_object_name = "Store_desc";
  std::string id;
  std::string profile = "points";
  std::vector<std::string> resourcePattern{"3dNodeIndexDocument", "Attributes", "featureData"};
  std::string rootNode = "./nodes/root";
  std::array<double, 4> extent{};
  std::string indexCRS;
  std::string vertexCRS;
  Normal_reference_frame normalReferenceFrame = Normal_reference_frame::not_set;
  std::string nidEncoding;
  std::string featureEncoding;
  std::string attributeEncoding;
  std::vector<std::string> textureEncoding;
  std::string lodType = "AutoThinning";
  std::string lodModel = "node-switching";
  std::string version;
  uint32_t nodesPerIndexPage = 1;
  Geometry_schema_desc defaultGeometrySchema;
  double zFactor = 1.0;
  Pcsl_paged_index_desc index;
  bool operator==(const Store_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Store_desc& d) {
  optional(ar, "id", d.id, "");
  required(ar, "profile", d.profile);
  required(ar, "version", d.version);
  optional(ar, "resourcePattern", d.resourcePattern, {});
  optional(ar, "rootNode", d.rootNode, "");
  optional(ar, "extent", d.extent, {});
  optional(ar, "indexCRS", d.indexCRS, "");
  optional(ar, "vertexCRS", d.vertexCRS, "");
  optional(ar, "zFactor", d.zFactor, 1.0);
  optional(ar, "nidEncoding", d.nidEncoding, "");
  // Producers put other frame names here; the layer still reads, with the frame unset.
  optional_tolerant(ar, utl::k_archive_unknown_enum, "normalReferenceFrame", d.normalReferenceFrame,
                    Normal_reference_frame::not_set);
  optional(ar, "featureEncoding", d.featureEncoding, "");
  optional(ar, "attributeEncoding", d.attributeEncoding, "");
  optional(ar, "textureEncoding", d.textureEncoding, {});
  optional(ar, "lodType", d.lodType, "");
  optional(ar, "lodModel", d.lodModel, "");
  optional(ar, "defaultGeometrySchema", d.defaultGeometrySchema, {});
  optional(ar, "nodesPerIndexPage", d.nodesPerIndexPage, 1);
  optional(ar, "index", d.index, {});
}

}  // namespace quarn::i3s
