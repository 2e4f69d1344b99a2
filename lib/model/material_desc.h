#pragma once
// The materials of a layer ("materialDefinitions"), listed once in the layer document; a node's
// mesh names one of them by its position in the list.
#include <array>
#include <cstdint>
#include <string_view>

#include "model/enums.h"
#include "model/visit.h"

namespace quarn::i3s {

// {"textureSetDefinitionId": 2, "texCoord": 1, "factor": 0.5}
// The constructed value (-1, -1, 1) is "no texture", the default of every texture member. Inside
// a present object an absent texCoord reads as 0, so {"textureSetDefinitionId": -1} is a texture.
struct Material_texture_desc {
  static constexpr std::string_view k_object_name = "Material_texture_desc";
  int32_t textureSetDefinitionId = -1;
  int32_t texCoord = -1;
  float factor = 1.0f;
  bool operator==(const Material_texture_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Material_texture_desc& d) {
  required(ar, "textureSetDefinitionId", d.textureSetDefinitionId);
  optional(ar, "texCoord", d.texCoord, 0);
  optional(ar, "factor", d.factor, 1.0f);
}

inline constexpr Material_texture_desc k_no_texture{};

// {"baseColorFactor": [1, 1, 1, 1], "metallicFactor": 0, "roughnessFactor": 1}
// The constructed block is non-metallic (metallicFactor 0), while a present object without
// "metallicFactor" reads 1: a material without the block is thus no metal, and both forms
// survive a round trip because the block is written whenever it differs from the constructed one.
struct Pbr_metallic_roughness_desc {
  static constexpr std::string_view k_object_name = "Pbr_metallic_roughness_desc";
  std::array<float, 4> baseColorFactor{1.0f, 1.0f, 1.0f, 1.0f};
  Material_texture_desc baseColorTexture;
  float metallicFactor = 0.0f;
  float roughnessFactor = 1.0f;
  Material_texture_desc metallicRoughnessTexture;
  bool operator==(const Pbr_metallic_roughness_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Pbr_metallic_roughness_desc& d) {
  optional(ar, "baseColorFactor", d.baseColorFactor, {1.0f, 1.0f, 1.0f, 1.0f});
  optional(ar, "baseColorTexture", d.baseColorTexture, k_no_texture);
  optional(ar, "metallicFactor", d.metallicFactor, 1.0f);
  optional(ar, "roughnessFactor", d.roughnessFactor, 1.0f);
  optional(ar, "metallicRoughnessTexture", d.metallicRoughnessTexture, k_no_texture);
}

inline constexpr Pbr_metallic_roughness_desc k_non_metallic{};

// {"alphaMode": "mask", "alphaCutoff": 0.5, "doubleSided": true, "cullFace": "back",
//  "normalTexture": {...}, "emissiveFactor": [1, 0, 0], "pbrMetallicRoughness": {...}}
// Equality compares every number with ==, so a NaN makes two materials unequal: the layer writer
// then adds a definition instead of reusing one.
struct Material_desc {
  static constexpr std::string_view k_object_name = "Material_desc";
  Alpha_mode alphaMode = Alpha_mode::opaque;
  float alphaCutoff = 0.25f;
  bool doubleSided = false;
  Cull_face cullFace = Cull_face::none;
  Material_texture_desc normalTexture;
  Material_texture_desc occlusionTexture;
  Material_texture_desc emissiveTexture;
  std::array<float, 3> emissiveFactor{};
  Pbr_metallic_roughness_desc pbrMetallicRoughness;
  bool operator==(const Material_desc&) const = default;
};
template <class Archive>
void visit_members(Archive& ar, Material_desc& d) {
  optional(ar, "alphaMode", d.alphaMode, Alpha_mode::opaque);
  optional(ar, "alphaCutoff", d.alphaCutoff, 0.25f);
  optional(ar, "doubleSided", d.doubleSided, false);
  optional(ar, "cullFace", d.cullFace, Cull_face::none);
  optional(ar, "normalTexture", d.normalTexture, k_no_texture);
  optional(ar, "occlusionTexture", d.occlusionTexture, k_no_texture);
  optional(ar, "emissiveTexture", d.emissiveTexture, k_no_texture);
  optional(ar, "emissiveFactor", d.emissiveFactor, {});
  optional(ar, "pbrMetallicRoughness", d.pbrMetallicRoughness, k_non_metallic);
}

}  // namespace quarn::i3s
