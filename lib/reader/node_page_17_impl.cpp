/*
 * Reads one node page document into a vector of common node descriptions and hands out nodes by
 * their place in the page. make picks the document path, and load_page parses the page once:
 * point-cloud pages go through read_point_cloud_page, which expands child runs into index lists.
 * check_indices then rejects a page unless each node's index equals page number × nodes per page
 * plus its place. get returns null until a load leaves at least one node, so an empty or failed
 * page still looks unloaded and is parsed again on the next load. get_node checks a node's
 * definition ids against the layer before wrapping it in a Node_17_impl.
 */
#include "reader/node_page_17_impl.h"

#include "reader/detail/decimal.h"
#include "reader/node_17_impl.h"
#include "reader/resource_fetch.h"
#include "resources/context.h"
#include "utl/archive_in_json.h"
#include "utl/message_ids.h"
#include "utl/path.h"

#include <cstdint>
#include <string>

namespace quarn::i3s {
namespace {

constexpr uint32_t k_version_1_6 = 0x106;

// Children of point-cloud nodes are listed as runs (first, count) and expanded into index lists.
// Every node has one parent, so a page's children are at most the layer's node count; this bound
// keeps a hostile count from sizing a gigantic list while leaving room for any real layer.
constexpr uint64_t k_max_page_children = uint64_t{1} << 24;

}  // namespace

// uid_ reads the members layer_ and path_, not the parameters, which are already moved from. This
// works only because uid_ is declared after both members and members are initialized in
// declaration order.
Node_page_17_impl::Node_page_17_impl(uint32_t page_number, std::shared_ptr<const Node_layer> layer, std::string path)
    : layer_(std::move(layer)),
      page_number_(page_number),
      path_(std::move(path)),
      uid_(make_resource_uid(layer_->layer_id(), path_)) {}

std::shared_ptr<Node_page_17_impl> Node_page_17_impl::make(uint32_t page_number,
                                                           std::shared_ptr<const Node_layer> layer) {
  // PointCloud pages of 1.6 are named after their first node, later ones by number.
  const bool by_first_node = layer->get_layer_type() == Layer_type::point_cloud && layer->get_version() == k_version_1_6;
  // The product is taken in 64 bits. For example, a 1.6 point-cloud layer with 64 nodes per page
  // reads page 3 from "nodepages/192", while other layers read it from "nodepages/3".
  const uint64_t file_number = by_first_node ? uint64_t{page_number} * layer->get_nodes_per_page() : page_number;
  std::string path = utl::join_path(layer->root_path(), "nodepages/" + detail::decimal_u(file_number));
  return std::make_shared<Node_page_17_impl>(page_number, std::move(layer), std::move(path));
}

std::shared_ptr<const Node_page> Node_page_17_impl::get() const {
  // An empty node list is the unloaded state, because failed loads clear nodes_.
  if (nodes_.empty()) return nullptr;
  return shared_from_this();
}

std::shared_ptr<Node> Node_page_17_impl::get_node(int32_t index, std::shared_ptr<void> user_data) const {
  if (index < 0 || static_cast<size_t>(index) >= nodes_.size()) return nullptr;
  const Node_desc_v17& d = nodes_[static_cast<size_t>(index)];
  // A node whose material definition or texel hint the layer rejects is not handed out.
  if (!layer_->check_material_definitions(d.mesh.material.definition, d.mesh.material.texelCountHint, path_))
    return nullptr;
  const size_t definitions = layer_->geometry_definition_count();
  // -1 means no geometry. Any other id must be below the layer's count, and the unsigned cast
  // makes every other negative id too large. With 2 definitions, id 2 is rejected and the message
  // gives 1 as the highest id.
  if (d.mesh.geometry.definition != -1 && static_cast<uint32_t>(d.mesh.geometry.definition) >= definitions) {
    utl::log_error3(context_tracker(layer_->get_context().get()), msg::IDS_I3S_OUT_OF_RANGE_ID,
                    "(" + path_ + ") geometry.definition", detail::decimal(d.mesh.geometry.definition),
                    detail::decimal(static_cast<int64_t>(definitions) - 1));
    return nullptr;
  }
  // The node receives a shared pointer to this page rather than a copy of the page.
  auto node = std::make_shared<Node_17_impl>(shared_from_this(), d);
  if (user_data) node->set_user_data(std::move(user_data));
  return node;
}

bool Node_page_17_impl::read_point_cloud_page(utl::Json_reader& reader) {
  utl::Basic_tracker* trk = context_tracker(layer_->get_context().get());
  Pcsl_node_page_desc page;
  if (!parse_pcsl_node_page_desc(reader, page, trk, path_)) return false;
  const uint64_t per_page = layer_->get_nodes_per_page();
  nodes_.resize(page.nodes.size());
  uint64_t children = 0;
  for (size_t i = 0; i < page.nodes.size(); ++i) {
    const Pcsl_node_desc& p = page.nodes[i];
    // The global node index. For example, with 64 per page on page 2, place 5 gives index 133.
    const uint64_t index = i + per_page * page_number_;
    // The running total covers the whole page, so k_max_page_children bounds all expanded child
    // lists together, not each node's list.
    children += p.childCount;
    // Numbers that do not fit the common node form would alias other nodes or resources.
    if (index > UINT32_MAX || p.resourceId > UINT32_MAX || p.vertexCount > INT32_MAX ||
        uint64_t{p.firstChild} + p.childCount > uint64_t{UINT32_MAX} + 1 || children > k_max_page_children) {
      // Clearing keeps get null, so a partly filled page is never handed out.
      nodes_.clear();
      return utl::report_json_parse_error(trk, path_, "node " + detail::decimal_u(i) + " numbers out of range");
    }
    Node_desc_v17& n = nodes_[i];
    n.index = static_cast<uint32_t>(index);
    n.lodThreshold = p.lodThreshold;
    n.obb = p.obb;
    // Point-cloud nodes always use geometry definition 0 and one resource id for both geometry and
    // attributes. The feature count is set to the vertex count.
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

bool Node_page_17_impl::check_indices() const {
  utl::Basic_tracker* trk = context_tracker(layer_->get_context().get());
  const uint64_t per_page = layer_->get_nodes_per_page();
  if (nodes_.size() > per_page)
    return utl::report_json_parse_error(trk, path_,
                                        "the page holds " + detail::decimal_u(nodes_.size()) +
                                            " nodes, more than nodesPerPage " + detail::decimal_u(per_page));
  for (size_t i = 0; i < nodes_.size(); ++i) {
    // For example, with 64 per page, node 0 of page 2 must carry index 128 and node 1 must carry
    // 129.
    const uint64_t expected = uint64_t{page_number_} * per_page + i;
    if (nodes_[i].index != expected)
      return utl::report_json_parse_error(trk, path_,
                                          "node " + detail::decimal_u(i) + " has index " +
                                              detail::decimal_u(nodes_[i].index) + ", expected " +
                                              detail::decimal_u(expected));
  }
  return true;
}

std::shared_ptr<const Node_page> Node_page_17_impl::load_page(const std::string& bytes) {
  // A page that already holds nodes is returned without parsing the bytes.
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
  // The index check applies to both page forms, and on failure it leaves the page unloaded.
  if (!check_indices()) {
    nodes_.clear();
    return nullptr;
  }
  return get();
}

}  // namespace quarn::i3s
