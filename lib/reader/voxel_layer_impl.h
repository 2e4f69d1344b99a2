#pragma once
// The reader of a Voxel layer: the voxel layer model (the layer document and the view settings
// around it). It has no nodes; voxel data is read by the voxel stores.
#include <cstdint>
#include <memory>
#include <string>

#include "model/layer_scan.h"
#include "model/voxel_layer_desc.h"
#include "reader/base_layer.h"
#include "reader/layer_resource_base.h"
#include "reader/resource.h"
#include "utl/archive_in_json.h"

namespace quarn::i3s {

class Voxel_layer_impl final : public Layer_resource_base<Voxel_layer_impl>, public Voxel_layer {
 public:
  Voxel_layer_impl(const Resource_uid& layer_id, std::string root_path, std::shared_ptr<Context> context,
                   int32_t source);

  // Reads the document as a bare voxel layer or, failing that, as a voxel layer model. False
  // when neither form reads; the failures are posted then only. The scan is not needed: every
  // voxel layer answers one version.
  bool load_document(utl::Json_reader& reader, const Layer_scan& scan);
  // Loaded once the layer has at least one volume.
  bool is_loaded() const { return !model_.layer.volumes.empty(); }

  // Base_layer.
  Layer_type get_layer_type() const override { return Layer_type::voxel; }
  Layer_properties get_properties() const override;
  // From the first volume's x, y and z dimensions; zeros without a volume.
  Layer_extent get_extent() const override;
  int32_t get_layer_id() const override { return 0; }
  std::shared_ptr<Context> get_context() const override { return context_; }
  uint32_t get_version() const override { return k_version; }
  std::shared_ptr<const Voxel_layer> as_voxel_layer() const override { return shared_from_this(); }
  std::shared_ptr<Voxel_layer> as_voxel_layer() override { return shared_from_this(); }

  // Voxel_layer.
  const Vxl_layer_model_desc& get_model_desc() const override { return model_; }
  const Vxl_style_desc& get_style() const override { return model_.layer.style; }

  // The version every voxel layer answers, whatever its document says.
  static constexpr uint32_t k_version = 0x200;

 private:
  Vxl_layer_model_desc model_;
};

}  // namespace quarn::i3s
