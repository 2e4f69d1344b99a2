/*
 * Maps one texture format bit to its I3S document name; raw formats, zero or combined bits fall to
 * the empty default.
 */
#include "model/image_format.h"

namespace quarn::i3s {

std::string image_format_to_name(int32_t format) {
  switch (format) {
    case k_image_jpg: return "jpg";
    case k_image_png: return "png";
    case k_image_dds: return "dds";
    case k_image_ktx_etc2: return "ktx-etc2";
    case k_image_basis: return "basis";
    case k_image_ktx2: return "ktx2";
    default: return {};
  }
}

}  // namespace quarn::i3s
