/*
 * Serves a node of a legacy layer from its own node index document, acting both as a Node_page
 * holding that one node and as the node itself. load_document parses the document once, then
 * repair_bounds builds a missing box from the sphere or checks the two centres against each other;
 * until a document with an id is loaded, get and get_node give null. Resource paths join the
 * document's hrefs to folder(), and each child becomes a new unloaded Node_legacy_impl. Material
 * and textures depend on the legacy shared description attached through set_legacy_shared.
 */
#include "reader/node_legacy_impl.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <numbers>

#include "reader/attribute_resource_impl.h"
#include "reader/detail/node_support.h"
#include "reader/geometry_buffer_impl.h"
#include "reader/legacy_resources.h"
#include "reader/node_content.h"
#include "reader/resource_fetch.h"
#include "reader/texture_resource_impl.h"
#include "resources/context.h"
#include "utl/archive_in_json.h"
#include "utl/message_ids.h"
#include "utl/path.h"

namespace quarn::i3s {
namespace {

// The radius as printf's "%f" writes it.
std::string fixed6(double v) {
  // 400 characters hold even the largest finite double in fixed notation with six decimals.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("nan");
}

// Half sizes that are not all positive (a NaN included) or the "never set" marker: no box.
bool is_missing(const Obb_abs& obb) {
  const utl::Vec3f& h = obb.halfSize;
  // Comparisons with NaN are false, so the negated test also catches NaN half sizes.
  return h.x == FLT_MAX || !(h.x > 0.0f && h.y > 0.0f && h.z > 0.0f);
}

// The first entry with that metric, or null when there is none.
const Lod_selection_desc* first_of(const std::vector<Lod_selection_desc>& list, Lod_metric_type type) {
  for (const Lod_selection_desc& s : list)
    if (s.metricType == type) return &s;
  return nullptr;
}

const std::string* first_href(const std::vector<Attribute_data_ref_desc>& refs) {
  // Only the first reference counts, and an empty href counts as none.
  return refs.empty() || refs[0].href.empty() ? nullptr : &refs[0].href;
}

const std::string* first_href(const std::vector<Feature_ref_desc>& refs) {
  return refs.empty() || refs[0].href.empty() ? nullptr : &refs[0].href;
}

}  // namespace

Node_legacy_impl::Node_legacy_impl(const Resource_uid& parent, std::shared_ptr<const Node_layer> layer,
                                   std::string path)
    : layer_(std::move(layer)), path_(std::move(path)), uid_(make_resource_uid(parent, path_)) {}

std::shared_ptr<Node> Node_legacy_impl::get_node(int32_t, std::shared_ptr<void> user_data) const {
  // The index is ignored: the page holds only this node.
  if (document_.id.empty()) return nullptr;
  std::shared_ptr<Node_legacy_impl> node = self();
  // A null `user_data` keeps whatever data the node already holds.
  if (user_data) node->set_user_data(std::move(user_data));
  return node;
}

std::shared_ptr<const Node_page> Node_legacy_impl::get() const {
  if (document_.id.empty()) return nullptr;
  return shared_from_this();
}

std::shared_ptr<const Node_page> Node_legacy_impl::load_document(const std::string& bytes) {
  // A second load returns the loaded page without parsing `bytes`.
  if (auto loaded = get()) return loaded;
  utl::Basic_tracker* trk = context_tracker(layer_->get_context().get());
  utl::Json_reader reader(bytes, layer_->get_version());
  // On a parse failure the document stays unloaded, so get keeps giving null.
  if (!check_json_parsed(reader, trk, path_)) return nullptr;
  Legacy_node_desc document;
  if (!parse_legacy_node_desc(reader, document, trk, path_)) return nullptr;
  // Assigned before repair_bounds, which works on document_.
  document_ = std::move(document);
  repair_bounds();
  return get();
}

void Node_legacy_impl::repair_bounds() {
  utl::Basic_tracker* trk = context_tracker(layer_->get_context().get());
  const auto& mbs = document_.mbs;
  Obb_abs& obb = document_.obb;
  if (is_missing(obb)) {
    // Example: mbs radius 5 gives half sizes 5, 5, 5 with the identity rotation; a radius below
    // 1e-6 or NaN is warned about, and a non-positive or NaN radius gives half sizes 0.
    const double r = mbs[3];
    if (!(r >= 1e-6)) utl::report_warning2(trk, msg::IDS_I3S_INVALID_RADIUS_MBS, path_, fixed6(r));
    const auto half = static_cast<float>(r > 0 ? r : 0.0);
    obb.center = {mbs[0], mbs[1], mbs[2]};
    obb.halfSize = {half, half, half};
    obb.quaternion = {0.0, 0.0, 0.0, 1.0};
    // Kind 0 tells get_bounding_volume callers that the box was made from the sphere.
    bounds_kind_ = 0;
    return;
  }
  // Centres 1 cm apart disagree; degrees count as metres at the equator.
  const double d = layer_->distance({obb.center.x, obb.center.y, obb.center.z}, {mbs[0], mbs[1], mbs[2]});
  if (d > 0.01) utl::log_warning1(trk, msg::IDS_I3S_MBS_OBB_CENTER_MISMATCH, path_);
}

Clip_answer Node_legacy_impl::get_clip_state(const Clip_state& previous) const {
  return detail::classify_node_bounds(*layer_, document_.obb, previous);
}

Obb_abs Node_legacy_impl::get_bounding_volume(int32_t* kind) const {
  if (kind) *kind = bounds_kind_;
  return document_.obb;
}

void Node_legacy_impl::get_child_ids(std::vector<std::string>& ids) const {
  ids.clear();
  for (const Node_ref_desc& c : document_.children) ids.push_back(c.id);
}

bool Node_legacy_impl::get_count(int32_t, int32_t& out) const {
  // Legacy documents carry no counts.
  out = 0;
  return false;
}

bool Node_legacy_impl::get_lod_threshold(double& value, Lod_metric_type& metric, Lod_metric_type wanted) const {
  const auto& list = document_.lodSelection;
  // The wanted metric is tried first; otherwise metric types are tried in enum order and the first
  // one that converts wins.
  if (wanted != Lod_metric_type::not_set) {
    if (const Lod_selection_desc* s = first_of(list, wanted)) {
      value = s->maxError;
      metric = s->metricType;
      return true;
    }
  }
  for (int32_t t = 0; t <= static_cast<int32_t>(Lod_metric_type::screen_space_relative); ++t) {
    const Lod_selection_desc* s = first_of(list, static_cast<Lod_metric_type>(t));
    if (!s) continue;
    value = s->maxError;
    metric = s->metricType;
    switch (s->metricType) {
      case Lod_metric_type::max_screen_threshold_sq:
      case Lod_metric_type::density_threshold:
        return true;
      case Lod_metric_type::max_screen_threshold:
        // Example: a diameter of 10 gives 10 * 10 * pi / 4, about 78.54.
        value = value * value * std::numbers::pi / 4.0;
        metric = Lod_metric_type::max_screen_threshold_sq;
        return true;
      case Lod_metric_type::distance_range_from_default_camera: {
        // The screen diameter of the sphere seen from that distance, then its area.
        const double r = document_.mbs[3] > 0 ? document_.mbs[3] : 1.0;
        const double v = value > 0 ? value : 1.0;
        // Example: radius 10 and distance 100 give sqrt(120 * 100), about 109.5, a diameter of
        // about 456.4 and an area of about 163,600; a non-positive radius or distance is replaced
        // by 1.
        const double diameter = 5000.0 * r / std::sqrt((2.0 * r + v) * v);
        value = diameter * diameter * std::numbers::pi / 4.0;
        metric = Lod_metric_type::max_screen_threshold_sq;
        return true;
      }
      default:
        break;  // screen-space relative values do not convert: the search goes on
    }
  }
  return false;
}

bool Node_legacy_impl::has_mesh() const {
  // A Point layer's mesh is its feature document; other layers need a geometry reference.
  if (layer_->get_layer_type() == Layer_type::point) return first_href(document_.featureData) != nullptr;
  return first_href(document_.geometryData) != nullptr;
}

// Decode kinds and variant are ignored; the origin is the sphere centre.
std::shared_ptr<Resource<Geometry_buffer>> Node_legacy_impl::get_geometry(int32_t, int32_t) const {
  const utl::Vec3d origin{document_.mbs[0], document_.mbs[1], document_.mbs[2]};
  if (layer_->get_layer_type() == Layer_type::point) {
    const std::string* href = first_href(document_.featureData);
    if (!href) return nullptr;
    // Point features are read as geometry with no buffer choice and without attribute definitions.
    return std::make_shared<Geometry_buffer_impl>(uid_, k_decode_point_features, layer_, origin, document_.obb,
                                                  utl::join_path(folder(), *href), false,
                                                  Geometry_buffer_choice{0, -1, 0});
  }
  const std::string* href = first_href(document_.geometryData);
  Geometry_buffer_choice choice;
  // Legacy geometry always uses geometry definition 0, read as the legacy kind only.
  if (!href || !layer_->select_geometry_buffer(0, k_decode_legacy, choice)) return nullptr;
  return std::make_shared<Geometry_buffer_impl>(uid_, choice.kind, layer_, origin, document_.obb,
                                                utl::join_path(folder(), *href),
                                                !layer_->get_attribute_definitions().empty(), choice);
}

std::shared_ptr<Resource<Attribute_buffer>> Node_legacy_impl::get_attribute(int32_t index, int32_t variant,
                                                                            bool size_problems_as_warnings) const {
  if (variant != 0) return nullptr;
  const std::optional<Attribute_description> def = layer_->get_attribute_definition(index);
  if (!def || def->value_type == Value_type::not_set) return nullptr;
  // The index must also fall within this document's attribute references, which are matched to
  // definitions by position.
  if (index < 0 || static_cast<size_t>(index) >= document_.attributeData.size()) return nullptr;
  const std::string path = utl::join_path(folder(), document_.attributeData[static_cast<size_t>(index)].href);
  // -1: no feature count is known here.
  return std::make_shared<Attribute_resource_impl>(uid_, layer_, *def, path, -1, size_problems_as_warnings);
}

std::shared_ptr<Resource<Texture_buffer>> Node_legacy_impl::get_texture(int32_t role, int32_t format_bits,
                                                                        int32_t decode_flags, int32_t* format,
                                                                        bool* flag, int32_t variant) const {
  if (variant != 0 || role < 0 || role >= static_cast<int32_t>(Texture_role::none)) return nullptr;
  Texture_info info;
  const auto r = static_cast<Texture_role>(role);
  // Material -1 marks a legacy lookup; the shared description, if attached, is passed for it.
  if (!layer_->get_texture_info(r, -1, format_bits, shared_.get(), info)) return nullptr;
  // Image hrefs are relative to the shared resource.
  const std::string path = utl::join_path(folder() + "/shared", info.legacy_href);
  if (format) *format = info.texture.format;
  if (flag) *flag = false;
  Texture_description texture = info.texture;
  texture.role = r;
  return std::make_shared<Texture_resource_impl>(uid_, layer_, texture, decode_flags, info.alpha_mode, path);
}

std::shared_ptr<Resource<const Node_page>> Node_legacy_impl::get_child(int32_t i, int32_t& index_in_page) const {
  if (i < 0 || static_cast<size_t>(i) >= document_.children.size()) return nullptr;
  // Each child is a page of its own, so the index within it is always 0.
  index_in_page = 0;
  const std::string& href = document_.children[static_cast<size_t>(i)].href;
  const std::string path =
      utl::join_path(folder(), layer_->make_document_path(Document_kind::node_index, href));
  // The child returned is unloaded; its document must be loaded before get_node gives a node.
  return std::make_shared<Node_legacy_impl>(uid_, layer_, path);
}

std::shared_ptr<Resource<Shared_resource>> Node_legacy_impl::get_shared_resource() const {
  const std::string& href = document_.sharedResource.href;
  if (href.empty()) return nullptr;
  const std::string path =
      utl::join_path(folder(), layer_->make_document_path(Document_kind::shared_resource, href));
  const std::shared_ptr<Context> context = layer_->get_context();
  // The node is handed over so that the loaded description can be attached to it.
  return std::make_shared<Legacy_shared_resource_impl>(uid_, path, context ? context->tracker : nullptr,
                                                       layer_->get_version(), self());
}

std::shared_ptr<Resource<Feature_resource>> Node_legacy_impl::get_feature_resource() const {
  // A Point layer's features are its geometry.
  if (layer_->get_layer_type() == Layer_type::point) return nullptr;
  const std::string* href = first_href(document_.featureData);
  if (!href) return nullptr;
  const std::shared_ptr<Context> context = layer_->get_context();
  return std::make_shared<Legacy_feature_resource_impl>(uid_, utl::join_path(folder(), *href),
                                                        context ? context->tracker : nullptr, self());
}

bool Node_legacy_impl::get_material(Material_content& out, int32_t variant) const {
  // Without an attached shared description there is no material to report.
  if (variant != 0 || !shared_) return false;
  const Legacy_texture_desc& texture = shared_->texture;
  const Legacy_material_param_desc& params = shared_->material.params;
  // RGBA textures blend; the cutoff is the fixed 63.
  out.alpha_mode = texture.channels == Texture_channels::rgba ? Alpha_mode::blend : Alpha_mode::opaque;
  out.alpha_cutoff = 63;
  // Double sided exactly when no face is culled.
  out.double_sided = params.cullFace == Cull_face::none;
  out.cull_face = params.cullFace;
  out.base_color_factor = {1.0f, 1.0f, 1.0f, 1.0f};
  out.metallic_factor = 0.0f;
  out.roughness_factor = 1.0f;
  // Only the base colour bit can be set, and only when the shared texture lists images.
  out.texture_bits = texture.images.empty() ? 0 : k_texture_bit_base_color;
  return true;
}

}  // namespace quarn::i3s
