/*
 * Layer_impl joins the shared layer resource path and the two layer views. Layer_resource_base's
 * load and load_parsed end in load_document, and get() hands the layer out only once is_loaded is
 * true. Most Base_layer and Simple_layer getters read straight from document_, so their answers
 * mean something only after a successful load. The Node_layer services give nodes the layer's
 * document paths, geometry buffer choices, materials, textures and distances. The clip region can
 * be replaced after loading through set_clip_region, and it has its own mutex.
 */
#pragma once
// The reader of one 3DObject, IntegratedMesh, Point or PointCloud layer: its document, checked
// and completed when loaded, the layer-level getters, and the services its nodes call (their
// view of it is Node_layer).
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/layer_desc.h"
#include "model/layer_scan.h"
#include "reader/base_layer.h"
#include "reader/clip_region.h"
#include "reader/layer_resource_base.h"
#include "reader/node_layer.h"
#include "reader/resource.h"
#include "utl/archive_in_json.h"

namespace quarn::i3s {

class Layer_impl final : public Layer_resource_base<Layer_impl>, public Simple_layer, public Node_layer {
 public:
  // get_path passes source to build_layer_document_path, so it decides which document under
  // root_path is read. The context is kept and returned by get_context.
  Layer_impl(const Resource_uid& layer_id, std::string root_path, std::shared_ptr<Context> context, int32_t source);

  // Reads, checks and completes the document held by `reader`, whose type and version `scan`
  // holds (they passed the version rule). False after posting why.
  bool load_document(utl::Json_reader& reader, const Layer_scan& scan);
  // Layer_resource_base::get returns null until this is true, so a reader whose load_document
  // failed is never handed out through get.
  bool is_loaded() const { return loaded_; }

  // Base_layer.
  Layer_type get_layer_type() const override { return document_.layerType; }
  Layer_properties get_properties() const override;
  Layer_extent get_extent() const override;
  int32_t get_layer_id() const override { return document_.id; }
  std::shared_ptr<Context> get_context() const override { return context_; }
  uint32_t get_version() const override { return version_; }
  // Both overloads rely on enable_shared_from_this, so the reader must already be owned by a
  // shared pointer when they are called.
  std::shared_ptr<const Simple_layer> as_simple_layer() const override { return shared_from_this(); }
  std::shared_ptr<Simple_layer> as_simple_layer() override { return shared_from_this(); }

  // Simple_layer.
  Lod_metric_type get_lod_selection_metric_type() const override { return document_.nodePages.lodSelectionMetricType; }
  uint32_t get_nodes_per_page() const override { return document_.nodePages.nodesPerPage; }
  std::shared_ptr<Node_page_resource> get_root_node(int32_t& index_in_page) const override;
  // True when nodes are read through node index documents, false for node pages.
  bool has_legacy_nodes() const { return legacy_nodes_; }
  std::shared_ptr<Resource<Stats_attribute>> get_statistics(int32_t i) const override;
  // With none set the count is 0 whatever attributes_ holds; otherwise it is its size, so three
  // built definitions give 3.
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

  // Node_layer.
  const Resource_uid& layer_id() const override { return layer_id_; }
  const std::string& root_path() const override { return root_path_; }
  std::string make_document_path(Document_kind kind, const std::string& href) const override;
  std::string node_folder_path(const std::string& node_document_path) const override;
  bool select_geometry_buffer(int32_t definition, int32_t decode_kinds, Geometry_buffer_choice& out) const override;
  size_t geometry_definition_count() const override { return document_.geometryDefinitions.size(); }
  const Geometry_schema_desc& default_geometry_schema() const override {
    return document_.store.defaultGeometrySchema;
  }
  bool get_texture_info(Texture_role role, int32_t material, int32_t format_bits, const Legacy_shared_desc* legacy,
                        Texture_info& out) const override;
  const Material_desc* material_definition(int32_t index) const override;
  bool check_material_definitions(int32_t material, int32_t texel_count_hint, const std::string& label) const override;
  std::optional<Attribute_description> get_attribute_definition(int32_t i) const override;
  float get_texture_scale() const override;
  double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) const override;

  // Complete only after load_document succeeded; before that it holds whatever Layer_desc was
  // default-constructed with.
  const Layer_desc& document() const { return document_; }
  // The same value get_path passes to build_layer_document_path.
  int32_t source() const { return source_; }

 private:
  bool load_checked_document(utl::Json_reader& reader, const Layer_scan& scan);
  void build_attribute_definitions();
  bool complete_by_type(bool has_node_pages);
  bool check_completed_document();
  int32_t readable_texture_formats() const;

  Layer_desc document_;
  uint32_t version_ = 0;
  bool loaded_ = false;
  // Read through one node index document per node rather than node pages.
  bool legacy_nodes_ = false;
  // Mutable so that const members such as get_clip_region can lock it.
  mutable std::mutex clip_mutex_;
  std::shared_ptr<XY_clip_region> clip_region_;
  std::vector<Attribute_definition> attributes_;
  // Mutable, so the const get_texture_scale is able to change it.
  mutable float texture_scale_ = 0.0f;
};

}  // namespace quarn::i3s
