// The store over a published voxel layer: per variable a tree index and statistics (JSON), and
// per tree a tree file and bundles of up to 4 x 4 x 4 bricks (binary), each optionally gzipped.
#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "model/visit.h"
#include "storage/data_connection.h"
#include "storage/entry_name.h"
#include "utl/archive_in_json.h"
#include "utl/bytes.h"
#include "utl/gzip.h"
#include "utl/tracker.h"
#include "voxel/voxel_store.h"

namespace quarn::vxl {

namespace {

// A request status that read_resource reports as pending rather than as a failure.
constexpr int32_t k_status_later = 290;
// Tag base of load requests; each adds its item number modulo 65536, e.g. item 70000 gives
// k_tag_load + 4464.
constexpr int32_t k_tag_load = 0x78000000;
// Tag base of the request sent from the store's destructor, to which the worker number modulo
// 65536 is added.
constexpr int32_t k_tag_release = 0x78780000;
// Bundle header: the bundle's x, y and z origins at offsets 0, 4 and 8, the brick size in bytes at
// 12, and a 64-bit presence mask at 16.
constexpr int32_t k_bundle_header = 24;
// Tree header: the node count at offset 0 and the children count at 4; the loader reads nothing
// else from it.
constexpr int32_t k_tree_header = 16;

// Reads one resource of the layer: 0 with the (inflated) body, 1 when the source asks to be asked
// later, 3 on any failure. `max_size` caps what a gzip body may inflate to.
int32_t read_resource(utl::Data_connection& connection, const std::string& path, uint32_t type, int32_t item,
                      uint64_t max_size, std::string& out) {
  utl::Connection_request request;
  request.path = path;
  request.accepted_types = type;
  request.accepted_encodings = 3;
  request.tag = static_cast<int32_t>(k_tag_load + (static_cast<uint32_t>(item) % 65536u));
  connection.get(request);
  // A later status is not an error; the caller returns pending and the item may be loaded again.
  if (request.status == k_status_later) return k_res_pending;
  if (request.status != utl::k_http_ok) return k_res_failed;
  out.clear();
  // An encoding of 2 is inflated with max_size as the limit; any other body is taken as sent but
  // must also fit within max_size.
  if (request.encoding == 2) {
    if (!utl::gzip_decompress(request.body, out, max_size)) return k_res_failed;
  } else {
    if (request.body.size() > max_size) return k_res_failed;
    out = std::move(request.body);
  }
  return k_res_ready;
}

// Callers must check that offset + 4 lies within bytes.
uint32_t load_u32(const std::string& bytes, size_t offset) { return utl::load_le<uint32_t>(bytes.data() + offset); }

class I3s_store final : public Read_only_store<I3s_store> {
 public:
  // Each store keeps its own copy of the layer description.
  I3s_store(std::shared_ptr<utl::Data_connection> connection, const i3s::Vxl_layer_desc& layer, int32_t variable_id,
            int32_t tree_index, std::shared_ptr<Task_executor> executor, utl::Basic_tracker* tracker)
      : Read_only_store(std::move(executor), {64, 64, 4096}),
        variable_id_(variable_id),
        tree_index_(tree_index),
        connection_(std::move(connection)),
        layer_(layer),
        tracker_(tracker) {}

  // The loaders the resources run.
  int32_t load(i3s::Vxl_cached_tree_meta_desc& meta, int32_t item);
  int32_t load(i3s::Vxl_stats_desc& stats, int32_t item);
  int32_t load(Tree_request& tree, int32_t item);
  int32_t load(Brick_batch_request& batch, int32_t item);

 private:
  std::string variable_path() const { return "variables/" + std::to_string(variable_id_) + "/"; }
  std::string tree_path() const { return variable_path() + std::to_string(tree_index_) + "/"; }

  const int32_t variable_id_;
  const int32_t tree_index_;
  const std::shared_ptr<utl::Data_connection> connection_;
  const i3s::Vxl_layer_desc layer_;
  utl::Basic_tracker* const tracker_;
};

int32_t I3s_store::load(i3s::Vxl_cached_tree_meta_desc& meta, int32_t item) {
  if (!connection_) return k_res_failed;
  // The layer-derived fields are filled only while volumeSize is still zero, so a retry after a
  // pending index read does not redo them.
  if (meta.volumeSize[0] == 0) {
    const i3s::Vxl_variable_desc* variable = find_variable(layer_, variable_id_);
    if (!variable) return k_res_failed;
    // The variable's volume must exist, although the size is taken from the first volume.
    const auto volume = std::find_if(layer_.volumes.begin(), layer_.volumes.end(),
                                     [&](const i3s::Vxl_volume_desc& v) { return v.id == variable->volumeId; });
    if (volume == layer_.volumes.end()) return k_res_failed;
    meta.brickSize = layer_.index.brickSize;
    meta.volumeSize = layer_volume_size(layer_);
    meta.cacheFormat = variable->renderingFormat;
    meta.originalFormat = variable->originalFormat;
    meta.apronWidth = layer_.index.apronWidth;
  }
  const std::string path = variable_path() + "index";
  std::string text;
  const int32_t read = read_resource(*connection_, path, utl::k_type_json, item, utl::k_json_max_size, text);
  if (read != k_res_ready) return read;
  utl::Json_reader reader(text, 0);
  i3s::Vxl_tree_index_desc index;
  if (!i3s::parse_desc(reader, index, tracker_, path)) return k_res_failed;
  // The tree index must name an entry of the parsed index; a negative or too large index fails.
  if (tree_index_ < 0 || static_cast<size_t>(tree_index_) >= index.trees.size()) return k_res_failed;
  const i3s::Vxl_tree_entry_desc& entry = index.trees[static_cast<size_t>(tree_index_)];
  meta.treeNodeCount = entry.treeNodeCount;
  meta.treeChildrenListCount = entry.treeChildrenListCount;
  meta.leafBrickCount = entry.leafBrickCount;
  return k_res_ready;
}

// Pending and failure from read_resource pass straight through; otherwise the result is whether
// the stats JSON parses.
int32_t I3s_store::load(i3s::Vxl_stats_desc& stats, int32_t item) {
  if (!connection_) return k_res_failed;
  const std::string path = variable_path() + "stats";
  std::string text;
  const int32_t read = read_resource(*connection_, path, utl::k_type_json, item, utl::k_json_max_size, text);
  if (read != k_res_ready) return read;
  utl::Json_reader reader(text, 0);
  return i3s::parse_desc(reader, stats, tracker_, path) ? k_res_ready : k_res_failed;
}

int32_t I3s_store::load(Tree_request& tree, int32_t item) {
  if (!connection_) return k_res_failed;
  std::string bytes;
  const int32_t read =
      read_resource(*connection_, tree_path() + "tree", utl::k_type_bin, item, utl::k_gzip_default_max_out, bytes);
  if (read != k_res_ready) return read;
  if (bytes.size() < k_tree_header) return k_res_failed;
  // The file holds the header, then n node records, n range records and m 4-byte child indices, in
  // that order; the counts are 64-bit so the size sum below cannot overflow for any 32-bit count.
  const uint64_t n = load_u32(bytes, 0);
  const uint64_t m = load_u32(bytes, 4);
  // Checked before anything is sized by the counts.
  if (k_tree_header + n * (sizeof(Tree_node) + sizeof(Node_value_range)) + m * 4 > bytes.size()) return k_res_failed;
  tree.nodes.resize(n);
  tree.ranges.resize(n);
  tree.children.resize(m);
  const char* p = bytes.data() + k_tree_header;
  if (n > 0) {
    // Copied as raw bytes, so the file's records must match the in-memory layout of Tree_node and
    // Node_value_range.
    std::memcpy(tree.nodes.data(), p, n * sizeof(Tree_node));
    std::memcpy(tree.ranges.data(), p + n * sizeof(Tree_node), n * sizeof(Node_value_range));
  }
  if (m > 0) std::memcpy(tree.children.data(), p + n * (sizeof(Tree_node) + sizeof(Node_value_range)), m * 4);
  return k_res_ready;
}

int32_t I3s_store::load(Brick_batch_request& batch, int32_t item) {
  if (!connection_) return k_res_failed;
  using Key = std::tuple<int32_t, int32_t, int32_t>;
  std::map<Key, std::string> bundles;
  // First pass: each undelivered slot is reset and its bundle is entered once in the map.
  for (Brick_slot& slot : batch.bricks) {
    if (slot.tree_index != tree_index_) return k_res_failed;
    // Slots delivered by an earlier pass that ended pending are skipped here and below, so a retry
    // fetches only what is still missing.
    if (slot.location.position == k_brick_delivered) continue;
    slot.location.position = 0;
    const auto& k = slot.brick_key;
    if (k[0] < 0 || k[1] < 0 || k[2] < 0) return k_res_failed;
    // A bundle covers 4 x 4 x 4 bricks and is keyed by the brick key rounded down to a multiple of
    // 4, e.g. brick (5, 9, 2) lies in bundle (4, 8, 0); negative keys were rejected above, so %
    // never goes negative.
    bundles.emplace(Key{k[0] - k[0] % 4, k[1] - k[1] % 4, k[2] - k[2] % 4}, std::string());
  }
  // Every slot of a batch has the first slot's size, so no bundle holds more than this.
  const uint64_t brick_bytes = static_cast<uint64_t>(batch.bricks.front().brick_bytes);
  // A bundle holds at most 64 bricks, which caps its inflated size at the header plus 64 bricks.
  const uint64_t max_bundle = k_bundle_header + 64 * brick_bytes;
  for (auto& [key, data] : bundles) {
    const auto [bx, by, bz] = key;
    const std::string path = tree_path() + "bundles/0/" + std::to_string(bx) + "-" + std::to_string(by) + "-" +
                             std::to_string(bz);
    const int32_t read = read_resource(*connection_, path, utl::k_type_bin, item, max_bundle, data);
    if (read == k_res_failed) return k_res_failed;
    // A pending bundle is left empty; its slots count as incomplete below, while other bundles are
    // still used.
    if (read == k_res_pending) data.clear();
  }
  bool incomplete = false;
  for (Brick_slot& slot : batch.bricks) {
    if (slot.location.position == k_brick_delivered) continue;
    const auto& k = slot.brick_key;
    const Key key{k[0] - k[0] % 4, k[1] - k[1] % 4, k[2] - k[2] % 4};
    // operator[] finds the bundle the first pass entered for this key.
    const std::string& data = bundles[key];
    if (data.empty()) {
      incomplete = true;
      continue;
    }
    // A bundle must be longer than its header and must name this bundle's origin and this batch's
    // brick size.
    if (data.size() <= k_bundle_header) return k_res_failed;
    const uint32_t w = load_u32(data, 12);
    if (load_u32(data, 0) != static_cast<uint32_t>(std::get<0>(key)) ||
        load_u32(data, 4) != static_cast<uint32_t>(std::get<1>(key)) ||
        load_u32(data, 8) != static_cast<uint32_t>(std::get<2>(key)) || w != brick_bytes) {
      return k_res_failed;
    }
    uint64_t mask;
    std::memcpy(&mask, data.data() + 16, 8);
    // The brick's presence bit in its bundle, with x varying fastest: brick (5, 9, 2) gives 2*16 +
    // 1*4 + 1 = 37.
    const unsigned bit = static_cast<unsigned>((k[2] % 4) * 16 + (k[1] % 4) * 4 + (k[0] % 4));
    if (((mask >> bit) & 1u) == 0) return k_res_failed;
    // Bricks are packed in bit order, so a brick's place is the count of present bricks before its
    // bit; with bits 0, 3 and 37 set, brick 37 is at index 2, offset 24 + 2w.
    const uint64_t before = static_cast<uint64_t>(std::popcount(mask & ((uint64_t{1} << bit) - 1)));
    const uint64_t offset = k_bundle_header + w * before;
    if (offset + w > data.size()) return k_res_failed;
    std::memcpy(slot.destination, data.data() + offset, w);
    // Marked delivered so that a retry of this batch skips it.
    slot.location.position = k_brick_delivered;
  }
  // Pending when any bundle was pending; slots already delivered keep their data.
  return incomplete ? k_res_pending : k_res_ready;
}

class Multivar_i3s_store final : public Multi_variable_store {
 public:
  Multivar_i3s_store(std::shared_ptr<utl::Data_connection> connection, std::shared_ptr<Task_executor> executor,
                     const i3s::Vxl_layer_desc& layer, utl::Basic_tracker* tracker)
      : connection_(std::move(connection)), executor_(std::move(executor)), layer_(layer), tracker_(tracker) {}

  // Tells the connection, on a worker, that this worker's loads are over.
  ~Multivar_i3s_store() override {
    if (!connection_ || !executor_) return;
    // The lambda holds its own copy of the connection, so the connection stays alive until the
    // task runs, even after this store is gone.
    executor_->submit([connection = connection_](unsigned worker) {
      utl::Connection_request request;
      request.accepted_types = 7;
      request.accepted_encodings = 3;
      request.tag = static_cast<int32_t>(k_tag_release + (worker % 65536u));
      connection->get(request);
    });
  }

  // Cache modes have no effect on this store.
  void set_cache_mode(int32_t) override {}
  std::shared_ptr<Voxel_store> open_variable(int32_t variable_id, int32_t tree_index, int32_t,
                                             const std::vector<int32_t>*) override {
    // Continuity and the trailing list are ignored; each call makes a new per-variable store that
    // shares the connection, executor and tracker.
    if (!connection_) return nullptr;
    return std::make_shared<I3s_store>(connection_, layer_, variable_id, tree_index, executor_, tracker_);
  }
  std::shared_ptr<utl::Data_connection> connection() const override { return connection_; }

 private:
  std::shared_ptr<utl::Data_connection> connection_;
  std::shared_ptr<Task_executor> executor_;
  i3s::Vxl_layer_desc layer_;
  utl::Basic_tracker* tracker_;
};

}  // namespace

std::shared_ptr<Multi_variable_store> make_i3s_voxel_store(std::shared_ptr<utl::Data_connection> connection,
                                                           const i3s::Vxl_layer_desc& layer,
                                                           std::shared_ptr<Task_executor> executor,
                                                           utl::Basic_tracker* tracker) {
  return std::make_shared<Multivar_i3s_store>(std::move(connection), std::move(executor), layer, tracker);
}

const i3s::Vxl_variable_desc* find_variable(const i3s::Vxl_layer_desc& layer, int32_t id) {
  // An id of -1 selects the variable that the layer's style currently shows.
  if (id == -1) id = layer.style.currentVariableId;
  for (const i3s::Vxl_variable_desc& v : layer.variables) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

std::array<int32_t, 3> layer_volume_size(const i3s::Vxl_layer_desc& layer) {
  if (layer.volumes.empty()) return {0, 0, 0};
  const auto& d = layer.volumes.front().dimensions;
  // Size of the first volume; a zero third dimension takes the fourth's size instead, and a layer
  // with no volumes gives (0, 0, 0).
  return {d[0].size, d[1].size, d[2].size != 0 ? d[2].size : d[3].size};
}

}  // namespace quarn::vxl
