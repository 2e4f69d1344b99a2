#include "reader/node_page_17_impl.h"

#include "reader/detail/decimal.h"
#include "reader/resource_fetch.h"
#include "resources/context.h"
#include "utl/archive_in_json.h"

#include <cstdint>
#include <string>

namespace quarn::i3s {

Node_page_17_impl::Node_page_17_impl(uint32_t page_number, std::shared_ptr<const Node_layer> layer, std::string path)
    : layer_(std::move(layer)),
      page_number_(page_number),
      path_(std::move(path)),
      uid_(make_resource_uid(layer_->layer_id(), path_)) {}

std::shared_ptr<Node> Node_page_17_impl::get_node(int32_t, std::shared_ptr<void>) const { return nullptr; }

std::shared_ptr<const Node_page> Node_page_17_impl::get() const {
  if (nodes_.empty()) return nullptr;
  return shared_from_this();
}

namespace {

// Children of point-cloud nodes are listed as runs (first, count) and expanded into index lists.
// Every node has one parent, so a page's children are at most the layer's node count; this bound
// keeps a hostile count from sizing a gigantic list while leaving room for any real layer.
constexpr uint64_t k_max_page_children = uint64_t{1} << 24;

}  // namespace

bool Node_page_17_impl::read_point_cloud_page(utl::Json_reader& reader) {
  utl::Basic_tracker* trk = context_tracker(layer_->get_context().get());
  Pcsl_node_page_desc page;
  if (!parse_pcsl_node_page_desc(reader, page, trk, path_)) return false;
  const uint64_t per_page = layer_->get_nodes_per_page();
  nodes_.resize(page.nodes.size());
  uint64_t children = 0;
  for (size_t i = 0; i < page.nodes.size(); ++i) {
    const Pcsl_node_desc& p = page.nodes[i];
    const uint64_t index = i + per_page * page_number_;
    children += p.childCount;
    // Numbers that do not fit the common node form would alias other nodes or resources.
    if (index > UINT32_MAX || p.resourceId > UINT32_MAX || p.vertexCount > INT32_MAX ||
        uint64_t{p.firstChild} + p.childCount > uint64_t{UINT32_MAX} + 1 || children > k_max_page_children) {
      nodes_.clear();
      return utl::report_json_parse_error(trk, path_, "node " + detail::decimal_u(i) + " numbers out of range");
    }
    Node_desc_v17& n = nodes_[i];
    n.index = static_cast<uint32_t>(index);
    n.lodThreshold = p.lodThreshold;
    n.obb = p.obb;
    n.mesh.geometry.definition = 0;
    n.mesh.geometry.resource = static_cast<uint32_t>(p.resourceId);
    n.mesh.attribute.resource = static_cast<uint32_t>(p.resourceId);
    n.mesh.geometry.vertexCount = static_cast<int32_t>(p.vertexCount);
    n.mesh.geometry.featureCount = static_cast<int32_t>(p.vertexCount);
    n.children.reserve(p.childCount);
    for (uint32_t c = 0; c < p.childCount; ++c) n.children.push_back(p.firstChild + c);
  }
  return true;
}

std::shared_ptr<const Node_page> Node_page_17_impl::load_page(const std::string& bytes) {
  if (auto loaded = get()) return loaded;
  utl::Basic_tracker* trk = context_tracker(layer_->get_context().get());
  utl::Json_reader reader(bytes, layer_->get_version());
  if (!check_json_parsed(reader, trk, path_)) return nullptr;
  if (layer_->get_layer_type() == Layer_type::point_cloud) {
    if (!read_point_cloud_page(reader)) return nullptr;
  } else {
    Node_page_desc_v17 page;
    if (!parse_node_page_desc_v17(reader, page, trk, path_)) return nullptr;
    nodes_ = std::move(page.nodes);
  }
  return get();
}

}  // namespace quarn::i3s
