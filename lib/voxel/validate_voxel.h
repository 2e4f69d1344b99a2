#pragma once
// Validation of a Voxel layer: the layer document against the layout the system supports, the
// size of every section image, then every variable's statistics, tree index and trees loaded
// through the published-layer store. Every finding is a message on the tracker.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/voxel_layer_desc.h"
#include "model/voxel_tree_desc.h"
#include "model/voxel_value_desc.h"
#include "voxel/resource.h"
#include "voxel/voxel_store.h"

namespace quarn::utl {
class Basic_tracker;
struct Location;
}  // namespace quarn::utl

namespace quarn::i3s {

class Resource_loader_helper;
class Voxel_layer;
struct Context;

// One tree of a variable as loaded.
struct Loaded_tree {
  int32_t tree_index = -1;
  std::vector<vxl::Tree_node> nodes;
  std::vector<uint32_t> children;
  std::vector<vxl::Node_value_range> ranges;
};

// One variable as loaded: what its visitor sees.
struct Loaded_variable {
  int32_t variable_id = 0;
  std::shared_ptr<vxl::Voxel_store> store;  // the store of tree 0
  // The trees that loaded, in tree order, each with its tree index. Trees are added as they
  // load, so a document claiming absurdly many time steps sizes nothing.
  std::vector<Loaded_tree> trees;
  Vxl_cached_tree_meta_desc tree_meta;  // the constructed value when the index did not load
  Vxl_stats_desc stats;                 // likewise for the statistics
  bool loaded = false;  // false when cancelled while loading, or when no store opened
};

// Receives the loaded layer variable by variable.
class Variable_visitor {
 public:
  virtual ~Variable_visitor() = default;
  // Once, after the layer checks passed; the result is not used.
  virtual bool begin_layer(std::shared_ptr<const Voxel_layer> layer) = 0;
  // After each variable that loaded; false ends the walk with false.
  virtual bool visit_variable(Loaded_variable& variable) = 0;
  // After the last variable; its result is the walk's.
  virtual bool end_layer(int64_t variable_count) = 0;
};

// The validate command's visitor: accepts everything, so the findings are the messages alone.
class Validate_vxl_visitor final : public Variable_visitor {
 public:
  bool begin_layer(std::shared_ptr<const Voxel_layer> layer) override {
    layer.reset();
    return true;
  }
  bool visit_variable(Loaded_variable&) override { return true; }
  bool end_layer(int64_t) override { return true; }
};

// Validates the Voxel layer `loader` holds, reading every resource through the loader's own
// connection (a package, folder or service alike; nothing is written anywhere). False when the
// layer has no variable (7011), the loader holds no voxel layer, a visit refused, the run was
// cancelled (8002), or as end_layer answers. `tracker` may be null: the checks still run.
bool validate_voxel_layer(const Resource_loader_helper& loader, Variable_visitor* visitor,
                          utl::Basic_tracker* tracker);

// The Voxel branch of the validate command: validate_voxel_layer with a Validate_vxl_visitor.
bool validate_voxel(const Resource_loader_helper& loader, utl::Basic_tracker* tracker);

// Opens `location` (posting 8004 or 7035 when it cannot be opened) and validates its layer with
// validate_voxel. False when it holds no Voxel layer.
bool validate_voxel_location(const utl::Location& location, std::shared_ptr<Context> context);

// The layout checks, in order: variables (stops the validation when there is none), apron width,
// brick size, max LOD level, node size, volume count. False only without a variable.
bool check_voxel_layer_desc(const Vxl_layer_desc& layer, utl::Basic_tracker* tracker);
// Fetches every section and compares its unpacked size with width x height x 4. Always true.
bool check_layer_resource_sizes(const Resource_loader_helper& loader, const std::vector<Vxl_section_desc>& sections,
                                utl::Basic_tracker* tracker);
// Trees per variable: the first volume's fourth dimension size when it and the third's are
// non-zero, else 1 (a count below 1 is taken as 1).
int64_t voxel_tree_count(const Vxl_layer_desc& layer);
// Opens variable `index` (its position in the document's list) and loads its statistics, its
// tree index and `tree_count` trees, posting what fails.
Loaded_variable load_voxel_variable(vxl::Multi_variable_store& store, const Vxl_layer_model_desc& model, size_t index,
                                    int64_t tree_count, utl::Basic_tracker* tracker);
std::optional<Vxl_cached_tree_meta_desc> check_variable_index(vxl::Voxel_store& store, size_t index,
                                                              utl::Basic_tracker* tracker);
std::optional<Loaded_tree> check_variable_tree(vxl::Voxel_store& store, size_t index, int32_t tree_index,
                                               utl::Basic_tracker* tracker);

// Posts 7011 (label, expected, found) at Error; answers false.
bool report_expected_value(utl::Basic_tracker* tracker, std::string_view label, std::string_view expected,
                           std::string_view found);
// True when the texts are equal; otherwise report_expected_value.
bool report_expected_vec3(std::string_view label, std::string_view expected, std::string_view found,
                          utl::Basic_tracker* tracker);
// "[a, b, c]"
std::string format_uvec3(int64_t a, int64_t b, int64_t c);

}  // namespace quarn::i3s
