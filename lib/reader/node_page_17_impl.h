#pragma once
// One node page document ("nodepages/" and a number) of a layer of version 1.7 and later, or of
// any PointCloud layer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/node_page_desc.h"
#include "reader/node.h"
#include "reader/node_layer.h"
#include "reader/resource.h"

namespace quarn::i3s {

class Node_page_17_impl final : public Node_page,
                                public Resource<const Node_page>,
                                public std::enable_shared_from_this<Node_page_17_impl> {
 public:
  // `path` is the page's document path under the layer root; the uid derives from the layer id.
  Node_page_17_impl(uint32_t page_number, std::shared_ptr<const Node_layer> layer, std::string path);
  // Page `page_number` of `layer` at its document path.
  static std::shared_ptr<Node_page_17_impl> make(uint32_t page_number, std::shared_ptr<const Node_layer> layer);

  // Node_page.
  size_t get_node_count() const override { return nodes_.size(); }
  // Null for an index outside the page, and after 7001 for a material or geometry definition
  // the layer does not have. `user_data`, when given, is attached to the node.
  std::shared_ptr<Node> get_node(int32_t index, std::shared_ptr<void> user_data) const override;

  // Resource: the page once it holds at least one node.
  std::string get_path() const override { return path_; }
  std::shared_ptr<const Node_page> load(const std::string& bytes) override { return load_page(bytes); }
  std::shared_ptr<const Node_page> get() const override;
  const Resource_uid& get_uid() const override { return uid_; }
  uint32_t get_content_type() const override { return k_type_json; }
  uint32_t get_accepted_encodings() const override { return k_encoding_none | k_encoding_gz; }

  // Parses the page (once); point-cloud pages are turned into the common node form. Null after
  // 7009, also for a page whose nodes do not sit at their own index (more nodes than a page
  // holds, or an index other than its place): children are found by index, so such a page would
  // hand out other nodes than those asked for.
  std::shared_ptr<const Node_page> load_page(const std::string& bytes);

  uint32_t page_number() const { return page_number_; }
  const std::vector<Node_desc_v17>& nodes() const { return nodes_; }
  const std::shared_ptr<const Node_layer>& layer() const { return layer_; }

 private:
  bool read_point_cloud_page(utl::Json_reader& reader);
  bool check_indices() const;

  std::shared_ptr<const Node_layer> layer_;
  uint32_t page_number_;
  std::string path_;
  std::vector<Node_desc_v17> nodes_;
  Resource_uid uid_;
};

}  // namespace quarn::i3s
