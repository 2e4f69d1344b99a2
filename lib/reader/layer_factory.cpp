/*
 * Builds the reader of a layer document by its scanned type. create_layer and open_layer both go
 * through create_loaded, which parses the text once into a Layer_document, runs the first look and
 * the version rule, makes the reader matching the type and hands it the parsed document.
 * create_sublayer makes the same kind of reader without a document, for a building layer to load
 * later. When any step fails, both the reader and the loaded layer stay null.
 */
#include "reader/layer_factory.h"

#include "reader/building_layer_impl.h"
#include "reader/layer_document.h"
#include "reader/layer_impl.h"
#include "reader/layer_resource_base.h"
#include "reader/voxel_layer_impl.h"

namespace quarn::i3s {
namespace {

std::shared_ptr<Layer_reader> make_reader(Layer_type type, const Resource_uid& layer_id, const std::string& root_path,
                                          int32_t source, const std::shared_ptr<Context>& context) {
  // Four profiles share Layer_impl. Buildings receive create_sublayer so they can make the readers
  // of their sublayers. Any other type gives null.
  switch (type) {
    case Layer_type::object3d:
    case Layer_type::integrated_mesh:
    case Layer_type::point:
    case Layer_type::point_cloud:
      return std::make_shared<Layer_impl>(layer_id, root_path, context, source);
    case Layer_type::building:
      return std::make_shared<Building_layer_impl>(layer_id, root_path, context, source, &create_sublayer);
    case Layer_type::voxel:
      return std::make_shared<Voxel_layer_impl>(layer_id, root_path, context, source);
    default:
      return nullptr;
  }
}

// The reader of `json` and, through `loaded`, the layer it loaded; both null after posting why.
std::shared_ptr<Layer_reader> create_loaded(std::string_view json, const Resource_uid& layer_id,
                                            const std::string& root_path, int32_t source,
                                            const std::shared_ptr<Context>& context,
                                            std::shared_ptr<Base_layer>& loaded) {
  Layer_document doc(json);
  // Messages of the first look name root_path. Without a context the version table is all zeros,
  // so no version passes the rule.
  if (!read_layer_document(doc, root_path, context.get())) return nullptr;
  std::shared_ptr<Layer_reader> layer = make_reader(doc.scan.layerType, layer_id, root_path, source, context);
  // The reader receives the already parsed document, so the text is not parsed again. `loaded`
  // stays null when no reader was made.
  if (layer) loaded = layer->load_parsed(doc);
  // The reader is answered only together with a loaded layer, so a reader whose load failed is
  // released here.
  return loaded ? layer : nullptr;
}

}  // namespace

std::shared_ptr<Layer_resource> create_sublayer(Layer_type type, const Resource_uid& layer_id,
                                                const std::string& root_path, int32_t source,
                                                const std::shared_ptr<Context>& context) {
  return make_reader(type, layer_id, root_path, source, context);
}

std::shared_ptr<Layer_resource> create_layer(std::string_view json, const Resource_uid& layer_id,
                                             const std::string& root_path, int32_t source,
                                             const std::shared_ptr<Context>& context) {
  std::shared_ptr<Base_layer> loaded;
  return create_loaded(json, layer_id, root_path, source, context, loaded);
}

std::shared_ptr<Base_layer> open_layer(std::string_view json, const Resource_uid& layer_id,
                                       const std::string& root_path, int32_t source,
                                       const std::shared_ptr<Context>& context) {
  std::shared_ptr<Base_layer> loaded;
  // The returned reader pointer is dropped; only what `loaded` holds is answered.
  create_loaded(json, layer_id, root_path, source, context, loaded);
  return loaded;
}

}  // namespace quarn::i3s
