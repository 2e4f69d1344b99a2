#include "voxel/store_from_source.h"

namespace quarn::vxl {

namespace {

// Until the processing pipeline exists, a layer read from source has no variable to offer.
class Store_from_source final : public Multi_variable_store {
 public:
  void set_cache_mode(int32_t) override {}
  std::shared_ptr<Voxel_store> open_variable(int32_t, int32_t, int32_t, const std::vector<int32_t>*) override {
    return nullptr;
  }
  std::shared_ptr<utl::Data_connection> connection() const override { return nullptr; }
};

}  // namespace

std::shared_ptr<Multi_variable_store> make_store_from_source(std::string, const i3s::Vxl_layer_model_desc&,
                                                             std::shared_ptr<cmn::Data_connection_factory>,
                                                             std::shared_ptr<Task_executor>,
                                                             std::shared_ptr<Variable_cache_writer>, int32_t) {
  return std::make_shared<Store_from_source>();
}

}  // namespace quarn::vxl
