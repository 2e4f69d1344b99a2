#pragma once
// The shared resource document ("nodes/<id>/shared/sharedResource") of layers before version 1.7:
// one material and one texture of a node, each stored under an entry key inside
// "materialDefinitions" and "textureDefinitions".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/enums.h"
#include "model/visit.h"
#include "utl/tracker.h"

namespace quarn::i3s {

// A colour of 3 floats whose too-long array is only a warning: the colour keeps what it held.
void tolerant_color_member(utl::Archive_in& ar, const char* key, std::array<float, 3>& color);
void tolerant_color_member(utl::Archive_out& ar, const char* key, const std::array<float, 3>& color);

// {"vertexRegions": false, "vertexColors": true, "useVertexColorAlpha": false, "reflectivity": 0,
//  "shininess": 1, "ambient": [0, 0, 0], "diffuse": [1, 1, 1], "specular": [0, 0, 0],
//  "renderMode": "solid", "cullFace": "none"}
struct Legacy_material_param_desc {
  static constexpr std::string_view k_object_name = "Legacy_material_param_desc";
  bool vertexRegions = false;
  bool vertexColors = false;
  bool useVertexColorAlpha = false;
  float transparency = 0.0f;
  float reflectivity = 0.0f;
  float shininess = 0.0f;
  std::array<float, 3> ambient{};
  std::array<float, 3> diffuse{};
  std::array<float, 3> specular{};
  bool castShadows = true;
  bool receiveShadows = true;
  std::string renderMode = "solid";
  Cull_face cullFace = Cull_face::none;
  // Flags and numbers compare bit for bit: 0 and -0 differ, a NaN equals the same NaN.
  bool operator==(const Legacy_material_param_desc& o) const;
};
template <class Archive>
void visit_members(Archive& ar, Legacy_material_param_desc& d) {
  optional_written_always(ar, "vertexRegions", d.vertexRegions, false);
  optional_written_always(ar, "vertexColors", d.vertexColors, false);
  optional_written_always(ar, "useVertexColorAlpha", d.useVertexColorAlpha, false);
  optional(ar, "transparency", d.transparency, 0.0f);
  optional_written_always(ar, "reflectivity", d.reflectivity, 0.0f);
  optional_written_always(ar, "shininess", d.shininess, 0.0f);
  tolerant_color_member(ar, "ambient", d.ambient);
  tolerant_color_member(ar, "diffuse", d.diffuse);
  tolerant_color_member(ar, "specular", d.specular);
  optional_written_always(ar, "renderMode", d.renderMode, "solid");
  optional(ar, "castShadows", d.castShadows, true);
  optional(ar, "receiveShadows", d.receiveShadows, true);
  optional_written_always(ar, "cullFace", d.cullFace, Cull_face::none);
}

// {"type": "standard", "name": "standard", "params": {...}}
// Constructed as "standard"/"standard", but a document without "type" or "name" reads them empty.
struct Legacy_material_desc {
  static constexpr std::string_view k_object_name = "Legacy_material_desc";
  std::string type = "standard";
  std::string name = "standard";
  Legacy_material_param_desc params;
  bool operator==(const Legacy_material_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Legacy_material_desc& d) {
  optional(ar, "type", d.type, "");
  optional(ar, "name", d.name, "");
  optional(ar, "params", d.params, {});
}

// {"id": "0", "size": 256, "pixelInWorldUnits": 0, "href": ["../textures/0_0"],
//  "byteOffset": [0], "length": [1024]}
// Before version 1.6 "href", "byteOffset" and "length" may each be a single value.
struct Legacy_texture_image_desc {
  static constexpr std::string_view k_object_name = "Legacy_texture_image_desc";
  std::string id;
  int32_t size = 0;
  int32_t pixelInWorldUnits = 0;
  std::vector<std::string> href;
  std::vector<int32_t> byteOffset;
  std::vector<int32_t> length;
  bool operator==(const Legacy_texture_image_desc&) const = default;
};

// True for a layer version that may hold single values where later versions hold arrays.
constexpr bool allows_single_values(uint32_t version) { return version != 0 && version < 0x106; }

// The three image locations of a document before 1.6: arrays, or else single values.
void read_image_locations(utl::Archive_in& ar, Legacy_texture_image_desc& d);

template <class Archive>
void visit_members(Archive& ar, Legacy_texture_image_desc& d) {
  required(ar, "id", d.id);
  required(ar, "size", d.size);
  optional(ar, "pixelInWorldUnits", d.pixelInWorldUnits, 0);
  if constexpr (is_reading<Archive>) {
    if (allows_single_values(ar.get_version())) {
      read_image_locations(ar, d);
      return;
    }
  }
  required(ar, "href", d.href);
  optional(ar, "byteOffset", d.byteOffset, {});
  optional(ar, "length", d.length, {});
}

// {"encoding": ["image/jpeg"], "wrap": ["none"], "atlas": false, "uvSet": "uv0", "channels": "rgb",
//  "images": [...]}
struct Legacy_texture_desc {
  static constexpr std::string_view k_object_name = "Legacy_texture_desc";
  std::vector<Image_mime_type> encoding;
  std::vector<Texture_wrap_mode> wrap;
  Uv_set uvSet = Uv_set::uv0;
  Texture_channels channels = Texture_channels::rgb;
  bool atlas = false;
  std::vector<Legacy_texture_image_desc> images;
  bool operator==(const Legacy_texture_desc&) const = default;
};

// "encoding" of a document before 1.6: an array, or else one text.
void read_legacy_texture_encoding(utl::Archive_in& ar, std::vector<Image_mime_type>& encoding);

template <class Archive>
void visit_members(Archive& ar, Legacy_texture_desc& d) {
  if constexpr (is_reading<Archive>) {
    if (allows_single_values(ar.get_version())) {
      read_legacy_texture_encoding(ar, d.encoding);
    } else {
      optional(ar, "encoding", d.encoding, {});
    }
  } else {
    required(ar, "encoding", d.encoding);
  }
  optional_written_always(ar, "wrap", d.wrap, {});
  optional_written_always(ar, "atlas", d.atlas, false);
  optional_written_always(ar, "uvSet", d.uvSet, Uv_set::uv0);
  optional_written_always(ar, "channels", d.channels, Texture_channels::rgb);
  required(ar, "images", d.images);
}

// The node's material and texture with the member names they are stored under. A key set before
// reading selects that member (it must be there); an empty key takes the first member and stays
// empty. An empty key is written as "0".
struct Legacy_shared_desc {
  static constexpr std::string_view k_object_name = "Legacy_shared_desc";
  Legacy_material_desc material;
  std::string material_key;
  Legacy_texture_desc texture;
  std::string texture_key;
  bool operator==(const Legacy_shared_desc&) const = default;
};

// True when the texture says anything a constructed one does not. Images count: a texture that
// names its images but keeps every other default must still be written, or its images are lost.
bool has_texture(const Legacy_texture_desc& texture);

void read_legacy_material_entry(utl::Archive_in& ar, Legacy_material_desc& material, std::string& key);
void write_legacy_material_entry(utl::Archive_out& ar, const Legacy_material_desc& material, const std::string& key);
void read_legacy_texture_entry(utl::Archive_in& ar, Legacy_texture_desc& texture, std::string& key);
void write_legacy_texture_entry(utl::Archive_out& ar, const Legacy_texture_desc& texture, const std::string& key);

template <class Archive>
void visit_members(Archive& ar, Legacy_shared_desc& d) {
  if constexpr (is_reading<Archive>) {
    read_legacy_material_entry(ar, d.material, d.material_key);
    read_legacy_texture_entry(ar, d.texture, d.texture_key);
  } else {
    write_legacy_material_entry(ar, d.material, d.material_key);
    write_legacy_texture_entry(ar, d.texture, d.texture_key);
  }
}

// Parses a sharedResource text into `shared`, whose keys choose the entries to read. `version` is
// the layer's (major << 8 | minor), 0 when unknown. False, with 7009 posted at Error naming
// `path`, when the text does not read; each tolerated error is posted as 7009 at Warning.
bool parse_legacy_shared_desc(std::string_view text, Legacy_shared_desc& shared, utl::Tracker_arg trk,
                              std::string_view path, uint32_t version);

// The document as JSON text, defaults left out.
std::string write_legacy_shared_desc_json(const Legacy_shared_desc& shared);

}  // namespace quarn::i3s
