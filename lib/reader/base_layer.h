#pragma once
// The reader of one opened layer as every user sees it: the common operations of all profiles
// and the typed views of simple (3DObject, IntegratedMesh, Point, PointCloud), building and
// voxel layers.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/attribute_desc.h"
#include "model/building_layer_desc.h"
#include "model/enums.h"
#include "model/store_desc.h"
#include "model/voxel_layer_desc.h"
#include "reader/resource.h"

namespace quarn::i3s {

struct Context;
class Node_page;
class Stats_attribute;
class Bsl_stats_summary;
struct Shared_resource;
class XY_clip_region;

// The layer-level values the layer writer takes over from a source layer.
struct Layer_properties {
  Layer_type layer_type = Layer_type::not_set;
  std::string name;
  std::string description;
  std::string alias;
  std::string copyright_text;
  Spatial_reference_desc spatial_reference;
  std::string version;  // the document's own version id, not its I3S version
  std::string drawing_info;  // raw JSON texts
  std::string elevation_info;
  std::string popup_info;
  uint64_t last_update = 0;  // epoch milliseconds; 0 = not given
  Normal_reference_frame normal_reference_frame = Normal_reference_frame::not_set;
  Height_model height_model = Height_model::not_set;
  std::string vert_crs;
  Linear_unit height_unit = Linear_unit::not_set;
  Lod_metric_type lod_metric_type = Lod_metric_type::max_screen_threshold_sq;
  std::vector<Layer_capability> capabilities;
  std::vector<uint32_t> texture_formats;  // Image_format bits, each once, in the order met
};

// {min x, min y, min z, max x, max y, max z}.
using Layer_extent = std::array<double, 6>;

class Simple_layer;
class Building_layer;
class Voxel_layer;

class Base_layer {
 public:
  virtual ~Base_layer() = default;
  virtual Layer_type get_layer_type() const = 0;
  virtual Layer_properties get_properties() const = 0;
  virtual Layer_extent get_extent() const = 0;
  // The document's id for a simple layer; 0 for building and voxel layers.
  virtual int32_t get_layer_id() const = 0;
  virtual std::shared_ptr<Context> get_context() const = 0;
  // major << 8 | minor; a voxel layer answers 2.0 whatever its document says.
  virtual uint32_t get_version() const = 0;
  // The typed views share ownership with the reader; null for the other profiles.
  virtual std::shared_ptr<const Simple_layer> as_simple_layer() const { return nullptr; }
  virtual std::shared_ptr<Simple_layer> as_simple_layer() { return nullptr; }
  virtual std::shared_ptr<const Voxel_layer> as_voxel_layer() const { return nullptr; }
  virtual std::shared_ptr<Voxel_layer> as_voxel_layer() { return nullptr; }
  virtual std::shared_ptr<const Building_layer> as_building_layer() const { return nullptr; }
  virtual std::shared_ptr<Building_layer> as_building_layer() { return nullptr; }
};

using Layer_resource = Resource<Base_layer>;
using Node_page_resource = Resource<const Node_page>;

// One attribute as node readers and the layer writer see it.
struct Attribute_definition {
  std::string key;
  std::string name;
  std::string alias;
  Value_type value_type = Value_type::not_set;
  Field_type field_type = Field_type::not_set;
  Key_value_encoding_type key_value_encoding = Key_value_encoding_type::not_set;
  std::vector<Compressed_key> compressed_keys;
  int32_t values_per_element = 1;
  Attribute_storage_encoding storage_encoding = Attribute_storage_encoding::not_set;
  Time_encoding time_encoding = Time_encoding::not_set;
  std::optional<std::vector<Domain_coded_value>> coded_values;
  bool operator==(const Attribute_definition&) const = default;
};

class Simple_layer : public Base_layer {
 public:
  virtual Lod_metric_type get_lod_selection_metric_type() const = 0;
  virtual uint32_t get_nodes_per_page() const = 0;
  // The page holding the root node; its index in the page goes to `index_in_page`.
  virtual std::shared_ptr<Node_page_resource> get_root_node(int32_t& index_in_page) const = 0;
  // Statistics of attribute `i`, unloaded; null when the layer declares none for it.
  virtual std::shared_ptr<Resource<Stats_attribute>> get_statistics(int32_t i) const = 0;
  virtual size_t get_attribute_definition_count(bool none) const = 0;
  virtual const std::vector<Attribute_definition>& get_attribute_definitions() const = 0;
  // The shared resource of a node of a 3DObject or IntegratedMesh layer up to 1.6; else null.
  virtual std::shared_ptr<Resource<Shared_resource>> get_legacy_shared_resource(
      const std::string& node_document_path, const std::string& href) const = 0;
  // A new, unloaded page resource for node `id` (a legacy node id or a node index in decimal).
  // Null when the id cannot name a node of this layer.
  virtual std::shared_ptr<Node_page_resource> get_node_page(const std::string& id, int32_t& index_in_page) const = 0;
  // -1 for a layer read through legacy node documents.
  virtual int64_t get_root_index() const = 0;
  virtual std::shared_ptr<XY_clip_region> get_clip_region() const = 0;
  virtual void set_clip_region(std::shared_ptr<XY_clip_region> region) = 0;
  // wkid or latestWkid is 4326 or 4490.
  virtual bool is_geographic() const = 0;
  virtual const std::vector<Field_desc>& get_fields() const = 0;
};

// One sublayer entry of a building layer, copied for each callback, with the ids of its direct
// sublayers in document order.
struct Bsl_sublayer_brief : Bsl_sublayer_entry {
  std::vector<int32_t> sublayer_ids;
};

struct Bsl_filter_brief {
  std::string id;
  std::string name;
  std::string description;
  int32_t block_count = 0;
};

struct Bsl_filter_block_brief {
  std::string title;
  std::string filterExpression;
  Bsl_filter_mode_type mode_type = Bsl_filter_mode_type::not_set;
};

// Called with each sublayer and its parent's id (-1 at the top); false ends the walk.
using Sublayer_callback = std::function<bool(const Bsl_sublayer_brief&, int32_t parent_id)>;

class Building_layer : public Base_layer {
 public:
  // The unloaded statistics summary; the caller loads it through its loader.
  virtual std::shared_ptr<Resource<const Bsl_stats_summary>> get_statistics_summary() const = 0;
  // Depth first, each sublayer before its own sublayers. False when the callback said so.
  virtual bool for_each_sublayer(const Sublayer_callback& callback) const = 0;
  // An unloaded reader of sublayer `id` of `type`; null for a type above Voxel.
  virtual std::shared_ptr<Layer_resource> get_sublayer(int32_t id, Layer_type type) const = 0;
  virtual size_t get_filter_count() const = 0;
  // The first default filter; false when no filter is the default.
  virtual bool get_default_filter(int32_t* index) const = 0;
  virtual bool get_filter(uint32_t index, Bsl_filter_brief* out) const = 0;
  virtual bool get_filter_block(uint32_t filter, uint32_t block, Bsl_filter_block_brief* out) const = 0;
};

class Voxel_layer : public Base_layer {
 public:
  virtual const Vxl_layer_model_desc& get_model_desc() const = 0;
  virtual const Vxl_style_desc& get_style() const = 0;
};

}  // namespace quarn::i3s
