#pragma once
// The variables of a layer that is not published: read from the layer cache, or processed from a
// voxel source connection that the data-connection factory supplies.
#include <cstdint>
#include <memory>
#include <string>

#include "voxel/voxel_store.h"

namespace quarn::vxl {

// `apron_mode` 1: bricks carry a one-voxel apron.
std::shared_ptr<Multi_variable_store> make_store_from_source(std::string location,
                                                             const i3s::Vxl_layer_model_desc& model,
                                                             std::shared_ptr<cmn::Data_connection_factory> factory,
                                                             std::shared_ptr<Task_executor> executor,
                                                             std::shared_ptr<Variable_cache_writer> default_cache_writer,
                                                             int32_t apron_mode);

}  // namespace quarn::vxl
