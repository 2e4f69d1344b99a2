#include "reader/node_legacy_impl.h"

#include "reader/resource_fetch.h"
#include "utl/archive_in_json.h"

namespace quarn::i3s {

Node_legacy_impl::Node_legacy_impl(const Resource_uid& parent, std::shared_ptr<const Node_layer> layer,
                                   std::string path)
    : layer_(std::move(layer)), path_(std::move(path)), uid_(make_resource_uid(parent, path_)) {}

std::shared_ptr<Node> Node_legacy_impl::get_node(int32_t, std::shared_ptr<void>) const { return nullptr; }

std::shared_ptr<const Node_page> Node_legacy_impl::get() const {
  if (document_.id.empty()) return nullptr;
  return shared_from_this();
}

std::shared_ptr<const Node_page> Node_legacy_impl::load_document(const std::string& bytes) {
  if (auto loaded = get()) return loaded;
  utl::Basic_tracker* trk = context_tracker(layer_->get_context().get());
  utl::Json_reader reader(bytes, layer_->get_version());
  if (!check_json_parsed(reader, trk, path_)) return nullptr;
  Legacy_node_desc document;
  if (!parse_legacy_node_desc(reader, document, trk, path_)) return nullptr;
  document_ = std::move(document);
  return get();
}

}  // namespace quarn::i3s
