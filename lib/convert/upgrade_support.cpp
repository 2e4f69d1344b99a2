/*
 * Converts a source node's level-of-detail threshold to its squared screen form, and copies the
 * node's first material factors into the output fields the writer reads.
 */
#include "convert/upgrade_support.h"

namespace quarn::i3s {

bool node_lod_threshold_sq(const Node& node, double& value) {
  Lod_metric_type metric = Lod_metric_type::not_set;
  double v = 0.0;
  if (!node.get_lod_threshold(v, metric, Lod_metric_type::not_set)) return false;
  switch (metric) {
    // For example, v = 100 gives 100 × (100 × 0.785398175) = 7853.98175.
    case Lod_metric_type::max_screen_threshold: value = v * (v * k_screen_threshold_to_sq); return true;
    case Lod_metric_type::max_screen_threshold_sq:
    case Lod_metric_type::not_set: value = v; return true;
    default: return false;
  }
}

void set_output_factors(const Node& node, Material_content& material) {
  Material_content read;
  // Only material 0 is read. Without it, only the metallic factor is set, to 0, and the colour and
  // roughness factors are left as they were.
  if (!node.get_material(read, 0)) {
    material.output_metallic_factor = 0.0f;
    return;
  }
  material.output_color_factor = read.base_color_factor;
  material.output_metallic_factor = read.metallic_factor;
  material.roughness_factor = read.roughness_factor;
}

}  // namespace quarn::i3s
