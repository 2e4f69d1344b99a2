#pragma once
// What every upgrader does to a source node before the layer writer sees it.
#include "reader/node.h"
#include "reader/node_content.h"

namespace quarn::i3s {

// maxScreenThreshold values become maxScreenThresholdSQ by this factor (of the value squared).
inline constexpr double k_screen_threshold_to_sq = 0.785398175;

// The node's level-of-detail threshold as a maxScreenThresholdSQ value: a maxScreenThreshold value
// v becomes v × (v × 0.785398175), a maxScreenThresholdSQ value stays. False when the node has no
// threshold or one of a metric without such a form (distance range, density, screen space): the
// caller refuses the node (7010) rather than write it under a metric it is not in. A node that
// answers without naming a metric (a placeholder for a child that did not load) keeps its value.
bool node_lod_threshold_sq(const Node& node, double& value);

// Makes the writer write the source's own factors: the base colour and metallic factors of the
// node's material go to the output fields (metallic 0, no metal, for a node without a material).
// The roughness factor is written as read.
void set_output_factors(const Node& node, Material_content& material);

}  // namespace quarn::i3s
