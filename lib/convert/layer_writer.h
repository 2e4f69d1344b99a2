#pragma once
// The layer writer: what an upgrader hands it for every node of a source layer, and the
// interface through which one layer (or one sublayer of a building layer) is written into an
// output package as an I3S 1.9 layer.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/enums.h"
#include "model/node_page_desc.h"
#include "model/store_desc.h"
#include "reader/base_layer.h"
#include "reader/node_content.h"
#include "resources/extent.h"
#include "resources/texture_buffer.h"

namespace quarn::utl {
class Slpk_writer;
}

namespace quarn::i3s {

struct Builder_context_impl;
class Stats_attribute;

// A result that is a message id: k_status_success, or the id of the failure (already posted
// where the operation's contract says so).
using status_t = int32_t;
inline constexpr status_t k_status_success = 8000;

// The box a Node_content carries when the upgrader gives none: a first half size below 0.
inline constexpr Obb_abs k_no_content_box{{0.0, 0.0, 0.0}, {-1.0f, -1.0f, -1.0f}, {0.0, 0.0, 0.0, 0.0}};

// What an upgrader hands the writer for one node. Lives on the visiting thread's stack; the
// writer keeps shared references to whatever it still needs after the call.
struct Node_content {
  Mesh_content mesh;
  // As maxScreenThresholdSQ: the upgraders convert every metric they accept to it.
  double lod_threshold = 0.0;
  // Indices of the children that were written (a dropped child is -1 or left out).
  std::vector<int64_t> children;
  int32_t level = -1;  // depth, 0 for the root
  // Used as they stand when obb's first half size is 0 or more; otherwise the writer computes
  // both from the geometry or, without geometry, from the children's boxes.
  Obb_abs obb = k_no_content_box;
  std::array<double, 4> mbs{};
};

// A mesh handed over as plain arrays (create_geometry_buffer). Positions are absolute, in the
// layer's spatial reference; absent arrays are null.
struct Raw_mesh {
  Texture_buffer texture;  // may be empty
  int32_t vertex_count = 0;
  const double* positions = nullptr;  // vertex_count x 3
  const float* uv0 = nullptr;         // vertex_count x 2
  int32_t index_count = 0;
  const uint32_t* indices = nullptr;
  int32_t feature_id_count = 0;
  const uint64_t* feature_ids = nullptr;
  const uint32_t* feature_id_indices = nullptr;  // index_count entries
  uint32_t color = 0xFFFFFFFFu;                   // RGBA8, r in the lowest byte, for every vertex
};

// Points handed over as plain arrays (create_point_geometry_buffer).
struct Raw_points {
  int32_t point_count = 0;
  const double* positions = nullptr;     // point_count x 3, absolute
  const uint64_t* feature_ids = nullptr;  // point_count entries, may be null
};

// The builder context's overrides of a source layer's properties; the defaults keep the source's.
struct Layer_property_overrides {
  std::optional<Normal_reference_frame> normal_reference_frame;
  Linear_unit height_unit = Linear_unit::not_set;
  std::string vertical_crs;
  Height_model height_model = Height_model::not_set;
};
Layer_property_overrides property_overrides(const Builder_context_impl& builder);

// Writes one layer. Calling order: set_layer_properties; define_attribute for each attribute;
// set_attribute_stats for each attribute with statistics; then, from any number of threads, per
// node save_node, or save_node_resources followed by save_node_record, every call for a node
// having returned before the first call for its parent begins; finally save_layer once. Every
// message goes to the tracker of the builder context's reading context.
class Layer_writer {
 public:
  virtual ~Layer_writer() = default;
  // Takes over the source layer's properties with the overrides applied, writing in the output
  // spatial reference (the source's when `output_reference` is null).
  virtual void set_layer_properties(const Layer_properties& properties, const Spatial_reference_desc* output_reference,
                                    const Layer_property_overrides& overrides) = 0;
  virtual status_t define_attribute(int32_t index, const Attribute_definition& definition, int32_t attribute_set) = 0;
  virtual status_t set_attribute_stats(int32_t index, std::shared_ptr<Stats_attribute> statistics,
                                       int32_t attribute_set) = 0;
  // Encodes the node's resources and parks it until its parent takes it. 7005 when the node is
  // dropped as an empty leaf (nothing of it remains); any other failure also leaves nothing.
  virtual status_t save_node_resources(const Node_content& content, uint64_t node_index) = 0;
  // Takes the node's children (written now) and completes the node. 7005 when the node has no
  // box and is dropped with its children.
  virtual status_t save_node_record(const Node_content& content, uint64_t node_index) = 0;
  virtual status_t save_node(const Node_content& content, uint64_t node_index) = 0;
  // Writes the root, the node pages, the statistics, the layer document and the metadata, then
  // saves the package unless the builder context's nested flag is set (then `root_extent`, when
  // given, receives the root's extent and the caller completes the package).
  virtual status_t save_layer(Extent_box* root_extent) = 0;
  // Appends a geometry buffer made from plain arrays to the content's geometries.
  virtual status_t create_point_geometry_buffer(const Raw_points& points, Node_content& content) = 0;
  virtual status_t create_geometry_buffer(const Raw_mesh& mesh, Node_content& content) = 0;
};

// A writer of the whole layer (sublayer id -1) or of building sublayer `sublayer_id` (every path
// prefixed "sublayers/<id>/") into `output`, whose repeated or unsafe entry names it refuses.
// Null when `output` or `builder` is null.
std::unique_ptr<Layer_writer> make_layer_writer(std::shared_ptr<Builder_context_impl> builder,
                                                std::shared_ptr<utl::Slpk_writer> output, int32_t sublayer_id);

}  // namespace quarn::i3s
