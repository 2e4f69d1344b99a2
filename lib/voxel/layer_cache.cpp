/*
 * Keeps a cache file of voxel trees and bricks in a blob store beside a local source file.
 * Layer_cache_impl finds the file through resolve_cache_file, which compares the stamp stored in
 * the file with the source's write time and may switch to, move or delete a dated copy before the
 * store is opened. Each (variable, tree, continuity) owns three blobs: a JSON document, a records
 * blob and a bricks blob. A writer opens one transaction in begin, appends bricks with
 * write_bricks and writes the records and the document in commit_tree. A reader checks the
 * document, the record sizes and the fingerprint before it serves tree and brick reads.
 */
#include "voxel/layer_cache.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <system_error>

#include "model/visit.h"
#include "storage/blob_store_file.h"
#include "storage/location.h"
#include "storage/simple_blob_store2.h"
#include "utl/archive_in_json.h"
#include "utl/gzip.h"

namespace quarn::vxl {

namespace fs = std::filesystem;
using utl::sbs::Blob_id;

namespace {

// Size of the records blob header that commit_tree writes: four uint32 values, 16 bytes, placed
// before the nodes.
constexpr uint64_t k_header = 16;
// Largest brick length the 24-bit length part of a brick location can hold, 16777215 bytes; it is
// also the mask for that part.
constexpr uint32_t k_length_bits = 0xFFFFFFu;

// Bytes of one value; 0 for any type not listed, which makes brick_bytes 0 and so makes
// write_bricks fail.
int64_t value_type_bytes(i3s::Value_type t) {
  using V = i3s::Value_type;
  switch (t) {
    case V::int8:
    case V::uint8: return 1;
    case V::int16:
    case V::uint16: return 2;
    case V::int32:
    case V::uint32:
    case V::oid32:
    case V::float32: return 4;
    case V::int64:
    case V::uint64:
    case V::oid64:
    case V::float64: return 8;
    default: return 0;
  }
}

// Bytes of one brick with its apron, in 64 bits; 0 for sizes that are not positive.
uint64_t brick_bytes(const i3s::Vxl_cached_tree_meta_desc& m) {
  // Example: float32 with brickSize 32 on each axis and apronWidth 1 gives side 34 and 4·34·34·34
  // = 157216 bytes.
  uint64_t n = uint64_t(value_type_bytes(m.cacheFormat.type));
  for (int32_t b : m.brickSize) {
    const int64_t side = int64_t(b) + 2 * int64_t(m.apronWidth);
    if (side <= 0) return 0;
    n *= uint64_t(side);
  }
  return n;
}

// The three blobs of one entry share variable and tree and take kinds base, base+1 and base+2,
// which are the document, the records and the bricks and match writer indexes 0, 1 and 2. Discrete
// and continuous trees of the same variable use different kinds.
std::array<Blob_id, 3> blob_ids(int32_t variable, int32_t tree, int32_t continuity) {
  const uint32_t base = cache_kind_base(continuity);
  const uint32_t v = static_cast<uint32_t>(variable), t = static_cast<uint32_t>(tree);
  return {Blob_id{v, t, base}, Blob_id{v, t, base + 1}, Blob_id{v, t, base + 2}};
}

// Only hashVersion and hash decide whether a cached tree belongs to the current variable.
bool same_fingerprint(const i3s::Vxl_variable_fingerprint_desc& a, const i3s::Vxl_variable_fingerprint_desc& b) {
  return a.hashVersion == b.hashVersion && a.hash == b.hash;
}

// Builds one cache entry inside a single store transaction: begin first, then any number of
// write_bricks calls, then one commit_tree. Without a successful begin every later call fails.
class Variable_cache_writer_impl final : public Variable_cache_writer {
 public:
  Variable_cache_writer_impl(std::shared_ptr<utl::sbs::Simple_blob_store2> store, int32_t variable, int32_t tree,
                             int32_t continuity, i3s::Vxl_variable_fingerprint_desc fingerprint)
      : fingerprint_(std::move(fingerprint)),
        store_(std::move(store)),
        variable_(variable),
        tree_(tree),
        continuity_(continuity) {}

  bool begin(const i3s::Vxl_cached_tree_meta_desc& meta) override {
    if (!store_) return false;
    meta_ = meta;
    // The fingerprint is set here and again in commit_tree, so the document carries the writer's
    // own fingerprint whatever tree_meta callers change.
    meta_.originalVariableFingerprint = fingerprint_;
    const auto ids = blob_ids(variable_, tree_, continuity_);
    uint64_t bricks = 1;
    for (int a = 0; a < 3; ++a) {
      const int64_t b = meta_.brickSize[size_t(a)], v = meta_.volumeSize[size_t(a)];
      // The brick count is the product of the ceiling of volume over brick on each axis: volume
      // 100 and brick 32 give 4 per axis, 64 in all. Any non-positive size makes it 0.
      bricks = b > 0 && v > 0 ? bricks * uint64_t((v + b - 1) / b) : 0;
    }
    // Only the bricks blob gets a size hint, a twentieth of the uncompressed total: 64 bricks of
    // 131072 bytes give 419430.
    const std::array<uint64_t, 3> hints{0, 0, brick_bytes(meta_) * bricks / 20};
    tx_ = store_->begin_write(ids, hints);
    return tx_ != nullptr;
  }

  bool write_bricks(std::span<const Brick_record> records) override {
    if (!store_ || !tx_) return false;
    utl::sbs::Write_stream* stream = tx_->writer(2);
    if (!stream) return false;
    const uint64_t d = brick_bytes(meta_);
    for (const Brick_record& r : records) {
      // Records with no value range, or an empty one, are skipped, so their nodes get no brick
      // location at commit.
      if (!r.range || r.range->empty()) continue;
      // The stored length has 24 bits; a record must hold exactly one brick of the format.
      if (d == 0 || d > k_length_bits || !r.data || r.bytes < 0 || uint64_t(r.bytes) != d) return false;
      const std::array<uint32_t, 3> key{uint32_t(r.brick_key[0]), uint32_t(r.brick_key[1]), uint32_t(r.brick_key[2])};
      // A key already written fails the call, since the map keeps one location per key.
      if (bricks_.count(key)) return false;
      // The position is the stream offset taken before the write, so the location points at this
      // brick's own bytes in the bricks blob.
      Brick_location at{stream->tell(), 0xF0000000u | uint32_t(d)};
      std::string_view data(reinterpret_cast<const char*>(r.data), size_t(d));
      // compressed_ is reused across bricks and is cleared so no bytes of the previous brick
      // remain.
      compressed_.clear();
      if (!utl::gzip_compress(nullptr, data, compressed_)) return false;
      // The compressed form is kept only when it is under 90% of the raw size: 100000 of 131072
      // (0.76) is stored compressed, while 120000 (0.92) is stored raw with the raw length field
      // set above.
      if (double(compressed_.size()) / double(d) < 0.9) {
        at.length_field = 0xF1000000u | (uint32_t(compressed_.size()) & k_length_bits);
        data = compressed_;
      }
      if (!stream->write(data.data(), data.size())) return false;
      bricks_.emplace(key, at);
    }
    return true;
  }

  i3s::Vxl_cached_tree_meta_desc& tree_meta() override { return meta_; }

  // Returns 0 once the transaction commits and 1 on any failure. nodes must be at least as many as
  // the written bricks, and ranges must have an entry for each node.
  int32_t commit_tree(const i3s::Vxl_stats_desc& stats, const i3s::Vxl_format_desc& original_format,
                      std::span<const Tree_node> nodes, std::span<const Node_value_range> ranges,
                      std::span<const uint32_t> children) override {
    if (!tx_ || nodes.size() < bricks_.size() || ranges.size() < nodes.size()) return 1;
    // A document whose format reads back as unset would make every later reader reset the cache.
    if (meta_.cacheFormat.type == i3s::Value_type::not_set || original_format.type == i3s::Value_type::not_set) {
      return 1;
    }
    if (nodes.size() > INT32_MAX || children.size() > INT32_MAX) return 1;
    // Moving the transaction out of tx_ makes any later commit_tree or write_bricks fail at the
    // tx_ check.
    const std::unique_ptr<utl::sbs::Transact> tx = std::move(tx_);  // one commit at most
    // Nodes are copied so their brick locations can be set without touching the caller's array.
    std::vector<Tree_node> copies(nodes.begin(), nodes.end());
    for (Tree_node& n : copies) {
      Brick_location at{};
      // Nodes with no brick, or whose key was never written, keep the zero location.
      if (n.no_brick == 0) {
        const std::array<uint32_t, 3> key{uint32_t(n.brick_key[0]), uint32_t(n.brick_key[1]), uint32_t(n.brick_key[2])};
        if (const auto it = bricks_.find(key); it != bricks_.end()) at = it->second;
      }
      n.set_location(at);
    }
    meta_.treeNodeCount = int32_t(copies.size());
    meta_.treeChildrenListCount = int32_t(children.size());
    meta_.leafBrickCount = int32_t(bricks_.size());
    meta_.originalFormat = original_format;
    meta_.originalVariableFingerprint = fingerprint_;

    utl::sbs::Write_stream* records = tx->writer(1);
    utl::sbs::Write_stream* document = tx->writer(0);
    if (!records || !document) return 1;
    // Records blob layout: this 16-byte header, then the nodes, then the first nodes.size()
    // ranges, then the children. The reader reads at the same offsets from k_header.
    const std::array<uint32_t, 4> header{uint32_t(copies.size()), uint32_t(children.size()), uint32_t(bricks_.size()), 0};
    if (!records->write(header.data(), sizeof header) ||
        !records->write(copies.data(), copies.size() * sizeof(Tree_node)) ||
        !records->write(ranges.data(), copies.size() * sizeof(Node_value_range)) ||
        !records->write(children.data(), children.size() * sizeof(uint32_t))) {
      return 1;
    }
    // The document is written last, so it carries the counts set above and any format change made
    // through tree_meta.
    const std::string json = i3s::desc_to_json(i3s::Vxl_cached_tree_desc{meta_, stats});
    if (json.empty() || !document->write(json.data(), json.size())) return 1;
    return tx->commit() == utl::sbs::Transact::k_committed ? 0 : 1;
  }

 private:
  i3s::Vxl_variable_fingerprint_desc fingerprint_;
  std::shared_ptr<utl::sbs::Simple_blob_store2> store_;
  std::unique_ptr<utl::sbs::Transact> tx_;
  i3s::Vxl_cached_tree_meta_desc meta_;
  std::map<std::array<uint32_t, 3>, Brick_location> bricks_;
  int32_t variable_, tree_, continuity_;
  std::string compressed_;
};

// Validates an entry once, at construction. status_ starts at 3, so every early return that does
// not set it leaves the entry unreadable.
class Variable_cache_reader_impl final : public Variable_cache_reader {
 public:
  // status: 0 valid, 1 not in the cache, 2 other fingerprint, 3 unreadable.
  Variable_cache_reader_impl(std::shared_ptr<utl::sbs::Simple_blob_store2> store, int32_t variable, int32_t tree,
                             int32_t continuity, const i3s::Vxl_variable_fingerprint_desc& fingerprint) {
    const auto ids = blob_ids(variable, tree, continuity);
    // If any of the three blobs cannot be opened, the entry counts as not in the cache.
    if (!store || !store->open_readers(ids, readers_)) {
      status_ = 1;
      return;
    }
    const uint64_t size = readers_[0]->size();
    std::string text;
    // A document larger than the JSON limit is not read at all.
    if (size > utl::k_json_max_size) return;
    text.resize(size_t(size));
    if (!readers_[0]->read(0, text.data(), size)) return;
    utl::Json_reader reader(text, 0);
    if (!i3s::parse_desc(reader, desc_, nullptr, "Vxl_cached_tree_desc")) return;
    // The records must hold what the document counts, so that no count sizes anything unbacked.
    const auto& m = desc_.treeMeta;
    // Example: 10 nodes and 20 children need at least 16 + 10·(sizeof Tree_node + sizeof
    // Node_value_range) + 80 bytes.
    if (m.treeNodeCount < 0 || m.treeChildrenListCount < 0 ||
        readers_[1]->size() < k_header + uint64_t(m.treeNodeCount) * (sizeof(Tree_node) + sizeof(Node_value_range)) +
                                  uint64_t(m.treeChildrenListCount) * 4) {
      return;
    }
    if (!same_fingerprint(m.originalVariableFingerprint, fingerprint)) {
      status_ = 2;
      return;
    }
    status_ = 0;
    // The store is held only by a valid reader.
    store_ = std::move(store);
  }

  int32_t status() const { return status_; }
  bool valid() const { return status_ == 0; }

  const i3s::Vxl_cached_tree_desc& tree_desc() const override { return desc_; }

  bool read_tree(std::span<Tree_node> nodes, std::span<Node_value_range> ranges,
                 std::span<uint32_t> children) const override {
    const auto& m = desc_.treeMeta;
    // A tree with no nodes reads as a failure, as an invalid entry does.
    if (!valid() || m.treeNodeCount == 0) return false;
    const uint64_t n = uint64_t(m.treeNodeCount), c = uint64_t(m.treeChildrenListCount);
    if (nodes.size() < n || ranges.size() < n || children.size() < c) return false;
    return readers_[1]->read(k_header, nodes.data(), n * sizeof(Tree_node)) &&
           readers_[1]->read(k_header + n * sizeof(Tree_node), ranges.data(), n * sizeof(Node_value_range)) &&
           (c == 0 || readers_[1]->read(k_header + n * (sizeof(Tree_node) + sizeof(Node_value_range)),
                                        children.data(), c * 4));
  }

  bool read_bricks(const Brick_location& at, std::byte* destination, int32_t capacity) const override {
    // capacity must cover the stored length, compressed or not; the same capacity also bounds the
    // decompressed output.
    if (!valid() || capacity < 0 || !destination || at.stored_length() > uint32_t(capacity)) return false;
    const uint32_t length = at.stored_length();
    // Encoding 0 is read straight into destination. Encoding 1 is gzip, read into a temporary
    // buffer and then inflated. Any other encoding fails.
    if (at.encoding() == 0) return readers_[2]->read(at.position, destination, length);
    if (at.encoding() != 1) return false;
    std::string packed(length, '\0');
    if (!readers_[2]->read(at.position, packed.data(), length)) return false;
    size_t room = size_t(capacity);
    return utl::gzip_decompress_to_buffer(packed, destination, room);
  }

 private:
  i3s::Vxl_cached_tree_desc desc_;
  std::array<std::unique_ptr<utl::sbs::Record_reader>, 3> readers_;
  std::shared_ptr<utl::sbs::Simple_blob_store2> store_;
  int32_t status_ = 3;
};

class Layer_cache_impl final : public Layer_cache {
 public:
  // Mode 1 opens read-only and mode 3 read-write; the mode is passed on to resolve_cache_file and
  // to the blob store.
  bool open_read(std::string_view source) override { return open_source(source, 1); }
  bool open_write(std::string_view source) override { return open_source(source, 3); }

  // Deletes the cache file and reopens an empty one at the same path, and is refused in read-only
  // mode. When no file is there it returns true and the store stays closed.
  bool reset() override {
    if (mode_ == 1) return false;
    store_.reset();
    std::error_code ec;
    if (!fs::is_regular_file(path_, ec)) return true;
    if (!fs::remove(path_, ec) || ec) return false;
    return open(path_, mode_);
  }

  std::unique_ptr<Variable_cache_writer> variable_writer(int32_t variable, int32_t tree, int32_t continuity,
                                                         const i3s::Vxl_variable_fingerprint_desc& fp) override {
    if (!store_) return nullptr;
    return std::make_unique<Variable_cache_writer_impl>(store_, variable, tree, continuity, fp);
  }

  // When reset_allowed is set, a stale entry (status 2) or an unreadable one (status 3) wipes the
  // whole file, and the call retries once with reset_allowed false so the recursion ends. A
  // missing, invalid or node-less entry yields null.
  std::unique_ptr<Variable_cache_reader> variable_reader(int32_t variable, int32_t tree, int32_t continuity,
                                                         const i3s::Vxl_variable_fingerprint_desc& fp,
                                                         bool reset_allowed) override {
    if (!store_) return nullptr;
    auto reader = std::make_unique<Variable_cache_reader_impl>(store_, variable, tree, continuity, fp);
    if ((reader->status() == 2 || reader->status() == 3) && reset_allowed) {
      reader.reset();
      if (!reset()) return nullptr;
      return variable_reader(variable, tree, continuity, fp, false);
    }
    if (!reader->valid() || reader->tree_desc().treeMeta.treeNodeCount <= 0) return nullptr;
    return reader;
  }

 private:
  // Only a source on the local file system has a place for a cache beside it.
  bool open_source(std::string_view source, int32_t mode) {
    store_.reset();
    mode_ = mode;
    const utl::Location location = utl::parse_location(source);
    // Example: the local source /d/a.nc uses /d/a.vxc1 as its cache.
    if (location.kind != utl::k_location_local || location.path.empty()) return false;
    fs::path path = location.path;
    path.replace_extension(".vxc1");
    return open(path, mode);
  }

  // store_ and mode_ are cleared first so a failed open leaves the cache closed. path_ is set only
  // on success, and reset relies on it.
  bool open(fs::path path, int32_t mode) {
    store_.reset();
    mode_ = mode;
    bool stamp = false;
    uint64_t time = 0;
    if (!resolve_cache_file(mode, path, stamp, time)) return false;
    store_ = utl::sbs::create_blob_store(path, uint32_t(mode), {}, time);
    if (!store_) return false;
    path_ = path;
    // A file found unstamped in mode 3 gets the source time as its user value, so the next resolve
    // finds it current.
    if (stamp) store_->update_user_value([time](uint64_t& v) { v = time; });
    return true;
  }

  fs::path path_;
  std::shared_ptr<utl::sbs::Simple_blob_store2> store_;
  int32_t mode_ = 1;
};

}  // namespace

// Example: a modification time of 12 s and 345678901 ns gives 12345 ms.
uint64_t file_time_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return uint64_t(st.st_mtim.tv_sec) * 1000 + uint64_t(st.st_mtim.tv_nsec) / 1000000;
}

// May rewrite path to the file that should be opened. It returns false only in mode 1, when the
// file is stale and no dated copy exists.
bool resolve_cache_file(int32_t mode, fs::path& path, bool& stamp_needed, uint64_t& source_time) {
  stamp_needed = false;
  fs::path source = path;
  source.replace_extension(".nc");
  source_time = file_time_ms(source);
  // Without a readable source time there is nothing to compare, so the given path is used as is.
  if (source_time == 0) return true;
  uint64_t stamp = 0;
  {
    utl::Lockable_file_posix file;
    // A file that cannot be opened or locked is left to the store to create or handle.
    if (!file.open(path)) return true;
    uint32_t page_size = 0;
    // The shared lock is used only to read the stored stamp. It is released at the end of this
    // block, before any rename or delete.
    utl::sbs::Lock_guard lock = utl::sbs::lock_and_recover(file, utl::sbs::k_lock_shared, page_size, &stamp);
    if (!lock.ok()) return true;
  }
  // Equal stamps mean the file was built from this version of the source.
  if (stamp == source_time) return true;
  if (stamp == 0) {
    stamp_needed = mode == 3;
    return true;
  }
  // The file belongs to another version of the source: a version of this one may wait under
  // the dated name.
  const fs::path dated =
      path.parent_path() / (path.stem().string() + "_" + std::to_string(source_time) + path.extension().string());
  std::error_code ec;
  if (fs::is_regular_file(dated, ec)) {
    if (mode == 1) {
      path = dated;
    } else if (mode == 3) {
      // In mode 3 the dated copy replaces the stale file. If the rename fails, the dated copy is
      // opened where it lies.
      fs::rename(dated, path, ec);
      if (ec) path = dated;
    } else {
      path = dated;
    }
    return true;
  }
  if (mode == 1) return false;
  if (mode == 3) {
    if (fs::is_regular_file(path, ec)) {
      // In mode 3 the stale file is deleted so a new one is built at the plain path. If the delete
      // fails, the new cache goes to the dated name.
      fs::remove(path, ec);
      if (ec) path = dated;
    }
    return true;
  }
  // Modes other than 1 and 3 always end at the dated name.
  path = dated;
  return true;
}

std::unique_ptr<Layer_cache> make_layer_cache() { return std::make_unique<Layer_cache_impl>(); }

}  // namespace quarn::vxl
