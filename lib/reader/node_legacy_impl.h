#pragma once
// One node index document of a layer before version 1.7: a resource that is a page holding
// exactly one node.
#include <memory>
#include <string>

#include "model/legacy_node_desc.h"
#include "reader/node.h"
#include "reader/node_layer.h"
#include "reader/resource.h"

namespace quarn::i3s {

class Node_legacy_impl final : public Node_page,
                               public Resource<const Node_page>,
                               public std::enable_shared_from_this<Node_legacy_impl> {
 public:
  // `parent` is the layer id for the root node and the parent node's uid for a child.
  Node_legacy_impl(const Resource_uid& parent, std::shared_ptr<const Node_layer> layer, std::string path);

  // Node_page: one node once loaded. The node view is served by the node reader; none here yet.
  size_t get_node_count() const override { return 1; }
  std::shared_ptr<Node> get_node(int32_t index, std::shared_ptr<void> user_data) const override;

  // Resource: loaded once the document's id is not empty.
  std::string get_path() const override { return path_; }
  std::shared_ptr<const Node_page> load(const std::string& bytes) override { return load_document(bytes); }
  std::shared_ptr<const Node_page> get() const override;
  const Resource_uid& get_uid() const override { return uid_; }
  uint32_t get_content_type() const override { return k_type_json; }
  uint32_t get_accepted_encodings() const override { return k_encoding_none | k_encoding_gz; }

  // Parses the document. Null after 7009.
  std::shared_ptr<const Node_page> load_document(const std::string& bytes);

  const Legacy_node_desc& document() const { return document_; }
  const std::shared_ptr<const Node_layer>& layer() const { return layer_; }

 private:
  std::shared_ptr<const Node_layer> layer_;
  std::string path_;
  Legacy_node_desc document_;
  Resource_uid uid_;
};

}  // namespace quarn::i3s
