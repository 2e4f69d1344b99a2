#pragma once
// Validation of a layer: open it, walk every node so that every resource is loaded (the readers
// post what is missing or does not decode), and check that each leaf below the root has geometry.
// Building layers are validated sublayer by sublayer; Voxel layers go to the voxel validation.
// Nothing here writes anything.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "reader/base_layer.h"
#include "reader/concurrent_traversal.h"
#include "reader/node_walk.h"
#include "storage/location.h"
#include "utl/tracker.h"

namespace quarn::i3s {

struct Context;
class Resource_loader_helper;

// The visitor of the concurrent validation: accepts everything; posts 7005 (Warning) for a node
// below the root that declares no mesh and has no children. `tracker` may be null: nothing is
// posted. Its visits run on the traversal's workers and keep no state.
class Concurrent_validator final : public Concurrent_visitor {
 public:
  explicit Concurrent_validator(utl::Basic_tracker* tracker) : tracker_(tracker) {}
  bool begin(std::shared_ptr<Base_layer> layer, Resource_selection* selection) override;
  bool visit_statistics(int32_t sublayer, int32_t index, std::shared_ptr<Stats_attribute> statistics) override;
  bool visit_node(std::shared_ptr<Loaded_node2> node) override;
  bool end_node(std::shared_ptr<Loaded_node2> node) override;
  bool end() override { return true; }

 private:
  utl::Basic_tracker* tracker_;
};

// The visitor of the sequential validation: accepts everything; posts 7005 (Warning) for a node
// below the root whose geometry did not load and that has no loaded children.
class Validate_visitor final : public Node_visitor {
 public:
  explicit Validate_visitor(utl::Basic_tracker* tracker) : tracker_(tracker) {}
  bool begin(std::shared_ptr<Base_layer> layer) override;
  bool visit_statistics(int32_t sublayer, int32_t index, std::shared_ptr<Stats_attribute> statistics) override;
  bool visit_node(std::shared_ptr<Loaded_node> node, const std::vector<std::shared_ptr<Loaded_node>>& children) override;
  bool end() override { return true; }

 private:
  std::shared_ptr<Base_layer> layer_;
  utl::Basic_tracker* tracker_;
};

// Validates the layer at `input` with the concurrent traversal (the context's thread count of
// workers). False when it cannot be opened (8004 or the open's messages), for a Voxel layer (no
// message: those take validate_layer_sequential), or when the traversal fails: a visit, a broken
// tree, an Error posted on the context's tracker, or too many failed resources (8009). Findings
// that leave the walk going (missing resources, empty leaves) are Warnings on the tracker.
bool validate_layer(const utl::Location& input, std::shared_ptr<Context> context);
bool validate_layer(std::string_view input, std::shared_ptr<Context> context);

// Validates the layer at `input` on the calling thread: the sequential walk for a simple layer
// (false when it fails or too many resources failed; no 8009), the sublayers of a Building layer,
// or the voxel validation for a Voxel layer.
bool validate_layer_sequential(const utl::Location& input, std::shared_ptr<Context> context);
bool validate_layer_sequential(std::string_view input, std::shared_ptr<Context> context);

// The sublayers of the Building layer `loader` holds, one after another, depth-first; the first
// that fails ends the walk with false. Posts 8093 (Warning) when the layer's statistics summary
// does not load, and goes on. `input` is the layer's location, read for each sublayer's node
// count (the progress total).
bool validate_building_sublayers(const utl::Location& input, Resource_loader_helper& loader,
                                 std::shared_ptr<Context> context, Concurrent_validator& validator);
bool validate_building_sublayers_sequential(Resource_loader_helper& loader, std::shared_ptr<Context> context);

// One sublayer of the Building layer `loader` holds. A group, or a sublayer the building cannot
// name, is skipped (true); a sublayer whose document does not load is false.
bool validate_sublayer_concurrent(const utl::Location& input, Resource_loader_helper& loader,
                                  std::shared_ptr<Context> context, Concurrent_validator& validator,
                                  const Bsl_sublayer_brief& sublayer);
// The sequential walk of the sublayer `loader` holds (attached already); posts 8009 when too
// many of its resources failed.
bool validate_sublayer_sequential(Resource_loader_helper& loader, const Bsl_sublayer_brief& sublayer,
                                  utl::Basic_tracker* tracker);

}  // namespace quarn::i3s
