#pragma once
// What the nodes of a simple layer (3DObject, IntegratedMesh, Point, PointCloud) ask of their
// layer: its identity and settings, the paths of their documents, and the lookups into the
// layer document (geometry buffers, textures, materials, attributes). Layer_impl is the one
// implementation; node and node resource classes hold their layer through this view only, so
// they do not depend on how the layer reader loads its document.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/attribute_desc.h"
#include "model/enums.h"
#include "model/legacy_geometry_schema_desc.h"
#include "model/legacy_shared_resource_desc.h"
#include "model/material_desc.h"
#include "reader/base_layer.h"
#include "reader/resource.h"
#include "resources/texture_buffer.h"

namespace quarn::i3s {

class XY_clip_region;

// Mesh attribute bits of a geometry buffer.
inline constexpr int32_t k_attr_position = 1;
inline constexpr int32_t k_attr_normal = 2;
inline constexpr int32_t k_attr_uv0 = 4;
inline constexpr int32_t k_attr_color = 32;
inline constexpr int32_t k_attr_uv_region = 64;
inline constexpr int32_t k_attr_feature_id = 128;

// Names of the set k_attr_* bits in increasing order, joined by ", ".
std::string attribute_bits_to_text(int32_t bits);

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
  int32_t alpha_state = k_alpha_undetermined;
  int32_t wrap = 4;
  int32_t format = 0;  // one Image_format bit
  bool atlas = false;
  Texture_role role = Texture_role::none;
  bool operator==(const Texture_description&) const = default;
};

// One texture of a node: the chosen entry of its texture set (or the legacy image href).
struct Texture_info {
  std::string name;
  std::string legacy_href;
  Texture_description texture;
  int32_t alpha_mode = 3;  // Alpha_mode; 3 = not set
  Material_desc material;
};

// The documents whose paths make_document_path completes.
enum class Document_kind : int32_t {
  node_index,       // "/3dNodeIndexDocument"
  shared_resource,  // "/sharedResource"
  plain,            // the href as it is
};

class Node_layer {
 public:
  virtual ~Node_layer() = default;

  // The layer's settings; the same answers as its Base_layer and Simple_layer views.
  virtual Layer_type get_layer_type() const = 0;
  virtual uint32_t get_version() const = 0;
  virtual std::shared_ptr<Context> get_context() const = 0;
  virtual uint32_t get_nodes_per_page() const = 0;
  virtual Lod_metric_type get_lod_selection_metric_type() const = 0;
  virtual std::shared_ptr<XY_clip_region> get_clip_region() const = 0;
  virtual const std::vector<Attribute_definition>& get_attribute_definitions() const = 0;

  // The id node and resource ids derive from.
  virtual const Resource_uid& layer_id() const = 0;
  // Node documents and resources lie below this path of the source.
  virtual const std::string& root_path() const = 0;
  // `href` with the file name of `kind` for file sources; unchanged for a service.
  virtual std::string make_document_path(Document_kind kind, const std::string& href) const = 0;
  // A node document path without its "/3dNodeIndexDocument" (file sources only).
  virtual std::string node_folder_path(const std::string& node_document_path) const = 0;

  // The buffer of geometry definition `definition` to read with `decode_kinds`. False when none.
  virtual bool select_geometry_buffer(int32_t definition, int32_t decode_kinds, Geometry_buffer_choice& out) const = 0;
  virtual size_t geometry_definition_count() const = 0;
  // store.defaultGeometrySchema: the layout of uncompressed legacy geometry buffers.
  virtual const Geometry_schema_desc& default_geometry_schema() const = 0;
  // The texture of `role` for material `material` (-1 for a legacy node, whose `legacy` shared
  // description is then needed) in the best of `format_bits`. False when there is none.
  virtual bool get_texture_info(Texture_role role, int32_t material, int32_t format_bits,
                                const Legacy_shared_desc* legacy, Texture_info& out) const = 0;
  // Material definition `index`; null when there is none.
  virtual const Material_desc* material_definition(int32_t index) const = 0;
  // False after 7001 at Error for a material index out of range; 7027 warns about a textured
  // material without texel count hint. `label` names the node page.
  virtual bool check_material_definitions(int32_t material, int32_t texel_count_hint,
                                          const std::string& label) const = 0;
  virtual std::optional<Attribute_description> get_attribute_definition(int32_t i) const = 0;
  // How much of a texture's declared texel count its stored form takes; 0 when the layer has none.
  virtual float get_texture_scale() const = 0;
  // Metres between two points; degrees count 111319.49079327357 m on a wkid 4326 layer.
  virtual double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) const = 0;
};

}  // namespace quarn::i3s
