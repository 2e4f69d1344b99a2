/*
 * Answers the Node interface for one node of a paged layer from its page record and the layer view
 * reached through the page. Ids are node indices in decimal, and resource paths lie under
 * "nodes/<resource>" below the layer root, where <resource> is the geometry, attribute or material
 * resource number stored in the record. Each resource getter checks the variant and that resource
 * number, asks the layer for the matching definition, and returns a new unloaded resource whose
 * parent is the page's uid. Children are found by splitting their node index by the layer's nodes
 * per page.
 */
#include "reader/node_17_impl.h"

#include <algorithm>
#include <cmath>

#include "reader/attribute_resource_impl.h"
#include "reader/detail/decimal.h"
#include "reader/detail/node_support.h"
#include "reader/geometry_buffer_impl.h"
#include "reader/legacy_resources.h"
#include "reader/node_content.h"
#include "reader/resource_fetch.h"
#include "reader/texture_resource_impl.h"
#include "resources/context.h"
#include "utl/message_ids.h"
#include "utl/path.h"

namespace quarn::i3s {
namespace {

// Resource number in the record meaning the node has no such resource.
constexpr uint32_t k_no_resource = UINT32_MAX;

// Whole numbers from document values, clamped into range; a NaN gives `nan_value`.
int32_t clamped(double v, double lo, double hi, int32_t nan_value) {
  // The NaN test must come first: std::clamp passes a NaN through, and converting a NaN to int32_t
  // is undefined.
  if (std::isnan(v)) return nan_value;
  // The cast truncates toward zero, so 3.9 gives 3 and -0.5 (clamped to 0) gives 0.
  return static_cast<int32_t>(std::clamp(v, lo, hi));
}

// A texture slot counts only when it names a texture set definition; -1 means the slot is empty.
uint32_t texture_bit(const Material_texture_desc& t, uint32_t bit) { return t.textureSetDefinitionId != -1 ? bit : 0; }

}  // namespace

std::string Node_17_impl::get_id() const { return detail::decimal_u(desc_.index); }

std::string Node_17_impl::node_folder(uint32_t resource) const {
  // For example resource 12 gives "<root>/nodes/12".
  return utl::join_path(layer().root_path(), "nodes/" + detail::decimal_u(resource));
}

Clip_answer Node_17_impl::get_clip_state(const Clip_state& previous) const {
  return detail::classify_node_bounds(layer(), desc_.obb, previous);
}

Obb_abs Node_17_impl::get_bounding_volume(int32_t* kind) const {
  // A paged node's box always comes from its record, never from a sphere.
  if (kind) *kind = 1;
  return desc_.obb;
}

void Node_17_impl::get_child_ids(std::vector<std::string>& ids) const {
  // Cleared first so the vector ends with exactly this node's children.
  ids.clear();
  for (uint32_t c : desc_.children) ids.push_back(detail::decimal_u(c));
}

bool Node_17_impl::get_count(int32_t kind, int32_t& out) const {
  const Mesh_desc_v17& m = desc_.mesh;
  switch (kind) {
    case k_count_vertices: out = m.geometry.vertexCount; return true;
    case k_count_features: out = m.geometry.featureCount; return true;
    case k_count_texel_hint: out = m.material.texelCountHint; return true;
    case k_count_texture_bytes: {
      // Texels x bytes per texel of the stored form x 1.35 for the mip chain, rounded down to
      // whole texels of 4 bytes; in double so that no hint overflows.
      const double texels = static_cast<double>(m.material.texelCountHint) *
                            static_cast<double>(layer().get_texture_scale()) * static_cast<double>(1.35f);
      // The INT32_MAX / 4 bound keeps the multiply by 4 within int32_t. Example: hint 1,000,000
      // and scale 0.5 give about 675,000.01 texels, truncated to 675,000, so 2,700,000 bytes; a
      // scale of 0 gives 0.
      out = clamped(texels, 0.0, INT32_MAX / 4, 0) * 4;
      return true;
    }
    // Unknown kinds leave `out` untouched.
    default: return false;
  }
}

// `wanted` is ignored: a paged node has a single threshold, whose metric is the layer's.
bool Node_17_impl::get_lod_threshold(double& value, Lod_metric_type& metric, Lod_metric_type) const {
  value = desc_.lodThreshold;
  metric = layer().get_lod_selection_metric_type();
  // The value is written even when the layer names no metric and false is returned.
  return metric != Lod_metric_type::not_set;
}

std::shared_ptr<Resource<Geometry_buffer>> Node_17_impl::get_geometry(int32_t decode_kinds, int32_t variant) const {
  if (variant != 0) return nullptr;
  const Node_layer& l = layer();
  Geometry_buffer_choice choice;
  // The layer picks the buffer of this node's geometry definition that one of `decode_kinds` can
  // read; no match gives null.
  if (!l.select_geometry_buffer(desc_.mesh.geometry.definition, decode_kinds, choice)) return nullptr;
  const uint32_t resource = desc_.mesh.geometry.resource;
  if (resource == k_no_resource) return nullptr;
  std::string path;
  int32_t kind = choice.kind;
  // On a Point layer only a Draco choice keeps its geometry path.
  if (l.get_layer_type() == Layer_type::point && choice.kind != k_decode_draco) {
    // Anything but Draco is the point feature document, which only the JSON reader reads.
    path = node_folder(resource) + "/features/0";
    kind = k_decode_point_features;
    // The choice is rewritten so the reader sees the point feature kind with position as the only
    // declared attribute.
    choice = {k_decode_point_features, choice.buffer, k_attr_position};
  } else {
    // For example resource 12 and buffer 1 give ".../nodes/12/geometries/1".
    path = node_folder(resource) + "/geometries/" + detail::decimal(choice.buffer);
  }
  // The origin passed is the box centre; the flag tells the reader whether the layer defines any
  // attributes.
  return std::make_shared<Geometry_buffer_impl>(page_->get_uid(), kind, page_->layer(), desc_.obb.center, desc_.obb,
                                                path, !l.get_attribute_definitions().empty(), choice);
}

std::shared_ptr<Resource<Attribute_buffer>> Node_17_impl::get_attribute(int32_t index, int32_t variant,
                                                                        bool size_problems_as_warnings) const {
  if (variant != 0) return nullptr;
  const Node_layer& l = layer();
  const std::optional<Attribute_description> def = l.get_attribute_definition(index);
  // Attributes stored as embedded elevation have no resource of their own, so they give null like
  // undefined ones.
  if (!def || def->value_type == Value_type::not_set ||
      def->storage_encoding == Attribute_storage_encoding::embedded_elevation)
    return nullptr;
  const uint32_t resource = desc_.mesh.attribute.resource;
  if (resource == k_no_resource) return nullptr;
  std::string path = node_folder(resource) + "/attributes/" + def->key;
  // Point cloud attributes live directly at "attributes/<key>"; other layers add "/0".
  if (l.get_layer_type() != Layer_type::point_cloud) path += "/0";
  const int32_t features = desc_.mesh.geometry.featureCount;
  return std::make_shared<Attribute_resource_impl>(page_->get_uid(), page_->layer(), *def, path,
                                                   features == 0 ? -1 : features, size_problems_as_warnings);
}

std::shared_ptr<Resource<Texture_buffer>> Node_17_impl::get_texture(int32_t role, int32_t format_bits,
                                                                    int32_t decode_flags, int32_t* format, bool* flag,
                                                                    int32_t variant) const {
  // Roles are checked against the enum's `none` before the cast below.
  if (variant != 0 || role < 0 || role >= static_cast<int32_t>(Texture_role::none)) return nullptr;
  const Node_layer& l = layer();
  Texture_info info;
  const auto r = static_cast<Texture_role>(role);
  // No legacy description is passed: paged textures come from the layer's material definitions.
  if (!l.get_texture_info(r, desc_.mesh.material.definition, format_bits, nullptr, info)) return nullptr;
  const auto resource = static_cast<uint32_t>(desc_.mesh.material.resource);
  // The signed field is tested, so a negative material resource gives null before the cast value
  // is used.
  if (desc_.mesh.material.resource < 0) return nullptr;
  const std::string path = node_folder(resource) + "/textures/" + info.name;
  if (format) *format = info.texture.format;
  // This reader always reports false through `flag`.
  if (flag) *flag = false;
  // A mismatch in the atlas setting against an attached shared description is only logged; the
  // texture is still returned with the layer's value.
  if (r == Texture_role::base_color && shared_ && shared_->texture.atlas != info.texture.atlas) {
    utl::log_warning3(context_tracker(l.get_context().get()), msg::IDS_I3S_LEGACY_TEX_ATLAS_FLAG_MISMATCH, path,
                      shared_->texture.atlas ? "1" : "0", info.texture.atlas ? "1" : "0");
  }
  // A copy, so that the role can be set without touching `info`.
  Texture_description texture = info.texture;
  texture.role = r;
  return std::make_shared<Texture_resource_impl>(page_->get_uid(), page_->layer(), texture, decode_flags,
                                                 info.alpha_mode, path);
}

std::shared_ptr<Resource<const Node_page>> Node_17_impl::get_child(int32_t i, int32_t& index_in_page) const {
  if (i < 0 || static_cast<size_t>(i) >= desc_.children.size()) return nullptr;
  const uint32_t per_page = layer().get_nodes_per_page();
  // Zero nodes per page would make the division below undefined.
  if (per_page == 0) return nullptr;
  const uint32_t c = desc_.children[static_cast<size_t>(i)];
  index_in_page = static_cast<int32_t>(c % per_page);
  const uint32_t page = c / per_page;
  // Example: 64 nodes per page and child 130 give page 2, index 2; when that is this node's own
  // page, the already loaded page is returned instead of a new one.
  if (page == page_->page_number()) return std::const_pointer_cast<Node_page_17_impl>(page_);
  return Node_page_17_impl::make(page, page_->layer());
}

std::shared_ptr<Resource<Shared_resource>> Node_17_impl::get_shared_resource() const {
  const uint32_t resource = desc_.mesh.geometry.resource;
  // The shared resource sits beside the geometry, so a node without geometry resource has none.
  if (resource == k_no_resource) return nullptr;
  const std::shared_ptr<Context> context = layer().get_context();
  // The node is handed to the shared resource so that it can attach the shared description to this
  // node when it loads.
  auto self = std::const_pointer_cast<Node_17_impl>(shared_from_this());
  return std::make_shared<Legacy_shared_resource_impl>(page_->get_uid(), node_folder(resource) + "/shared/sharedResource",
                                                       context ? context->tracker : nullptr, layer().get_version(),
                                                       self);
}

bool Node_17_impl::get_material(Material_content& out, int32_t variant) const {
  if (variant != 0) return false;
  const Material_desc* m = layer().material_definition(desc_.mesh.material.definition);
  // An unknown material definition leaves `out` untouched and gives false.
  if (!m) return false;
  out.alpha_mode = m->alphaMode;
  // alphaCutoff is a fraction of 1; a value outside [0, 1] is held to its end.
  out.alpha_cutoff = clamped(static_cast<double>(m->alphaCutoff) * 255.0 + 0.5, 0.0, 255.0, 0);
  out.double_sided = m->doubleSided;
  out.emissive_factor = m->emissiveFactor;
  out.cull_face = m->cullFace;
  const Pbr_metallic_roughness_desc& pbr = m->pbrMetallicRoughness;
  out.base_color_factor = pbr.baseColorFactor;
  out.metallic_factor = pbr.metallicFactor;
  out.roughness_factor = pbr.roughnessFactor;
  out.occlusion_strength = m->occlusionTexture.factor;
  out.normal_scale = m->normalTexture.factor;
  // Each slot that names a texture set sets its role's bit.
  out.texture_bits = texture_bit(pbr.baseColorTexture, k_texture_bit_base_color) |
                     texture_bit(pbr.metallicRoughnessTexture, k_texture_bit_metallic_roughness) |
                     texture_bit(m->emissiveTexture, k_texture_bit_emissive) |
                     texture_bit(m->normalTexture, k_texture_bit_normal) |
                     texture_bit(m->occlusionTexture, k_texture_bit_occlusion);
  return true;
}

}  // namespace quarn::i3s
