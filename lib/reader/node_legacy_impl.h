#pragma once
// One node index document of a layer before version 1.7: a resource that is a page holding
// exactly one node, and that node. It repairs a missing box from the bounding sphere, converts
// legacy level-of-detail metrics to the screen-area metric, and makes the node's resources from
// the hrefs of its document.
#include <memory>
#include <string>

#include "model/legacy_feature_desc.h"
#include "model/legacy_node_desc.h"
#include "reader/node.h"
#include "reader/node_layer.h"
#include "reader/resource.h"

namespace quarn::i3s {

class Node_legacy_impl final : public Node_page,
                               public Node,
                               public Resource<const Node_page>,
                               public std::enable_shared_from_this<Node_legacy_impl> {
 public:
  // `parent` is the layer id for the root node and the parent node's uid for a child.
  Node_legacy_impl(const Resource_uid& parent, std::shared_ptr<const Node_layer> layer, std::string path);

  // Node_page: the node itself once loaded (null before); `user_data`, when given, is attached.
  size_t get_node_count() const override { return 1; }
  std::shared_ptr<Node> get_node(int32_t index, std::shared_ptr<void> user_data) const override;

  // Resource: loaded once the document's id is not empty.
  std::string get_path() const override { return path_; }
  std::shared_ptr<const Node_page> load(const std::string& bytes) override { return load_document(bytes); }
  std::shared_ptr<const Node_page> get() const override;
  const Resource_uid& get_uid() const override { return uid_; }
  uint32_t get_content_type() const override { return k_type_json; }
  uint32_t get_accepted_encodings() const override { return k_encoding_none | k_encoding_gz; }

  // Parses the document (once). Null after 7009. A missing or degenerate box is replaced by the
  // cube around the sphere (7037 when the sphere is degenerate too); centres that disagree warn
  // (7036).
  std::shared_ptr<const Node_page> load_document(const std::string& bytes);

  // Node.
  std::string get_id() const override { return document_.id; }
  Clip_answer get_clip_state(const Clip_state& previous) const override;
  Obb_abs get_bounding_volume(int32_t* kind) const override;
  void get_child_ids(std::vector<std::string>& ids) const override;
  size_t get_child_count() const override { return document_.children.size(); }
  bool get_count(int32_t kind, int32_t& out) const override;
  // The sphere: centre, then radius.
  const double* get_bounding_volume_ref() const override { return document_.mbs.data(); }
  // The entry of `wanted` unconverted when there is one; else the first of the metrics in order
  // whose value converts to maxScreenThresholdSQ (maxScreenThreshold and the camera distance
  // range are converted; density threshold is handed out as it is).
  bool get_lod_threshold(double& value, Lod_metric_type& metric, Lod_metric_type wanted) const override;
  bool has_mesh() const override;
  std::shared_ptr<Resource<Geometry_buffer>> get_geometry(int32_t decode_kinds, int32_t variant) const override;
  std::shared_ptr<Resource<Attribute_buffer>> get_attribute(int32_t index, int32_t variant,
                                                            bool size_problems_as_warnings) const override;
  std::shared_ptr<Resource<Texture_buffer>> get_texture(int32_t role, int32_t format_bits, int32_t decode_flags,
                                                        int32_t* format, bool* flag, int32_t variant) const override;
  std::shared_ptr<Resource<const Node_page>> get_child(int32_t i, int32_t& index_in_page) const override;
  std::shared_ptr<Resource<Shared_resource>> get_shared_resource() const override;
  std::shared_ptr<Resource<Feature_resource>> get_feature_resource() const override;
  // From the legacy shared description; false until one is attached.
  bool get_material(Material_content& out, int32_t variant) const override;
  void set_user_data(std::shared_ptr<void> data) override { user_data_ = std::move(data); }
  std::shared_ptr<void> get_user_data() const override { return user_data_; }
  void set_legacy_shared(std::shared_ptr<const Legacy_shared_desc> shared) override { shared_ = std::move(shared); }
  std::shared_ptr<const Legacy_shared_desc> get_legacy_shared() const override { return shared_; }

  // The parsed feature document, kept for the node's lifetime by its feature resource.
  void set_features(std::shared_ptr<const Legacy_feature_desc> features) { features_ = std::move(features); }
  const std::shared_ptr<const Legacy_feature_desc>& features() const { return features_; }

  const Legacy_node_desc& document() const { return document_; }
  const std::shared_ptr<const Node_layer>& layer() const { return layer_; }

 private:
  void repair_bounds();
  std::string folder() const { return layer_->node_folder_path(path_); }
  std::shared_ptr<Node_legacy_impl> self() const {
    return std::const_pointer_cast<Node_legacy_impl>(shared_from_this());
  }

  std::shared_ptr<const Node_layer> layer_;
  std::string path_;
  Legacy_node_desc document_;
  Resource_uid uid_;
  int32_t bounds_kind_ = 1;
  std::shared_ptr<void> user_data_;
  std::shared_ptr<const Legacy_shared_desc> shared_;
  std::shared_ptr<const Legacy_feature_desc> features_;
};

}  // namespace quarn::i3s
