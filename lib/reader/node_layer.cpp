/*
 * Turns a set of geometry attribute bits into readable text.
 */
#include "reader/node_layer.h"

#include <utility>

namespace quarn::i3s {

// Bits 0 to 30 are scanned from low to high; example: 1 | 4 | 128 gives "position, uv0,
// feature-index", and 0 gives an empty string.
std::string attribute_bits_to_text(int32_t bits) {
  static constexpr std::pair<int32_t, const char*> k_names[] = {
      {k_attr_position, "position"}, {k_attr_normal, "normal"},        {k_attr_uv0, "uv0"},
      {k_attr_color, "color"},       {k_attr_uv_region, "uv-region"}, {k_attr_feature_id, "feature-index"}};
  std::string text;
  bool first = true;
  for (int32_t bit = 0; bit < 31; ++bit) {
    const int32_t mask = int32_t{1} << bit;
    if (!(bits & mask)) continue;
    if (!first) text += ", ";
    first = false;
    for (const auto& [b, name] : k_names)
      if (b == mask) text += name;
  }
  return text;
}

}  // namespace quarn::i3s
