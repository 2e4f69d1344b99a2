#include "reader/resource_loader_helper.h"

#include "model/i3s_version.h"
#include "model/image_format.h"
#include "model/layer_scan.h"
#include "reader/building_layer_impl.h"
#include "reader/layer_impl.h"
#include "reader/voxel_layer_impl.h"
#include "resources/context.h"
#include "storage/data_connection_factory.h"
#include "storage/uri.h"
#include "utl/archive_in_json.h"
#include "utl/gzip.h"
#include "utl/message_ids.h"
#include "utl/messages.h"

#include <algorithm>

namespace quarn::i3s {
namespace {

// Lowest accepted version per layer type.
constexpr uint32_t k_lowest_version[6] = {0x104, 0x104, 0x105, 0x106, 0x106, 0x300};

const std::string k_http_root = "layers/0";

// The format bit of a legacy textureEncoding text; 0 for a text not in the table.
uint32_t texture_encoding_format(std::string_view text) {
  struct Row {
    std::string_view text;
    uint32_t bit;
  };
  static constexpr Row k_rows[] = {
      {"image/jpeg", k_image_jpg},        {"data:image/jpeg", k_image_jpg},
      {"image/png", k_image_png},         {"data:image/png", k_image_png},
      {"image/vnd-ms.dds", k_image_dds},  {"data:image/vnd-ms.dds", k_image_dds},
      {"image/ktx", k_image_ktx_etc2},    {"data:image/ktx", k_image_ktx_etc2},
      {"image/basis", k_image_basis},     {"image/ktx2", k_image_ktx2}};
  for (const Row& r : k_rows)
    if (r.text == text) return r.bit;
  return 0;
}

Resource_uid layer_id_of(const utl::Data_connection& connection) {
  // The connection's id followed by a 32-bit zero.
  uint8_t bytes[20] = {};
  const utl::Md5_digest& uid = connection.uid();
  std::copy(uid.begin(), uid.end(), bytes);
  Resource_uid id{};
  utl::md5_digest(bytes, sizeof bytes, id);
  return id;
}

}  // namespace

const Major_version_table& context_version_table(const Context* context) {
  static const Major_version_table none{};
  return context ? context->options.max_major_versions : none;
}

utl::Basic_tracker* context_tracker(const Context* context) { return context ? context->tracker.get() : nullptr; }

bool check_json_parsed(const utl::Json_reader& reader, utl::Tracker_arg trk, std::string_view path) {
  return !reader.archive.has_failed() || utl::report_json_parse_error(trk, path, reader.archive.get_error_text());
}

int32_t max_major_version(const Major_version_table& table, Layer_type type) {
  const auto i = static_cast<uint32_t>(type);
  return i < table.size() ? table[i] : 0;
}

int32_t read_resource(utl::Data_connection& connection, std::string_view path, uint32_t types, uint32_t encodings,
                      std::string& body) {
  utl::Connection_request request;
  request.path = std::string(path);
  request.accepted_types = types;
  request.accepted_encodings = encodings;
  connection.get(request);
  if (request.status == utl::k_http_ok && request.encoding == k_encoding_gz) {
    std::string inflated;
    if (utl::gzip_decompress(request.body, inflated)) {
      request.body = std::move(inflated);
      request.encoding = k_encoding_none;
    } else {
      request.status = k_status_bad_gzip;
    }
  }
  body = std::move(request.body);
  return request.status;
}

int32_t check_layer_version(const Major_version_table& table, Layer_type type, uint32_t version,
                            utl::Tracker_arg trk) {
  auto post = [&](int32_t id) {
    if (trk.get()) trk.get()->log(utl::k_level_error, id, 0, nullptr);
    return id;
  };
  if (version == 0) return post(msg::IDS_I3S_MISSING_VERSION);
  const auto t = static_cast<uint32_t>(type);
  if (t > static_cast<uint32_t>(Layer_type::voxel)) return post(msg::IDS_SLL_FAILED);
  const uint32_t major = static_cast<uint32_t>(std::max(max_major_version(table, type), 0));
  const uint32_t lowest = k_lowest_version[t];
  const uint32_t highest = (major << 8) | 0xFF;
  if (version >= lowest && version <= highest) return msg::IDS_I3S_OK;
  utl::log_error3(trk, msg::IDS_I3S_UNSUPPORTED_VERSION, format_i3s_version(version), format_i3s_version(lowest),
                  format_i3s_version((major + 1) << 8));
  return msg::IDS_I3S_UNSUPPORTED_VERSION;
}

std::string build_layer_document_path(const std::string& root_path, int32_t source) {
  return source == k_source_http ? root_path : root_path + "/3dSceneLayer";
}

std::vector<uint32_t> get_accepted_texture_formats(const Layer_desc& layer) {
  std::vector<uint32_t> formats;
  auto add = [&](uint32_t bit) {
    if (bit != 0 && std::find(formats.begin(), formats.end(), bit) == formats.end()) formats.push_back(bit);
  };
  uint32_t version = 0;
  if (!parse_i3s_version(layer.store.version, version)) version = 0;
  if (version <= 0x106) {
    for (const std::string& text : layer.store.textureEncoding) add(texture_encoding_format(text));
    return formats;
  }
  for (const Texture_definition_desc& set : layer.textureSetDefinitions)
    for (const Texture_format_desc& f : set.formats) add(static_cast<uint32_t>(f.format));
  return formats;
}

std::shared_ptr<Layer_resource> create_sublayer(Layer_type type, const Resource_uid& layer_id,
                                                const std::string& root_path, int32_t source,
                                                const std::shared_ptr<Context>& context) {
  switch (type) {
    case Layer_type::object3d:
    case Layer_type::integrated_mesh:
    case Layer_type::point:
    case Layer_type::point_cloud:
      return std::make_shared<Layer_impl>(layer_id, root_path, context, source);
    case Layer_type::building:
      return std::make_shared<Building_layer_impl>(layer_id, root_path, context, source);
    case Layer_type::voxel:
      return std::make_shared<Voxel_layer_impl>(layer_id, root_path, context, source);
    default:
      return nullptr;
  }
}

std::shared_ptr<Layer_resource> create_layer(std::string_view json, const Resource_uid& layer_id,
                                             const std::string& root_path, int32_t source,
                                             const std::shared_ptr<Context>& context) {
  utl::Basic_tracker* trk = context_tracker(context.get());
  utl::Json_reader reader(json, 0);
  if (!check_json_parsed(reader, trk, root_path)) return nullptr;
  Layer_scan scan;
  if (!parse_layer_scan(reader, scan, trk, root_path)) return nullptr;
  if (check_layer_version(context_version_table(context.get()), scan.layerType, scan.version, trk) !=
      msg::IDS_I3S_OK)
    return nullptr;
  std::shared_ptr<Layer_resource> layer = create_sublayer(scan.layerType, layer_id, root_path, source, context);
  if (!layer) return nullptr;
  bool loaded = false;
  if (auto simple = std::dynamic_pointer_cast<Layer_impl>(layer)) loaded = simple->load_document(reader);
  if (auto building = std::dynamic_pointer_cast<Building_layer_impl>(layer)) loaded = building->load_document(reader);
  if (auto voxel = std::dynamic_pointer_cast<Voxel_layer_impl>(layer)) loaded = voxel->load_document(reader);
  return loaded ? layer : nullptr;
}

bool Resource_loader_helper::open(std::string_view uri, std::shared_ptr<Context> context) {
  cmn::Data_connection_factory factory;
  std::shared_ptr<utl::Data_connection> connection = factory.create(uri, {});
  if (!connection) {
    utl::log_error1(context_tracker(context.get()), msg::IDS_I3S_IO_OPEN_FAILED, utl::display_location(uri));
    return false;
  }
  return open_layer_document(std::move(connection), std::move(context));
}

bool Resource_loader_helper::open_layer_document(std::shared_ptr<utl::Data_connection> connection,
                                                 std::shared_ptr<Context> context) {
  connection_ = std::move(connection);
  context_ = std::move(context);
  layer_.reset();
  if (!connection_) {
    report(false);
    return false;
  }
  const int32_t source = connection_->kind() != 0 ? k_source_files : k_source_http;
  const std::string root = source == k_source_http ? k_http_root : std::string();
  const Resource_uid layer_id = layer_id_of(*connection_);
  const std::string first = build_layer_document_path(root, source);
  const std::string second = "/layer";
  std::string body;
  int32_t status = read_resource(*connection_, first, k_type_json, k_encoding_none | k_encoding_gz, body);
  if (status != utl::k_http_ok)
    status = read_resource(*connection_, second, k_type_json, k_encoding_none | k_encoding_gz, body);
  if (status != utl::k_http_ok) {
    utl::log_error2(context_tracker(context_.get()), msg::IDS_I3S_CONNECTION_ERROR, first + " (or " + second + ")",
                    utl::http_status_name(status));
    report(false);
    connection_.reset();
    return false;
  }
  if (std::shared_ptr<Layer_resource> created = create_layer(body, layer_id, root, source, context_))
    layer_ = created->load(body);
  report(layer_ != nullptr);
  if (!layer_) connection_.reset();
  return layer_ != nullptr;
}

bool Resource_loader_helper::attach(std::shared_ptr<Layer_resource> layer, std::shared_ptr<Context> context,
                                    std::shared_ptr<utl::Data_connection> connection) {
  connection_ = std::move(connection);
  context_ = std::move(context);
  layer_.reset();
  if (!layer) {
    report(false);
  } else {
    layer_ = load_resource(*layer);
  }
  if (!layer_) connection_.reset();
  return layer_ != nullptr;
}

bool Resource_loader_helper::fetch(const std::string& path, uint32_t types, uint32_t encodings, std::string& body) {
  const int32_t status = read_resource(*connection_, path, types, encodings, body);
  if (status == utl::k_http_ok) return true;
  const Context* context = context_.get();
  if (!context && layer_) context = layer_->get_context().get();
  return utl::report_warning2(context_tracker(context), msg::IDS_I3S_CONNECTION_ERROR, path, utl::http_status_name(status));
}

}  // namespace quarn::i3s
