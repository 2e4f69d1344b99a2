/*
 * Turns a layer into the plain data the writer tests feed in, and reads written packages back.
 * Loader walks the tree depth first through Resource_loader_helper and appends each node after its
 * children, so indices in Source_layer::nodes are post-order numbers with the root last.
 * feed_writer uses those numbers and the parent links to schedule nodes bottom-up on several
 * threads under one mutex. Test_geometry and String_buffer wrap test-made meshes and strings so
 * they can stand in node contents. Scratch folders, package writers and the entry readers give
 * each test a package to write and inspect.
 */
#include "convert/convert_test_support.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <queue>
#include <thread>

#include "model/legacy_shared_resource_desc.h"
#include "reader/attribute_buffer.h"
#include "reader/geometry_buffer.h"
#include "reader/resource_loader_helper.h"
#include "reader/stats_resource_impl.h"
#include "resources/attribute_buffer_builder.h"
#include "resources/legacy_geometry_buffer.h"
#include "resources/mesh_buffer_impl.h"
#include "storage/slpk_reader.h"
#include "utl/gzip.h"
#include "utl/message_ids.h"

namespace quarn::i3s::test {
namespace {

namespace fs = std::filesystem;

class Loader {
 public:
  Loader(Resource_loader_helper& loader, Simple_layer& layer, Source_layer& out)
      : loader_(loader), layer_(layer), out_(out) {}

  // Loads the node and, first, its subtree; answers its post-order number or -1.
  int64_t load(const std::shared_ptr<Node_page_resource>& page_resource, int32_t at, int32_t level) {
    // A missing page or node yields -1, and every caller up the recursion then gives up too.
    if (!page_resource) return -1;
    auto page = loader_.load_resource(*page_resource);
    auto node = page ? page->get_node(at, nullptr) : nullptr;
    if (!node) return -1;
    std::vector<int64_t> children;
    for (size_t i = 0; i < node->get_child_count(); ++i) {
      int32_t child_at = -1;
      auto child = node->get_child(static_cast<int32_t>(i), child_at);
      const int64_t c = load(child, child_at, level + 1);
      // One child that fails to load aborts the whole subtree, so a partial tree is never
      // returned.
      if (c < 0) return -1;
      children.push_back(c);
    }
    Source_node s;
    s.id = node->get_id();
    s.children = children;
    s.content.children = children;
    s.content.level = level;
    if (!load_content(*node, s.content)) return -1;
    // The index is the size before the push; children were pushed earlier, so each has a smaller
    // number.
    const int64_t index = static_cast<int64_t>(out_.nodes.size());
    // Children get their parent link only now, once the parent's number is known.
    for (int64_t c : children) out_.nodes[static_cast<size_t>(c)].parent = index;
    out_.nodes.push_back(std::move(s));
    return index;
  }

 private:
  bool load_content(Node& node, Node_content& c) {
    Lod_metric_type metric = Lod_metric_type::not_set;
    double value = 0;
    if (!node.get_lod_threshold(value, metric, Lod_metric_type::not_set)) return false;
    // A max-screen-threshold value is stored squared and scaled: 2 becomes 2 * 2 * 0.785398175,
    // about 3.1416; other metrics pass through.
    c.lod_threshold = metric == Lod_metric_type::max_screen_threshold ? value * (value * 0.785398175) : value;
    const bool point = layer_.get_layer_type() == Layer_type::point;
    // Paged layers name shared resources they need not have: only legacy layers load theirs.
    if (auto shared = node.get_shared_resource(); shared && !point && layer_.get_root_index() < 0) {
      if (!loader_.load_resource(*shared)) return false;
      if (auto desc = node.get_legacy_shared()) c.mesh.shared_resource_json = write_legacy_shared_desc_json(*desc);
    }
    if (!node.has_mesh()) return true;
    // Points decode Draco and point features; meshes decode legacy or Draco.
    const int32_t kinds = point ? (k_decode_draco | k_decode_point_features) : (k_decode_legacy | k_decode_draco);
    auto geometry = node.get_geometry(kinds, 0);
    auto g = geometry ? loader_.load_resource(*geometry) : nullptr;
    if (!g) return false;
    c.mesh.geometries.push_back(g);
    // With a material, its base color and metallic factors become the output factors; without one,
    // only the metallic output is zeroed.
    if (node.get_material(c.mesh.material, 0)) {
      c.mesh.material.output_color_factor = c.mesh.material.base_color_factor;
      c.mesh.material.output_metallic_factor = c.mesh.material.metallic_factor;
    } else {
      c.mesh.material.output_metallic_factor = 0.0f;
    }
    // Every role below none is tried with jpg, png and dds; a texture found in another format than
    // asked is skipped, so each format is loaded once.
    for (int32_t role = 0; role < static_cast<int32_t>(Texture_role::none); ++role)
      for (int32_t format : {k_image_jpg, k_image_png, k_image_dds}) {
        int32_t found = 0;
        auto texture = node.get_texture(role, format, 0, &found, nullptr, 0);
        if (!texture || found != format) continue;
        auto t = loader_.load_resource(*texture);
        if (!t) return false;
        // A texture failing to load fails the node.
        c.mesh.material.textures[static_cast<size_t>(role)].push_back(*t);
      }
    const auto& definitions = layer_.get_attribute_definitions();
    // One slot per definition; an attribute the node lacks stays null.
    c.mesh.attributes.assign(definitions.size(), nullptr);
    for (size_t i = 0; i < definitions.size(); ++i) {
      auto resource = node.get_attribute(static_cast<int32_t>(i), 0, false);
      if (resource) c.mesh.attributes[i] = loader_.load_resource(*resource);
    }
    return true;
  }

  Resource_loader_helper& loader_;
  Simple_layer& layer_;
  Source_layer& out_;
};

}  // namespace

bool load_source_layer(const std::string& uri, Source_layer& out) {
  Context_options options;
  options.geometry_read_formats = 3;
  options.texture_read_formats = 7;
  options.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
  auto context = make_context(options);
  context->tracker = std::make_shared<utl::Log_tracker>();
  Resource_loader_helper loader;
  if (!loader.open(uri, context)) return false;
  auto layer = loader.layer()->as_simple_layer();
  if (!layer) return false;
  // Clears anything left from an earlier call before filling.
  out = {};
  out.properties = layer->get_properties();
  out.definitions = layer->get_attribute_definitions();
  for (size_t i = 0; i < out.definitions.size(); ++i) {
    auto stats = layer->get_statistics(static_cast<int32_t>(i));
    // Statistics stay aligned with definitions: a missing one is a null entry.
    out.statistics.push_back(stats ? loader.load_resource(*stats) : nullptr);
  }
  int32_t at = -1;
  auto root = layer->get_root_node(at);  // sets `at`: not in the same call's argument list
  Loader l(loader, *layer, out);
  // The root is number 0's level; a -1 from any depth means the load failed.
  const bool loaded = l.load(root, at, 0) >= 0;
  auto* trk = static_cast<utl::Log_tracker*>(context->tracker.get());
  // Every reader message goes to stderr; success needs both a full load and a tracker that saw no
  // error.
  for (const utl::Tracker_message& m : trk->messages()) std::fprintf(stderr, "source: %s\n", m.text.c_str());
  return loaded && trk->is_ok();
}

Writing::Writing(int32_t texture_write_formats) {
  Context_options options;
  options.geometry_read_formats = 3;
  options.geometry_write_formats = 3;
  options.texture_read_formats = 4;
  options.texture_write_formats = texture_write_formats;
  options.pooled_gzip_buffers = 1;
  options.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
  builder = make_builder_context(options);
  // The tracker is shared so ids and find see what the writer reports.
  builder->context->tracker = tracker;
}

std::vector<int32_t> Writing::ids() const {
  std::vector<int32_t> out;
  for (const utl::Tracker_message& m : tracker->messages()) out.push_back(m.id);
  return out;
}

// Answers the first message with the id, pointing into the tracker's own list; null when there is
// none.
const utl::Tracker_message* Writing::find(int32_t id) const {
  for (const utl::Tracker_message& m : tracker->messages())
    if (m.id == id) return &m;
  return nullptr;
}

// All layer-level settings go in before any node, and save_layer only runs after every node has
// finished without failure.
status_t feed_writer(Layer_writer& writer, Source_layer& source, int threads, Extent_box* root_extent) {
  writer.set_layer_properties(source.properties, nullptr, {});
  for (size_t i = 0; i < source.definitions.size(); ++i) {
    const status_t s = writer.define_attribute(static_cast<int32_t>(i), source.definitions[i], 0);
    if (s != k_status_success) return s;
  }
  for (size_t i = 0; i < source.statistics.size(); ++i)
    if (source.statistics[i]) writer.set_attribute_stats(static_cast<int32_t>(i), source.statistics[i], 0);

  const size_t n = source.nodes.size();
  // Count of each node's children still unfinished; a node becomes ready when it reaches zero.
  std::vector<size_t> waiting(n);
  std::vector<bool> dropped(n, false);
  // Ready nodes by number: one thread then visits them in post-order, as the traversal does.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
  for (size_t i = 0; i < n; ++i) {
    waiting[i] = source.nodes[i].children.size();
    if (waiting[i] == 0) ready.push(i);
  }
  std::mutex mutex;
  std::condition_variable cv;
  size_t done = 0;
  status_t failure = k_status_success;
  auto work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      // Wakes for a ready node, for all n done, or for a recorded failure.
      cv.wait(lock, [&] { return !ready.empty() || done == n || failure != k_status_success; });
      // An empty queue after waking means every node is done or a failure stops further work.
      if (ready.empty()) return;
      const size_t i = ready.top();
      ready.pop();
      Node_content& c = source.nodes[i].content;
      // Rebuilt from the kept list so children dropped as empty leaves are left out; they finished
      // earlier, so dropped is final for them.
      c.children.clear();
      for (int64_t child : source.nodes[i].children)
        if (!dropped[static_cast<size_t>(child)]) c.children.push_back(child);
      // The lock is released during the write so other threads can save nodes concurrently.
      lock.unlock();
      status_t s = writer.save_node_resources(c, i);
      if (s == k_status_success) s = writer.save_node_record(c, i);
      lock.lock();
      // An empty leaf is not a failure: it is marked so its parent leaves it out.
      if (s == msg::IDS_I3S_EMPTY_LEAF_NODE) {
        dropped[i] = true;
      } else if (s != k_status_success && failure == k_status_success) {
        failure = s;
      }
      ++done;
      const int64_t parent = source.nodes[i].parent;
      // The last child to finish makes its parent ready.
      if (parent >= 0 && --waiting[static_cast<size_t>(parent)] == 0) ready.push(static_cast<size_t>(parent));
      // All waiters wake, both for a new ready node and to see the end.
      cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  // threads - 1 workers join the calling thread; with 1 or less the caller does everything.
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (failure != k_status_success) return failure;
  return writer.save_layer(root_extent);
}

namespace {

// A geometry buffer over a mesh made by a test.
class Test_geometry final : public Geometry_buffer {
 public:
  explicit Test_geometry(std::shared_ptr<Mesh_abstract> mesh) : mesh_(std::move(mesh)) {}
  std::shared_ptr<Mesh_abstract> get_mesh() const override { return mesh_; }
  // Always reported as a Draco geometry.
  int32_t get_kind() const override { return k_decode_draco; }
  utl::Buffer_view<const char> get_legacy_buffer(int32_t* bits) const override {
    return encode_legacy_geometry_buffer(*mesh_, bits);
  }
  Clip_state get_clip_state() const override { return {}; }

 private:
  std::shared_ptr<Mesh_abstract> mesh_;
};

template <class T>
utl::Buffer_view<T> view_of(const std::vector<T>& v) {
  // Copies element by element into a fresh view of the same size.
  utl::Buffer_view<T> out = utl::make_view<T>(static_cast<int64_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) out.data[i] = v[i];
  return out;
}

class String_buffer final : public Attribute_buffer {
 public:
  String_buffer(Value_type type, std::vector<std::string> values) : type_(type), values_(std::move(values)) {
    Attribute_buffer_builder b(type, static_cast<int64_t>(values_.size()));
    // The length counts the terminating zero, so each string is stored with it.
    for (const std::string& v : values_) b.append_string(v.c_str(), static_cast<int64_t>(v.size()) + 1);
    view_ = utl::make_buffer_copy(b.bytes().data(), static_cast<int64_t>(b.bytes().size()));
  }
  const utl::Buffer_view<const char>& get_values() const override { return view_; }
  int32_t get_definition_index() const override { return 0; }
  Value_type get_value_type() const override { return type_; }
  int32_t get_count() const override { return static_cast<int32_t>(values_.size()); }
  // The zero is appended to match how the strings were stored.
  std::string get_string(int32_t i) const override { return values_.at(static_cast<size_t>(i)) + '\0'; }
  double get_double(int32_t) const override { return 0.0; }
  std::shared_ptr<Attribute_buffer_filtered> get_filtered(const std::vector<std::string>&) const override {
    return nullptr;
  }

 private:
  Value_type type_;
  std::vector<std::string> values_;
  utl::Buffer_view<const char> view_;
};

}  // namespace

std::shared_ptr<Attribute_buffer> string_attribute(Value_type type, const std::vector<std::string>& values) {
  return std::make_shared<String_buffer>(type, values);
}

Node_content mesh_content(const Mesh_spec& spec, int32_t level) {
  Mesh_data data;
  data.origin = spec.origin;
  data.positions.values = view_of(spec.positions);
  if (!spec.normals.empty()) data.normals.values = view_of(spec.normals);
  if (!spec.uv0.empty()) data.uv0.values = view_of(spec.uv0);
  if (!spec.colors.empty()) data.colors.values = view_of(spec.colors);
  if (!spec.feature_ids.empty()) {
    std::vector<uint64_t> values;
    std::vector<uint32_t> index;
    // Distinct ids in first-seen order with a per-corner index into them: {1, 1, 1, 2, 2, 2} gives
    // values {1, 2} and index {0, 0, 0, 1, 1, 1}.
    for (uint64_t id : spec.feature_ids) {
      auto it = std::find(values.begin(), values.end(), id);
      // For a new id the iterator is at end, so its index is values.size(), the slot the push
      // below fills.
      index.push_back(static_cast<uint32_t>(it - values.begin()));
      if (it == values.end()) values.push_back(id);
    }
    data.feature_ids.values = view_of(values);
    data.feature_ids.index = view_of(index);
  }
  auto mesh = make_mesh_from_data(data);
  mesh->set_geometry_kind(spec.kind);
  Node_content c;
  c.level = level;
  c.mesh.geometries.push_back(std::make_shared<Test_geometry>(mesh));
  return c;
}

Mesh_spec square_spec(double x, double y) {
  Mesh_spec s;
  s.origin = {x, y, 0.0};
  // Corners are relative to the origin, so the square covers (x, y) to (x + 2, y + 2).
  s.positions = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  s.uv0 = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
  s.feature_ids = {1, 1, 1, 2, 2, 2};
  return s;
}

Writer_fixture::Writer_fixture(int32_t sublayer, Layer_type type, int32_t texture_formats)
    : w(texture_formats), package(package_at(dir.path() / "n.slpk")) {
  writer = make_layer_writer(w.builder, package, sublayer);
  Layer_properties p;
  p.layer_type = type;
  p.name = "synthetic";
  p.spatial_reference.wkid = 3857;
  writer->set_layer_properties(p, nullptr, {});
}

std::map<std::string, std::string> Writer_fixture::entries() {
  package->save();
  return package_entries(dir.path() / "n.slpk");
}

Scratch_folder::Scratch_folder() {
  std::string pattern = (fs::temp_directory_path() / "quarn_convert_XXXXXX").string();
  // mkdtemp fills in the X's in place; on failure path_ stays empty and nothing is removed later.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

Scratch_folder::~Scratch_folder() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing.
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::shared_ptr<utl::Slpk_writer> package_at(const fs::path& path) {
  std::shared_ptr<utl::Slpk_writer> writer = utl::make_slpk_package_writer();
  // A package that cannot be created gives null.
  if (!writer->create(path, 0)) return nullptr;
  return writer;
}

std::map<std::string, std::string> package_entries(const fs::path& package) {
  std::map<std::string, std::string> out;
  auto reader = utl::open_slpk_sequential(package);
  if (!reader) return out;
  for (uint64_t i = 0; i < reader->entry_count(); ++i) {
    std::string data;
    utl::Entry_info info;
    // Any unreadable entry gives an empty map rather than a partial one.
    if (reader->read_entry(i, &data, &info) != 0) return {};
    out.emplace(info.name, std::move(data));
  }
  return out;
}

std::string entry_text(const std::map<std::string, std::string>& entries, const std::string& name) {
  auto it = entries.find(name);
  if (it == entries.end()) return {};
  // Names shorter than ".gz" or not ending in it come back as stored.
  if (name.size() < 3 || name.compare(name.size() - 3, 3, ".gz") != 0) return it->second;
  std::string out;
  // A failed inflate gives an empty string.
  if (!utl::gzip_decompress(it->second, out)) return {};
  return out;
}

}  // namespace quarn::i3s::test
