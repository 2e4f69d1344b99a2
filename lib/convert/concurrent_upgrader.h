#pragma once
// The conversion of a 3DObject, IntegratedMesh or Point layer: the concurrent traversal hands every
// loaded node, children first, to an upgrader that feeds a layer writer; then the package is
// saved, or discarded when anything failed.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/layer_writer.h"
#include "reader/concurrent_traversal.h"
#include "storage/location.h"
#include "storage/slpk_writer.h"
#include "utl/tracker.h"

namespace quarn::i3s {

// Converts the layer at `input` into `writer` (one is made for `output` when it is null) and
// saves it. Entries of the source whose names contain one of `copy_entries` are copied unchanged
// after the walk (the convert command asks "resources" for a Point layer); they need a local
// package or folder: any other source is refused before the walk. False, with the output
// discarded and the reason posted to the context's tracker, when the output cannot be created,
// the layer cannot be converted or copied, the run's tracker failed, or the package cannot be
// saved. With the builder's nested flag set before the call and a writer given, a successful
// upgrade leaves the package open for the caller.
bool upgrade_layer(const utl::Location& input, std::string_view output, std::shared_ptr<Builder_context_impl> builder,
                   const std::vector<std::string>& copy_entries, std::shared_ptr<utl::Slpk_writer> writer);

// Copies every entry of the local package or folder at `input` whose name contains one of
// `texts` (case-sensitive) into `writer` under its own name, each entry once. False after 8005
// (unreadable entry), 8007 (refused by the writer: a repeated or unsafe name, or larger than
// 2 GiB) or 8004 (the source cannot be listed) at Error.
bool copy_package_entries(const utl::Location& input, utl::Tracker_arg trk, const std::vector<std::string>& texts,
                          utl::Slpk_writer& writer);

// The traversal's visitor: every node becomes a Node_content for the layer writer.
class Concurrent_version_upgrader final : public Concurrent_visitor {
 public:
  Concurrent_version_upgrader(std::shared_ptr<Builder_context_impl> builder, Layer_writer* writer)
      : builder_(std::move(builder)), writer_(writer) {}

  bool begin(std::shared_ptr<Base_layer> layer, Resource_selection* selection) override;
  bool visit_statistics(int32_t sublayer, int32_t index, std::shared_ptr<Stats_attribute> statistics) override;
  bool visit_node(std::shared_ptr<Loaded_node2> node) override;
  bool end_node(std::shared_ptr<Loaded_node2> node) override;
  bool end() override;

 private:
  utl::Basic_tracker* tracker() const;
  void fill_children(const Loaded_node2& node, Node_content& content) const;

  std::shared_ptr<Builder_context_impl> builder_;
  Layer_writer* writer_;
  std::shared_ptr<Simple_layer> layer_;
  size_t attribute_count_ = 0;
};

}  // namespace quarn::i3s
