#pragma once
// The reader of one 3DObject, IntegratedMesh, Point or PointCloud layer: its document, checked
// and completed when loaded, the layer-level getters, and the services its nodes call.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/attribute_desc.h"
#include "model/layer_desc.h"
#include "model/legacy_shared_resource_desc.h"
#include "model/material_desc.h"
#include "reader/base_layer.h"
#include "reader/clip_region.h"
#include "reader/layer_resource_base.h"
#include "reader/resource.h"
#include "utl/archive_in_json.h"

namespace quarn::i3s {

// Mesh attribute bits of a geometry buffer.
inline constexpr int32_t k_attr_position = 1;
inline constexpr int32_t k_attr_normal = 2;
inline constexpr int32_t k_attr_uv0 = 4;
inline constexpr int32_t k_attr_color = 32;
inline constexpr int32_t k_attr_uv_region = 64;
inline constexpr int32_t k_attr_feature_id = 128;

// Which geometry buffer of a node to read and how.
struct Geometry_buffer_choice {
  int32_t kind = 0;           // one decode kind of node.h (k_decode_*)
  int32_t buffer = -1;        // index within the geometry definition; -1 none
  int32_t attribute_bits = 0; // declared k_attr_* bits
  bool operator==(const Geometry_buffer_choice&) const = default;
};

// One attribute as a node's attribute resource needs it.
struct Attribute_description {
  Value_type value_type = Value_type::not_set;
  Attribute_storage_encoding storage_encoding = Attribute_storage_encoding::not_set;
  std::string key;
  int32_t index = -1;
  Key_value_encoding key_value_encoding;
};

// The fields of a texture buffer without its data.
struct Texture_description {
  int32_t width = -1;
  int32_t height = -1;
  int32_t level_count = -1;
  int32_t alpha_state = -1;  // -2 alpha not classified, -1 not determined, 0 opaque, 1 mask, 8 blend
  int32_t wrap = 4;
  int32_t format = 0;  // one Image_format bit
  bool atlas = false;
  int32_t role = 6;
  bool operator==(const Texture_description&) const = default;
};

// One texture of a node: the chosen entry of its texture set (or the legacy image href).
struct Texture_info {
  std::string name;
  std::string legacy_href;
  Texture_description texture;
  int32_t alpha_mode = 3;  // Alpha_mode; 3 = not set
  Material_desc material;
  bool flag = false;
};

// Document kinds of make_document_path.
inline constexpr int32_t k_doc_node = 0;
inline constexpr int32_t k_doc_shared = 1;
inline constexpr int32_t k_doc_plain = 2;

class Layer_impl final : public Layer_resource_base<Layer_impl>, public Simple_layer {
 public:
  Layer_impl(const Resource_uid& layer_id, std::string root_path, std::shared_ptr<Context> context, int32_t source);

  // Reads, checks and completes the document held by `reader`. False after posting why.
  bool load_document(utl::Json_reader& reader);
  bool is_loaded() const { return loaded_; }

  // Metres between two points; degrees count 111319.49079327357 m on a wkid 4326 layer.
  double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) const;

  // Base_layer.
  Layer_type get_layer_type() const override { return document_.layerType; }
  Layer_properties get_properties() const override;
  Layer_extent get_extent() const override;
  int32_t get_layer_id() const override { return document_.id; }
  std::shared_ptr<Context> get_context() const override { return context_; }
  uint32_t get_version() const override { return version_; }
  std::shared_ptr<const Simple_layer> as_simple_layer() const override { return shared_from_this(); }
  std::shared_ptr<Simple_layer> as_simple_layer() override { return shared_from_this(); }

  // Simple_layer.
  Lod_metric_type get_lod_selection_metric_type() const override { return document_.nodePages.lodSelectionMetricType; }
  uint32_t get_nodes_per_page() const override { return document_.nodePages.nodesPerPage; }
  std::shared_ptr<Node_page_resource> get_root_node(int32_t& index_in_page) const override;
  // True when nodes are read through node index documents, false for node pages.
  bool has_legacy_nodes() const { return legacy_nodes_; }
  std::shared_ptr<Resource<Stats_attribute>> get_statistics(int32_t i) const override;
  size_t get_attribute_definition_count(bool none) const override { return none ? 0 : attributes_.size(); }
  const std::vector<Attribute_definition>& get_attribute_definitions() const override { return attributes_; }
  std::shared_ptr<Resource<Shared_resource>> get_legacy_shared_resource(const std::string& node_document_path,
                                                                        const std::string& href) const override;
  std::shared_ptr<Node_page_resource> get_node_page(const std::string& id, int32_t& index_in_page) const override;
  int64_t get_root_index() const override;
  std::shared_ptr<XY_clip_region> get_clip_region() const override;
  void set_clip_region(std::shared_ptr<XY_clip_region> region) override;
  bool is_geographic() const override;
  const std::vector<Field_desc>& get_fields() const override { return document_.fields; }

  // Services of the node classes.
  const Layer_desc& document() const { return document_; }
  const std::string& root_path() const { return root_path_; }
  int32_t source() const { return source_; }
  // `href` with the file name of `kind` (k_doc_*) for file sources; unchanged for a service.
  std::string make_document_path(int32_t kind, const std::string& href) const;
  // A node document path without its "/3dNodeIndexDocument" (file sources only).
  std::string node_folder_path(const std::string& node_document_path) const;
  // The buffer of geometry definition `definition` to read with `decode_kinds`. False when none.
  bool select_geometry_buffer(int32_t definition, int32_t decode_kinds, Geometry_buffer_choice& out) const;
  // The texture of `role` for material `material` (-1 for a legacy node, whose `legacy` shared
  // description is then needed) in the best of `format_bits`. False when there is none.
  bool get_texture_info(int32_t role, int32_t material, int32_t format_bits, const Legacy_shared_desc* legacy,
                        Texture_info& out) const;
  // False after 7001 at Error for a material index out of range; 7027 warns about a textured
  // material without texel count hint. `label` names the node page.
  bool check_material_definitions(int32_t material, int32_t texel_count_hint, const std::string& label) const;
  std::optional<Attribute_description> get_attribute_definition(int32_t i) const;
  // How much of a texture's declared texel count its stored form takes; 0 when the layer has none.
  float get_texture_scale() const;

 private:
  bool load_checked_document(utl::Json_reader& reader);
  void build_attribute_definitions();
  bool complete_by_type();
  bool check_completed_document();
  int32_t readable_texture_formats() const;

  Layer_desc document_;
  uint32_t version_ = 0;
  bool loaded_ = false;
  bool has_node_pages_ = false;
  // Read through one node index document per node rather than node pages.
  bool legacy_nodes_ = false;
  mutable std::mutex clip_mutex_;
  std::shared_ptr<XY_clip_region> clip_region_;
  std::vector<Attribute_definition> attributes_;
  mutable float texture_scale_ = 0.0f;
};

// Names of the set k_attr_* bits in increasing order, joined by ", ".
std::string attribute_bits_to_text(int32_t bits);

}  // namespace quarn::i3s
