#pragma once
// What the paged and the legacy node readers share.
#include "model/node_page_desc.h"
#include "reader/node.h"
#include "reader/node_layer.h"

namespace quarn::i3s::detail {

// The node's box against the layer's clip region: (unchanged, 1) without a region.
Clip_answer classify_node_bounds(const Node_layer& layer, const Obb_abs& obb, const Clip_state& previous);

}  // namespace quarn::i3s::detail
