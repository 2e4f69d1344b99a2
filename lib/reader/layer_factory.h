#pragma once
// The layer factory: the reader of each layer profile, made from a layer document or empty for a
// building's sublayer.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/enums.h"
#include "reader/base_layer.h"
#include "reader/resource.h"

namespace quarn::i3s {

struct Context;

// Builds the reader of the layer document `json` and loads it, parsing the text once. Null after
// posting why (7009 naming `root_path`, the version rule's message, or the reader's).
std::shared_ptr<Layer_resource> create_layer(std::string_view json, const Resource_uid& layer_id,
                                             const std::string& root_path, int32_t source,
                                             const std::shared_ptr<Context>& context);

// create_layer's reader as the loaded layer; a voxel layer without volumes is loaded, yet its
// resource does not answer it (Resource::get). What a loader keeps after opening a layer.
std::shared_ptr<Base_layer> open_layer(std::string_view json, const Resource_uid& layer_id,
                                       const std::string& root_path, int32_t source,
                                       const std::shared_ptr<Context>& context);

// An empty reader of `type` (loaded later through Resource::load); null for a type above Voxel.
std::shared_ptr<Layer_resource> create_sublayer(Layer_type type, const Resource_uid& layer_id,
                                                const std::string& root_path, int32_t source,
                                                const std::shared_ptr<Context>& context);

}  // namespace quarn::i3s
