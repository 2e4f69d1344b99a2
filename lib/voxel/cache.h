#pragma once
// The voxel cache: processed variables of a source file kept on local disk in one crash-safe
// blob-store file beside the source (".vxc1"), so that a variable read once from its source is
// afterwards served from disk. Per (variable, tree) three blobs: the tree document, the tree
// records and the encoded bricks.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "model/voxel_tree_desc.h"
#include "model/voxel_value_desc.h"
#include "voxel/resource.h"

namespace quarn::vxl {

// One encoded brick handed to a cache writer.
struct Brick_record {
  std::array<int32_t, 3> brick_key{};
  const std::byte* data = nullptr;
  int32_t bytes = 0;
  const Node_value_range* range = nullptr;
};

// Fills the three blobs of one (variable, tree): begin once, write_bricks any number of times,
// then commit_tree once; the blobs are committed together.
class Variable_cache_writer {
 public:
  virtual ~Variable_cache_writer() = default;
  virtual bool begin(const i3s::Vxl_cached_tree_meta_desc& tree_meta) = 0;
  // Stores the bricks whose range is not empty. False on a failed write or a repeated key.
  virtual bool write_bricks(std::span<const Brick_record> records) = 0;
  // The tree meta the writer will commit; its owner may refresh it before commit_tree.
  virtual i3s::Vxl_cached_tree_meta_desc& tree_meta() = 0;
  // 0 committed, 1 failed (nothing committed).
  virtual int32_t commit_tree(const i3s::Vxl_stats_desc& stats, const i3s::Vxl_format_desc& original_format,
                              std::span<const Tree_node> nodes, std::span<const Node_value_range> ranges,
                              std::span<const uint32_t> children) = 0;
};

// Reads back the blobs of one (variable, tree). Usable from several threads at once.
class Variable_cache_reader {
 public:
  virtual ~Variable_cache_reader() = default;
  virtual const i3s::Vxl_cached_tree_desc& tree_desc() const = 0;
  // False when the capacities are below the stored counts or a read fails.
  virtual bool read_tree(std::span<Tree_node> nodes, std::span<Node_value_range> ranges,
                         std::span<uint32_t> children) const = 0;
  // The brick at `location` into `destination`; false when it does not fit or cannot be read.
  virtual bool read_bricks(const Brick_location& location, std::byte* destination, int32_t capacity) const = 0;
};

// The cache file of one source.
class Layer_cache {
 public:
  virtual ~Layer_cache() = default;
  virtual bool open_read(std::string_view source_location) = 0;
  virtual bool open_write(std::string_view source_location) = 0;
  // Deletes the cache file and opens it again in the current mode; false in read-only mode.
  virtual bool reset() = 0;
  virtual std::unique_ptr<Variable_cache_writer> variable_writer(int32_t variable_id, int32_t tree_index,
                                                                 int32_t continuity,
                                                                 const i3s::Vxl_variable_fingerprint_desc& fingerprint) = 0;
  virtual std::unique_ptr<Variable_cache_reader> variable_reader(int32_t variable_id, int32_t tree_index,
                                                                 int32_t continuity,
                                                                 const i3s::Vxl_variable_fingerprint_desc& fingerprint,
                                                                 bool reset_allowed) = 0;
};

}  // namespace quarn::vxl
