#pragma once
// Opening a layer: a location becomes a data connection, the layer document is fetched and the
// layer factory builds the reader of its profile; further resources of the layer are then
// loaded through the same connection.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"
#include "model/layer_desc.h"
#include "reader/base_layer.h"
#include "reader/resource.h"
#include "storage/data_connection.h"
#include "utl/tracker.h"

namespace quarn::utl {
struct Json_reader;
}  // namespace quarn::utl

namespace quarn::i3s {

// Where a reader's resources come from: an HTTP scene service asks for paths as they are, every
// other source (package, folder, cloud store) for document paths with their file names.
inline constexpr int32_t k_source_http = 0;
inline constexpr int32_t k_source_files = 1;

// Status of a gzip body that does not inflate.
inline constexpr int32_t k_status_bad_gzip = 555;

// Highest supported major version per layer type, indexed by Layer_type (7 entries).
using Major_version_table = std::array<int32_t, 7>;

// One opened layer with its connection. Not synchronised: one thread at a time.
class Resource_loader_helper {
 public:
  // Connects to `uri` and opens its layer. False (after 8004 or the open's messages on the
  // context's tracker) when there is no connection or no layer.
  bool open(std::string_view uri, std::shared_ptr<Context> context);
  // Reads the layer document through `connection` and builds its reader. False after 7035 when
  // no document is found, or after the factory's messages; the connection is then dropped.
  bool open_layer_document(std::shared_ptr<utl::Data_connection> connection, std::shared_ptr<Context> context);
  // Loads `layer` (a building sublayer) through `connection`. False when nothing was loaded.
  bool attach(std::shared_ptr<Layer_resource> layer, std::shared_ptr<Context> context,
              std::shared_ptr<utl::Data_connection> connection);

  // Fetches and builds `resource`. Null when there is no connection (nothing posted), when the
  // fetch fails (7035 at Warning) or when the resource refuses the bytes (its own messages).
  template <class T>
  std::shared_ptr<T> load_resource(Resource<T>& resource);

  const std::shared_ptr<Base_layer>& layer() const { return layer_; }
  const std::shared_ptr<utl::Data_connection>& connection() const { return connection_; }
  const std::shared_ptr<Context>& context() const { return context_; }

  // Told the outcome of every load attempt.
  std::function<void(bool)> on_resource_loaded;

 private:
  // Reads `path`; the body on 200, else posts 7035 at Warning and answers false.
  bool fetch(const std::string& path, uint32_t types, uint32_t encodings, std::string& body);
  void report(bool loaded) {
    if (on_resource_loaded) on_resource_loaded(loaded);
  }

  std::shared_ptr<Context> context_;
  std::shared_ptr<utl::Data_connection> connection_;
  std::shared_ptr<Base_layer> layer_;
};

template <class T>
std::shared_ptr<T> Resource_loader_helper::load_resource(Resource<T>& resource) {
  if (!connection_) {
    report(false);
    return nullptr;
  }
  std::string body;
  if (!fetch(resource.get_path(), resource.get_content_type(), resource.get_accepted_encodings(), body)) {
    report(false);
    return nullptr;
  }
  std::shared_ptr<T> loaded = resource.load(body);
  report(loaded != nullptr);
  return loaded;
}

// One request through `connection`; a gzip answer is inflated (status 555 when it does not).
// The body is handed over whatever the status.
int32_t read_resource(utl::Data_connection& connection, std::string_view path, uint32_t types, uint32_t encodings,
                      std::string& body);

// Builds the reader of the layer document `json` and loads it. Null after posting why.
std::shared_ptr<Layer_resource> create_layer(std::string_view json, const Resource_uid& layer_id,
                                             const std::string& root_path, int32_t source,
                                             const std::shared_ptr<Context>& context);

// An empty reader of `type` (loaded later through Resource::load); null for a type above Voxel.
std::shared_ptr<Layer_resource> create_sublayer(Layer_type type, const Resource_uid& layer_id,
                                                const std::string& root_path, int32_t source,
                                                const std::shared_ptr<Context>& context);

// 8000 when `version` lies in the range of `type`; else posts 7050 (no version), 8001 (type
// above Voxel) or 7012 (out of range) at Error and answers that id.
int32_t check_layer_version(const Major_version_table& table, Layer_type type, uint32_t version,
                            utl::Tracker_arg trk);

// The root path followed by "/3dSceneLayer" for file sources, alone for a service.
std::string build_layer_document_path(const std::string& root_path, int32_t source);

// The texture formats (Image_format bits) a layer declares, each once, in the order met.
std::vector<uint32_t> get_accepted_texture_formats(const Layer_desc& layer);

// The highest supported major version of `type` in `table`; 0 for a type outside it.
int32_t max_major_version(const Major_version_table& table, Layer_type type);

// False after 7009 at Error (`path`, the parser's text) when `reader` holds a parse failure.
bool check_json_parsed(const utl::Json_reader& reader, utl::Tracker_arg trk, std::string_view path);

// The context's table, its tracker (both may be missing).
const Major_version_table& context_version_table(const Context* context);
utl::Basic_tracker* context_tracker(const Context* context);

}  // namespace quarn::i3s
