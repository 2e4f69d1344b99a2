// The end of a layer: the root, the node pages, the statistics documents, the layer document and
// the package metadata.
#include <charconv>
#include <chrono>
#include <cstdio>

#include "convert/detail/geometry_support.h"
#include "convert/detail/layer_writer_impl.h"
#include "convert/node_pages.h"
#include "reader/layer_document.h"
#include "reader/stats_resource_impl.h"
#include "utl/message_ids.h"

namespace quarn::i3s::detail {
namespace {

// Prefix of the CRS URI that crs_uri builds.
constexpr std::string_view k_epsg_crs_prefix = "http://www.opengis.net/def/crs/EPSG/0/";

// An xmin of DBL_MAX marks an extent as empty.
bool extent_empty(const Extent_box& e) { return e.xmin == DBL_MAX; }

Typed_array_desc typed(Value_type t, int32_t n) { return make_typed_array(t, n); }

// Describes a vertex buffer attribute of n components of type t, bound per vertex unless told
// otherwise.
VB_attribute_desc vb(Value_type t, int32_t n, Attribute_binding binding = Attribute_binding::per_vertex) {
  VB_attribute_desc d;
  d.type = t;
  d.component = n;
  d.binding = binding;
  return d;
}

}  // namespace

// latestWkid wins over wkid, and -1 marks a code as unset; with both unset the URI is empty.
// Example: latestWkid -1 and wkid 3857 give the prefix followed by 3857.
std::string crs_uri(const Spatial_reference_desc& sr) {
  const int32_t code = sr.latestWkid != -1 ? sr.latestWkid : sr.wkid;
  if (code == -1) return {};
  return std::string(k_epsg_crs_prefix) + std::to_string(code);
}

// Position always comes first, then normal, uv0, color and region, each only when its bit is in
// legacy_flags, so ordering and vertexAttributes list the same attributes. Every feature carries
// an id and a face range.
Geometry_schema_desc make_default_geometry_schema(uint32_t legacy_flags) {
  Geometry_schema_desc g;
  g.geometryType = Mesh_topology::triangles;
  g.topology = Geometry_schema_topology::per_attribute_array;
  g.header = {{Geometry_header_property::vertex_count, Value_type::uint32},
              {Geometry_header_property::feature_count, Value_type::uint32}};
  g.ordering = {Vertex_attribute_name::position};
  g.vertexAttributes.position = typed(Value_type::float32, 3);
  if (legacy_flags & k_mesh_normal) {
    g.ordering.push_back(Vertex_attribute_name::normal);
    g.vertexAttributes.normal = typed(Value_type::float32, 3);
  }
  if (legacy_flags & k_mesh_uv0) {
    g.ordering.push_back(Vertex_attribute_name::uv0);
    g.vertexAttributes.uv0 = typed(Value_type::float32, 2);
  }
  if (legacy_flags & k_mesh_color) {
    g.ordering.push_back(Vertex_attribute_name::color);
    g.vertexAttributes.color = typed(Value_type::uint8, 4);
  }
  if (legacy_flags & k_mesh_uv_region) {
    g.ordering.push_back(Vertex_attribute_name::region);
    g.vertexAttributes.region = typed(Value_type::uint16, 4);
  }
  g.featureAttributeOrder = {Feature_attribute_name::id, Feature_attribute_name::face_range};
  g.featureAttributes.id = typed(Value_type::uint64, 1);
  g.featureAttributes.faceRange = typed(Value_type::uint32, 2);
  return g;
}

// Builds up to two buffers: an uncompressed one described by legacy_flags when plain, then a Draco
// one described by flags. With neither, the definition has no buffers.
Geometry_definition_desc make_geometry_definition(uint32_t flags, uint32_t legacy_flags, bool draco, bool plain) {
  Geometry_definition_desc d;
  d.topology = Mesh_topology::triangles;
  if (plain) {
    Geometry_buffer_desc b;
    // 8 bytes is what the two uint32 header fields of the default schema take.
    b.offset = 8;
    if (legacy_flags & k_mesh_position) b.position = vb(Value_type::float32, 3);
    if (legacy_flags & k_mesh_normal) b.normal = vb(Value_type::float32, 3);
    if (legacy_flags & k_mesh_uv0) b.uv0 = vb(Value_type::float32, 2);
    if (legacy_flags & k_mesh_color) b.color = vb(Value_type::uint8, 4);
    if (legacy_flags & k_mesh_uv_region) b.uvRegion = vb(Value_type::uint16, 4);
    // The per-feature id and face range go in the plain buffer when its legacy flags carry feature
    // ids, or when the compressed flags do not.
    if ((legacy_flags & k_mesh_feature_id) || !(flags & k_mesh_feature_id)) {
      b.featureId = vb(Value_type::uint64, 1, Attribute_binding::per_feature);
      b.faceRange = vb(Value_type::uint32, 2, Attribute_binding::per_feature);
    }
    d.geometryBuffers.push_back(b);
  }
  if (draco) {
    Geometry_buffer_desc b;
    b.compressedAttributes.encoding = Compressed_geometry_encoding::draco;
    auto& a = b.compressedAttributes.attributes;
    // Compressed attributes are listed in this fixed order, with the feature index before the uv
    // region.
    if (flags & k_mesh_position) a.push_back(Compressed_attribute::position);
    if (flags & k_mesh_normal) a.push_back(Compressed_attribute::normal);
    if (flags & k_mesh_uv0) a.push_back(Compressed_attribute::uv0);
    if (flags & k_mesh_color) a.push_back(Compressed_attribute::color);
    if (flags & k_mesh_feature_id) a.push_back(Compressed_attribute::feature_index);
    if (flags & k_mesh_uv_region) a.push_back(Compressed_attribute::uv_region);
    d.geometryBuffers.push_back(b);
  }
  return d;
}

// Makes one field per slot, in slot order.
std::vector<Field_desc> make_fields(const std::vector<Attribute_slot>& slots) {
  std::vector<Field_desc> fields;
  for (const Attribute_slot& s : slots) {
    const Attribute_definition& d = s.definition;
    Field_desc f;
    f.name = d.name;
    f.alias = d.alias;
    f.type = d.field_type;
    // An unset field type is derived from the value type: 8-bit integers become small integers,
    // 16- and 32-bit integers become integers, object ids become oid, and any type not named here
    // becomes double.
    if (f.type == Field_type::not_set) {
      switch (d.value_type) {
        case Value_type::int8:
        case Value_type::uint8: f.type = Field_type::small_integer; break;
        case Value_type::int16:
        case Value_type::uint16:
        case Value_type::int32:
        case Value_type::uint32: f.type = Field_type::integer; break;
        case Value_type::oid32:
        case Value_type::oid64: f.type = Field_type::oid; break;
        case Value_type::float32: f.type = Field_type::single; break;
        case Value_type::string: f.type = Field_type::string; break;
        case Value_type::date: f.type = Field_type::date; break;
        case Value_type::global_id: f.type = Field_type::global_id; break;
        case Value_type::guid: f.type = Field_type::guid; break;
        default: f.type = Field_type::double_; break;
      }
    }
    // Coded values become a coded-value domain named after the field.
    if (d.coded_values) {
      f.domain.type = Domain_type::coded_value;
      f.domain.name = d.name;
      f.domain.fieldType = f.type;
      f.domain.codedValues = *d.coded_values;
    }
    fields.push_back(std::move(f));
  }
  return fields;
}

std::vector<Attribute_storage_info_desc> make_attribute_storage_info(const std::vector<Attribute_slot>& slots) {
  std::vector<Attribute_storage_info_desc> infos;
  for (size_t i = 0; i < slots.size(); ++i) {
    const Attribute_definition& d = slots[i].definition;
    Attribute_storage_info_desc a;
    // The key is f_ followed by the slot position, the same key write_statistics_documents uses
    // for statistics paths.
    a.key = "f_" + std::to_string(i);
    a.name = d.name;
    a.header = {{Attribute_header_property::count, Value_type::uint32}};
    // Strings and dates are stored as a count, a total byte count, per-value byte counts and then
    // UTF-8 values; other types as a count and the values.
    if (d.value_type == Value_type::string || d.value_type == Value_type::date) {
      a.header.push_back({Attribute_header_property::attribute_values_byte_count, Value_type::uint32});
      a.ordering = {Attribute_storage_ordering::attribute_byte_counts, Attribute_storage_ordering::attribute_values};
      a.attributeByteCounts = typed(Value_type::uint32, 1);
      a.attributeValues = typed(Value_type::string, 1);
      a.attributeValues.encoding = Text_encoding::utf8;
      a.attributeValues.timeEncoding = d.time_encoding;
    } else {
      a.ordering = {Attribute_storage_ordering::attribute_values};
      a.attributeValues = typed(d.value_type, 1);
    }
    a.attributeValues.keyValueEncoding.type = d.key_value_encoding;
    a.attributeValues.keyValueEncoding.compressedKeys = d.compressed_keys;
    infos.push_back(std::move(a));
  }
  return infos;
}

}  // namespace quarn::i3s::detail

namespace quarn::i3s {

// Keeps at most 256 of the most frequent date texts, by descending count, with the total and the
// smallest and largest texts.
Atrb_stats_datetime make_date_statistics(const Date_stats& s) {
  Atrb_stats_datetime d;
  std::vector<std::pair<std::string, int64_t>> values(s.counts.begin(), s.counts.end());
  // Equal counts keep the order of their texts, so that two runs write the same document.
  std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Example: 300 distinct texts keep the 256 with the highest counts.
  if (values.size() > 256) values.resize(256);
  for (auto& [text, count] : values) d.mostFrequentValues.push_back({std::move(text), count});
  d.totalValuesCount = s.total;
  d.minTimeStr = s.smallest;
  d.maxTimeStr = s.largest;
  return d;
}

}  // namespace quarn::i3s

namespace quarn::i3s::detail {

// Writes one document per slot with statistics, taken from the first definition set, and lists
// each in document.statisticsInfo. save_layer calls this before the document becomes JSON. It
// stops at the first failed write, keeping entries already added.
status_t Layer_writer_impl::write_statistics_documents(Layer_desc& document) {
  if (attribute_definitions_.empty()) return k_status_success;
  const Context* ctx = builder_->context.get();
  const std::vector<Attribute_slot>& slots = attribute_definitions_.front();
  for (size_t i = 0; i < slots.size(); ++i) {
    const Attribute_definition& d = slots[i].definition;
    // Slots without statistics are skipped; object-id slots are skipped without a warning.
    if (!slots[i].statistics) {
      if (d.value_type != Value_type::oid32 && d.value_type != Value_type::oid64)
        utl::log_warning1(tracker(), msg::IDS_I3S_MISSING_ATTRIBUTE_STATS, d.name);
      continue;
    }
    const std::string key = "f_" + std::to_string(i);
    document.statisticsInfo.push_back({key, d.name, "./statistics/" + key + "/0"});
    std::string json;
    // With a context date format, dates take their document from attribute_stats_, keyed by slot
    // position; a slot with no entry there gets empty statistics.
    if (d.value_type == Value_type::date && ctx && ctx->date_format) {
      auto it = attribute_stats_.find(static_cast<int32_t>(i));
      json = attribute_stats_desc_to_json(make_date_statistics(it != attribute_stats_.end() ? it->second : Date_stats{}));
    } else {
      slots[i].statistics->write_json(json);
    }
    const status_t s =
        write_resource(tracker(), *output_, key + "/0", sublayer_path("statistics"), json, utl::k_type_json, *gzip_pool_);
    if (s != k_status_success) return s;
  }
  return k_status_success;
}

// Fills compaction from compact_geometry_definitions, then writes the pages from root. save_layer
// hands compaction to Layer_document_builder, which makes one geometry definition per key.
status_t Layer_writer_impl::write_node_pages(uint32_t root, std::map<int32_t, int32_t>& compaction) {
  std::vector<int64_t> counts(k_geometry_definition_keys);
  // Takes a snapshot of the atomic per-definition counters.
  for (size_t d = 0; d < counts.size(); ++d) counts[d] = geometry_definition_counts_[d].load();
  compaction = compact_geometry_definitions(counts, node_records_);
  const int64_t page_size = builder_->page_size;
  // The page size is checked before it is narrowed to uint32 below.
  if (page_size < 1 || page_size > INT32_MAX) {
    utl::log_error1(tracker(), msg::IDS_I3S_INTERNAL_ERROR, "nodes per page " + std::to_string(page_size));
    return msg::IDS_I3S_INTERNAL_ERROR;
  }
  const std::string folder = sublayer_path("nodepages");
  bool writer_failed = false;
  const Page_writer write = [&](const Node_page_desc_v17& page, uint64_t number) -> status_t {
    std::string json = node_page_desc_v17_to_json(page);
    status_t s = msg::IDS_I3S_INTERNAL_ERROR;
    if (json.empty())
      utl::log_error1(tracker(), msg::IDS_I3S_INTERNAL_ERROR, "Empty JSON");
    else
      s = write_resource(tracker(), *output_, std::to_string(number), folder, json, utl::k_type_json, *gzip_pool_);
    // Records whether the latest write failed, so a build failure caused by writing is not
    // reported as a malformed tree.
    writer_failed = s != k_status_success;
    return s;
  };
  const uint32_t size = static_cast<uint32_t>(page_size);
  status_t s = msg::IDS_I3S_INTERNAL_ERROR;
  // Mode 0 builds pages breadth first; modes 1 and 2 use Page_builder_localsubtree with 1 or
  // INT32_MAX. Any other mode fails without a log entry.
  switch (builder_->page_mode) {
    case 0: s = build_pages_breadth_first(root, size, write, node_records_); break;
    case 1: s = Page_builder_localsubtree(1).build_pages(node_count_.load(), root, size, write, node_records_); break;
    case 2: s = Page_builder_localsubtree(INT32_MAX).build_pages(node_count_.load(), root, size, write, node_records_); break;
    default: return msg::IDS_I3S_INTERNAL_ERROR;
  }
  if (s != k_status_success && !writer_failed)
    utl::log_error1(tracker(), msg::IDS_I3S_INTERNAL_ERROR, "the node records do not form a tree");
  return s;
}

std::string Layer_writer_impl::i3s_version_text() const {
  // The major version is 1 when v19_output is set, else 2; it rises to 3 when any slot of the
  // first definition set uses separated key values, then is capped below.
  int32_t major = builder_->v19_output != 0 ? 1 : 2;
  if (!attribute_definitions_.empty())
    for (const Attribute_slot& s : attribute_definitions_.front())
      if (s.definition.key_value_encoding == Key_value_encoding_type::separated_key_values) major = 3;
  // Never a version the tool's own version rule refuses for this layer type (an unknown limit
  // allows 1.x only).
  const int32_t allowed = max_major_version(context_version_table(builder_->context.get()), layer_type());
  // Example: separated key values ask for 3, so an allowed major of 2 gives 2.0, and one of 0 or
  // below gives 1.9.
  major = std::min(major, std::max(allowed, 1));
  return major == 1 ? "1.9" : major == 2 ? "2.0" : "3.0";
}

// Builds the layer document from the properties and what the node calls collected.
struct Layer_document_builder {
  // The builder holds references, so the writer, extent and compaction must outlive it; save_layer
  // builds and uses it in one expression.
  Layer_writer_impl& w;
  const Extent_box& extent;
  const std::map<int32_t, int32_t>& compaction;

  Layer_desc build() const {
    const Layer_properties& p = w.properties_;
    const Builder_context_impl& b = *w.builder_;
    Layer_desc d;
    // A negative sublayer id is written as 0.
    d.id = w.sublayer_id_ < 0 ? 0 : w.sublayer_id_;
    d.version = p.version;
    d.name = p.name;
    // A last update of 0 is replaced by the current time.
    d.serviceUpdateTimeStamp.lastUpdate = p.last_update != 0 ? static_cast<int64_t>(p.last_update) : now_ms();
    d.layerType = p.layer_type;
    d.priority = Layer_priority(b.layer_priority);
    d.semantic = Layer_semantic(b.layer_semantic);
    d.spatialReference = p.spatial_reference;
    // fullExtent gives min then max for each axis, while store.extent is xmin, ymin, xmax, ymax.
    d.fullExtent = {p.spatial_reference, extent.xmin, extent.xmax, extent.ymin, extent.ymax, extent.zmin, extent.zmax};
    Store_desc& store = d.store;
    store.id = "0";
    store.rootNode = "./nodes/root";
    store.extent = {extent.xmin, extent.ymin, extent.xmax, extent.ymax};
    store.indexCRS = store.vertexCRS = crs_uri(p.spatial_reference);
    d.alias = p.alias.empty() ? p.name : p.alias;
    d.description = p.description;
    d.copyrightText = p.copyright_text;
    d.capabilities = p.capabilities;
    d.drawingInfo = p.drawing_info;
    d.elevationInfo = p.elevation_info;
    d.popupInfo = p.popup_info;
    // Point layers get no mesh schema, profile, LOD settings or texture encodings.
    if (p.layer_type != Layer_type::point) {
      store.defaultGeometrySchema = make_default_geometry_schema(w.legacy_attribute_flags_.load());
      store.normalReferenceFrame = p.normal_reference_frame;
      store.profile = "meshpyramids";
      store.resourcePattern = {"3dNodeIndexDocument", "SharedResource", "Geometry", "Attributes"};
      store.lodType = "MeshPyramid";
      store.lodModel = "node-switching";
      store.textureEncoding = texture_encodings();
    }
    d.heightModelInfo = {p.height_model, p.vert_crs, p.height_unit};
    if (!w.attribute_definitions_.empty()) {
      d.fields = make_fields(w.attribute_definitions_.front());
      d.attributeStorageInfo = make_attribute_storage_info(w.attribute_definitions_.front());
    }
    store.version = w.i3s_version_text();
    // page_size was already checked in write_node_pages, which save_layer runs first.
    d.nodePages.nodesPerPage = static_cast<uint32_t>(b.page_size);
    d.nodePages.lodSelectionMetricType = p.lod_metric_type;
    d.nodePages.rootIndex = 0;
    d.materialDefinitions = w.material_registry_.materials;
    for (const Texture_set_entry& t : w.material_registry_.texture_sets) d.textureSetDefinitions.push_back({t.formats, t.atlas});
    d.geometryDefinitions = geometry_definitions();
    return d;
  }

  // Gives milliseconds since the epoch, cut to whole seconds: 12.789 s gives 12000.
  static int64_t now_ms() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now).count() * 1000;
  }

  // ORs the format bits of every texture set, leaving out DDS, and lists one MIME type per set bit
  // from the lowest up, so a repeated format appears once. Example: bits 5 gives the types for
  // bits 1 and 4.
  std::vector<std::string> texture_encodings() const {
    int32_t bits = 0;
    for (const Texture_set_entry& t : w.material_registry_.texture_sets)
      for (const Texture_format_desc& f : t.formats)
        if (f.format != k_image_dds) bits |= f.format;
    std::vector<std::string> out;
    for (int32_t bit = 1; bit != 0 && bit <= bits; bit <<= 1)
      if (bits & bit)
        out.emplace_back(image_mime_type_to_string(Image_mime_type(image_format_to_mime_index(bit))));
    return out;
  }

  // Makes one definition per compaction key, in the map's ascending key order. Key bits 1, 2 and 4
  // drop normals, colors and uv regions from the compressed flags, and the legacy flags come from
  // the key. Example: key 5 keeps everything but normals and uv regions.
  std::vector<Geometry_definition_desc> geometry_definitions() const {
    const bool draco = static_cast<bool>(w.builder_->encode_draco_mesh);
    // Point layers get no plain buffer.
    const bool plain = w.layer_type() != Layer_type::point;
    const uint32_t all = w.mesh_attribute_flags_.load();
    std::vector<Geometry_definition_desc> out;
    for (const auto& [key, compact] : compaction) {
      uint32_t flags = all;
      if (key & 1) flags &= ~uint32_t(k_mesh_normal);
      if (key & 2) flags &= ~uint32_t(k_mesh_color);
      if (key & 4) flags &= ~uint32_t(k_mesh_uv_region);
      out.push_back(make_geometry_definition(flags, static_cast<uint32_t>(legacy_bits_of_definition_key(key)), draco, plain));
    }
    return out;
  }
};

// Writes the root's node documents, the node pages, the statistics, the layer document and the
// metadata, in that order, then saves the output unless nested. Each failure returns at once with
// its status.
status_t Layer_writer_impl::save_layer(Extent_box* root_extent) {
  utl::Basic_tracker* trk = tracker();
  // Exactly one pending node, the root, must remain; the log gives how many more there are.
  // Example: three pending nodes log 2.
  if (pending_nodes_.size() != 1) {
    utl::log_error1(trk, msg::IDS_I3S_INVALID_TREE_TOPOLOGY, std::to_string(uint64_t(pending_nodes_.size()) - 1));
    return msg::IDS_I3S_INVALID_TREE_TOPOLOGY;
  }
  Pending_node root = std::move(pending_nodes_.begin()->second);
  pending_nodes_.clear();
  // The index is read before the state is written out and released.
  const uint32_t root_index = root.state->page_node.index;
  status_t s = write_node_documents(*root.state);
  root.state.reset();
  if (s != k_status_success) return s;
  std::map<int32_t, int32_t> compaction;
  // The node pages come before the layer document, which needs the compaction they produce.
  s = write_node_pages(root_index, compaction);
  if (s != k_status_success) return s;
  // A root without a non-empty extent cannot give the layer its extent.
  if (!root.extent || extent_empty(*root.extent)) {
    post(trk, utl::k_level_error, msg::IDS_UNNAMED_7054, {});
    return msg::IDS_UNNAMED_7054;
  }
  Layer_desc document = Layer_document_builder{*this, *root.extent, compaction}.build();
  // The statistics add statisticsInfo to the document, so they are written before it becomes JSON.
  s = write_statistics_documents(document);
  if (s != k_status_success) return s;
  std::string json = layer_desc_to_json(document);
  if (json.empty()) {
    utl::log_error1(trk, msg::IDS_I3S_INTERNAL_ERROR, "Empty JSON");
    return msg::IDS_I3S_INTERNAL_ERROR;
  }
  s = write_resource(trk, *output_, sublayer_path("3dSceneLayer"), "", json, utl::k_type_json, *gzip_pool_);
  if (s != k_status_success) return s;
  const std::string metadata =
      "{\n  \"I3SVersion\": \"" + document.store.version + "\",\n  \"nodeCount\": " + std::to_string(node_count_.load()) + "\n}";
  if (!output_->append_file(sublayer_path("metadata"), metadata.data(), static_cast<int32_t>(metadata.size()),
                            utl::k_type_json, utl::k_encoding_none)) {
    utl::log_error1(trk, msg::IDS_I3S_IO_WRITE_FAILED, "SLPK://metadata");
    return msg::IDS_I3S_IO_WRITE_FAILED;
  }
  const int64_t plain_bytes = plain_geometry_bytes_.load();
  // Ratio of Draco to plain geometry bytes, logged with six decimals, or 0 when no plain bytes
  // were counted. Example: 250 against 1000 logs 0.250000.
  const double ratio = plain_bytes > 0 ? double(draco_geometry_bytes_.load()) / double(plain_bytes) : 0.0;
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, ratio, std::chars_format::fixed, 6);
  utl::log_message1(trk, utl::k_level_debug, msg::IDS_I3S_GEOMETRY_COMPRESSION_RATIO, std::string_view(text, r.ptr - text));
  // A nested layer hands its root extent to the caller and skips saving the output.
  if (builder_->nested != 0) {
    if (root_extent) *root_extent = *root.extent;
    return k_status_success;
  }
  if (!output_->save()) {
    utl::log_error1(trk, msg::IDS_I3S_IO_WRITE_FAILED, "output SLPK");
    return msg::IDS_I3S_IO_WRITE_FAILED;
  }
  return k_status_success;
}

}  // namespace quarn::i3s::detail
