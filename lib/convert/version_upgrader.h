#pragma once
// The upgrade of one layer on the sequential walk: each loaded node, children before their
// parent, becomes a Node_content for a layer writer. Building sublayers are converted this way,
// one after another on the calling thread.
#include <memory>
#include <optional>
#include <vector>

#include "convert/layer_writer.h"
#include "model/store_desc.h"
#include "reader/node_walk.h"
#include "resources/extent.h"

namespace quarn::i3s {

class Version_upgrader final : public Node_visitor {
 public:
  // Takes `writer` over. Without `builder` the upgrader uses a writing context of the defaults
  // (Draco and plain geometry, DXT textures, no tracker). `output_reference` (may be null) is
  // copied: the writer then writes in that spatial reference instead of the source's.
  Version_upgrader(std::unique_ptr<Layer_writer> writer, std::shared_ptr<Builder_context_impl> builder,
                   const Spatial_reference_desc* output_reference);

  // Hands the writer the layer's properties and attribute definitions. False for a layer without
  // nodes of its own (building, voxel), without writer, or when a definition is refused.
  bool begin(std::shared_ptr<Base_layer> layer) override;
  bool visit_statistics(int32_t sublayer, int32_t index, std::shared_ptr<Stats_attribute> statistics) override;
  // Writes the node. False, ending the walk, when its threshold has no maxScreenThresholdSQ form
  // (7010 at Error), when the writer fails it (the writer posted why) or when the run's tracker
  // has failed. A node the writer drops as an empty leaf gets index -1, so its parent leaves it out.
  bool visit_node(std::shared_ptr<Loaded_node> node, const std::vector<std::shared_ptr<Loaded_node>>& children) override;
  // Writes the layer's documents. With the builder's nested flag set the package stays open and
  // extent() then holds the layer's extent.
  bool end() override;

  // Empty until end() went through with the nested flag set.
  const Extent_box& extent() const { return extent_; }

 private:
  utl::Basic_tracker* tracker() const;

  std::shared_ptr<Builder_context_impl> builder_;
  std::unique_ptr<Layer_writer> writer_;
  std::shared_ptr<Simple_layer> layer_;
  std::optional<Spatial_reference_desc> output_reference_;
  Extent_box extent_;
};

}  // namespace quarn::i3s
