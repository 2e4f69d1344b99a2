#pragma once
// The layer writer's object: its working records and the state its operations share. Split over
// several files by concern (node records, node resources, materials, attributes, the layer
// document); only lib/convert includes it.
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "convert/date_statistics.h"
#include "convert/layer_writer.h"
#include "convert/resource_output.h"
#include "model/attribute_desc.h"
#include "model/layer_desc.h"
#include "model/statistics_desc.h"
#include "model/legacy_feature_desc.h"
#include "model/legacy_node_desc.h"
#include "model/legacy_shared_resource_desc.h"
#include "model/material_desc.h"
#include "model/node_page_desc.h"
#include "model/texture_set_desc.h"
#include "reader/base_layer.h"
#include "resources/context.h"
#include "resources/extent.h"
#include "resources/spatial_reference_transform.h"
#include "storage/slpk_writer.h"

namespace quarn::i3s::detail {

// Posts `id` at `level` with the arguments given (nothing without a tracker).
void post(utl::Basic_tracker* trk, int32_t level, int32_t id, std::initializer_list<std::string_view> args);

// The file name of a texture of `format` written for `role` ("0", "0_0_1", "8", ...).
std::string texture_resource_name(int32_t format, Texture_role role);
// The Image_mime_type value of one format bit (6, not set, for anything else).
int32_t image_format_to_mime_index(int32_t format);
// The k_mesh_* bits of the plain buffer that nodes of geometry-definition key `key` hold.
int32_t legacy_bits_of_definition_key(int32_t key);
// Geometry-definition keys: the Draco candidates 0 to 7 times the plain buffer layouts 0 to 7.
inline constexpr int32_t k_geometry_definition_keys = 64;

// What a resource is, for the references of the node's legacy document and the byte counters.
enum class Resource_kind { texture, plain_geometry, draco_geometry, attribute, shared, features };

// One resource of a node, ready to append in every folder of the node: gzipped already when its
// encoding says so. Either `owned` holds the bytes or `view` points at a block shared with the
// source.
struct Prepared_resource {
  Resource_kind kind = Resource_kind::texture;
  std::string name;  // relative to the node folder: "geometries/0", "textures/0_0_1", ...
  uint32_t type = 0;
  uint32_t encoding = 0;
  std::string owned;
  utl::Buffer_view<const char> view;
  const char* data() const { return view.data != nullptr ? view.data : owned.data(); }
  uint64_t size() const { return view.data != nullptr ? static_cast<uint64_t>(view.size) : owned.size(); }
};

// The working record of one node, from its resources being saved until its documents are written
// (or it is dropped).
struct Node_write_state {
  Node_write_state();
  Node_desc_v17 page_node;
  // What the node's folders receive, in writing order: textures, geometry, attributes, and the
  // shared resource and feature documents (written only in the node's last folder). Written and
  // emptied before the node waits for its parent.
  std::vector<Prepared_resource> resources;
  // Inputs of `resources` until they are prepared: the encoded textures (each with its role)
  // and one optional attribute buffer per attribute of the node.
  std::vector<Texture_buffer> textures;
  std::vector<std::optional<utl::Buffer_view<const char>>> attribute_buffers;
  int32_t uv_region_state = 2;  // 0: the mesh has uv regions, 1: it has none, 2: no mesh seen
  uint32_t attribute_flags = 0;
  Legacy_node_desc legacy_node;
  Legacy_shared_desc shared_resource;
  Legacy_feature_desc features;
};

// A node whose resources are saved and whose parent has not taken it yet.
struct Pending_node {
  Obb_abs obb;
  std::array<double, 4> mbs{};
  std::optional<Extent_box> extent;
  int32_t level = 0;
  std::unique_ptr<Node_write_state> state;
};

struct Texture_set_entry {
  std::vector<Texture_format_desc> formats;
  bool atlas = false;
  int32_t role = 0;  // not written
};

struct Material_registry {
  std::vector<Material_desc> materials;
  std::vector<Texture_set_entry> texture_sets;
};

struct Attribute_slot {
  Attribute_definition definition;
  std::shared_ptr<Stats_attribute> statistics;
};

// Parts of the layer document.
// The OGC URI of the EPSG code of `sr` (latestWkid, else wkid); empty when it has none.
std::string crs_uri(const Spatial_reference_desc& sr);
Geometry_schema_desc make_default_geometry_schema(uint32_t legacy_flags);
// One geometry definition: the plain buffer laid out by `legacy_flags` when `plain`, then the
// Draco buffer of the attributes of `flags` when `draco`.
Geometry_definition_desc make_geometry_definition(uint32_t flags, uint32_t legacy_flags, bool draco, bool plain);
std::vector<Field_desc> make_fields(const std::vector<Attribute_slot>& slots);
std::vector<Attribute_storage_info_desc> make_attribute_storage_info(const std::vector<Attribute_slot>& slots);

class Layer_writer_impl final : public Layer_writer {
 public:
  Layer_writer_impl(std::shared_ptr<utl::Slpk_writer> output, std::shared_ptr<Builder_context_impl> builder,
                    int32_t sublayer_id);
  ~Layer_writer_impl() override;

  void set_layer_properties(const Layer_properties& properties, const Spatial_reference_desc* output_reference,
                            const Layer_property_overrides& overrides) override;
  status_t define_attribute(int32_t index, const Attribute_definition& definition, int32_t attribute_set) override;
  status_t set_attribute_stats(int32_t index, std::shared_ptr<Stats_attribute> statistics,
                               int32_t attribute_set) override;
  status_t save_node_resources(const Node_content& content, uint64_t node_index) override;
  status_t save_node_record(const Node_content& content, uint64_t node_index) override;
  status_t save_node(const Node_content& content, uint64_t node_index) override;
  status_t save_layer(Extent_box* root_extent) override;
  status_t create_point_geometry_buffer(const Raw_points& points, Node_content& content) override;
  status_t create_geometry_buffer(const Raw_mesh& mesh, Node_content& content) override;

 private:
  friend struct Node_resource_writer;
  friend struct Layer_document_builder;

  utl::Basic_tracker* tracker() const;
  std::string sublayer_path(std::string_view path) const;
  Layer_type layer_type() const { return properties_.layer_type; }

  // Node records (node_records.cpp).
  status_t write_node_documents(Node_write_state& state);
  // The node's resources and shared and feature documents, in every folder of the node, written
  // as soon as they are prepared; the node index document waits for the node's parent.
  status_t write_node_resources(Node_write_state& state);
  status_t write_node_index_document(Node_write_state& state);
  void release_states(std::vector<std::unique_ptr<Node_write_state>>& states);

  // Materials and textures (materials.cpp).
  status_t write_node_material(const Material_content& material, const std::string& shared_json,
                               Node_write_state& state);
  status_t build_texture_sets(std::vector<Texture_buffer>& textures, const std::string& node_id);
  int32_t register_texture_set(int32_t format_bits, bool atlas, int32_t role);

  // Attributes and statistics (attributes.cpp).
  Attribute_slot& attribute_slot_at(int32_t attribute_set, int32_t index);
  status_t prepare_attributes(const Mesh_content& mesh, Node_write_state& state);
  status_t write_statistics_documents(Layer_desc& document);

  // The layer document (layer_document.cpp).
  status_t write_node_pages(uint32_t root, std::map<int32_t, int32_t>& compaction);
  std::string i3s_version_text() const;

  Layer_properties properties_;
  int32_t sublayer_id_;
  std::shared_ptr<Builder_context_impl> builder_;
  std::shared_ptr<utl::Slpk_writer> output_;

  std::mutex node_write_mutex_;
  std::map<uint64_t, Pending_node> pending_nodes_;
  std::atomic<uint32_t> mesh_attribute_flags_{0};
  std::atomic<uint32_t> legacy_attribute_flags_{0};

  std::mutex attribute_mutex_;
  std::vector<std::vector<Attribute_slot>> attribute_definitions_;
  std::map<int32_t, Date_stats> attribute_stats_;

  std::array<std::atomic<int64_t>, k_geometry_definition_keys> geometry_definition_counts_{};
  std::atomic<int64_t> node_count_{0};
  std::atomic<int64_t> draco_geometry_bytes_{0};
  std::atomic<int64_t> plain_geometry_bytes_{0};

  std::mutex material_mutex_;
  Material_registry material_registry_;

  std::shared_ptr<Spatial_reference_xform> srs_transform_;
  std::shared_ptr<Gzip_buffer_pool> gzip_pool_;

  std::mutex node_record_mutex_;
  std::vector<Node_desc_v17> node_records_;
};

}  // namespace quarn::i3s::detail
