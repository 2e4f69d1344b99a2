/*
 * Reads and serves the mesh, point and point cloud profiles. load_document runs
 * load_checked_document, which parses the document a second time under the scanned version, builds
 * the attribute definitions, completes the document by type and then runs the geometry and
 * document checks. A failed load clears the document and the attributes. The getters afterwards
 * answer node pages, statistics, shared resources, geometry buffers and textures from document_,
 * taking either the legacy or the paged node lookup as complete_by_type decided. The clip region
 * and the cached texture scale are each guarded by a mutex.
 */
#include "reader/layer_impl.h"

#include "reader/detail/decimal.h"
#include "reader/layer_checks.h"
#include "reader/legacy_resources.h"
#include "reader/node_legacy_impl.h"
#include "reader/node_page_17_impl.h"
#include "reader/stats_resource_impl.h"
#include "reader/texture_formats.h"
#include "resources/context.h"
#include "utl/message_ids.h"
#include "utl/messages.h"
#include "utl/path.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace quarn::i3s {
namespace {

// Scales degree differences to metres in distance; only x and y are scaled.
constexpr double k_metres_per_degree = 111319.49079327357;
constexpr uint32_t k_version_1_6 = 0x106;

// Whether the document carries node pages at all: a layer with one node per page is paged too.
struct Node_pages_presence {
  static constexpr std::string_view k_object_name = "Layer_desc";
  std::string nodePages;
  std::string pointNodePages;
};
// Each member is kept as raw JSON text, so its presence is known without reading the page
// descriptions. An absent member leaves its string empty.
void visit_members(utl::Archive_in& ar, Node_pages_presence& d) {
  optional_raw_json(ar, "nodePages", d.nodePages);
  optional_raw_json(ar, "pointNodePages", d.pointNodePages);
}

bool is_mesh(Layer_type t) { return t == Layer_type::object3d || t == Layer_type::integrated_mesh; }

// Both wkid and latestWkid are tried, so a document that sets either one to either code counts as
// geographic.
bool is_geographic_reference(const Spatial_reference_desc& s) {
  return s.wkid == 4326 || s.latestWkid == 4326 || s.wkid == 4490 || s.latestWkid == 4490;
}

// The number as a stream writes a double by default: six significant digits.
std::string short_number(double v) {
  char buf[32];
  // Example: 123456789.0 gives "1.23457e+08", and 0.5 gives "0.5".
  const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6).ptr;
  return std::string(buf, end);
}

// Narrows a storage value type by the field's declared type. String storage becomes date, guid or
// global id, and 32-bit or 64-bit integers of an oid field become oid32 or oid64. Any other pair
// keeps the storage type.
Value_type refine_by_field(Value_type v, Field_type f) {
  switch (f) {
    case Field_type::date: return v == Value_type::string ? Value_type::date : v;
    case Field_type::guid: return v == Value_type::string ? Value_type::guid : v;
    case Field_type::global_id: return v == Value_type::string ? Value_type::global_id : v;
    case Field_type::oid:
      if (v == Value_type::int32 || v == Value_type::uint32) return Value_type::oid32;
      if (v == Value_type::int64 || v == Value_type::uint64) return Value_type::oid64;
      return v;
    default: return v;
  }
}

int32_t compressed_attribute_bit(Compressed_attribute a) {
  switch (a) {
    case Compressed_attribute::position: return k_attr_position;
    case Compressed_attribute::normal: return k_attr_normal;
    case Compressed_attribute::uv0: return k_attr_uv0;
    case Compressed_attribute::color: return k_attr_color;
    case Compressed_attribute::uv_region: return k_attr_uv_region;
    case Compressed_attribute::feature_index: return k_attr_feature_id;
    default: return 0;
  }
}

// A vertex attribute counts as present when its valuesPerElement is nonzero. The feature id bit
// comes from featureAttributes.
int32_t legacy_attribute_bits(const Geometry_schema_desc& s) {
  int32_t bits = 0;
  const Vertex_attributes_desc& v = s.vertexAttributes;
  if (v.position.valuesPerElement != 0) bits |= k_attr_position;
  if (v.normal.valuesPerElement != 0) bits |= k_attr_normal;
  if (v.uv0.valuesPerElement != 0) bits |= k_attr_uv0;
  if (v.color.valuesPerElement != 0) bits |= k_attr_color;
  if (v.region.valuesPerElement != 0) bits |= k_attr_uv_region;
  if (s.featureAttributes.id.valuesPerElement != 0) bits |= k_attr_feature_id;
  return bits;
}

// A texture a lookup may answer: a texture set entry (name) or a legacy image (href).
struct Texture_candidate {
  std::string name;
  std::string href;
  int32_t format;
};

// A legacy texture's encodings among `formats`, each with the href at its position in the one
// image; anything else is ambiguous. Fills the texture's alpha, atlas and wrap into `out`.
bool legacy_texture_candidates(const Legacy_texture_desc& t, uint32_t version, int32_t formats, Texture_info& out,
                               std::vector<Texture_candidate>& candidates) {
  // Only a texture with exactly one image is read; its hrefs line up with the encodings by
  // position.
  if (t.images.size() != 1) return false;
  const std::vector<std::string>& hrefs = t.images[0].href;
  // Up to version 0x106, extra hrefs are allowed; above it the counts must match. Example: two
  // encodings with three hrefs pass at 0x106 and fail at 0x107.
  if (hrefs.size() < t.encoding.size() || (version > k_version_1_6 && hrefs.size() != t.encoding.size()))
    return false;
  const bool rgba = t.channels == Texture_channels::rgba;
  out.alpha_mode = static_cast<int32_t>(rgba ? Alpha_mode::blend : Alpha_mode::opaque);
  out.texture.alpha_state = rgba ? k_alpha_unclassified : k_alpha_opaque;
  out.texture.atlas = t.atlas;
  // The wrap starts at 4, gains 1 for a repeating first axis and 2 for a repeating second axis, so
  // both repeating gives 7. Any wrap list that does not have two entries leaves 4.
  out.texture.wrap = 4;
  if (t.wrap.size() == 2) {
    if (t.wrap[0] == Texture_wrap_mode::repeat) out.texture.wrap += 1;
    if (t.wrap[1] == Texture_wrap_mode::repeat) out.texture.wrap += 2;
  }
  for (size_t i = 0; i < t.encoding.size(); ++i) {
    // An encoding the reader does not know (bit 0), or one that `formats` excludes, adds no
    // candidate, yet the function still returns true.
    const int32_t bit = image_mime_format(t.encoding[i]);
    if (bit != 0 && (bit & formats)) candidates.push_back({{}, hrefs[i], bit});
  }
  return true;
}

// The texture reference of `role` in a material; null for a role without one.
const Material_texture_desc* role_texture(const Material_desc& m, Texture_role role) {
  switch (role) {
    case Texture_role::base_color:
    // unused shares the base colour reference, but get_texture_info adds no candidates for it.
    case Texture_role::unused: return &m.pbrMetallicRoughness.baseColorTexture;
    case Texture_role::metallic_roughness: return &m.pbrMetallicRoughness.metallicRoughnessTexture;
    case Texture_role::emissive: return &m.emissiveTexture;
    case Texture_role::normal: return &m.normalTexture;
    case Texture_role::occlusion: return &m.occlusionTexture;
    case Texture_role::none: break;
  }
  return nullptr;
}

// The part of a material that goes with a texture of `role`.
void copy_role_material(const Material_desc& m, Texture_role role, Material_desc& out) {
  switch (role) {
    // Base colour copies nothing here: the default case leaves `out` as it was.
    case Texture_role::metallic_roughness: out.pbrMetallicRoughness = m.pbrMetallicRoughness; break;
    case Texture_role::emissive: out.emissiveTexture = m.emissiveTexture; break;
    case Texture_role::normal: out.normalTexture = m.normalTexture; break;
    case Texture_role::occlusion: out.occlusionTexture = m.occlusionTexture; break;
    default: break;
  }
}

// The alpha state a material's alpha mode leads a texture to expect.
int32_t material_alpha_state(Alpha_mode mode) {
  switch (mode) {
    case Alpha_mode::mask: return k_alpha_mask;
    case Alpha_mode::blend: return k_alpha_blend;
    default: return k_alpha_opaque;
  }
}

// One mutex for every layer in the process, held while any layer computes or reads its texture
// scale.
std::mutex& texture_scale_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

Layer_impl::Layer_impl(const Resource_uid& layer_id, std::string root_path, std::shared_ptr<Context> context,
                       int32_t source)
    : Layer_resource_base(layer_id, std::move(root_path), std::move(context), source) {}

bool Layer_impl::load_document(utl::Json_reader& reader, const Layer_scan& scan) {
  // A failed archive is refused before anything is reset, so the state of an earlier load stays.
  if (reader.archive.has_failed()) return false;
  // A reader already consumed by the first look is rewound, so the full parse starts at the top.
  if (reader.used) reader.rewind();
  loaded_ = load_checked_document(reader, scan);
  if (!loaded_) {
    document_ = Layer_desc{};
    attributes_.clear();
  }
  return loaded_;
}

bool Layer_impl::load_checked_document(utl::Json_reader& reader, const Layer_scan& scan) {
  utl::Basic_tracker* trk = context_tracker(context_.get());
  const std::string path = get_path();
  version_ = scan.version;
  // Types after point_cloud are refused with an expects error, and this function returns what
  // log_error3 answers.
  if (static_cast<uint32_t>(scan.layerType) > static_cast<uint32_t>(Layer_type::point_cloud)) {
    const std::string expected = std::string(layer_type_to_string(Layer_type::object3d)) + ", " +
                                 std::string(layer_type_to_string(Layer_type::integrated_mesh)) + ", " +
                                 std::string(layer_type_to_string(Layer_type::point));
    return utl::log_error3(trk, msg::IDS_I3S_EXPECTS, "layer.layerType", expected, layer_type_to_string(scan.layerType));
  }
  // First pass: it only learns whether nodePages or pointNodePages exists. A failed pass counts as
  // having no node pages.
  Node_pages_presence presence;
  read_object(reader.archive, presence);
  const bool has_node_pages =
      !reader.archive.has_failed() && (!presence.nodePages.empty() || !presence.pointNodePages.empty());
  // Rewound again because the first pass moved the reader.
  reader.rewind();
  // Some keys depend on the version, which the first look at the document found.
  reader.archive.set_version(version_);
  Layer_desc document;
  if (!parse_layer_desc(reader, document, trk, path)) return false;
  document_ = std::move(document);
  // The scanned type overrides whatever the full parse stored.
  document_.layerType = scan.layerType;
  build_attribute_definitions();
  if (!complete_by_type(has_node_pages)) return false;
  // Its result is not used. The load stops below only when a tracker exists and reports it is not
  // ok, which also counts any error posted earlier.
  check_geometry_schema(scan.layerType, document_.store.defaultGeometrySchema, version_, document_.geometryDefinitions, trk);
  if (trk && !trk->is_ok()) return false;
  return check_completed_document();
}

void Layer_impl::build_attribute_definitions() {
  attributes_.clear();
  // One definition per storage entry, in storage order, so attribute indexes follow
  // attributeStorageInfo.
  for (const Attribute_storage_info_desc& s : document_.attributeStorageInfo) {
    Attribute_definition a;
    a.key = s.key;
    a.name = s.name;
    // The alias starts as the name and is replaced by the alias of the first field with the same
    // name.
    a.alias = s.name;
    a.time_encoding = s.attributeValues.timeEncoding;
    a.key_value_encoding = s.attributeValues.keyValueEncoding.type;
    a.compressed_keys = s.attributeValues.keyValueEncoding.compressedKeys;
    a.storage_encoding = s.encoding;
    // Value type precedence: embedded elevation is always float32, then attributeValues when it
    // has values per element, then objectIds. An entry with neither keeps the default type.
    if (s.encoding == Attribute_storage_encoding::embedded_elevation) {
      a.value_type = Value_type::float32;
    } else if (s.attributeValues.valuesPerElement > 0) {
      a.value_type = s.attributeValues.valueType;
      a.values_per_element = s.attributeValues.valuesPerElement;
    } else if (s.objectIds.valuesPerElement > 0) {
      a.value_type = s.objectIds.valueType;
    }
    auto field = std::find_if(document_.fields.begin(), document_.fields.end(),
                              [&](const Field_desc& f) { return f.name == a.name; });
    if (field != document_.fields.end()) {
      a.alias = field->alias;
      a.value_type = refine_by_field(a.value_type, field->type);
    }
    attributes_.push_back(std::move(a));
  }
}

bool Layer_impl::complete_by_type(bool has_node_pages) {
  utl::Basic_tracker* trk = context_tracker(context_.get());
  const Layer_type type = document_.layerType;
  if (is_mesh(type) && version_ <= k_version_1_6) {
    // Legacy nodes hand out their thresholds converted to screen areas (maxScreenThreshold and
    // camera distances alike), so the layer reports that metric: a user that converted the
    // values again by the document's metric would square them twice.
    document_.nodePages = Node_pages_desc{1, 0, Lod_metric_type::max_screen_threshold_sq};
    legacy_nodes_ = true;
  } else if (type == Layer_type::point_cloud) {
    document_.statisticsInfo.clear();
    // Point cloud statistics are rebuilt from storage, one per entry with href "statistics/<key>",
    // so any parsed statisticsInfo is dropped. Example: key "f_2" gives "statistics/f_2".
    for (const Attribute_storage_info_desc& s : document_.attributeStorageInfo)
      document_.statisticsInfo.push_back({s.key, s.name, "statistics/" + s.key});
    // Point cloud paging comes from store.index with root 0, and the geometry definitions become
    // one point buffer of LEPCC positions.
    document_.nodePages.nodesPerPage = document_.store.index.nodesPerPage;
    document_.nodePages.lodSelectionMetricType = document_.store.index.lodSelectionMetricType;
    document_.nodePages.rootIndex = 0;
    Geometry_buffer_desc buffer;
    buffer.compressedAttributes.encoding = Compressed_geometry_encoding::lepcc;
    buffer.compressedAttributes.attributes = {Compressed_attribute::position};
    document_.geometryDefinitions = {Geometry_definition_desc{Mesh_topology::points, {buffer}}};
    legacy_nodes_ = false;
  } else {
    // Other layers use legacy nodes exactly when the first pass found no node pages.
    legacy_nodes_ = !has_node_pages;
  }
  if (type == Layer_type::point) document_.store.defaultGeometrySchema.geometryType = Mesh_topology::points;
  // Node ids are divided by the page size: a paged layer without one cannot name its nodes.
  if (!legacy_nodes_ && document_.nodePages.nodesPerPage < 1) {
    // The label names where the page size was read from: store.index for point clouds, nodePages
    // otherwise.
    const char* label = type == Layer_type::point_cloud ? "layer.store.index.nodesPerPage" : "layer.nodePages.nodesPerPage";
    return utl::log_error3(trk, msg::IDS_I3S_EXPECTS, label, "> 0", "0");
  }
  return true;
}

bool Layer_impl::check_completed_document() {
  utl::Basic_tracker* trk = context_tracker(context_.get());
  Store_desc& store = document_.store;
  // href_matches_path normalises and lower-cases, so "./nodes/root", "nodes/root/" and
  // "Nodes/Root" all pass. Point clouds skip the check.
  if (!href_matches_path(store.rootNode, "nodes/root") && document_.layerType != Layer_type::point_cloud)
    utl::log_warning3(trk, msg::IDS_I3S_PATH_COMPATIBILITY_WARNING, "layer.store.rootNode", store.rootNode,
                      "./nodes/root");
  // Attribute findings that make the attributes unusable end the load; the steps below only warn
  // or fill defaults.
  if (!check_attribute_declarations(document_.fields, document_.attributeStorageInfo, document_.statisticsInfo,
                                    version_, trk))
    return false;
  const bool geographic = is_geographic();
  // An unset frame defaults by the reference: east-north-up when geographic, vertex reference
  // frame otherwise. An explicit vertex frame on a geographic layer is kept but warned about.
  if (store.normalReferenceFrame == Normal_reference_frame::not_set) {
    store.normalReferenceFrame =
        geographic ? Normal_reference_frame::east_north_up : Normal_reference_frame::vertex_reference_frame;
  } else if (store.normalReferenceFrame == Normal_reference_frame::vertex_reference_frame && geographic) {
    utl::log_warning3(trk, msg::IDS_I3S_COORDINATE_SYSTEM_COMPATIBILITY_WARNING, "vertex-reference-frame",
                      "geographic", "east-north-up");
  }
  const auto& e = store.extent;  // xmin, ymin, xmax, ymax
  // ymin above ymax always warns; xmin above xmax warns only when the layer is not geographic.
  if (e[1] > e[3] || (!geographic && e[0] > e[2])) {
    const std::string text = "[" + short_number(e[0]) + ", " + short_number(e[1]) + ", " + short_number(e[2]) +
                             ", " + short_number(e[3]) + "]";
    utl::log_warning1(trk, msg::IDS_I3S_INVALID_EXTENT, text);
  }
  if (document_.name.empty()) {
    // A missing name becomes "layer_" plus the decimal id; for example, id 7 gives "layer_7".
    document_.name = "layer_" + detail::decimal(document_.id);
    utl::log_warning1(trk, msg::IDS_I3S_MISSING_PROPERTY_COMPATIBILITY_WARNING, "layer.name");
  }
  return true;
}

Layer_properties Layer_impl::get_properties() const {
  Layer_properties p;
  p.layer_type = document_.layerType;
  p.name = document_.name;
  p.description = document_.description;
  p.alias = document_.alias;
  p.copyright_text = document_.copyrightText;
  p.spatial_reference = document_.spatialReference;
  p.version = document_.version;
  p.drawing_info = document_.drawingInfo;
  p.elevation_info = document_.elevationInfo;
  p.popup_info = document_.popupInfo;
  p.last_update = static_cast<uint64_t>(document_.serviceUpdateTimeStamp.lastUpdate);
  p.normal_reference_frame = document_.store.normalReferenceFrame;
  p.height_model = document_.heightModelInfo.heightModel;
  p.vert_crs = document_.heightModelInfo.vertCRS;
  p.height_unit = document_.heightModelInfo.heightUnit;
  p.lod_metric_type = document_.nodePages.lodSelectionMetricType;
  p.capabilities = document_.capabilities;
  p.texture_formats = get_accepted_texture_formats(document_);
  return p;
}

Layer_extent Layer_impl::get_extent() const {
  const Full_extent_desc& f = document_.fullExtent;
  // fullExtent wins unless it equals a default-constructed value. The store extent fallback has no
  // z, so both z bounds are 0.
  if (!(f == Full_extent_desc{})) return {f.xmin, f.ymin, f.zmin, f.xmax, f.ymax, f.zmax};
  const auto& e = document_.store.extent;
  return {e[0], e[1], 0.0, e[2], e[3], 0.0};
}

double Layer_impl::distance(const std::array<double, 3>& a, const std::array<double, 3>& b) const {
  double dx = a[0] - b[0], dy = a[1] - b[1];
  const double dz = a[2] - b[2];
  const Spatial_reference_desc& s = document_.spatialReference;
  // Only the code 4326 scales x and y to metres. The other code is_geographic accepts leaves
  // degrees, and z is never scaled.
  if (s.wkid == 4326 || s.latestWkid == 4326) {
    dx *= k_metres_per_degree;
    dy *= k_metres_per_degree;
  }
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool Layer_impl::is_geographic() const { return is_geographic_reference(document_.spatialReference); }

// -1 marks legacy nodes, which have no root index; get_root_node then uses store.rootNode.
int64_t Layer_impl::get_root_index() const { return legacy_nodes_ ? -1 : int64_t{document_.nodePages.rootIndex}; }

std::shared_ptr<XY_clip_region> Layer_impl::get_clip_region() const {
  std::lock_guard lock(clip_mutex_);
  return clip_region_;
}

void Layer_impl::set_clip_region(std::shared_ptr<XY_clip_region> region) {
  if (region) {
    // The region is told whether the layer is geographic, and every type but integrated mesh clips
    // by feature. A null region just clears the current one.
    region->set_geographic(is_geographic());
    if (document_.layerType != Layer_type::integrated_mesh) region->set_mode(k_clip_mode_feature);
  }
  std::shared_ptr<XY_clip_region> previous;
  {
    std::lock_guard lock(clip_mutex_);
    previous = std::exchange(clip_region_, std::move(region));
  }
  // The previous region is released outside the lock: its destructor may be long.
}

std::string Layer_impl::make_document_path(Document_kind kind, const std::string& href) const {
  // Over http the href is used as given; otherwise the document's file name is appended, so
  // "nodes/3" becomes "nodes/3/3dNodeIndexDocument".
  if (source_ == k_source_http) return href;
  switch (kind) {
    case Document_kind::node_index: return href + "/3dNodeIndexDocument";
    case Document_kind::shared_resource: return href + "/sharedResource";
    case Document_kind::plain: return href;
  }
  return href;
}

std::string Layer_impl::node_folder_path(const std::string& node_document_path) const {
  constexpr size_t k_suffix = std::string_view("/3dNodeIndexDocument").size();
  // Removes as many trailing characters as the suffix has, so "nodes/3/3dNodeIndexDocument" gives
  // "nodes/3". Http paths and shorter paths come back unchanged.
  if (source_ == k_source_http || node_document_path.size() < k_suffix) return node_document_path;
  return node_document_path.substr(0, node_document_path.size() - k_suffix);
}

std::shared_ptr<Node_page_resource> Layer_impl::get_root_node(int32_t& index_in_page) const {
  if (legacy_nodes_) return get_node_page(document_.store.rootNode, index_in_page);
  return get_node_page(detail::decimal_u(document_.nodePages.rootIndex), index_in_page);
}

std::shared_ptr<Node_page_resource> Layer_impl::get_node_page(const std::string& id, int32_t& index_in_page) const {
  index_in_page = 0;
  if (legacy_nodes_) {
    // A legacy id gets a "nodes/" prefix unless it already contains one, so "3" and "nodes/3" name
    // the same document. Each call builds a new node resource.
    const std::string text = id.find("nodes/") != std::string::npos ? id : "nodes/" + id;
    const std::string path = utl::join_path(root_path_, make_document_path(Document_kind::node_index, text));
    return std::make_shared<Node_legacy_impl>(layer_id_, shared_from_this(), path);
  }
  const uint32_t per_page = document_.nodePages.nodesPerPage;
  int64_t number = 0;
  // A paged id must be a whole decimal number with at most one leading '+'. Trailing text, an
  // empty id or a zero page size give null.
  const char* first = id.data() + (!id.empty() && id[0] == '+' ? 1 : 0);
  auto r = std::from_chars(first, id.data() + id.size(), number);
  if (r.ec != std::errc() || r.ptr != id.data() + id.size() || per_page == 0) return nullptr;
  const auto n = static_cast<uint32_t>(number);
  // Example: id "1234" with 64 nodes per page gives page 19 and index 18 within it.
  index_in_page = static_cast<int32_t>(n % per_page);
  return Node_page_17_impl::make(n / per_page, shared_from_this());
}

std::shared_ptr<Resource<Stats_attribute>> Layer_impl::get_statistics(int32_t i) const {
  const auto index = static_cast<uint32_t>(i);
  std::string key;
  // Index i names a storage entry's key when there are no attribute definitions, else the decimal
  // id of definition i. An out-of-range index or an empty key gives null.
  if (document_.attributeDefinitions.empty()) {
    if (index >= document_.attributeStorageInfo.size()) return nullptr;
    key = document_.attributeStorageInfo[index].key;
  } else {
    if (index >= document_.attributeDefinitions.size()) return nullptr;
    key = detail::decimal(document_.attributeDefinitions[index].id);
  }
  if (key.empty()) return nullptr;
  // The first statistics entry with that key is used.
  auto entry = std::find_if(document_.statisticsInfo.begin(), document_.statisticsInfo.end(),
                            [&](const Statistics_href_desc& s) { return s.key == key; });
  if (entry == document_.statisticsInfo.end()) return nullptr;
  std::string path = utl::join_path(root_path_, make_document_path(Document_kind::plain, entry->href));
  const bool ends_with_0 = path.size() >= 2 && path.compare(path.size() - 2, 2, "/0") == 0;
  // Other paths gain "/0", so "statistics/f_1" becomes ".../statistics/f_1/0", while a path
  // already ending in "/0" is left as is. Point cloud paths stay as joined.
  if (document_.layerType != Layer_type::point_cloud && !ends_with_0) path += "/0";
  const Resource_uid uid = make_resource_uid(layer_id_, path);
  return std::make_shared<Stats_resource_impl>(*entry, path, uid);
}

std::shared_ptr<Resource<Shared_resource>> Layer_impl::get_legacy_shared_resource(
    const std::string& node_document_path, const std::string& href) const {
  // Only mesh layers up to version 0x106 have legacy shared resources, found in the node
  // document's folder.
  if (version_ > k_version_1_6 || !is_mesh(document_.layerType)) return nullptr;
  const std::string path =
      utl::join_path(node_folder_path(node_document_path), make_document_path(Document_kind::shared_resource, href));
  return std::make_shared<Legacy_shared_resource_impl>(layer_id_, path, context_ ? context_->tracker : nullptr,
                                                       version_, nullptr);
}

bool Layer_impl::select_geometry_buffer(int32_t definition, int32_t decode_kinds, Geometry_buffer_choice& out) const {
  int32_t k = decode_kinds;
  // Draco and LEPCC decoding stay allowed only when a context enables them; without a context both
  // are dropped from the requested kinds.
  if (!context_ || !context_->decode_draco_geometry) k &= ~k_decode_draco;
  if (!context_ || !context_->decode_lepcc_xyz) k &= ~k_decode_lepcc;
  if (document_.layerType == Layer_type::point_cloud) {
    // Point clouds answer only LEPCC at buffer 0 with positions, whatever `definition` is.
    if (!(k & k_decode_lepcc)) return false;
    out = {k_decode_lepcc, 0, k_attr_position};
    return true;
  }
  out.buffer = -1;
  const int32_t legacy_bits = legacy_attribute_bits(document_.store.defaultGeometrySchema);
  // Without geometry definitions, legacy buffer 0 is answered even when `decode_kinds` lacks the
  // legacy kind.
  if (document_.geometryDefinitions.empty()) {
    out = {k_decode_legacy, 0, legacy_bits};
    return true;
  }
  const auto d = static_cast<uint32_t>(definition);
  if (d >= document_.geometryDefinitions.size()) return false;
  const Geometry_definition_desc& def = document_.geometryDefinitions[d];
  if (def.topology != Mesh_topology::triangles) return false;
  for (size_t b = 0; b < def.geometryBuffers.size(); ++b) {
    const Geometry_buffer_desc& buffer = def.geometryBuffers[b];
    const Compressed_attrb_desc& c = buffer.compressedAttributes;
    const bool compressed = !c.attributes.empty() && c.encoding != Compressed_geometry_encoding::not_set;
    const auto index = static_cast<int32_t>(b);
    // A Draco buffer returns at once. A legacy or point feature match is kept while the loop goes
    // on, so the last such buffer wins unless a later Draco buffer returns first. Example: an
    // uncompressed buffer 0 and a Draco buffer 1 give Draco at 1, or legacy at 0 with Draco off.
    if (compressed && (k & k_decode_draco)) {
      int32_t bits = 0;
      for (Compressed_attribute a : c.attributes) bits |= compressed_attribute_bit(a);
      out = {k_decode_draco, index, bits};
      return true;
    }
    if (buffer.position.type != Value_type::not_set && (k & k_decode_legacy)) {
      out = {k_decode_legacy, index, legacy_bits};
    } else if (compressed && (k & k_decode_point_features)) {
      out = {k_decode_point_features, index, k_attr_position};
    }
  }
  // buffer stays -1 when no buffer matched.
  return out.buffer != -1;
}

int32_t Layer_impl::readable_texture_formats() const {
  const int32_t context_bits = context_ ? context_->options.texture_read_formats : 0;
  // JPEG, PNG and the two raw formats are always readable; the context can add more.
  return context_bits | k_image_jpg | k_image_png | k_image_raw_rgba8 | k_image_raw_rgb8;
}

bool Layer_impl::get_texture_info(Texture_role role, int32_t material, int32_t format_bits,
                                  const Legacy_shared_desc* legacy, Texture_info& out) const {
  // Requested formats are cut to the readable ones, so a request for none of them finds no
  // candidate.
  const int32_t formats = format_bits & readable_texture_formats();
  std::vector<Texture_candidate> candidates;
  if (document_.textureSetDefinitions.empty()) {
    // Without texture sets only the legacy base colour texture exists, and reading it needs the
    // node's legacy shared description.
    if (role != Texture_role::base_color || !legacy) return false;
    if (!legacy_texture_candidates(legacy->texture, version_, formats, out, candidates)) return false;
  } else {
    const Material_desc* mat = material_definition(material);
    const Material_texture_desc* ref = mat ? role_texture(*mat, role) : nullptr;
    if (!ref) return false;
    const auto set_id = static_cast<uint32_t>(ref->textureSetDefinitionId);
    if (set_id >= document_.textureSetDefinitions.size()) return false;
    const Texture_definition_desc& set = document_.textureSetDefinitions[set_id];
    // Alpha, atlas and the role's material part are written to `out` before any candidate is
    // known, so a false answer can leave them filled.
    out.texture.alpha_state = material_alpha_state(mat->alphaMode);
    out.alpha_mode = static_cast<int32_t>(mat->alphaMode);
    out.texture.atlas = set.atlas;
    copy_role_material(*mat, role, out.material);
    // The unused role adds no candidate, so it always answers false.
    if (role != Texture_role::unused)
      for (const Texture_format_desc& fmt : set.formats)
        if (fmt.format & formats) candidates.push_back({fmt.name, {}, fmt.format});
  }
  if (candidates.empty()) return false;
  // The candidate with the largest format bit wins; among equal ones the first is kept.
  const Texture_candidate* best = &candidates[0];
  for (const Texture_candidate& c : candidates)
    if (c.format > best->format) best = &c;
  out.texture.format = best->format;
  out.name = best->name;
  out.legacy_href = best->href;
  return true;
}

const Material_desc* Layer_impl::material_definition(int32_t index) const {
  const auto m = static_cast<uint32_t>(index);
  return m < document_.materialDefinitions.size() ? &document_.materialDefinitions[m] : nullptr;
}

bool Layer_impl::check_material_definitions(int32_t material, int32_t texel_count_hint, const std::string& label) const {
  // -1 means no material and passes.
  if (material == -1) return true;
  const auto m = static_cast<uint32_t>(material);
  const size_t count = document_.materialDefinitions.size();
  utl::Basic_tracker* trk = context_tracker(context_.get());
  // The error names the highest valid index, count minus 1, so an empty list reports -1.
  if (m >= count)
    return utl::log_error3(trk, msg::IDS_I3S_OUT_OF_RANGE_ID, "(" + label + ") material.definition", detail::decimal(material),
                           detail::decimal(static_cast<int64_t>(count) - 1));
  // A base colour texture with a zero texel estimate only warns.
  if (document_.materialDefinitions[m].pbrMetallicRoughness.baseColorTexture.textureSetDefinitionId != -1 &&
      texel_count_hint == 0)
    utl::log_warning1(trk, msg::IDS_I3S_MISSING_TEXEL_COUNT_ESTIMATE, label);
  return true;
}

std::optional<Attribute_description> Layer_impl::get_attribute_definition(int32_t i) const {
  const auto index = static_cast<uint32_t>(i);
  if (index >= attributes_.size()) return std::nullopt;
  const Attribute_definition& a = attributes_[index];
  Attribute_description d;
  d.value_type = a.value_type;
  d.storage_encoding = a.storage_encoding;
  d.key = a.key;
  d.index = i;
  d.key_value_encoding.type = a.key_value_encoding;
  d.key_value_encoding.compressedKeys = a.compressed_keys;
  return d;
}

float Layer_impl::get_texture_scale() const {
  std::lock_guard lock(texture_scale_mutex());
  // 0 means not yet computed. A failed lookup returns 0 without storing it, so the next call tries
  // again.
  if (texture_scale_ != 0.0f) return texture_scale_;
  Texture_info info;
  const int32_t readable = context_ ? context_->options.texture_read_formats : 0;
  // Looks up material 0 with no legacy description, so a layer without texture sets never gets a
  // scale.
  if (!get_texture_info(Texture_role::base_color, 0, readable_texture_formats(), nullptr, info)) return 0.0f;
  // DDS and KTX ETC2 scale by 0.25 when the texture is not opaque and by 1/6 otherwise. Basis and
  // KTX2 use that scale only when the context reads DDS or KTX ETC2, and every other format keeps
  // 1.
  const float block_scale = info.texture.alpha_state != k_alpha_opaque ? 0.25f : 1.0f / 6.0f;
  float scale = 1.0f;
  switch (info.texture.format) {
    case k_image_dds:
    case k_image_ktx_etc2: scale = block_scale; break;
    case k_image_basis:
    case k_image_ktx2: scale = (readable & (k_image_dds | k_image_ktx_etc2)) ? block_scale : 1.0f; break;
    default: break;
  }
  texture_scale_ = scale;
  return scale;
}

}  // namespace quarn::i3s
