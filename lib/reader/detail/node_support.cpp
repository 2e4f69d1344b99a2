/*
 * Turns the layer's clip region classification of a node box into a Clip_answer; a layer without a
 * region leaves every node unchanged.
 */
#include "reader/detail/node_support.h"

namespace quarn::i3s::detail {

Clip_answer classify_node_bounds(const Node_layer& layer, const Obb_abs& obb, const Clip_state& previous) {
  const std::shared_ptr<XY_clip_region> region = layer.get_clip_region();
  if (!region) return {false, k_clip_unchanged};
  const Clip_classification c = region->classify_bounds(obb, previous);
  return {c.changed, c.code};
}

}  // namespace quarn::i3s::detail
