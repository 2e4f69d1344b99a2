#pragma once
// The records in which a node's loaded content travels from the node readers to the visitors and
// the layer writer: its material with the loaded textures, and its resources.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/enums.h"
#include "resources/texture_buffer.h"

namespace quarn::i3s {

class Geometry_buffer;
class Attribute_buffer;

// Texture bits of a material: 1 << texture role.
inline constexpr uint32_t k_texture_bit_base_color = 1;
inline constexpr uint32_t k_texture_bit_metallic_roughness = 2;
inline constexpr uint32_t k_texture_bit_emissive = 8;
inline constexpr uint32_t k_texture_bit_normal = 16;
inline constexpr uint32_t k_texture_bit_occlusion = 32;

// Lists of Material_content::textures, one per Texture_role value below `none`.
inline constexpr size_t k_texture_role_count = 6;

// The material and textures of one node's mesh. Node::get_material fills the material; the
// traversals append the loaded textures to the list of their role.
struct Material_content {
  Alpha_mode alpha_mode = Alpha_mode::opaque;
  int32_t alpha_cutoff = 255;  // 0 to 255
  bool double_sided = true;
  std::array<float, 3> emissive_factor{0.0f, 0.0f, 0.0f};
  Cull_face cull_face = Cull_face::none;
  std::array<float, 4> base_color_factor{1.0f, 1.0f, 1.0f, 1.0f};
  float metallic_factor = 1.0f;
  float roughness_factor = 1.0f;
  float occlusion_strength = 1.0f;
  float normal_scale = 1.0f;
  uint32_t texture_bits = 0;  // k_texture_bit_*
  // What the layer writer writes for the material; no node reader sets them.
  std::array<float, 4> output_color_factor{1.0f, 1.0f, 1.0f, 1.0f};
  float output_metallic_factor = 1.0f;
  // By texture role; each list holds one texture per loaded format, in ascending format bit.
  std::array<std::vector<Texture_buffer>, k_texture_role_count> textures;
};

// The loaded resources of one node.
struct Mesh_content {
  // One entry per attribute definition of the layer, at its index; null where none was loaded.
  std::vector<std::shared_ptr<Attribute_buffer>> attributes;
  // The decoded geometry; empty when the node has none.
  std::vector<std::shared_ptr<Geometry_buffer>> geometries;
  Material_content material;
  // The legacy feature document's two members as raw JSON, and the legacy shared resource as
  // JSON; empty when there are none.
  std::string feature_data_json;
  std::string geometry_data_json;
  std::string shared_resource_json;
};

}  // namespace quarn::i3s
