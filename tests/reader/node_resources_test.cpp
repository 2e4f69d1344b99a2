// The resources of a node on small fixtures: geometry, textures, attribute buffers and key-value
// strings, statistics and the legacy documents, with the messages each posts.
#include <gtest/gtest.h>

#include <cstring>

#include "reader/attribute_resource_impl.h"
#include "reader/geometry_buffer_impl.h"
#include "reader/layer_impl.h"
#include "reader/legacy_resources.h"
#include "reader/node_17_impl.h"
#include "reader/node_content.h"
#include "reader/node_legacy_impl.h"
#include "reader/node_page_17_impl.h"
#include "reader/reader_test_support.h"
#include "reader/stats_resource_impl.h"
#include "reader/texture_resource_impl.h"
#include "resources/jpeg_codec.h"
#include "resources/mesh_buffer_impl.h"
#include "resources/png_codec.h"
#include "support/bytes.h"
#include "support/ktx2_writer.h"
#include "support/layer_content.h"
#include "support/lepcc_encoder.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using test::make_layer;
using test::object_document;
using test::Reading;

// Loads a layer document through the test helper and casts it to the concrete layer type, because
// the resource constructors below take a Layer_impl. A null result fails the expectation, which
// then prints the tracker's last message text, or nothing when no message was posted.
std::shared_ptr<Layer_impl> load_layer(Reading& r, const std::string& json) {
  auto layer = std::dynamic_pointer_cast<Layer_impl>(make_layer(r, json));
  EXPECT_TRUE(layer) << (r.tracker->messages().empty() ? "" : r.tracker->messages().back().text);
  return layer;
}

// The messages posted after `from`, as (id, arguments).
std::vector<std::pair<int32_t, std::vector<std::string>>> posted(const Reading& r, size_t from) {
  std::vector<std::pair<int32_t, std::vector<std::string>>> out;
  const auto& m = r.tracker->messages();
  // Keeps only the id and arguments of each message, so expectations compare against Posted lists
  // and ignore message text. The start index lets each case skip the messages posted while its
  // layer loaded.
  for (size_t i = from; i < m.size(); ++i) out.emplace_back(m[i].id, m[i].arguments);
  return out;
}

using Posted = std::vector<std::pair<int32_t, std::vector<std::string>>>;

// A loadable 1.7 3DObject document: node pages and one Draco geometry definition.
std::string paged_document(const std::string& extra = "") {
  // The extra text is appended inside the layer object after the geometry definitions, so callers
  // pass it with a leading comma, as the paged atlas test does.
  return object_document("1.7", "", R"(, "nodePages": {"nodesPerPage": 4, "lodSelectionMetricType": "maxScreenThresholdSQ"},
      "geometryDefinitions": [{"geometryBuffers": [{"compressedAttributes": {"encoding": "draco",
          "attributes": ["position", "feature-index"]}}]}])" + extra);
}

// A 1.8 Point layer with point node pages and a Draco geometry buffer.
std::string point_document() {
  // Besides Draco, the geometry buffer declares an offset and a Float64 position. The Point layer
  // type is what makes the tests expect a points geometry kind from nodes of this layer.
  return R"({"id": 1, "layerType": "Point", "name": "p", "capabilities": ["View"],
      "spatialReference": {"wkid": 3857}, "store": {"profile": "points", "version": "1.8", "rootNode": "./nodes/root",
        "extent": [0, 0, 1, 1], "defaultGeometrySchema": {"geometryType": "points", "header": [],
          "topology": "PerAttributeArray", "ordering": ["position"],
          "vertexAttributes": {"position": {"valueType": "Float64", "valuesPerElement": 3}}}},
      "pointNodePages": {"nodesPerPage": 4, "lodSelectionMetricType": "maxScreenThreshold"},
      "geometryDefinitions": [{"geometryBuffers": [{"offset": 8, "position": {"type": "Float64", "component": 3},
          "compressedAttributes": {"encoding": "draco", "attributes": ["position", "feature-index"]}}]}]})";
}

// A 2.0 PointCloud layer.
std::string point_cloud_document() {
  // Has no node pages and no geometry definitions. Its index block with a density threshold marks
  // it as a point cloud, which the clip test expects never to be clipped and the attribute test
  // expects to hold values without a count header.
  return R"({"id": 0, "layerType": "PointCloud", "name": "pc", "capabilities": ["View"],
      "store": {"profile": "PointCloud", "version": "2.0", "extent": [0, 0, 1, 1],
      "defaultGeometrySchema": {"geometryType": "points", "header": [], "topology": "PerAttributeArray",
      "ordering": ["position"], "vertexAttributes": {"position": {"valueType": "Float64", "valuesPerElement": 3}}},
      "index": {"nodeVersion": 1, "nodesPerPage": 64, "lodSelectionMetricType": "density-threshold"}}})";
}

std::string draco_points() {
  // Two points of three coordinates each, with one feature id per point, so every successful
  // decode below expects a vertex count of 2.
  return testgen::detail::encode_draco_points({0, 0, 0, 1, 1, 1}, {7, 8});  // position and feature ids
}

// Each case builds a fresh Reading and layer, so messages and the tracker's ok state never carry
// over between cases.
TEST(Geometry_resource, draco_attributes_are_checked_against_their_declaration) {
  struct Case {
    const char* why;
    int32_t declared;
    std::string bytes;
    bool loads;
    Posted messages;
  };
  const std::string path = "nodes/0/geometries/1";
  // The declared mask is compared with the attributes found in the Draco data. All missing names
  // are joined into one message and all extra names into another, and both are only warnings
  // because the load still succeeds. Bytes that are not Draco fail to decode, and the message
  // carries -1 as the decoder result.
  const Case cases[] = {
      {"as declared", k_attr_position | k_attr_feature_id, draco_points(), true, {}},
      {"declared more, found fewer", k_attr_position | k_attr_normal | k_attr_uv0, draco_points(), true,
       {{msg::IDS_I3S_MISSING_ATTRIBUTE_IN_COMPRESSED_GEOMETRY, {path, "normal, uv0"}},
        {msg::IDS_I3S_UNEXPECTED_ATTRIBUTE_IN_COMPRESSED_GEOMETRY, {path, "feature-index"}}}},
      {"not Draco", k_attr_position, "garbage", false, {{msg::IDS_I3S_DRACO_DECODE_ERROR, {path, "-1"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Reading r;
    auto layer = load_layer(r, paged_document());
    const size_t before = r.tracker->messages().size();
    // The last field of Geometry_buffer_choice carries the declared attribute mask. The origin {1,
    // 2, 3} passed here is expected back unchanged on the decoded mesh.
    auto g = std::make_shared<Geometry_buffer_impl>(Resource_uid{}, k_decode_draco, layer, utl::Vec3d{1, 2, 3}, Obb_abs{},
                                                    path, false, Geometry_buffer_choice{k_decode_draco, 1, c.declared});
    auto loaded = g->load(c.bytes);
    EXPECT_EQ(loaded != nullptr, c.loads);
    EXPECT_EQ(posted(r, before), c.messages);
    // Only a loaded resource has a mesh to inspect; failed cases stop after their messages are
    // checked.
    if (!loaded) continue;
    EXPECT_EQ(loaded->get_mesh()->get_vertex_count(), 2);
    EXPECT_EQ(loaded->get_mesh()->get_origin(), (utl::Vec3d{1, 2, 3}));
    // No clip region is set on this layer, so the clip state is expected to stay default.
    EXPECT_EQ(loaded->get_clip_state(), Clip_state{});
    EXPECT_EQ(g->get_content_type(), k_type_bin);
  }
}

TEST(Geometry_resource, kinds_without_a_decoder_load_nothing) {
  Reading no_draco(4, 2);  // the reading context has no Draco decoder
  auto layer = load_layer(no_draco, paged_document());
  const size_t before = no_draco.tracker->messages().size();
  // The Draco kind, kind 0 and kind 16 are all expected to load nothing, and the message count
  // checked after the loop shows that none of them posts anything.
  for (int32_t kind : {k_decode_draco, 0, 16}) {
    auto g = std::make_shared<Geometry_buffer_impl>(Resource_uid{}, kind, layer, utl::Vec3d{}, Obb_abs{}, "g", false,
                                                    Geometry_buffer_choice{kind, 0, 1});
    EXPECT_FALSE(g->load(draco_points())) << kind;
  }
  EXPECT_EQ(no_draco.tracker->messages().size(), before);
  // A second, default Reading is used for the LEPCC kind, so its decode error comes from the
  // decoder and is not the silent refusal seen above.
  Reading r;
  auto lepcc = std::make_shared<Geometry_buffer_impl>(Resource_uid{}, k_decode_lepcc, load_layer(r, paged_document()),
                                                      utl::Vec3d{}, Obb_abs{}, "g", false,
                                                      Geometry_buffer_choice{k_decode_lepcc, 0, 1});
  const size_t lepcc_before = r.tracker->messages().size();
  EXPECT_FALSE(lepcc->load("not a blob"));
  // The LEPCC failure names the resource path and -1 as the decoder result, as the Draco failure
  // does.
  EXPECT_EQ(posted(r, lepcc_before), (Posted{{msg::IDS_I3S_LEPCC_DECODE_ERROR, {"g", "-1"}}}));
}

// A region whose answers the test sets: the clipping library is not linked here.
class Scripted_region final : public XY_clip_region {
 public:
  void set_geographic(bool) override {}
  void set_mode(int32_t) override {}
  // Every classification returns the scripted code and region id, whatever box and state are
  // passed in.
  Clip_classification classify_bounds(const Obb_abs&, const Clip_state&) const override { return {code, id, true}; }
  // Counts calls, so a case can assert whether the decoded mesh was clipped. When a replacement is
  // set it swaps the caller's mesh pointer, and it always returns the scripted state.
  Clip_state clip_mesh(std::shared_ptr<Mesh_abstract>& mesh) const override {
    ++clips;
    if (replacement) mesh = replacement;
    return answer;
  }
  int32_t code = k_clip_unchanged;
  utl::Md5_digest id{1};
  Clip_state answer;
  std::shared_ptr<Mesh_abstract> replacement;
  // Mutable because clip_mesh is const but must still count its calls.
  mutable int clips = 0;
};

// The geometry resource classifies the node's box before decoding (a removed node is never
// decoded and gets an empty mesh) and clips the decoded mesh when the region reaches it.
TEST(Geometry_resource, applies_the_layers_clip_region) {
  // A distinct mesh whose pointer identity the "clipped into a new mesh" case checks, in place of
  // a vertex count.
  const auto other_mesh = std::make_shared<Mesh_buffer_impl>();
  // Two digests that the expected states tell apart: classified is the region id returned by
  // classify_bounds, and clipped is the id in the state returned by clip_mesh.
  const utl::Md5_digest classified{1}, clipped{2};
  struct Case {
    const char* why;
    std::string layer;
    bool region;
    int32_t code;
    Clip_state answer;
    bool replace;
    // Expected:
    int decodes, clips;
    Clip_state state;
    int64_t vertices;  // -1: the replacement
  };
  const std::string object = paged_document(), point = point_document(), cloud = point_cloud_document();
  // A removed box skips decoding and yields zero vertices. Unchanged decodes without clipping.
  // k_clip_to_clip and k_clip_no_region both decode and then call clip_mesh once, taking its
  // answer as the final state. A point cloud decodes but is never clipped, and it reports the
  // region's id as unchanged even when the region asks to clip.
  const Case cases[] = {
      {"no region", object, false, 0, {}, false, 1, 0, {}, 2},
      {"removed: not decoded", object, true, k_clip_removed, {}, false, 0, 0, {classified, k_clip_removed}, 0},
      {"unchanged", object, true, k_clip_unchanged, {}, false, 1, 0, {classified, k_clip_unchanged}, 2},
      {"clipped into a new mesh", object, true, k_clip_to_clip, {clipped, k_clip_new_mesh}, true, 1, 1,
       {clipped, k_clip_new_mesh}, -1},
      {"clipped away", object, true, k_clip_to_clip, {clipped, k_clip_removed}, false, 1, 1, {clipped, k_clip_removed},
       0},
      {"no geometry in the region", object, true, k_clip_no_region, {{}, k_clip_no_region}, false, 1, 1,
       {{}, k_clip_no_region}, 2},
      {"a point node removed stays a point set", point, true, k_clip_removed, {}, false, 0, 0,
       {classified, k_clip_removed}, 0},
      {"a point cloud is not clipped", cloud, true, k_clip_to_clip, {clipped, k_clip_new_mesh}, true, 1, 0,
       {classified, k_clip_unchanged}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Reading r;
    // Wraps the context's Draco decoder, capturing the original by value, so the wrapper can count
    // decodes and still call through to the real decoder.
    int decodes = 0;
    r.context->decode_draco_geometry = [decode = r.context->decode_draco_geometry, &decodes](
                                           const utl::Vec3d& o, const utl::Buffer_view<const char>& b) {
      ++decodes;
      return decode(o, b);
    };
    auto layer = load_layer(r, c.layer);
    ASSERT_TRUE(layer);
    auto region = std::make_shared<Scripted_region>();
    region->code = c.code;
    region->answer = c.answer;
    if (c.replace) region->replacement = other_mesh;
    // The region is built for every case but attached only when the case asks, so the "no region"
    // case sees no classification and keeps a default state.
    if (c.region) layer->set_clip_region(region);
    auto g = std::make_shared<Geometry_buffer_impl>(Resource_uid{}, k_decode_draco, layer, utl::Vec3d{}, Obb_abs{}, "g",
                                                    false, Geometry_buffer_choice{k_decode_draco, 0, 129});
    auto loaded = g->load(draco_points());
    ASSERT_TRUE(loaded) << "a removed node loads too";
    EXPECT_EQ(decodes, c.decodes);
    EXPECT_EQ(region->clips, c.clips);
    EXPECT_EQ(loaded->get_clip_state(), c.state);
    if (c.vertices < 0) {
      EXPECT_EQ(loaded->get_mesh(), other_mesh);
    } else {
      EXPECT_EQ(loaded->get_mesh()->get_vertex_count(), c.vertices);
    }
    // Even a removed point node, with zero vertices, must report points as its geometry kind.
    if (c.layer == point) {
      EXPECT_EQ(loaded->get_mesh()->get_geometry_kind(), k_geometry_points);
    }
  }
}

// A paged Point node that cannot read Draco is read from its point feature document, with the
// JSON reader, whatever its geometry buffer declares.
TEST(Geometry_resource, a_point_node_without_draco_reads_its_features) {
  const std::string layer_json = point_document();
  // The node's geometry resource is 3, so both paths below live under nodes/3. Definition 0
  // selects the Draco buffer declared by point_document.
  const std::string page = R"({"nodes": [{"index": 0, "obb": {"center": [10, 20, 0], "halfSize": [1, 1, 1],
      "quaternion": [0, 0, 0, 1]}, "mesh": {"geometry": {"definition": 0, "resource": 3, "vertexCount": 2}}}]})";
  const std::string features = R"({"featureData": [{"position": [10, 20, 0], "id": 5}, {"position": [11, 20, 0], "id": 6}]})";
  // With Draco among the kinds, the node's Draco buffer at geometries/0 is chosen. With legacy
  // alone, the node falls back to its JSON feature document at features/0.
  for (int32_t kinds : {k_decode_legacy, k_decode_legacy | k_decode_draco}) {
    // The Reading is built differently depending on whether Draco is among the requested kinds, so
    // each loop pass uses its own layer.
    Reading r(4, kinds & k_decode_draco ? 3 : 2);
    auto layer = load_layer(r, layer_json);
    ASSERT_TRUE(layer);
    auto nodes = Node_page_17_impl::make(0, layer);
    ASSERT_TRUE(nodes->load(page));
    auto resource = nodes->get_node(0, nullptr)->get_geometry(kinds, 0);
    ASSERT_TRUE(resource);
    if (kinds & k_decode_draco) {
      EXPECT_EQ(resource->get_path(), "nodes/3/geometries/0");
      EXPECT_EQ(resource->get_content_type(), k_type_bin);
      auto g = resource->load(draco_points());
      ASSERT_TRUE(g);
      EXPECT_EQ(g->get_mesh()->get_geometry_kind(), k_geometry_points);
      continue;
    }
    EXPECT_EQ(resource->get_path(), "nodes/3/features/0");
    EXPECT_EQ(resource->get_content_type(), k_type_json);
    auto g = resource->load(features);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->get_kind(), k_decode_point_features);
    EXPECT_EQ(g->get_mesh()->get_vertex_count(), 2);
    // Feature ids come from each feature's "id" field in order, so index 1 holds 6.
    EXPECT_EQ(g->get_mesh()->get_feature_ids().values[1], 6u);
  }
}

// Builds a JPEG of the requested size from uniform pixels, so the size checks depend only on the
// dimensions. The returned string copies the encoder's output view.
std::string jpeg_of(int width, int height) {
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * 3, 128);
  utl::Buffer_view<const char> out;
  EXPECT_EQ(encode_jpeg_rgb(width, height, px.data(), out, 3), k_jpeg_ok);
  return std::string(out.data, static_cast<size_t>(out.size));
}

// Builds a PNG the same way, with four bytes per pixel when alpha is requested and three
// otherwise.
std::string png_of(int width, int height, bool alpha) {
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * (alpha ? 4 : 3), 200);
  std::vector<uint8_t> out;
  EXPECT_TRUE(encode_png_rgba(px.data(), width, height, alpha, out));
  return std::string(out.begin(), out.end());
}

TEST(Texture_resource, sizes_decoding_and_alpha) {
  struct Case {
    const char* why;
    int32_t format;
    int32_t alpha_state;  // the material's expectation
    int32_t alpha_mode;
    int32_t flags;
    std::string bytes;
    bool loads;
    Posted messages;
    int32_t width, height, final_format, final_alpha;
  };
  const std::string p = "nodes/0/textures/0";
  // The limit is 8192 on each side. Exactly 8192 loads, while 8193 wide or 9000 tall fails with a
  // message naming the limit and then the offending side.
  const std::string big_jpeg = jpeg_of(8193, 8), tall_jpeg = jpeg_of(8, 9000), edge_jpeg = jpeg_of(8192, 8);
  constexpr int32_t opaque = 0, blend = 2;
  // The format is read from the bytes, so PNG bytes declared as JPEG load as PNG, and a damaged
  // PNG is reported as png. DDS passes through undecoded with sizes of -1. With k_texture_decode
  // the output is raw RGBA8 and its alpha is compared with the material: alpha under an opaque
  // material only warns, while opaque pixels under a blending material warn and become opaque.
  // Alpha mode 3 skips the check and leaves the alpha unclassified.
  const Case cases[] = {
      {"a JPEG stays encoded", k_image_jpg, k_alpha_opaque, opaque, 0, jpeg_of(40, 30), true, {}, 40, 30, k_image_jpg,
       k_alpha_opaque},
      {"a side of exactly the limit", k_image_jpg, k_alpha_opaque, opaque, 0, edge_jpeg, true, {}, 8192, 8,
       k_image_jpg, k_alpha_opaque},
      {"too wide", k_image_jpg, k_alpha_opaque, opaque, 0, big_jpeg, false,
       {{msg::IDS_I3S_IMAGE_TOO_LARGE, {p, "8192", "8193"}}}, 0, 0, 0, 0},
      {"too tall", k_image_jpg, k_alpha_opaque, opaque, 0, tall_jpeg, false,
       {{msg::IDS_I3S_IMAGE_TOO_LARGE, {p, "8192", "9000"}}}, 0, 0, 0, 0},
      {"a PNG too wide, refused by its header", k_image_png, k_alpha_opaque, opaque, 0, png_of(9000, 2, false), false,
       {{msg::IDS_I3S_IMAGE_TOO_LARGE, {p, "8192", "9000"}}}, 0, 0, 0, 0},
      {"a PNG named as JPEG", k_image_jpg, k_alpha_opaque, opaque, 0, png_of(4, 2, false), true, {}, 4, 2, k_image_png,
       k_alpha_opaque},
      {"damage names the corrected format", k_image_jpg, k_alpha_opaque, opaque, 0,
       png_of(4, 2, false).substr(0, 20), false, {{msg::IDS_I3S_IMAGE_DECODING_ERROR, {p, "png"}}}, 0, 0, 0, 0},
      {"not an image", k_image_jpg, k_alpha_opaque, opaque, 0, "not a jpeg", false,
       {{msg::IDS_I3S_IMAGE_DECODING_ERROR, {p, "jpg"}}}, 0, 0, 0, 0},
      {"not a KTX2 file", k_image_ktx2, k_alpha_opaque, opaque, 0, "not a ktx2 file at all", false,
       {{msg::IDS_I3S_IMAGE_DECODING_ERROR, {p, "ktx2"}}}, 0, 0, 0, 0},
      {"DDS as it is", k_image_dds, k_alpha_blend, blend, 0, "DDS bytes", true, {}, -1, -1, k_image_dds, k_alpha_blend},
      {"decoded alpha under an opaque material", k_image_png, k_alpha_opaque, opaque, k_texture_decode,
       png_of(4, 2, true), true, {{msg::IDS_I3S_UNEXPECTED_ALPHA_CHANNEL, {p}}}, 4, 2, k_image_raw_rgba8,
       k_alpha_opaque},
      {"opaque pixels under a blending material", k_image_jpg, k_alpha_blend, blend, k_texture_decode, jpeg_of(4, 4),
       true, {{msg::IDS_I3S_MISSING_ALPHA_CHANNEL, {p}}}, 4, 4, k_image_raw_rgba8, k_alpha_opaque},
      {"no alpha check", k_image_png, k_alpha_opaque, 3, k_texture_decode, png_of(4, 2, true), true, {}, 4, 2,
       k_image_raw_rgba8, k_alpha_unclassified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Reading r;
    auto layer = load_layer(r, paged_document());
    const size_t before = r.tracker->messages().size();
    Texture_description d;
    d.format = c.format;
    d.alpha_state = c.alpha_state;
    d.role = Texture_role::base_color;
    auto t = std::make_shared<Texture_resource_impl>(Resource_uid{}, layer, d, c.flags, c.alpha_mode, p);
    auto loaded = t->load(c.bytes);
    ASSERT_EQ(loaded != nullptr, c.loads);
    EXPECT_EQ(posted(r, before), c.messages);
    if (!loaded) {
      // A failed load also leaves the resource's own data empty, not partly filled.
      EXPECT_EQ(t->data.size, 0);
      continue;
    }
    EXPECT_EQ(loaded->width, c.width);
    EXPECT_EQ(loaded->height, c.height);
    EXPECT_EQ(loaded->format, c.final_format);
    EXPECT_EQ(loaded->alpha_state, c.final_alpha);
    EXPECT_EQ(loaded->role, Texture_role::base_color);
  }
}

// KTX2 input stays encoded, or is transcoded to DDS (or KTX 1.1 ETC2) when the run reads those.
TEST(Texture_resource, ktx2_through_the_transcoder) {
  // A 16 by 8 ETC1S KTX2 file with two mip levels, built by the test generator. The kept-encoded
  // case expects these sizes and the level count back unchanged.
  testgen::Etc1s_ktx2_spec spec;
  spec.width = 16;
  spec.height = 8;
  spec.levels = 2;
  const std::vector<uint8_t> file = testgen::make_etc1s_ktx2(spec).file;
  const std::string bytes(file.begin(), file.end());
  struct Case {
    const char* why;
    int32_t read_formats;
    int32_t flags;
    int32_t format;  // 0: the load fails
  } const cases[] = {
      {"kept encoded", k_image_dds | k_image_ktx2, 0, k_image_ktx2},
      {"to DDS", k_image_dds | k_image_ktx2, k_texture_transcode, k_image_dds},
      {"to KTX 1.1", k_image_ktx_etc2 | k_image_ktx2, k_texture_transcode, k_image_ktx_etc2},
      {"nothing to transcode to", k_image_ktx2, k_texture_transcode, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The Reading's argument sets which image formats the run reads, and transcoding picks its
    // target among them. With KTX2 alone there is no target, so the load fails with a ktx2
    // decoding error.
    Reading r(c.read_formats);
    auto layer = load_layer(r, paged_document());
    const size_t before = r.tracker->messages().size();
    Texture_description d;
    d.format = k_image_ktx2;
    d.alpha_state = k_alpha_opaque;
    auto t = std::make_shared<Texture_resource_impl>(Resource_uid{}, layer, d, c.flags, 0, "nodes/0/textures/1");
    auto loaded = t->load(bytes);
    ASSERT_EQ(loaded != nullptr, c.format != 0);
    if (!loaded) {
      EXPECT_EQ(posted(r, before), (Posted{{msg::IDS_I3S_IMAGE_DECODING_ERROR, {"nodes/0/textures/1", "ktx2"}}}));
      continue;
    }
    EXPECT_EQ(posted(r, before), Posted{});
    EXPECT_EQ(loaded->format, c.format);
    if (c.format == k_image_ktx2) {
      EXPECT_EQ(loaded->width, 16);
      EXPECT_EQ(loaded->height, 8);
      EXPECT_EQ(loaded->level_count, 2);
    }
    if (c.format == k_image_dds) {
      // A transcoded DDS must start with its four-byte magic, which shows the bytes were really
      // converted and not just relabelled.
      EXPECT_EQ(std::string(loaded->data.data, 4), "DDS ");
    }
  }
}

// Older 1.6 layers accept a mix of content types for JPEG, PNG and DDS, while paged layers expect
// the type of the declared format. Raw RGBA8 has no content type on either.
TEST(Texture_resource, content_types_by_layer_version) {
  struct Case {
    int32_t format;
    uint32_t legacy, paged;
  } const cases[] = {
      {k_image_jpg, k_type_bin | k_type_jpg | k_type_png, k_type_jpg},
      {k_image_png, k_type_bin | k_type_jpg | k_type_png, k_type_png},
      {k_image_dds, k_type_bin | k_type_dds | k_type_bin_dds, k_type_dds | k_type_bin_dds},
      {k_image_ktx_etc2, k_type_bin_ktx, k_type_bin_ktx},
      {k_image_basis, k_type_basis, k_type_basis},  // older layers name these as later ones do
      {k_image_ktx2, k_type_ktx2, k_type_ktx2},
      {k_image_raw_rgba8, k_type_none, k_type_none},
  };
  Reading r;
  auto legacy = load_layer(r, object_document("1.6"));
  auto paged = load_layer(r, paged_document());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Texture_description d;
    d.format = c.format;
    EXPECT_EQ(Texture_resource_impl(Resource_uid{}, legacy, d, 0, 3, "t").get_content_type(), c.legacy);
    EXPECT_EQ(Texture_resource_impl(Resource_uid{}, paged, d, 0, 3, "t").get_content_type(), c.paged);
  }
}

// A binary attribute buffer: a count, padding before 8-byte values, the values.
template <class T>
std::string binary_buffer(std::initializer_list<T> values, bool padded) {
  std::string s;
  testgen::put<uint32_t>(s, static_cast<uint32_t>(values.size()));
  // The padding word puts 8-byte values at offset 8: three padded doubles take 4 + 4 + 24 = 32
  // bytes, and unpadded ones take 28.
  if (padded) testgen::put<uint32_t>(s, 0);
  for (T v : values) testgen::put<T>(s, v);
  return s;
}

// Lays out a string attribute buffer: the count, the total byte size, one length per string, then
// the string bytes. The numbers are written exactly as given, so tests can make them disagree with
// the bytes that follow.
std::string string_buffer(int32_t n, int32_t total, std::initializer_list<int32_t> lengths, const std::string& bytes) {
  std::string s;
  testgen::put<int32_t>(s, n);
  testgen::put<int32_t>(s, total);
  for (int32_t l : lengths) testgen::put<int32_t>(s, l);
  return s + bytes;
}

// Key f and index 2 for every attribute, so the tests can check that get_definition_index returns
// 2.
Attribute_description attribute(Value_type type) {
  Attribute_description d;
  d.value_type = type;
  d.key = "f";
  d.index = 2;
  return d;
}

TEST(Attribute_resource, buffer_sizes_and_their_messages) {
  struct Case {
    const char* why;
    Value_type type;
    bool point_cloud;
    int64_t expected_count;
    bool tolerant;
    std::string bytes;
    int32_t count;  // -1: the load fails
    Posted messages;
  };
  const std::string p = "nodes/0/attributes/f/0";
  const std::string doubles = binary_buffer<double>({1.5, 2.5, 3.5}, true);
  const std::string unpadded = binary_buffer<double>({1.5, 2.5, 3.5}, false);
  const std::string abc = std::string("ab\0cd\0", 6);
  // Worked sizes: padded doubles need 32 bytes, so 30 is two short. Two ints need 4 + 8 = 12
  // bytes, so one trailing byte gives 13. Strings with lengths 3 and 1 expect 8 + 2*4 + 4 = 20
  // bytes but get 22, because six bytes follow. Unpadded doubles load after realignment, with a
  // warning naming Float64.
  const Case cases[] = {
      {"doubles after their padding", Value_type::float64, false, -1, false, doubles, 3, {}},
      {"doubles without padding are realigned", Value_type::float64, false, -1, false, unpadded, 3,
       {{msg::IDS_I3S_INVALID_BYTE_ALIGNMENT, {p, "Float64"}}}},
      {"two bytes short", Value_type::float64, false, -1, false, doubles.substr(0, 30), -1,
       {{msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE, {p, "30", "32"}}}},
      {"ints exactly", Value_type::int32, false, -1, false, binary_buffer<int32_t>({4, -5}, false), 2, {}},
      {"ints with a trailing byte", Value_type::int32, false, -1, false, binary_buffer<int32_t>({4, -5}, false) + "x", -1,
       {{msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE, {p, "13", "12"}}}},
      {"no room for a count", Value_type::int32, false, -1, true, "abc", -1,
       {{msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE, {p, "3", "4"}}}},
      {"a count beyond the bytes", Value_type::uint16, false, -1, false, std::string("\xff\xff\xff\xff\x01\x02", 6), -1,
       {{msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE, {p, "6", "8589934594"}}}},
      {"point-cloud values without header", Value_type::uint16, true, 4, false, std::string(9, '\1'), 4, {}},
      {"point-cloud count not the node's", Value_type::uint16, true, 5, false, std::string(9, '\1'), -1,
       {{msg::IDS_I3S_ATTRIBUTE_VALUE_COUNT_MISMATCH, {p, "4", "5"}}}},
      {"strings", Value_type::string, false, -1, false, string_buffer(2, 6, {3, 3}, abc), 2, {}},
      {"no string bytes", Value_type::string, false, -1, false, string_buffer(2, 0, {0, 0}, ""), 2, {}},
      {"a negative count", Value_type::string, false, -1, false, string_buffer(-1, 12, {}, abc + abc), -1,
       {{msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE, {p, "20", "16"}}}},
      {"a negative total", Value_type::string, false, -1, false, string_buffer(0, -8, {}, "") + std::string(8, 'x'),
       -1, {{msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE, {p, "16", "0"}}}},
      {"a string past the end", Value_type::string, false, -1, false, string_buffer(2, 6, {3, 9}, abc), -1,
       {{msg::IDS_I3S_INVALID_STRING_LENGTH_IN_ATTRIBUTE_BUFFER, {p, "1", "9"}}}},
      {"byte counts that leave bytes over", Value_type::string, false, -1, true, string_buffer(2, 6, {3, 1}, abc), -1,
       {{msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE, {p, "22", "20"}}}},
      {"a negative byte count", Value_type::string, false, -1, false, string_buffer(2, 6, {-3, 9}, abc), -1,
       {{msg::IDS_I3S_INVALID_STRING_LENGTH_IN_ATTRIBUTE_BUFFER, {p, "0", "-3"}}}},
  };
  // The point-cloud cases read nine bytes as four two-byte values, and the leftover byte is not an
  // error. A mismatch with the node's expected count names the found count first and the expected
  // count second.
  const std::string point_cloud = point_cloud_document();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Reading r;
    auto layer = load_layer(r, c.point_cloud ? point_cloud : paged_document());
    ASSERT_TRUE(layer);
    const size_t before = r.tracker->messages().size();
    auto a = std::make_shared<Attribute_resource_impl>(Resource_uid{}, layer, attribute(c.type), p, c.expected_count,
                                                       c.tolerant);
    auto loaded = a->load(c.bytes);
    EXPECT_EQ(loaded != nullptr, c.count >= 0);
    EXPECT_EQ(posted(r, before), c.messages);
    // Size problems fail the run unless the caller asked for warnings.
    const bool size_error = !c.messages.empty() && !c.tolerant &&
                            (c.messages[0].first == msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE ||
                             c.messages[0].first == msg::IDS_I3S_INVALID_STRING_LENGTH_IN_ATTRIBUTE_BUFFER);
    // The run fails only when a non-tolerant resource posts a size or string-length message. Count
    // mismatches and alignment warnings leave the tracker ok.
    EXPECT_EQ(r.tracker->is_ok(), !size_error);
    // A failed load leaves the count at zero, so the resource never reports values it did not
    // read.
    EXPECT_EQ(a->get_count(), std::max(c.count, 0));
    EXPECT_EQ(a->get_definition_index(), 2);
  }
}

TEST(Attribute_resource, values_by_type) {
  Reading r;
  auto layer = load_layer(r, paged_document());
  auto doubles = std::make_shared<Attribute_resource_impl>(Resource_uid{}, layer, attribute(Value_type::float64), "a",
                                                           -1, false);
  ASSERT_TRUE(doubles->load(binary_buffer<double>({1.5, 2.5, 3.5}, false)));  // realigned
  EXPECT_EQ(doubles->get_double(2), 3.5);
  // Indices outside 0 to count-1 give 0.0, or a null value from get_value, not a failure.
  EXPECT_EQ(doubles->get_double(3), 0.0);
  EXPECT_EQ(doubles->get_double(-1), 0.0);
  // The test expects the value view of the realigned buffer to report 32 bytes.
  EXPECT_EQ(doubles->get_values().size, 32);
  EXPECT_EQ(*doubles->get_value(1).get_if<double>(), 2.5);
  EXPECT_TRUE(doubles->get_value(3).is_null());
  auto ints = std::make_shared<Attribute_resource_impl>(Resource_uid{}, layer, attribute(Value_type::int64), "a", -1,
                                                        false);
  ASSERT_TRUE(ints->load(binary_buffer<int64_t>({-7}, true)));
  EXPECT_EQ(*ints->get_value(0).get_if<int64_t>(), -7);
  EXPECT_EQ(ints->get_double(0), -7.0);
  // A numeric attribute returns an empty string, and a string attribute returns 0.0 as a double.
  EXPECT_EQ(ints->get_string(0), "");
  auto texts = std::make_shared<Attribute_resource_impl>(Resource_uid{}, layer, attribute(Value_type::string), "a", -1,
                                                         false);
  ASSERT_TRUE(texts->load(string_buffer(2, 6, {3, 3}, std::string("ab\0cd\0", 6))));
  // Each returned string keeps its terminating zero byte, as its stored length of 3 includes it.
  EXPECT_EQ(texts->get_string(1), std::string("cd\0", 3));
  EXPECT_EQ(texts->get_string(2), "");
  EXPECT_EQ(*texts->get_value(0).get_if<std::string>(), std::string("ab\0", 3));
  EXPECT_EQ(texts->get_double(0), 0.0);
  // Without a key-value encoding, get_filtered still returns a view, and that view hands back the
  // original strings unchanged.
  auto passthrough = texts->get_filtered({"k"});
  ASSERT_TRUE(passthrough);
  EXPECT_EQ(passthrough->get_value_type(), Value_type::string);
  EXPECT_EQ(*passthrough->get_value(1).get_if<std::string>(), std::string("cd\0", 3));
}

TEST(Attribute_resource, point_cloud_colours_and_intensities) {
  const std::string point_cloud = point_cloud_document();
  Reading r;
  auto layer = load_layer(r, point_cloud);
  ASSERT_TRUE(layer);
  Attribute_description intensity = attribute(Value_type::uint16);
  // The LEPCC intensity encoding makes the resource accept only the pccint encoding. The expected
  // count of 3 matches the three encoded values.
  intensity.storage_encoding = Attribute_storage_encoding::lepcc_intensity;
  auto a = std::make_shared<Attribute_resource_impl>(Resource_uid{}, layer, intensity, "i", 3, false);
  EXPECT_EQ(a->get_accepted_encodings(), k_encoding_pccint);
  ASSERT_TRUE(a->load(testgen::lepcc_encode_intensity({10, 2000, 65535})));
  EXPECT_EQ(a->get_count(), 3);
  EXPECT_EQ(a->get_double(1), 2000.0);
  Attribute_description rgb = attribute(Value_type::uint8);
  rgb.storage_encoding = Attribute_storage_encoding::lepcc_rgb;
  auto c = std::make_shared<Attribute_resource_impl>(Resource_uid{}, layer, rgb, "c", 2, false);
  ASSERT_TRUE(c->load(testgen::lepcc_encode_rgb({1, 2, 3, 4, 5, 6})));
  EXPECT_EQ(c->get_count(), 2);
  // Colours come back as three bytes per point, in the order they were encoded.
  EXPECT_EQ(std::string(c->get_values().data, 6), std::string("\1\2\3\4\5\6", 6));
  const size_t before = r.tracker->messages().size();
  EXPECT_FALSE(c->load("not a blob"));
  ASSERT_EQ(posted(r, before).size(), 1u);
  EXPECT_EQ(posted(r, before)[0].first, msg::IDS_I3S_LEPCC_DECODE_ERROR);
  // A failed reload resets the count to zero, even after an earlier successful load of the same
  // resource.
  EXPECT_EQ(c->get_count(), 0);
}

TEST(Key_value_strings, parsing_and_matching) {
  struct Case {
    std::string text;
    std::vector<std::string> wanted;
    bool parses;
    std::string value;  // unescaped; "-" for none found
  } const cases[] = {
      {"a:1;b:2", {"b", "a"}, true, "2"},
      {"a:1;b:2", {"a"}, true, "1"},
      {"a:1;a:3", {"a"}, true, "1"},
      {"a:1;b:2", {"c"}, true, "-"},
      {"k:x\\;y", {"k"}, true, "x;y"},
      {"k:x\\\\", {"k"}, true, "x\\"},
      {"k:\xc3\xa9t\xc3\xa9", {"k"}, true, "\xc3\xa9t\xc3\xa9"},
      {"a:1;", {"a"}, false, ""},
      {"a:1:2", {"a"}, false, ""},
      {"a;b:1", {"a"}, false, ""},
      {"a\\:1", {"a"}, false, ""},
      {"a:\x80", {"a"}, false, ""},
      {"a:\xe2\x82", {"a"}, false, ""},
      {"", {"a"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Key_value_key_matcher matcher(c.wanted);
    EXPECT_EQ(parse_key_value_string(c.text, std::ref(matcher)), c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(matcher.found(), c.value != "-");
    if (!matcher.found()) continue;
    // The matcher's value still holds its escapes. The loop drops each backslash and keeps the
    // character after it, so an escaped backslash yields one backslash and an escaped semicolon
    // yields a semicolon.
    std::string unescaped;
    const std::string_view v = matcher.value();
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      unescaped += v[i];
    }
    EXPECT_EQ(unescaped, c.value);
  }
}

TEST(Key_value_strings, filtered_attribute_values) {
  Reading r;
  auto layer = load_layer(r, paged_document());
  Attribute_description d = attribute(Value_type::string);
  // Marks the string attribute as separated key-value text, so get_filtered parses each string and
  // keeps only the wanted keys.
  d.key_value_encoding.type = Key_value_encoding_type::separated_key_values;
  // Builds a string attribute buffer from the given strings, with their sizes as byte counts,
  // loads it, and returns the resource.
  const auto load = [&](std::initializer_list<std::string> strings) {
    std::string bytes;
    std::vector<int32_t> lengths;
    for (const std::string& s : strings) {
      bytes += s;
      lengths.push_back(static_cast<int32_t>(s.size()));
    }
    std::string buffer;
    testgen::put<int32_t>(buffer, static_cast<int32_t>(lengths.size()));
    testgen::put<int32_t>(buffer, static_cast<int32_t>(bytes.size()));
    for (int32_t l : lengths) testgen::put<int32_t>(buffer, l);
    auto a = std::make_shared<Attribute_resource_impl>(Resource_uid{}, layer, d, "a", -1, false);
    EXPECT_TRUE(a->load(buffer + bytes));
    return a;
  };
  // Expected values per string: name wins over h because it comes first in the wanted list. A lone
  // zero byte and an empty string both give empty values. "A\;B" is unescaped to "A;B". A string
  // with no wanted key gives an empty value.
  auto a = load({"name:Oak;h:12", std::string("\0", 1), "h:3;name:A\\;B", "", "x:1"});
  auto f = a->get_filtered({"name", "h"});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->get_value_type(), Value_type::string);
  const std::vector<std::string> expected = {"Oak", "", "A;B", "", ""};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(*f->get_value(i).get_if<std::string>(), expected[i]) << i;
  // Index 5 is past the five strings and still yields an empty string, not a null value.
  EXPECT_EQ(*f->get_value(5).get_if<std::string>(), "");
  // One string that is not key-value text: no view at all.
  EXPECT_FALSE(load({"name:Oak", "broken"})->get_filtered({"name"}));
  // All strings empty: a view of empty values.
  auto empty = load({"", ""})->get_filtered({"name"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty->get_value(1).get_if<std::string>(), "");
}

TEST(Statistics_resource, summary_histogram_and_failures) {
  const auto stats = [](const std::string& json) {
    auto s = std::make_shared<Stats_resource_impl>(Statistics_href_desc{}, "statistics/f/0", Resource_uid{});
    return std::make_pair(s, s->load(json) != nullptr);
  };
  double min = 0, max = 0, stddev = 0, sum = 0, count = 0;
  // A count of 12.7 against a total of 20 is expected to report 20, and the same count 30.9
  // against 20 below reports 30. Without a histogram object, get_histogram returns false.
  auto [fractional, ok1] = stats(R"({"stats": {"min": 1, "max": 4, "count": 12.7, "totalValuesCount": 20}})");
  ASSERT_TRUE(ok1);
  fractional->get_summary(min, max, stddev, sum, count);
  EXPECT_EQ(count, 20.0);
  EXPECT_EQ(max, 4.0);
  double lo = 0, hi = 0;
  EXPECT_FALSE(fractional->get_histogram(lo, hi, nullptr, 0));
  auto [larger, ok2] = stats(R"({"stats": {"count": 30.9, "totalValuesCount": 20,
      "histogram": {"minimum": 0, "maximum": 8, "counts": [1, 2, 3]},
      "mostFrequentValues": [{"value": 5, "count": 7}, {"value": 6, "count": 2}]}})");
  ASSERT_TRUE(ok2);
  larger->get_summary(min, max, stddev, sum, count);
  EXPECT_EQ(count, 30.0);
  // A caller array of two entries receives only the first two of the three histogram counts, so
  // counts[1] is 2.
  uint64_t counts[2] = {};
  EXPECT_TRUE(larger->get_histogram(lo, hi, counts, 2));
  EXPECT_EQ(hi, 8.0);
  EXPECT_EQ(counts[1], 2u);
  // n goes in as the capacity of the caller's arrays and comes back as the number of entries
  // written, 2 here.
  int32_t n = 10;
  uint64_t frequent[10] = {};
  double values[10] = {};
  EXPECT_TRUE(larger->get_most_frequent_values(n, frequent, values));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(values[0], 5.0);
  EXPECT_EQ(frequent[0], 7u);
  std::string texts[10];
  n = 10;
  // Numeric most-frequent values are not offered as strings, so the string query fails.
  EXPECT_FALSE(larger->get_most_frequent_strings(n, frequent, texts));
  std::string json;
  larger->write_json(json);
  EXPECT_NE(json.find("\"histogram\""), std::string::npos);
  // Statistics fail silently: they never count against a run.
  Reading r;
  auto s = std::make_shared<Stats_resource_impl>(Statistics_href_desc{}, "statistics/f/0", Resource_uid{});
  EXPECT_FALSE(s->load(R"({"other": {}})"));
  EXPECT_FALSE(s->load("{"));
  // get returns the statistics object even after both failed loads, and neither failure touches
  // the run's tracker.
  EXPECT_TRUE(s->get());  // the object itself, loaded or not

  auto b = std::make_shared<Bsl_stats_summary_impl>("statistics/summary", Resource_uid{});
  ASSERT_TRUE(b->load(R"({"summary": [{"fieldName": "Name", "subLayerIds": [1]},
      {"fieldName": "name", "subLayerIds": [2]}, {"fieldName": "Name", "subLayerIds": [3]}]})"));
  // Lookup is case-sensitive and returns the first entry with the exact name. The later duplicate
  // "Name" at index 2 is reachable only by index, and index 3 is past the end.
  EXPECT_EQ(b->find("name"), 1);
  EXPECT_EQ(b->find("Name"), 0);
  EXPECT_EQ(b->find("NAME"), -1);
  Sublayer_stats_desc entry;
  EXPECT_TRUE(b->get_entry(2, entry));
  EXPECT_EQ(entry.subLayerIds, std::vector<int32_t>{3});
  EXPECT_FALSE(b->get_entry(3, entry));
}

TEST(Legacy_resources, shared_resources_reconcile_their_atlas_flag) {
  // The texture set says atlas is true, while the material's vertexRegions is false. The test
  // expects a mismatch message and the node's shared description to end with atlas false.
  const std::string shared = R"({"materialDefinitions": {"m": {"type": "standard", "name": "standard",
      "params": {"vertexRegions": false, "cullFace": "none"}}},
    "textureDefinitions": {"t": {"encoding": ["image/jpeg"], "wrap": ["repeat", "none"], "atlas": true,
      "channels": "rgba", "images": [{"id": "0", "size": 32, "href": ["../textures/0"]}]}}})";
  Reading r;
  auto layer = load_layer(r, object_document("1.6"));
  // The node document's path sets the node's folder, which yields both the shared path
  // nodes/5/shared/sharedResource and the texture path nodes/5/textures/0.
  auto node = std::make_shared<Node_legacy_impl>(layer->get_uid(), layer, "nodes/5/3dNodeIndexDocument");
  ASSERT_TRUE(node->load(R"({"id": "5", "level": 0, "mbs": [0, 0, 0, 1], "lodSelection": [],
      "geometryData": [{"href": "./geometries/0"}], "sharedResource": {"href": "./shared"}})"));
  auto resource = node->get_shared_resource();
  const size_t before = r.tracker->messages().size();
  ASSERT_TRUE(resource->load(shared));
  EXPECT_EQ(posted(r, before),
            (Posted{{msg::IDS_I3S_TEX_ATLAS_VERTEX_REGION_MISMATCH, {"nodes/5/shared/sharedResource", "1", "0"}}}));
  ASSERT_TRUE(node->get_legacy_shared());
  EXPECT_FALSE(node->get_legacy_shared()->texture.atlas);
  // The node now serves its material and texture from it.
  Material_content m;
  ASSERT_TRUE(node->get_material(m, 0));
  // Values taken from the shared material: blend alpha mode with a cutoff of 63, double sided
  // because cullFace is none, and only the base colour texture bit.
  EXPECT_EQ(m.alpha_mode, Alpha_mode::blend);
  EXPECT_EQ(m.alpha_cutoff, 63);
  EXPECT_TRUE(m.double_sided);
  EXPECT_EQ(m.texture_bits, k_texture_bit_base_color);
  auto texture = node->get_texture(0, k_image_jpg, 0, nullptr, nullptr, 0);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->get_path(), "nodes/5/textures/0");
  auto t = std::dynamic_pointer_cast<Texture_resource_impl>(texture);
  EXPECT_EQ(t->alpha_state, k_alpha_unclassified);
  // The two wrap entries of the texture definition are expected to give wrap_bits 5. The alpha
  // state stays unclassified because the shared texture sets none.
  EXPECT_EQ(t->wrap_bits, 4 + 1);

  // Damaged documents: 7009 and nothing attached.
  auto other = std::make_shared<Legacy_shared_resource_impl>(Resource_uid{}, "s", r.tracker, 0x106u, nullptr);
  EXPECT_FALSE(other->load("{"));
  EXPECT_FALSE(other->get());
  // The node document has no feature data reference, so no feature resource exists.
  auto features = node->get_feature_resource();
  EXPECT_FALSE(features);
}

// A paged node whose older shared resource disagrees with its texture set on the atlas flag.
TEST(Legacy_resources, paged_nodes_compare_the_atlas_flags) {
  Reading r;
  // The texture set declares atlas true, and material 0 takes its base colour from texture set 0.
  auto layer = load_layer(r, paged_document(R"(,
      "materialDefinitions": [{"pbrMetallicRoughness": {"baseColorTexture": {"textureSetDefinitionId": 0}}}],
      "textureSetDefinitions": [{"formats": [{"name": "0", "format": "jpg"}], "atlas": true}])"));
  ASSERT_TRUE(layer);
  auto page = Node_page_17_impl::make(0, layer);
  ASSERT_TRUE(page->load(R"({"nodes": [{"index": 0, "obb": {"center": [0, 0, 0], "halfSize": [1, 1, 1],
      "quaternion": [0, 0, 0, 1]}, "mesh": {"material": {"definition": 0, "resource": 0, "texelCountHint": 4}}}]})"));
  auto node = page->get_node(0, nullptr);
  // An older shared description with atlas false is attached directly to the paged node. Fetching
  // the texture compares the two flags and posts the mismatch with the shared value first and the
  // texture set's value second.
  auto shared = std::make_shared<Legacy_shared_desc>();
  shared->texture.atlas = false;
  node->set_legacy_shared(shared);
  const size_t before = r.tracker->messages().size();
  ASSERT_TRUE(node->get_texture(0, k_image_jpg, 0, nullptr, nullptr, 0));
  EXPECT_EQ(posted(r, before),
            (Posted{{msg::IDS_I3S_LEGACY_TEX_ATLAS_FLAG_MISMATCH, {"nodes/0/textures/0", "0", "1"}}}));
}

}  // namespace
}  // namespace quarn::i3s
