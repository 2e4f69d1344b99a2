// The first step of writing a node: its content becomes the resources it will be written with
// (Draco and plain geometry, attributes, material and textures), its bounds and its node
// records, parked until its parent takes it.
#include <cfloat>
#include <climits>
#include <cmath>

#include "convert/detail/geometry_support.h"
#include "convert/detail/layer_writer_impl.h"
#include "reader/attribute_buffer.h"
#include "reader/geometry_buffer.h"
#include "resources/legacy_geometry_buffer.h"
#include "resources/point_features.h"
#include "utl/message_ids.h"

namespace quarn::i3s::detail {
namespace {

// Used only to turn a squared screen threshold into its diameter form in set_identity_and_lod.
constexpr double k_pi = 3.141592653589793;
constexpr float k_uv_limit = 16365.0f;

// Bits of the geometry-definition key: what the node's Draco geometry lacks (0 to 7), and
// above them what its plain buffer holds, so that every node's buffers match their definition.
constexpr int32_t k_def_no_normals = 1;
// The low three bits name what the Draco geometry lacks (1 normals, 2 colors, 4 uv regions);
// plain_layout_code, shifted by k_def_plain_shift, sits above them.
constexpr int32_t k_def_no_colors = 2;
constexpr int32_t k_def_no_regions = 4;
constexpr int32_t k_def_plain_shift = 3;

// Maps the plain buffer's attribute bits to a three-bit code (1 normals, 2 colors, 4 uv regions);
// positions, uv0 and feature ids are left out because every plain buffer has them.
int32_t plain_layout_code(int32_t legacy_bits) {
  return ((legacy_bits & k_mesh_normal) ? 1 : 0) | ((legacy_bits & k_mesh_color) ? 2 : 0) |
         ((legacy_bits & k_mesh_uv_region) ? 4 : 0);
}

// A negative half size marks a node whose content came without a box; a NaN half size also counts
// as absent, because the comparison is false.
bool content_box_present(const Node_content& c) { return c.obb.halfSize.x >= 0.0f; }

}  // namespace

// Inverse of the plain part of the key: the low three bits are shifted out. For example, key 30
// gives code 3, so the buffer holds position, uv0, feature id, normal and color.
int32_t legacy_bits_of_definition_key(int32_t key) {
  const int32_t code = key >> k_def_plain_shift;
  return k_mesh_position | k_mesh_uv0 | k_mesh_feature_id | ((code & 1) ? k_mesh_normal : 0) |
         ((code & 2) ? k_mesh_color : 0) | ((code & 4) ? k_mesh_uv_region : 0);
}

// One call of save_node_resources.
struct Node_resource_writer {
  // Holds references to the writer and the content, so it must not outlive the save_node_resources
  // call that builds it on the stack.
  Node_resource_writer(Layer_writer_impl& writer, const Node_content& c, uint64_t i) : w(writer), content(c), index(i) {}
  Layer_writer_impl& w;
  const Node_content& content;
  uint64_t index;
  // Moved into the pending map by park; on any earlier failure it is destroyed with the writer.
  std::unique_ptr<Node_write_state> state = std::make_unique<Node_write_state>();
  // The extents of the children found in take_children, then this node's own extent; park unions
  // them.
  std::vector<Extent_box> extents;
  // Filled only when the content has no box of its own, so that the node's box can be merged from
  // its children's.
  std::vector<Obb_abs> child_boxes;
  std::shared_ptr<Geometry_buffer> geometry;
  std::shared_ptr<Mesh_abstract> mesh;
  // The legacy buffer, or for point layers nothing; add_resource either keeps this view or
  // compresses from it.
  utl::Buffer_view<const char> plain;
  std::string point_features;
  utl::Buffer_view<const char> draco;
  // Written by the legacy encoder in encode_plain_geometry; it stays 0 for point layers.
  int32_t legacy_bits = 0;
  // Set by encode_draco when compression failed only because every triangle is degenerate.
  bool degenerate = false;
  size_t child_count = 0;  // children listed and found (a dropped child is -1)

  utl::Basic_tracker* trk() const { return w.tracker(); }
  bool point_layer() const { return w.layer_type() == Layer_type::point; }
  // Uses the legacy id, so the root's messages read "/nodes/root/geometry".
  std::string message_path() const { return "/nodes/" + state->legacy_node.id + "/geometry"; }

  status_t run();
  void set_identity_and_lod();
  status_t take_children();
  status_t bounds_without_geometry();
  status_t bounds_with_geometry();
  void encode_plain_geometry();
  void drop_plain_attributes();
  status_t encode_draco();
  status_t describe_mesh();
  status_t prepare_resources();
  status_t park();
};

// Order matters: bounds fit and re-base the positions before any encoding, and the plain buffer is
// encoded before drop_plain_attributes removes normals or colors from the mesh that Draco then
// encodes.
status_t Node_resource_writer::run() {
  // The page index is a uint32_t whose all-bits-set value marks an unset record, so UINT32_MAX
  // itself is refused as well.
  if (index >= UINT32_MAX) {
    utl::log_error1(trk(), msg::IDS_I3S_INTERNAL_ERROR, "node index " + std::to_string(index) + " out of range");
    return msg::IDS_I3S_INTERNAL_ERROR;
  }
  {
    // A second call for a pending index changes nothing: the first entry stays (and its
    // resources, written already, are not written again).
    std::lock_guard lock(w.node_write_mutex_);
    // A repeated call answers success without touching the first entry, so it neither writes nor
    // parks anything.
    if (w.pending_nodes_.count(index) != 0) return k_status_success;
  }
  set_identity_and_lod();
  status_t s = take_children();
  if (s != k_status_success) return s;
  // Only the first geometry of the mesh is written; any others are ignored.
  if (!content.mesh.geometries.empty()) geometry = content.mesh.geometries.front();
  if (geometry) mesh = geometry->get_mesh();
  if (!mesh) {
    s = bounds_without_geometry();
    return s == k_status_success ? park() : s;
  }
  s = bounds_with_geometry();
  if (s != k_status_success) return s;
  encode_plain_geometry();
  drop_plain_attributes();
  s = encode_draco();
  if (s != k_status_success) return s;
  // The node keeps its box but loses its mesh record, including the geometry resource set in
  // bounds_with_geometry, and nothing is written for it.
  if (degenerate) {
    const Obb_abs box = state->page_node.obb;
    state->page_node.mesh = Mesh_desc_v17{};
    state->page_node.obb = box;
    plain = {};
    point_features.clear();
    draco = {};
    // With no geometry and no children the node has nothing to hold, so it is refused like an
    // empty leaf and never parked.
    if (child_count == 0) return msg::IDS_I3S_EMPTY_LEAF_NODE;
    return park();
  }
  s = describe_mesh();
  if (s == k_status_success) s = prepare_resources();
  // Resources do not depend on the parent: they leave now, on this node's worker, and the node
  // waits for its parent holding its small documents only.
  if (s == k_status_success) s = w.write_node_resources(*state);
  return s == k_status_success ? park() : s;
}

void Node_resource_writer::set_identity_and_lod() {
  state->page_node.index = static_cast<uint32_t>(index);
  state->legacy_node.level = content.level;
  // Every node at level 0 is named "root", whatever its index.
  state->legacy_node.id = content.level == 0 ? "root" : std::to_string(index);
  const double v = content.lod_threshold;
  // Both metrics are kept. For example, v = 314.159 gives 2 * sqrt(100) = 20 as the
  // maxScreenThreshold value.
  state->legacy_node.lodSelection = {{Lod_metric_type::max_screen_threshold_sq, v},
                                     {Lod_metric_type::max_screen_threshold, 2.0 * std::sqrt(v / k_pi)}};
  state->page_node.lodThreshold = v;
}

// Only reads the pending map: the children stay there until save_node_record moves them under
// their parent. It stops at the first child it cannot find.
status_t Node_resource_writer::take_children() {
  const bool box_given = content_box_present(content);
  bool missing = false;
  int64_t missing_index = 0;
  {
    std::lock_guard lock(w.node_write_mutex_);
    for (int64_t c : content.children) {
      if (c == -1) continue;  // a child the upgrader dropped
      // Negative indices other than -1 can never be found, so they count as missing.
      auto it = c < 0 ? w.pending_nodes_.end() : w.pending_nodes_.find(static_cast<uint64_t>(c));
      if (it == w.pending_nodes_.end()) {
        missing = true;
        missing_index = c;
        break;
      }
      ++child_count;
      if (it->second.extent) extents.push_back(*it->second.extent);
      // Only the children's boxes matter when the node has no box of its own.
      if (!box_given) child_boxes.push_back(it->second.obb);
    }
  }
  if (!missing) return k_status_success;
  utl::log_error1(trk(), msg::IDS_I3S_INVALID_TREE_TOPOLOGY, std::to_string(missing_index));
  return msg::IDS_I3S_INVALID_TREE_TOPOLOGY;
}

// With a box given, the node needs children unless the layer holds labels; without a box it needs
// children to merge. A leaf with no mesh, or with a box in a non-label layer, is an empty leaf.
status_t Node_resource_writer::bounds_without_geometry() {
  Legacy_node_desc& doc = state->legacy_node;
  const bool has_children = child_count > 0;
  if (content_box_present(content) && (has_children || w.builder_->layer_semantic == int32_t(Layer_semantic::labels))) {
    doc.obb = content.obb;
    doc.mbs = content.mbs;
  } else if (!content_box_present(content) && has_children) {
    merge_child_obbs(*w.srs_transform_, child_boxes, doc.obb, doc.mbs);
  } else {
    utl::log_warning1(trk(), msg::IDS_I3S_EMPTY_LEAF_NODE, std::to_string(index));
    return msg::IDS_I3S_EMPTY_LEAF_NODE;
  }
  state->page_node.obb = doc.obb;
  return k_status_success;
}

// Gives the geometry resource the node's own index, so page and resource numbers agree.
status_t Node_resource_writer::bounds_with_geometry() {
  Node_desc_v17& page = state->page_node;
  page.mesh.geometry.resource = static_cast<uint32_t>(index);
  const int32_t flags = mesh->get_attribute_flags();
  // 0 when the mesh carries uv regions, 1 when it does not.
  state->uv_region_state = (flags & k_mesh_uv_region) ? 0 : 1;
  // Accumulated over all nodes, from any worker, so the atomic OR is used.
  w.mesh_attribute_flags_.fetch_or(static_cast<uint32_t>(flags), std::memory_order_relaxed);
  Legacy_node_desc& doc = state->legacy_node;
  if (content_box_present(content)) {
    doc.obb = content.obb;
    doc.mbs = content.mbs;
  } else {
    // Fitted on the positions (one per value, not per corner) and re-based on the box centre.
    std::vector<utl::Vec3d> points;
    // Absolute positions are used for point layers and for meshes with no relative positions;
    // otherwise each relative position is added to the origin in double precision.
    if (point_layer() || mesh->get_positions().values.size == 0) {
      const utl::Buffer_view<utl::Vec3d>& a = mesh->get_positions_absolute();
      points.assign(a.begin(), a.end());
    } else {
      const utl::Buffer_view<utl::Vec3f>& rel = mesh->get_positions().values;
      const utl::Vec3d o = mesh->get_origin();
      points.reserve(static_cast<size_t>(rel.size));
      for (const utl::Vec3f& p : rel) points.push_back({o.x + p.x, o.y + p.y, o.z + p.z});
    }
    if (!fit_points_obb(*w.srs_transform_, points.data(), static_cast<int64_t>(points.size()), doc.obb, doc.mbs)) {
      utl::log_error1(trk(), msg::IDS_I3S_INTERNAL_ERROR, "too many positions");
      return msg::IDS_I3S_INTERNAL_ERROR;
    }
    // Widens the fitted box to cover the child boxes before the positions are re-based on its
    // centre.
    if (!child_boxes.empty()) merge_child_obbs(*w.srs_transform_, child_boxes, doc.obb, doc.mbs);
    // Re-bases the mesh on the final box centre, so every later encoding sees positions relative
    // to it.
    if (!mesh->set_positions(doc.obb.center, points.data(), static_cast<int64_t>(points.size()))) {
      utl::log_error1(trk(), msg::IDS_I3S_INTERNAL_ERROR, "position update");
      return msg::IDS_I3S_INTERNAL_ERROR;
    }
  }
  page.obb = doc.obb;
  // Appended after the children's extents, which park unions together.
  extents.push_back(compute_node_extent(*mesh, w.properties_.spatial_reference, point_layer()));
  return k_status_success;
}

void Node_resource_writer::encode_plain_geometry() {
  if (!point_layer()) {
    // Before any attribute is dropped: the buffer keeps the layout the source declared for it.
    // Its feature section gives each feature one run of faces; a mesh whose features are spread
    // (Draco orders faces its own way) is written with its faces grouped by feature.
    if (auto grouped = mesh_with_feature_runs(*mesh))
      plain = encode_legacy_geometry_buffer(*grouped, &legacy_bits);
    else
      plain = geometry->get_legacy_buffer(&legacy_bits);
    // Records which plain attributes some node in the layer holds, using the bits the encoder
    // reported.
    w.legacy_attribute_flags_.fetch_or(static_cast<uint32_t>(legacy_bits), std::memory_order_relaxed);
    return;
  }
  const utl::Buffer_view<utl::Vec3d>& p = mesh->get_positions_absolute();
  const Mesh_attribute<uint64_t>& f = mesh->get_feature_ids();
  // Each position needs exactly one feature id; when the counts differ, point_features stays
  // empty, so prepare_resources adds no feature resource.
  if (f.count() != p.size) {
    // The Draco geometry is still written: only the point feature document is left out.
    utl::log_warning3(trk(), msg::IDS_I3S_EXPECTS, message_path() + " feature ids", std::to_string(p.size),
                      std::to_string(f.count()));
    return;
  }
  Point_feature_data_desc doc;
  doc.featureData.reserve(static_cast<size_t>(p.size));
  // Pairs position i with the feature id of corner i.
  for (int64_t i = 0; i < p.size; ++i) doc.featureData.push_back({p[i], static_cast<int64_t>(f.corner(i))});
  point_features = write_point_features_json(doc);
  w.legacy_attribute_flags_.fetch_or(0x81u, std::memory_order_relaxed);
}

// Normals go when the context options ask for it or when they are flat in the layer's normal
// frame; colors go when they are plain. Because this runs after encode_plain_geometry, only the
// Draco geometry and the definition key lose them.
void Node_resource_writer::drop_plain_attributes() {
  const Layer_type type = w.layer_type();
  if (type != Layer_type::object3d && type != Layer_type::integrated_mesh && type != Layer_type::point) return;
  const Context* ctx = w.builder_->context.get();
  if ((ctx && ctx->options.drop_normals) ||
      normals_are_flat(*mesh, *w.srs_transform_, w.properties_.normal_reference_frame))
    mesh->drop_normals();
  if (colors_are_plain(*mesh)) mesh->drop_colors();
}

// With no Draco encoder, or a layer of another type, draco stays empty and prepare_resources
// writes no Draco resource.
status_t Node_resource_writer::encode_draco() {
  const Layer_type type = w.layer_type();
  const Builder_context_impl& b = *w.builder_;
  if (!b.encode_draco_mesh ||
      (type != Layer_type::object3d && type != Layer_type::integrated_mesh && type != Layer_type::point))
    return k_status_success;
  // Counts the uvs the mesh changed with k_uv_limit, and only warns about them.
  const int64_t fixed = mesh->fix_invalid_uvs(k_uv_limit);
  if (fixed > 0) utl::report_warning2(trk(), msg::IDS_I3S_BAD_UV, message_path(), std::to_string(fixed));
  const std::array<double, 2> scale = draco_scale_factors(*w.srs_transform_, mesh->get_origin());
  Has_fids width = Has_fids::none;
  if (!b.encode_draco_mesh(*mesh, &draco, width, scale[0], scale[1])) {
    draco = {};
    // Failing only on degenerate triangles is tolerated: the node is marked and kept without
    // geometry. Any other failure, or any failure on points, is a compression error.
    if (!has_only_degenerate_triangles(mesh->get_positions()) || mesh->get_geometry_kind() != k_geometry_triangles) {
      utl::log_error2(trk(), msg::IDS_I3S_COMPRESSION_ERROR, message_path(), "DRACO");
      return msg::IDS_I3S_COMPRESSION_ERROR;
    }
    utl::log_warning1(trk(), msg::IDS_I3S_DEGENERATED_MESH, message_path());
    degenerate = true;
    return k_status_success;
  }
  // Feature ids that need their high words are refused unless the builder allows 64-bit ids.
  if (width == Has_fids::high_words && !b.allow_64bit_feature_ids) {
    utl::log_error1(trk(), msg::IDS_I3S_INTERNAL_ERROR, "fid out of range");
    return msg::IDS_I3S_INTERNAL_ERROR;
  }
  const Context* ctx = b.context.get();
  // Only for point geometry and only when the options ask: it decodes what was just encoded and
  // warns when the estimated precision is 16 bits or less.
  if (ctx && ctx->options.check_point_geometry && mesh->get_geometry_kind() == k_geometry_points &&
      ctx->decode_draco_geometry) {
    auto decoded = ctx->decode_draco_geometry(mesh->get_origin(), draco);
    int32_t bits = 0;
    if (decoded && estimate_precision_bits(*mesh, *decoded, bits) && bits <= 16)
      utl::log_warning3(trk(), msg::IDS_I3S_LOW_ENCODING_PRECISION, message_path(), std::to_string(bits), "20");
  }
  return k_status_success;
}

// The definition key must describe the buffers really written: the Draco flags are read after
// drop_plain_attributes, and the plain code comes from the encoder's legacy_bits.
status_t Node_resource_writer::describe_mesh() {
  Node_desc_v17& page = state->page_node;
  const int32_t flags = mesh->get_attribute_flags();
  // For example, a mesh without normals, colors or uv regions gives key 1 | 2 | 4 = 7.
  int32_t key = ((flags & k_mesh_normal) ? 0 : k_def_no_normals) | ((flags & k_mesh_color) ? 0 : k_def_no_colors) |
                ((flags & k_mesh_uv_region) ? 0 : k_def_no_regions);
  const Layer_type type = w.layer_type();
  // For other layer types only the region bit is kept and normals are marked absent, whatever the
  // mesh says about colors.
  if (type != Layer_type::object3d && type != Layer_type::integrated_mesh && type != Layer_type::point)
    key = k_def_no_normals | (key & k_def_no_regions);
  if (!point_layer()) key |= plain_layout_code(legacy_bits) << k_def_plain_shift;
  const int64_t vertices = mesh->get_vertex_count();
  const int64_t features = mesh->get_feature_id_count();
  // Checked before any page field is set, so a refused node leaves its mesh counts untouched.
  if (vertices > INT32_MAX || features > INT32_MAX) {
    utl::log_error1(trk(), msg::IDS_I3S_INTERNAL_ERROR, "vertex count of node " + std::to_string(index));
    return msg::IDS_I3S_INTERNAL_ERROR;
  }
  page.mesh.geometry.definition = key;
  page.mesh.geometry.vertexCount = static_cast<int32_t>(vertices);
  page.mesh.geometry.featureCount = static_cast<int32_t>(features);
  state->attribute_flags = static_cast<uint32_t>(flags);
  if (!point_layer()) {
    const status_t s = w.write_node_material(content.mesh.material, content.mesh.shared_resource_json, *state);
    if (s != k_status_success) return s;
    // The material resource is named after the node only when a first texture exists.
    if (!content.mesh.material.textures[0].empty()) page.mesh.material.resource = static_cast<int32_t>(index);
  }
  return w.prepare_attributes(content.mesh, *state);
}

}  // namespace quarn::i3s::detail

namespace quarn::i3s::detail {
namespace {

// The type flag a texture is written with.
uint32_t texture_type(int32_t format) {
  // Unknown formats get k_type_none, which is passed on unchanged.
  switch (format) {
    case k_image_jpg: return utl::k_type_jpg;
    case k_image_png: return utl::k_type_png;
    case k_image_dds: return utl::k_type_dds;
    case k_image_ktx_etc2: return utl::k_type_bin_ktx;
    case k_image_basis: return utl::k_type_basis;
    case k_image_ktx2: return utl::k_type_ktx2;
    default: return utl::k_type_none;
  }
}

// Adds one resource; bytes that need gzip are compressed here, on the node's own worker.
status_t add_resource(Node_write_state& state, Resource_kind kind, std::string name, uint32_t type,
                             const utl::Buffer_view<const char>& bytes, bool gzip, Gzip_buffer_pool& pool,
                             utl::Basic_tracker* trk) {
  // Unless gzip is asked for, the resource keeps a view of the caller's bytes; with gzip it owns
  // the compressed bytes.
  Prepared_resource r;
  r.kind = kind;
  r.name = std::move(name);
  r.type = type;
  r.encoding = utl::k_encoding_none;
  if (!gzip) {
    r.view = bytes;
  } else {
    const std::string_view input(bytes.data, static_cast<size_t>(bytes.size));
    // The node's folder is named by its page index in the message.
    if (!pool.compress(input, r.owned)) {
      utl::log_error2(trk, msg::IDS_I3S_COMPRESSION_ERROR, "nodes/" + std::to_string(state.page_node.index) + "/" + r.name,
                      "GZIP");
      return msg::IDS_I3S_COMPRESSION_ERROR;
    }
    r.encoding = utl::k_encoding_gz;
  }
  state.resources.push_back(std::move(r));
  return k_status_success;
}

utl::Buffer_view<const char> text_view(const std::string& text) {
  return utl::make_buffer_wrapping(text.data(), static_cast<int64_t>(text.size()));
}

}  // namespace

// After the first failure the remaining resources are skipped, and that status is answered.
status_t Node_resource_writer::prepare_resources() {
  Node_write_state& st = *state;
  Gzip_buffer_pool& pool = *w.gzip_pool_;
  const bool documents = w.builder_->v19_output == 1;
  status_t s = k_status_success;
  for (const Texture_buffer& t : st.textures) {
    // Empty textures are skipped. Compressed texture types go out as they are, others are gzipped.
    if (t.data.size <= 0 || s != k_status_success) continue;
    const uint32_t type = texture_type(t.format);
    s = add_resource(st, Resource_kind::texture, "textures/" + texture_resource_name(t.format, t.role), type, t.data,
                     !is_compressed_type(type), pool, trk());
  }
  // Cleared whether or not every texture was added.
  st.textures.clear();
  if (s != k_status_success) return s;
  if (!point_layer()) {
    if (plain.size <= 0) {
      // The page names this node's geometry: a layer whose plain buffer is missing would break
      // every reader of it, so the node fails here instead.
      utl::log_error2(trk(), msg::IDS_I3S_COMPRESSION_ERROR, message_path(), "LEGACY");
      return msg::IDS_I3S_COMPRESSION_ERROR;
    }
    // The plain buffer takes geometries/0, so a Draco buffer in a non-point layer becomes
    // geometries/1.
    s = add_resource(st, Resource_kind::plain_geometry, "geometries/0", utl::k_type_bin, plain, true, pool, trk());
  } else if (documents && !point_features.empty()) {
    s = add_resource(st, Resource_kind::plain_geometry, "features/0", utl::k_type_json, text_view(point_features), true,
                     pool, trk());
  }
  if (s == k_status_success && draco.size > 0) {
    s = add_resource(st, Resource_kind::draco_geometry, point_layer() ? "geometries/0" : "geometries/1",
                     utl::k_type_bin, draco, w.builder_->gzip_draco_geometry == 1, pool, trk());
  }
  for (size_t i = 0; i < st.attribute_buffers.size() && s == k_status_success; ++i) {
    if (!st.attribute_buffers[i] || st.attribute_buffers[i]->size <= 0) continue;
    // Attribute folders keep their slot numbers, so an empty slot leaves a gap in the names.
    s = add_resource(st, Resource_kind::attribute, "attributes/f_" + std::to_string(i) + "/0", utl::k_type_bin,
                     *st.attribute_buffers[i], true, pool, trk());
  }
  st.attribute_buffers.clear();
  // The shared and feature documents exist only for v19 output in non-point layers.
  if (s != k_status_success || !documents || point_layer()) return s;
  // Empty sections are written as empty JSON arrays rather than left out.
  if (st.features.featureData.empty()) st.features.featureData = "[]";
  if (st.features.geometryData.empty()) st.features.geometryData = "[]";
  const std::string shared = write_legacy_shared_desc_json(st.shared_resource);
  const std::string features = legacy_feature_desc_to_json(st.features);
  if (shared.empty() || features.empty()) {
    utl::log_error1(trk(), msg::IDS_I3S_INTERNAL_ERROR, "Empty JSON");
    return msg::IDS_I3S_INTERNAL_ERROR;
  }
  s = add_resource(st, Resource_kind::shared, "shared/sharedResource", utl::k_type_json, text_view(shared), true, pool,
                   trk());
  if (s == k_status_success)
    s = add_resource(st, Resource_kind::features, "features/0", utl::k_type_json, text_view(features), true, pool, trk());
  return s;
}

// Called only after every resource is written or found unneeded. The state moves into the map, and
// try_emplace keeps any entry already parked under this index.
status_t Node_resource_writer::park() {
  std::optional<Extent_box> extent;
  // The union is taken in geographic or projected terms, following the layer's spatial reference.
  if (!extents.empty()) extent = union_node_extents(extents, is_geographic(w.properties_.spatial_reference));
  Pending_node entry;
  entry.obb = state->legacy_node.obb;
  entry.mbs = state->legacy_node.mbs;
  entry.extent = extent;
  entry.level = state->legacy_node.level;
  entry.state = std::move(state);
  std::lock_guard lock(w.node_write_mutex_);
  w.pending_nodes_.try_emplace(index, std::move(entry));
  return k_status_success;
}

status_t Layer_writer_impl::save_node_resources(const Node_content& content, uint64_t node_index) {
  // One writer per call, so concurrent nodes share nothing but the writer's locked map and its
  // atomics.
  Node_resource_writer writer(*this, content, node_index);
  return writer.run();
}

}  // namespace quarn::i3s::detail
