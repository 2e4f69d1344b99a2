/*
 * Maps the texture formats a layer document declares to Image_format bits: legacy MIME texts
 * through an exact-match table, legacy texture encodings through a switch, and texture set format
 * entries for later layers. get_accepted_texture_formats chooses the source by the parsed store
 * version and gathers the bits in the order met.
 */
#include "reader/texture_formats.h"

#include <algorithm>

#include "model/i3s_version.h"

namespace quarn::i3s {

int32_t texture_encoding_format(std::string_view mime_text) {
  struct Row {
    std::string_view text;
    int32_t bit;
  };
  // Most MIME texts appear both bare and with a data: prefix; basis and ktx2 match only bare.
  static constexpr Row k_rows[] = {
      {"image/jpeg", k_image_jpg},        {"data:image/jpeg", k_image_jpg},
      {"image/png", k_image_png},         {"data:image/png", k_image_png},
      {"image/vnd-ms.dds", k_image_dds},  {"data:image/vnd-ms.dds", k_image_dds},
      {"image/ktx", k_image_ktx_etc2},    {"data:image/ktx", k_image_ktx_etc2},
      {"image/basis", k_image_basis},     {"image/ktx2", k_image_ktx2}};
  for (const Row& r : k_rows)
    if (r.text == mime_text) return r.bit;
  return 0;
}

int32_t image_mime_format(Image_mime_type mime) {
  switch (mime) {
    case Image_mime_type::jpeg: return k_image_jpg;
    case Image_mime_type::png: return k_image_png;
    case Image_mime_type::dds: return k_image_dds;
    case Image_mime_type::ktx: return k_image_ktx_etc2;
    case Image_mime_type::basis: return k_image_basis;
    case Image_mime_type::ktx2: return k_image_ktx2;
    default: return 0;
  }
}

std::vector<uint32_t> get_accepted_texture_formats(const Layer_desc& layer) {
  std::vector<uint32_t> formats;
  // Skips 0, the bit of an unknown text, and any bit already listed, so "image/jpeg" followed by
  // "data:image/jpeg" leaves one k_image_jpg entry.
  auto add = [&](int32_t bit) {
    const auto b = static_cast<uint32_t>(bit);
    if (b != 0 && std::find(formats.begin(), formats.end(), b) == formats.end()) formats.push_back(b);
  };
  uint32_t version = 0;
  // A version that does not parse counts as 0 and so takes the legacy path through
  // store.textureEncoding.
  if (!parse_i3s_version(layer.store.version, version)) version = 0;
  if (version <= 0x106) {
    for (const std::string& text : layer.store.textureEncoding) add(texture_encoding_format(text));
    return formats;
  }
  for (const Texture_definition_desc& set : layer.textureSetDefinitions)
    for (const Texture_format_desc& f : set.formats) add(static_cast<int32_t>(f.format));
  return formats;
}

}  // namespace quarn::i3s
