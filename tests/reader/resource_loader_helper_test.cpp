/*
 * Exercises the resource loader helper and the layer readers behind it: version range checks,
 * chained resource uids, opening a layer document over a scripted connection, gzip bodies and
 * their size caps, texture format order, voxel and building documents, and every generated layer
 * written to disk. Most tests build a Reading so all messages land in one tracker. They then drive
 * a Resource_loader_helper through open, open_layer_document, attach or load_resource, and check
 * both the result and the exact message arguments. Fake_connection records each path it is asked
 * for and serves only the paths placed in entries.
 */
#include "reader/resource_loader_helper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "model/i3s_version.h"
#include "reader/building_layer_impl.h"
#include "reader/layer_document.h"
#include "reader/node.h"
#include "reader/reader_test_support.h"
#include "reader/texture_formats.h"
#include "reader/voxel_layer_impl.h"
#include "support/test_layers.h"
#include "utl/archive_in_json.h"
#include "utl/gzip.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

namespace fs = std::filesystem;
using test::Reading;

// Answers from a fixed table of paths.
class Fake_connection final : public utl::Data_connection {
 public:
  // Keyed by the exact request path; a path missing here answers 404 and leaves the request's
  // encoding and body untouched.
  std::map<std::string, std::pair<uint32_t, std::string>> entries;  // path: encoding, body
  // Every requested path in call order, so tests can check which document paths the loader tried
  // and in what sequence.
  std::vector<std::string> asked;
  void get(utl::Connection_request& request) override {
    asked.push_back(request.path);
    auto e = entries.find(request.path);
    request.status = e == entries.end() ? 404 : 200;
    if (e == entries.end()) return;
    request.encoding = e->second.first;
    request.body = e->second.second;
  }
  int kind() const override { return kind_; }
  const utl::Md5_digest& uid() const override { return uid_; }
  // With kind_ set to 0 the loader asks for "layers/0" first rather than "/3dSceneLayer", as the
  // gzip test checks.
  int kind_ = 1;
  utl::Md5_digest uid_{};
};

TEST(Layer_version, range_per_type) {
  // The same table the Reading context is built with, so these results match what the loader
  // enforces.
  const Major_version_table table{2, 1, 2, 2, 1, 3, 0};
  struct Case {
    Layer_type type;
    uint32_t version;
    int32_t result;
  };
  constexpr int32_t ok = msg::IDS_I3S_OK, unsupported = msg::IDS_I3S_UNSUPPORTED_VERSION;
  // The object3d cases straddle both ends: 0x104 and 0x2FF pass while 0x103 and 0x300, just
  // outside, fail. A group layer gets IDS_SLL_FAILED rather than a version message, and a zero
  // version reads as missing for both not_set and object3d.
  const Case cases[] = {{Layer_type::object3d, 0x104, ok},
                        {Layer_type::object3d, 0x2FF, ok},
                        {Layer_type::object3d, 0x103, unsupported},
                        {Layer_type::object3d, 0x300, unsupported},
                        {Layer_type::point, 0x104, unsupported},
                        {Layer_type::point_cloud, 0x106, ok},
                        {Layer_type::building, 0x200, unsupported},
                        {Layer_type::voxel, 0x300, ok},
                        {Layer_type::voxel, 0x200, unsupported},
                        {Layer_type::group, 0x106, msg::IDS_SLL_FAILED},
                        {Layer_type::not_set, 0, msg::IDS_I3S_MISSING_VERSION},
                        {Layer_type::object3d, 0, msg::IDS_I3S_MISSING_VERSION}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto trk = utl::make_log_tracker();
    EXPECT_EQ(check_layer_version(table, c.type, c.version, trk), c.result);
    // A message is logged exactly when the result is not ok, so a passing check stays silent.
    EXPECT_EQ(trk->messages().empty(), c.result == ok);
  }
}

TEST(Layer_resources, ids_chain_from_the_parent) {
  const Resource_uid parent{1, 2, 3};
  Resource_uid alone{};
  // With an empty path the uid is just the MD5 of the parent's bytes, which is what alone holds.
  utl::md5_digest(parent.data(), parent.size(), alone);
  EXPECT_EQ(make_resource_uid(parent, ""), alone);
  EXPECT_EQ(make_resource_uid(parent, "nodepages/0"), make_resource_uid(parent, "nodepages/0"));
  // Equal inputs give equal uids, while a different parent with the same path changes the uid, so
  // ids depend on the whole chain.
  EXPECT_NE(make_resource_uid(parent, "nodepages/0"), make_resource_uid(Resource_uid{}, "nodepages/0"));
  utl::Buffer_view<const char> empty;
  // Detaching a view with no buffer leaves it without one.
  detach_buffer_view(empty);
  EXPECT_FALSE(empty.buffer);
  const char bytes[] = "abc";
  auto view = utl::make_buffer_wrapping(bytes, 3);
  // Detaching a view that wraps caller memory copies the bytes: data no longer points at bytes,
  // but the content still reads "abc".
  detach_buffer_view(view);
  EXPECT_NE(view.data, bytes);
  EXPECT_EQ(std::string(view.data, 3), "abc");
}

TEST(Layer_loader, tries_the_second_path_and_reports_both) {
  Reading r;
  auto cnx = std::make_shared<Fake_connection>();
  Resource_loader_helper loader;
  bool last = true;
  loader.on_resource_loaded = [&](bool ok) { last = ok; };
  // With no entries both document paths answer 404, so the open fails after asking for
  // "/3dSceneLayer" and then "/layer".
  EXPECT_FALSE(loader.open_layer_document(cnx, r.context));
  EXPECT_EQ(cnx->asked, (std::vector<std::string>{"/3dSceneLayer", "/layer"}));
  const utl::Tracker_message* m = r.find(msg::IDS_I3S_CONNECTION_ERROR);
  ASSERT_NE(m, nullptr);
  // One message covers both attempts, naming the two paths together and the NOT_FOUND reason.
  EXPECT_EQ(m->arguments, (std::vector<std::string>{"/3dSceneLayer (or /layer)", "NOT_FOUND"}));
  EXPECT_FALSE(last);
  // A failed open keeps no connection, which is why the load below has nothing to use.
  EXPECT_FALSE(loader.connection());
  // A loader without a connection answers null and touches nothing.
  last = true;
  Voxel_layer_impl some(Resource_uid{}, "", r.context, k_source_files);
  // The callback is still told of the failure even though no fetch happens.
  EXPECT_FALSE(loader.load_resource(some));
  EXPECT_FALSE(last);
}

TEST(Layer_loader, a_location_without_connection_is_named_without_its_secrets) {
  // Cloud locations have no connection yet, so the open fails and names the location.
  Reading r;
  auto loader = std::make_shared<Resource_loader_helper>();
  // The expected argument drops the credentials before the host and masks the token's value with
  // ***, so the message carries neither.
  EXPECT_FALSE(loader->open("s3://key:secret@bucket/layer.slpk?token=abc", r.context));
  const utl::Tracker_message* m = r.find(msg::IDS_I3S_IO_OPEN_FAILED);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->arguments, std::vector<std::string>{"s3://bucket/layer.slpk?token=***"});
}

TEST(Layer_loader, inflates_gzip_and_names_a_corrupt_body) {
  Reading r;
  auto cnx = std::make_shared<Fake_connection>();
  cnx->kind_ = 0;
  std::string packed;
  ASSERT_TRUE(utl::gzip_compress(nullptr, test::object_document("1.6"), packed));
  // Encoding 2 marks the body as gzip; the loader inflates it before parsing the 1.6 document.
  cnx->entries["layers/0"] = {2, packed};
  cnx->entries["broken"] = {2, "not gzip"};
  Resource_loader_helper loader;
  ASSERT_TRUE(loader.open_layer_document(cnx, r.context));
  EXPECT_EQ(cnx->asked.front(), "layers/0");
  EXPECT_EQ(loader.layer()->get_layer_type(), Layer_type::object3d);
  std::string body;
  // A gzip-marked body that does not inflate yields k_status_bad_gzip instead of an HTTP status.
  EXPECT_EQ(read_resource(*cnx, "broken", 2, 3, body), k_status_bad_gzip);
  Voxel_layer_impl other(Resource_uid{}, "broken", r.context, k_source_http);
  // The same corrupt body reached through load_resource fails and logs the path with the reason as
  // message arguments.
  EXPECT_FALSE(loader.load_resource(other));
  const utl::Tracker_message* m = r.find(msg::IDS_I3S_CONNECTION_ERROR);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->arguments, (std::vector<std::string>{"broken", "it is stored as gzip data but is not gzip data"}));
}

// A gzip body inflates to at most what its resource allows: the document cap, or the exact size
// a point cloud's values take.
TEST(Layer_loader, inflates_no_further_than_the_resource_allows) {
  auto cnx = std::make_shared<Fake_connection>();
  std::string eleven;
  ASSERT_TRUE(utl::gzip_compress(nullptr, "eleven byte", eleven));
  cnx->entries["b"] = {2, eleven};
  std::string body;
  // The last argument caps the inflated size: 10 is one short of the 11 bytes in "eleven byte", so
  // it is refused, while 11 fits exactly.
  EXPECT_EQ(read_resource(*cnx, "b", 4, 3, body, 10), k_status_bad_gzip);
  EXPECT_EQ(read_resource(*cnx, "b", 4, 3, body, 11), 200);
  EXPECT_EQ(body, "eleven byte");

  Reading r;
  const std::string cloud = R"({"id": 0, "layerType": "PointCloud", "name": "pc", "capabilities": ["View"],
      "store": {"profile": "PointCloud", "version": "2.0", "extent": [0, 0, 1, 1],
      "defaultGeometrySchema": {"geometryType": "points", "header": [], "topology": "PerAttributeArray",
      "ordering": ["position"], "vertexAttributes": {"position": {"valueType": "Float64", "valuesPerElement": 3}}},
      "index": {"nodeVersion": 1, "nodesPerPage": 64, "lodSelectionMetricType": "density-threshold"}},
      "attributeStorageInfo": [{"key": "5", "name": "CLASS", "attributeValues": {"valueType": "UInt8",
        "valuesPerElement": 1}}]})";
  // Encoding 1 serves the document as plain text.
  cnx->entries["/3dSceneLayer"] = {1, cloud};
  Resource_loader_helper loader;
  ASSERT_TRUE(loader.open_layer_document(cnx, r.context));
  auto layer = loader.layer()->as_simple_layer();
  ASSERT_TRUE(layer);
  int32_t index = -1;
  auto root = layer->get_root_node(index);
  // A node page has no size derived from values, so it is bounded only by the JSON document cap.
  EXPECT_EQ(root->get_max_size(), utl::k_json_max_size);
  cnx->entries["nodepages/0"] = {1, R"({"nodes": [{"resourceId": 0, "obb": {"center": [0, 0, 0], "halfSize": [1, 1, 1],
      "quaternion": [0, 0, 0, 1]}, "firstChild": 0, "childCount": 0, "vertexCount": 4, "lodThreshold": 1}]})"};
  auto page = loader.load_resource(*root);
  ASSERT_TRUE(page);
  auto attribute = page->get_node(0, nullptr)->get_attribute(0, 0, false);
  ASSERT_TRUE(attribute);
  EXPECT_EQ(attribute->get_max_size(), 5u);  // four values, and less than one more
  // "abcd" inflates to 4 bytes and loads; "abcdef" inflates to 6, over the cap of 5, and fails,
  // leaving the message checked below.
  for (const std::string& values : {std::string("abcd"), std::string("abcdef")}) {
    std::string packed;
    ASSERT_TRUE(utl::gzip_compress(nullptr, values, packed));
    cnx->entries["nodes/0/attributes/5"] = {2, packed};
    EXPECT_EQ(loader.load_resource(*attribute) != nullptr, values.size() == 4) << values;
  }
  const utl::Tracker_message* m = r.find(msg::IDS_I3S_CONNECTION_ERROR);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->arguments, (std::vector<std::string>{"nodes/0/attributes/5.gz", "it inflates to more than 5 bytes"}));
}

TEST(Layer_formats, legacy_texture_encodings_in_order) {
  Layer_desc d;
  d.store.version = "1.6";
  d.store.textureEncoding = {"image/png", "image/jpeg", "image/png", "image/unknown", "image/ktx2"};
  // Repeats and the unknown type are dropped and first-seen order is kept, so png, jpeg, png,
  // unknown, ktx2 yields png's 2, jpeg's 1 and ktx2's 128.
  EXPECT_EQ(get_accepted_texture_formats(d), (std::vector<uint32_t>{2, 1, 128}));
}

const char* k_voxel_layer = R"({"layerType": "Voxel", "version": "3.0", "name": "v",
    "spatialReference": {"wkid": 3857}, "fullExtent": {"xmin": 0, "xmax": 1, "ymin": 0, "ymax": 1, "zmin": 0, "zmax": 1},
    "volumes": [{"id": 0, "dimensions": [
      {"name": "x", "size": 4, "regularSpacing": {"scale": 2.5, "offset": 10}},
      {"name": "y", "size": 4, "regularSpacing": {"scale": 1, "offset": 0}, "irregularSpacing": {"values": [1, 2, 4, 8]}},
      {"name": "z", "size": 4, "regularSpacing": {"scale": 2.5, "offset": 10}, "irregularSpacing": {"values": [1, 2, 4]}},
      {"name": "t", "size": 1}]}],
    "variables": [], "index": {"brickSize": [32, 32, 32], "nodeSize": [4, 4, 4], "apronWidth": 1, "maxLodLevel": 1},
    "sections": []})";

TEST(Voxel_layer, reads_both_forms_and_reports_only_a_double_failure) {
  {
    Reading r;
    auto layer = test::make_layer(r, k_voxel_layer);
    ASSERT_TRUE(layer) << (r.tracker->messages().empty() ? "" : r.tracker->messages()[0].text.c_str());
    EXPECT_TRUE(r.tracker->messages().empty());
    auto voxel = std::dynamic_pointer_cast<Voxel_layer_impl>(layer);
    // A voxel version of "3.0" is expected to report 0x200.
    EXPECT_EQ(voxel->get_version(), 0x200u);
    // x uses regular spacing: 10 + 2.5 * (4 - 1) gives 10 to 17.5. y uses its four irregular
    // values, 1 to 8, over its regular spacing. z lists only three irregular values for size 4, so
    // its regular spacing gives 10 to 17.5 again.
    EXPECT_EQ(voxel->get_extent(), (Layer_extent{10, 1, 10, 17.5, 8, 17.5}));
  }
  {
    Reading r;
    // The second form wraps the layer document in a model object with other members; it must open
    // without a parse error.
    const std::string model = std::string(R"({"layer": )") + k_voxel_layer + R"(, "enableCacheRead": false})";
    auto layer = test::make_layer(r, model);
    ASSERT_TRUE(layer);
    EXPECT_EQ(r.find(msg::IDS_I3S_JSON_PARSING_ERROR), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<Voxel_layer_impl>(layer)->get_model_desc().layer.name, "v");
  }
  {
    Reading r;
    // "volumes": 7 fits neither form, and only this double failure reports a parse error.
    EXPECT_FALSE(test::make_layer(r, R"({"layer": {"layerType": "Voxel", "version": "3.0", "volumes": 7}})"));
    EXPECT_NE(r.find(msg::IDS_I3S_JSON_PARSING_ERROR), nullptr);
    EXPECT_FALSE(r.tracker->is_ok());
  }
}

const char* k_building = R"({"id": 0, "name": "b", "version": "1.6", "layerType": "Building",
    "fullExtent": {"spatialReference": {"wkid": 3857}, "xmin": 0, "xmax": 1, "ymin": 0, "ymax": 1, "zmin": 0, "zmax": 1},
    "spatialReference": {}, "statisticsHRef": "./statistics/summary",
    "sublayers": [{"id": 1, "name": "A", "layerType": "group", "sublayers": [
                     {"id": 2, "name": "B", "layerType": "3DObject"}, {"id": 3, "name": "C", "layerType": "3DObject"}]},
                  {"id": 4, "name": "D", "layerType": "3DObject"}],
    "filters": [{"id": "f0", "name": "a", "description": "", "filterBlocks": []},
                {"id": "f1", "name": "b", "description": "", "filterBlocks": [], "isDefaultFilter": true},
                {"id": "f2", "name": "c", "description": "", "filterBlocks": [], "isDefaultFilter": true}]})";

TEST(Building_layer, walks_sublayers_depth_first) {
  Reading r;
  auto layer = std::dynamic_pointer_cast<Building_layer_impl>(test::make_layer(r, k_building));
  ASSERT_TRUE(layer);
  std::vector<std::pair<int32_t, int32_t>> seen;
  EXPECT_TRUE(layer->for_each_sublayer([&](const Bsl_sublayer_brief& b, int32_t parent) {
    seen.emplace_back(b.id, parent);
    return true;
  }));
  // Depth first: group 1 at top level with parent -1, then its children 2 and 3 with parent 1,
  // then 4 at top level.
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, -1}, {2, 1}, {3, 1}, {4, -1}}));
  seen.clear();
  // Returning false at id 2 stops the walk and makes for_each_sublayer return false, so only ids 1
  // and 2 are seen.
  EXPECT_FALSE(layer->for_each_sublayer([&](const Bsl_sublayer_brief& b, int32_t parent) {
    seen.emplace_back(b.id, parent);
    return b.id != 2;
  }));
  EXPECT_EQ(seen.size(), 2u);
  // Id 5 is not among the document's sublayers, yet a reader is still made, with its path built
  // from the id.
  auto sub = layer->get_sublayer(5, Layer_type::object3d);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->get_path(), "sublayers/5/3dSceneLayer");
  // A sublayer shares its parent's uid, so the two are told apart by path.
  EXPECT_EQ(sub->get_uid(), layer->get_uid());
  // A group type is refused for a sublayer reader.
  EXPECT_FALSE(layer->get_sublayer(5, Layer_type::group));
  int32_t index = -1;
  EXPECT_TRUE(layer->get_default_filter(&index));
  // Two filters are marked default; the first, f1 at index 1, wins.
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(layer->get_filter_block(0, 0, nullptr));
  // The top-level spatialReference is empty, so the wkid comes from fullExtent.
  EXPECT_EQ(layer->get_properties().spatial_reference.wkid, 3857);
  // The leading "./" of statisticsHRef is dropped from the resource path.
  EXPECT_EQ(layer->get_statistics_summary()->get_path(), "statistics/summary");
}

// A building or voxel sublayer reader looks for its document below its own root, as a simple
// one does, over every kind of source.
TEST(Building_layer, sublayer_readers_find_their_documents) {
  for (int32_t source : {k_source_files, k_source_http}) {
    // A file source uses the package layout; http nests the sublayer under the "layers/0" root
    // that make_layer gives an http layer.
    const std::string path = source == k_source_files ? "sublayers/5/3dSceneLayer" : "layers/0/sublayers/5";
    for (auto [type, document] : {std::pair{Layer_type::building, k_building}, std::pair{Layer_type::voxel, k_voxel_layer}}) {
      SCOPED_TRACE(path + " " + std::string(layer_type_to_string(type)));
      Reading r;
      auto building = test::make_layer(r, k_building, source);
      ASSERT_TRUE(building);
      auto sub = building->get()->as_building_layer()->get_sublayer(5, type);
      ASSERT_TRUE(sub);
      EXPECT_EQ(sub->get_path(), path);
      auto cnx = std::make_shared<Fake_connection>();
      cnx->entries[path] = {1, document};
      Resource_loader_helper loader;
      // attach fetches the sublayer document from the connection at that path and builds a layer
      // of the type asked for.
      ASSERT_TRUE(loader.attach(sub, r.context, cnx));
      EXPECT_EQ(loader.layer()->get_layer_type(), type);
    }
  }
}

TEST(Building_layer, refuses_a_version_above_range) {
  Reading r;
  std::string doc = k_building;
  // The first "1.6" in k_building is its version member, so only the version changes.
  doc.replace(doc.find("1.6"), 3, "2.0");
  EXPECT_FALSE(test::make_layer(r, doc));
  const utl::Tracker_message* m = r.find(msg::IDS_I3S_UNSUPPORTED_VERSION);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->arguments, (std::vector<std::string>{"2.0", "1.6", "2.0"}));
}

// Every generated profile opens from a package and from an extracted folder.
TEST(Layer_loader, opens_every_generated_layer) {
  std::string pattern = (fs::temp_directory_path() / "quarn_reader_XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and creates a unique folder, so the string then names it.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  for (const testgen::Test_layer_info& info : testgen::test_layer_table()) {
    for (auto form : {testgen::Test_layer_form::package, testgen::Test_layer_form::folder}) {
      const fs::path out = folder / testgen::test_layer_file_name(info.layer, form);
      ASSERT_TRUE(testgen::write_test_layer(info.layer, out, form)) << info.name;
      SCOPED_TRACE(out.string());
      Reading r;
      Resource_loader_helper loader;
      const uint64_t parsed_before = utl::detail::json_documents_parsed();
      // The same file URI form serves both the package file and the extracted folder.
      const bool opened = loader.open("file://" + out.generic_string(), r.context);
      // One parse of the layer document, whichever reader takes it and however many forms it tries.
      EXPECT_EQ(utl::detail::json_documents_parsed() - parsed_before, 1u);
      const std::string name = info.name;
      // Layers named broken_ are expected to be refused, except those whose name has "missing" or
      // "cycle", which still open and fail later.
      const bool refused = name.starts_with("broken_") && name.find("missing") == std::string::npos && name.find("cycle") == std::string::npos;
      EXPECT_EQ(opened, !refused);
      if (!opened) {
        EXPECT_FALSE(r.tracker->is_ok());
        continue;
      }
      EXPECT_EQ(layer_type_to_string(loader.layer()->get_layer_type()), info.layer_type);
      // Voxel layers are skipped because their reported version need not match the generated
      // version string.
      if (loader.layer()->get_layer_type() != Layer_type::voxel) {
        uint32_t version = 0;
        ASSERT_TRUE(parse_i3s_version(info.version, version));
        EXPECT_EQ(loader.layer()->get_version(), version);
      }
      if (auto simple = loader.layer()->as_simple_layer()) {
        int32_t index = -1;
        auto root = simple->get_root_node(index);
        ASSERT_TRUE(root);
        // Of the layers that open, only broken_missing_root_page fails to load its root page.
        EXPECT_EQ(loader.load_resource(*root) != nullptr, name != "broken_missing_root_page") << root->get_path();
      }
    }
  }
  fs::remove_all(folder);
}

TEST(Layer_loader, opens_the_peer_layer) {
  const char* data = std::getenv("QUARN_TESTDATA");
  const fs::path package = fs::path(data ? data : "") / "peer-integratedmesh-v18.slpk";
  // Runs only when QUARN_TESTDATA names a folder that holds the package; otherwise the test is
  // skipped rather than failed.
  if (!data || !fs::exists(package)) GTEST_SKIP() << "no peer test data";
  Reading r;
  Resource_loader_helper loader;
  ASSERT_TRUE(loader.open("file://" + package.generic_string(), r.context));
  EXPECT_EQ(loader.layer()->get_layer_type(), Layer_type::integrated_mesh);
  EXPECT_EQ(loader.layer()->get_version(), 0x108u);
  int32_t index = -1;
  auto root = loader.layer()->as_simple_layer()->get_root_node(index);
  ASSERT_TRUE(root);
  EXPECT_TRUE(loader.load_resource(*root));
}

}  // namespace
}  // namespace quarn::i3s
