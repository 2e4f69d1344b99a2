#pragma once
// The texture formats a layer document declares, named by MIME texts (legacy layers) or by
// format entries (texture sets), as Image_format bits.
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/enums.h"
#include "model/image_format.h"
#include "model/layer_desc.h"

namespace quarn::i3s {

// The format bit of a legacy store.textureEncoding text (exact match); 0 for any other text.
int32_t texture_encoding_format(std::string_view mime_text);

// The format bit of a legacy texture's encoding; 0 for one that is not set.
int32_t image_mime_format(Image_mime_type mime);

// The texture formats (Image_format bits) a layer declares, each once, in the order met.
std::vector<uint32_t> get_accepted_texture_formats(const Layer_desc& layer);

}  // namespace quarn::i3s
