#pragma once
// The reader of a building scene layer: no nodes of its own, a tree of sublayers (ordinary
// layers under "sublayers/" and their id), filters and a statistics summary.
#include <cstdint>
#include <memory>
#include <string>

#include "model/building_layer_desc.h"
#include "model/layer_scan.h"
#include "reader/base_layer.h"
#include "reader/layer_resource_base.h"
#include "reader/resource.h"
#include "utl/archive_in_json.h"

namespace quarn::i3s {

// Makes the unloaded reader of a sublayer (the layer factory's create_sublayer). Handed to the
// building reader by the factory that made it, so that the factory, which includes every
// reader, is not included back.
using Sublayer_maker = std::shared_ptr<Layer_resource> (*)(Layer_type type, const Resource_uid& layer_id,
                                                           const std::string& root_path, int32_t source,
                                                           const std::shared_ptr<Context>& context);

class Building_layer_impl final : public Layer_resource_base<Building_layer_impl>, public Building_layer {
 public:
  Building_layer_impl(const Resource_uid& layer_id, std::string root_path, std::shared_ptr<Context> context,
                      int32_t source, Sublayer_maker make_sublayer);

  // Reads the document held by `reader`, whose version `scan` holds (it passed the version
  // rule). False after posting why.
  bool load_document(utl::Json_reader& reader, const Layer_scan& scan);
  bool is_loaded() const { return loaded_; }

  // Base_layer.
  Layer_type get_layer_type() const override { return Layer_type::building; }
  Layer_properties get_properties() const override;
  Layer_extent get_extent() const override;
  int32_t get_layer_id() const override { return 0; }
  std::shared_ptr<Context> get_context() const override { return context_; }
  uint32_t get_version() const override { return version_; }
  std::shared_ptr<const Building_layer> as_building_layer() const override { return shared_from_this(); }
  std::shared_ptr<Building_layer> as_building_layer() override { return shared_from_this(); }

  // Building_layer.
  std::shared_ptr<Resource<const Bsl_stats_summary>> get_statistics_summary() const override;
  bool for_each_sublayer(const Sublayer_callback& callback) const override;
  std::shared_ptr<Layer_resource> get_sublayer(int32_t id, Layer_type type) const override;
  size_t get_filter_count() const override { return document_.filters.size(); }
  bool get_default_filter(int32_t* index) const override;
  bool get_filter(uint32_t index, Bsl_filter_brief* out) const override;
  bool get_filter_block(uint32_t filter, uint32_t block, Bsl_filter_block_brief* out) const override;

  const Bsl_layer_desc& document() const { return document_; }

 private:
  Bsl_layer_desc document_;
  uint32_t version_ = 0x107;
  bool loaded_ = false;
  Sublayer_maker make_sublayer_;
};

}  // namespace quarn::i3s
