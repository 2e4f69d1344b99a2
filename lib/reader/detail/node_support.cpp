#include "reader/detail/node_support.h"

namespace quarn::i3s::detail {

Clip_answer classify_node_bounds(const Node_layer&, const Obb_abs&, const Clip_state&) {
  // No command attaches a clip region to a layer. Classifying a node's box against a region is
  // the clipping library's; until its regions answer that, every node counts as unchanged.
  return {false, k_clip_unchanged};
}

}  // namespace quarn::i3s::detail
