// Textures in every format the run writes, the texture sets and materials they make, and the
// legacy shared resource of a node.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/convert_test_support.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

// Raw RGBA8 pixels of w x h with a gradient (opaque).
Texture_buffer raw_texture(int32_t w, int32_t h) {
  // Red cycles every 251 pixels and green every 253 rows, blue is fixed at 40 and alpha is 255,
  // matching the opaque state set below.
  Texture_buffer t;
  // The size is taken in 64 bits, so w*h*4 cannot overflow a 32-bit product.
  auto block = utl::make_buffer(int64_t{w} * h * 4);
  for (int64_t i = 0; i < int64_t{w} * h; ++i) {
    block->data[4 * i] = static_cast<char>(i % 251);
    block->data[4 * i + 1] = static_cast<char>((i / w) % 253);
    block->data[4 * i + 2] = 40;
    block->data[4 * i + 3] = static_cast<char>(255);
  }
  // The texture views the block's bytes and then holds the block itself, keeping those bytes
  // alive.
  t.data.data = block->data;
  t.data.size = t.data.capacity = block->size;
  t.data.buffer = std::move(block);
  t.width = w;
  t.height = h;
  t.format = k_image_raw_rgba8;
  t.alpha_state = k_alpha_opaque;
  return t;
}

// Uses the builder's PNG encoder for PNG and its JPEG encoder for any other format; a failed
// encode records a test failure but still returns `out`.
Texture_buffer encoded(const Builder_context_impl& b, const Texture_buffer& raw, int32_t format) {
  Texture_buffer out;
  const Texture_encoder& encode = format == k_image_png ? b.encode_png : b.encode_jpeg;
  EXPECT_TRUE(encode(raw, &out));
  return out;
}

// Width and height of a DDS file (the header after the magic: size, flags, height, width).
std::pair<uint32_t, uint32_t> dds_size(const std::string& dds) {
  uint32_t h = 0, w = 0;
  // Anything shorter than 20 bytes or not starting with "DDS " gives {0, 0}.
  if (dds.size() < 20 || dds.compare(0, 4, "DDS ") != 0) return {0, 0};
  // After the 4-byte magic come the header size at 4, the flags at 8, the height at 12 and the
  // width at 16; the pair returns width first.
  std::memcpy(&h, dds.data() + 12, 4);
  std::memcpy(&w, dds.data() + 16, 4);
  return {w, h};
}

std::pair<int, int> jpeg_size(const Context& ctx, const std::string& jpeg) {
  int w = 0, h = 0;
  ctx.get_jpeg_size(utl::make_buffer_wrapping(jpeg.data(), static_cast<int64_t>(jpeg.size())), &w, &h, -1);
  return {w, h};
}

std::vector<std::string> arguments_of(const test::Writing& w, int32_t id) {
  std::vector<std::string> out;
  for (const auto& m : w.tracker->messages())
    if (m.id == id) out.push_back(m.arguments.at(m.arguments.size() > 2 ? 2 : 1));
  return out;
}

struct Written {
  std::map<std::string, std::string> entries;
  std::string layer;  // the layer document
};

// One root node with `textures` as its base colour list (and `edit` applied to its material).
Written write_textured(test::Writer_fixture& f, std::vector<Texture_buffer> textures,
                       const std::function<void(Material_content&)>& edit = nullptr, status_t expected = k_status_success) {
  // One square mesh node, saved as node 0, with `textures` in its base colour slot.
  Node_content root = test::mesh_content(test::square_spec(0, 0), 0);
  root.mesh.material.textures[0] = std::move(textures);
  if (edit) edit(root.mesh.material);
  EXPECT_EQ(f.save(root, 0), expected);
  // When a failure is expected, the layer is not finished and an empty result is returned.
  if (expected != k_status_success) return {};
  // save_layer completes the package before its entries are read.
  EXPECT_EQ(f.writer->save_layer(nullptr), k_status_success);
  Written out;
  out.entries = test::package_entries(f.dir.path() / "n.slpk");
  out.layer = test::entry_text(out.entries, "3dSceneLayer.json.gz");
  return out;
}

TEST(Materials, a_jpeg_of_1000_by_600_keeps_its_bytes_and_gets_a_dds_of_1024_square) {
  test::Writer_fixture f;
  const Texture_buffer jpeg = encoded(*f.w.builder, raw_texture(1000, 600), k_image_jpg);
  const Written out = write_textured(f, {jpeg});
  // Both sides are reported as not powers of two.
  EXPECT_EQ(arguments_of(f.w, msg::IDS_I3S_DXT_NPOT_IMAGE), (std::vector<std::string>{"1000", "600"}));
  // The stored JPEG is the encoded input, byte for byte.
  EXPECT_EQ(out.entries.at("nodes/0/textures/0.jpg"), std::string(jpeg.data.data, static_cast<size_t>(jpeg.data.size)));
  const std::string dds = test::entry_text(out.entries, "nodes/0/textures/0_0_1.bin.dds.gz");
  // The 1000 x 600 source becomes a square 1024 x 1024 DDS.
  EXPECT_EQ(dds_size(dds), std::make_pair(1024u, 1024u));
  uint32_t levels = 0;
  // The DDS header's mip level count sits at offset 28.
  std::memcpy(&levels, dds.data() + 28, 4);
  EXPECT_EQ(levels, 11u);  // 1024 down to 1
  // The legacy image record names both files, at offset 0, with their sizes.
  const std::string shared = test::entry_text(out.entries, "nodes/root/shared/sharedResource.json.gz");
  EXPECT_NE(shared.find("\"href\" : [\"../textures/0\", \"../textures/0_0_1\"]"), std::string::npos) << shared;
  EXPECT_NE(shared.find("\"byteOffset\" : [0, 0]"), std::string::npos);
  // The length recorded for the DDS must equal the size of the text entry_text gives for that
  // entry.
  const size_t dds_bytes = test::entry_text(out.entries, "nodes/0/textures/0_0_1.bin.dds.gz").size();
  EXPECT_NE(shared.find("\"length\" : [" + std::to_string(jpeg.data.size) + ", " + std::to_string(dds_bytes) + "]"),
            std::string::npos)
      << shared;
  EXPECT_NE(out.layer.find("\"textureEncoding\" : [\"image/jpeg\"]"), std::string::npos);
}

// The run's limit is 4096; a limit of 512 shows the same rule on a smaller image.
TEST(Materials, a_raw_source_too_wide_is_scaled_for_every_format) {
  test::Writer_fixture f;
  // The limit is lowered to 512 on the builder's context before writing.
  f.w.builder->context->options.max_texture_write_size = 512;
  const Written out = write_textured(f, {raw_texture(625, 40)});
  // The width of 625 is reported as too large.
  EXPECT_EQ(arguments_of(f.w, msg::IDS_I3S_IMAGE_TOO_LARGE), (std::vector<std::string>{"625", "625"}));
  EXPECT_EQ(arguments_of(f.w, msg::IDS_I3S_DXT_NPOT_IMAGE), (std::vector<std::string>{"40"}));
  // The DDS width is capped at 512, and its height of 40 is raised to the next power of two, 64.
  EXPECT_EQ(dds_size(test::entry_text(out.entries, "nodes/0/textures/0_0_1.bin.dds.gz")), std::make_pair(512u, 64u));
  // The JPEG keeps the 512 cap and the original height of 40.
  EXPECT_EQ(jpeg_size(*f.w.builder->context, out.entries.at("nodes/0/textures/0.jpg")), std::make_pair(512, 40));
}

TEST(Materials, texture_lists_and_what_they_become) {
  struct Case {
    const char* why;
    std::vector<int32_t> formats;  // the source list, by format
    int32_t width;
    status_t status;
    std::vector<std::string> files;  // under nodes/0/
    const char* texture_set;
  };
  const Case cases[] = {
      {"a PNG is written as PNG", {k_image_png}, 64, k_status_success, {"textures/0.bin", "textures/0_0_1.bin.dds.gz"},
       "\"name\" : \"0\",\n\"format\" : \"png\"\n}\n, {\n\"name\" : \"0_0_1\",\n\"format\" : \"dds\""},
      {"a DDS alone has nothing to make a JPEG from", {k_image_dds}, 64, msg::IDS_I3S_MISSING_JPG_OR_PNG, {}, ""},
      {"a tiny texture still gets a whole DXT block", {k_image_jpg}, 2, k_status_success,
       {"textures/0.jpg", "textures/0_0_1.bin.dds.gz"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::Writer_fixture f;
    std::vector<Texture_buffer> list;
    const Texture_buffer raw = raw_texture(c.width, c.width);
    for (int32_t format : c.formats) {
      // A DDS source is made from the raw image by the context's DXT encoder; other formats go
      // through `encoded`.
      if (format == k_image_dds) {
        Texture_buffer dds;
        ASSERT_TRUE(f.w.builder->context->encode_dxt(raw, &dds));
        list.push_back(dds);
      } else {
        list.push_back(encoded(*f.w.builder, raw, format));
      }
    }
    const Written out = write_textured(f, list, nullptr, c.status);
    // Failing cases only check that the expected message was recorded.
    if (c.status != k_status_success) {
      EXPECT_TRUE(f.w.find(c.status));
      continue;
    }
    size_t textures = 0;
    // Counting every entry under the textures folder also rules out extra files.
    for (const auto& [name, bytes] : out.entries) textures += name.starts_with("nodes/0/textures/");
    EXPECT_EQ(textures, c.files.size());
    for (const std::string& name : c.files) EXPECT_EQ(out.entries.count("nodes/0/" + name), 1u) << name;
    // A 2 x 2 source still gives a 4 x 4 DDS.
    if (c.width < 4) {
      EXPECT_EQ(dds_size(test::entry_text(out.entries, "nodes/0/textures/0_0_1.bin.dds.gz")), std::make_pair(4u, 4u));
    }
    // For cases with an empty texture_set string, find returns 0, so this check always holds.
    EXPECT_NE(out.layer.find(c.texture_set), std::string::npos) << out.layer;
  }
}

// A raw image whose bytes do not cover its sides (the product taken in 64 bits) is refused, not
// read past its end.
TEST(Materials, a_raw_image_smaller_than_its_sides_is_refused) {
  test::Writer_fixture f;
  // The buffer holds 4·4·4 = 64 bytes, while the sides claim 70000 x 70000 = 4.9e9 pixels, past
  // what 32 bits can hold.
  Texture_buffer raw = raw_texture(4, 4);
  raw.width = 70000;
  raw.height = 70000;
  write_textured(f, {raw}, nullptr, msg::IDS_I3S_IMAGE_ENCODING_ERROR);
  const auto* m = f.w.find(msg::IDS_I3S_IMAGE_ENCODING_ERROR);
  ASSERT_TRUE(m);
  // The error names the node as "root" and the format as RAW.
  EXPECT_EQ(m->arguments, (std::vector<std::string>{"root", "RAW"}));
}

TEST(Materials, equal_materials_share_a_definition_and_factors_reach_the_output) {
  test::Writer_fixture f;
  const Texture_buffer jpeg = encoded(*f.w.builder, raw_texture(32, 32), k_image_jpg);
  std::vector<Node_content> leaves;
  // Three leaves at x = 0, 10 and 20, all on level 1 and all with the same JPEG.
  for (int n = 0; n < 3; ++n) {
    Node_content c = test::mesh_content(test::square_spec(10.0 * n, 0), 1);
    c.mesh.material.textures[0] = {jpeg};
    if (n == 2) {
      // Coloured and partly metallic: another definition, with the source's factors.
      c.mesh.material.output_color_factor = {0.5f, 0.25f, 1.0f, 1.0f};
      c.mesh.material.output_metallic_factor = 0.25f;
      c.mesh.material.roughness_factor = 0.75f;
      c.mesh.material.alpha_mode = Alpha_mode::mask;
      c.mesh.material.alpha_cutoff = 51;
    } else {
      // The two plain leaves set only a metallic factor of 0, so their materials are equal.
      c.mesh.material.output_metallic_factor = 0.0f;
    }
    leaves.push_back(std::move(c));
  }
  // The leaves are saved as nodes 0 to 2, then the root as node 3 with them as children.
  for (int n = 0; n < 3; ++n) ASSERT_EQ(f.save(leaves[static_cast<size_t>(n)], static_cast<uint64_t>(n)), k_status_success);
  Node_content root;
  root.level = 0;
  root.children = {0, 1, 2};
  ASSERT_EQ(f.save(root, 3), k_status_success);
  ASSERT_EQ(f.writer->save_layer(nullptr), k_status_success);
  const auto entries = test::package_entries(f.dir.path() / "n.slpk");
  const std::string layer = test::entry_text(entries, "3dSceneLayer.json.gz");
  const std::string pages = test::entry_text(entries, "nodepages/0.json.gz");
  // Two materials, one texture set; the opaque one has the default cutoff (0.25, left out).
  const size_t materials = layer.find("\"materialDefinitions\"");
  const size_t sets = layer.find("\"textureSetDefinitions\"");
  ASSERT_NE(materials, std::string::npos);
  const std::string m = layer.substr(materials, sets - materials);
  // A cutoff of 51 out of 255 is written as 0.2.
  EXPECT_NE(m.find("\"alphaCutoff\" : 0.2,"), std::string::npos) << m;
  // A single alphaCutoff in the material section shows that the opaque material leaves it out.
  EXPECT_EQ(m.find("alphaCutoff"), m.rfind("alphaCutoff"));
  EXPECT_NE(m.find("\"baseColorFactor\" : [0.5, 0.25, 1, 1]"), std::string::npos) << m;
  EXPECT_NE(m.find("\"metallicFactor\" : 0.25"), std::string::npos) << m;
  EXPECT_NE(m.find("\"roughnessFactor\" : 0.75"), std::string::npos) << m;
  // No second "formats" after textureSetDefinitions, so all three nodes share one texture set.
  EXPECT_EQ(layer.substr(sets).find("\"formats\"", layer.substr(sets).find("\"formats\"") + 1), std::string::npos);
  // Material 1 is named once, by the coloured node; every other reference is 0.
  size_t ones = 0;
  // Every occurrence is counted by resuming the search one character past each match.
  for (size_t at = 0; (at = pages.find("\"definition\" : 1", at)) != std::string::npos; ++at) ++ones;
  EXPECT_EQ(ones, 1u) << pages;
}

TEST(Materials, normal_metallic_and_occlusion_maps_get_their_own_sets_and_files) {
  test::Writer_fixture f;
  const Texture_buffer jpeg = encoded(*f.w.builder, raw_texture(16, 16), k_image_jpg);
  // The same JPEG fills the normal, metallic-roughness and occlusion roles beside the base colour.
  const Written out = write_textured(f, {jpeg}, [&](Material_content& m) {
    m.textures[size_t(Texture_role::normal)] = {jpeg};
    m.textures[size_t(Texture_role::metallic_roughness)] = {jpeg};
    m.textures[size_t(Texture_role::occlusion)] = {jpeg};
  });
  // Each role gets both a JPEG file and a DDS file under its own names.
  for (const char* name : {"textures/0.jpg", "textures/0_0_1.bin.dds.gz", "textures/2.jpg", "textures/8.bin.dds.gz",
                           "textures/3.jpg", "textures/9.bin.dds.gz"})
    EXPECT_EQ(out.entries.count(std::string("nodes/0/") + name), 1u) << name;
  for (const char* member : {"\"normalTexture\"", "\"metallicRoughnessTexture\"", "\"occlusionTexture\""})
    EXPECT_NE(out.layer.find(member), std::string::npos) << member;
}

}  // namespace
}  // namespace quarn::i3s
