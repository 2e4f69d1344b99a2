#pragma once
// One node of a loaded node page. It has no id of its own: the resources it makes take their
// page's uid as parent.
#include <memory>
#include <string>

#include "model/node_page_desc.h"
#include "reader/node.h"
#include "reader/node_page_17_impl.h"

namespace quarn::i3s {

class Node_17_impl final : public Node, public std::enable_shared_from_this<Node_17_impl> {
 public:
  // Made by Node_page_17_impl::get_node only; keeps its page (and through it the layer) alive.
  Node_17_impl(std::shared_ptr<const Node_page_17_impl> page, const Node_desc_v17& desc)
      : page_(std::move(page)), desc_(desc) {}

  // The node index in decimal.
  std::string get_id() const override;
  Clip_answer get_clip_state(const Clip_state& previous) const override;
  Obb_abs get_bounding_volume(int32_t* kind) const override;
  void get_child_ids(std::vector<std::string>& ids) const override;
  size_t get_child_count() const override { return desc_.children.size(); }
  // Counts from the page; the texture byte estimate uses the layer's texture scale.
  bool get_count(int32_t kind, int32_t& out) const override;
  // The box: centre first.
  const double* get_bounding_volume_ref() const override { return &desc_.obb.center.x; }
  // lodThreshold with the layer's metric; false when the layer names none.
  bool get_lod_threshold(double& value, Lod_metric_type& metric, Lod_metric_type wanted) const override;
  bool has_mesh() const override { return desc_.mesh.geometry.definition != -1; }
  std::shared_ptr<Resource<Geometry_buffer>> get_geometry(int32_t decode_kinds, int32_t variant) const override;
  std::shared_ptr<Resource<Attribute_buffer>> get_attribute(int32_t index, int32_t variant,
                                                            bool size_problems_as_warnings) const override;
  std::shared_ptr<Resource<Texture_buffer>> get_texture(int32_t role, int32_t format_bits, int32_t decode_flags,
                                                        int32_t* format, bool* flag, int32_t variant) const override;
  std::shared_ptr<Resource<const Node_page>> get_child(int32_t i, int32_t& index_in_page) const override;
  std::shared_ptr<Resource<Shared_resource>> get_shared_resource() const override;
  // Paged layers have no feature documents: null.
  std::shared_ptr<Resource<Feature_resource>> get_feature_resource() const override { return nullptr; }
  bool get_material(Material_content& out, int32_t variant) const override;
  void set_user_data(std::shared_ptr<void> data) override { user_data_ = std::move(data); }
  std::shared_ptr<void> get_user_data() const override { return user_data_; }
  void set_legacy_shared(std::shared_ptr<const Legacy_shared_desc> shared) override { shared_ = std::move(shared); }
  std::shared_ptr<const Legacy_shared_desc> get_legacy_shared() const override { return shared_; }

  const Node_desc_v17& desc() const { return desc_; }

 private:
  const Node_layer& layer() const { return *page_->layer(); }
  std::string node_folder(uint32_t resource) const;

  std::shared_ptr<const Node_page_17_impl> page_;
  Node_desc_v17 desc_;
  std::shared_ptr<void> user_data_;
  std::shared_ptr<const Legacy_shared_desc> shared_;
};

}  // namespace quarn::i3s
