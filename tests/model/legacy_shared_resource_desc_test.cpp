/*
 * Tests reading and writing the legacy shared-resource document. Text goes through
 * parse_legacy_shared_desc with a layer version and a log tracker. The resulting
 * Legacy_shared_desc is written by write_legacy_shared_desc_json and compared after compact. Each
 * case checks both the success flag and the collected messages, so a parse that succeeds with
 * warnings is told apart from a failure. The version decides whether single values may stand in
 * for arrays. The material and texture keys set before parsing choose which entry is read and
 * become the entry names on writing.
 */
#include "model/legacy_shared_resource_desc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/desc_round_trip.h"
#include "utl/message_ids.h"
#include "utl/messages.h"

namespace quarn::i3s {
namespace {

using test::compact;
using test::Parsed;

// Through the document's own entry point, which takes the text and the layer version.
Parsed parse(std::string_view text, Legacy_shared_desc& d, uint32_t version) {
  // A fresh tracker per call keeps each parse's messages out of every other Parsed result.
  const auto trk = utl::make_log_tracker();
  Parsed r;
  // This path is carried into error messages; the failures test looks for it in each one.
  r.ok = parse_legacy_shared_desc(text, d, trk, "nodes/0/shared/sharedResource", version);
  r.messages = trk->messages();
  return r;
}

// Material parameters with every member set; castShadows false and cullFace back are checked after
// reading.
constexpr const char* k_params =
    R"("params": {"vertexRegions": false, "vertexColors": true, "useVertexColorAlpha": false, "transparency": 0.5,
      "reflectivity": 0, "shininess": 1, "ambient": [0.1, 0.2, 0.3], "diffuse": [1, 1, 1], "specular": [0, 0, 0],
      "renderMode": "solid", "castShadows": false, "receiveShadows": true, "cullFace": "back"})";

// Builds a resource with one material entry "Mat1" and one texture entry "Tex1". The encoding and
// the image's location members are spliced in as raw JSON, so each caller chooses between arrays
// and single values.
std::string document(const std::string& encoding, const std::string& image_locations) {
  return std::string(R"({"materialDefinitions": {"Mat1": {"type": "standard", "name": "brick", )") + k_params +
         R"(}}, "textureDefinitions": {"Tex1": {"encoding": )" + encoding +
         R"(, "wrap": ["repeat", "mirror"], "atlas": true, "uvSet": "uv0", "channels": "rgba",
           "images": [{"id": "img", "size": 256, "pixelInWorldUnits": 2.5, )" +
         image_locations + "}]}}}";
}

const std::string k_written =
    R"({"materialDefinitions":{"0":{"type":"standard","name":"brick","params":{"vertexRegions":false,)"
    R"("vertexColors":true,"useVertexColorAlpha":false,"transparency":0.5,"reflectivity":0,"shininess":1,)"
    R"("ambient":[0.1,0.2,0.3],"diffuse":[1,1,1],"specular":[0,0,0],"renderMode":"solid","castShadows":false,)"
    R"("cullFace":"back"}}},"textureDefinitions":{"0":{"encoding":["image/jpeg","image/vnd-ms.dds"],)"
    R"("wrap":["repeat","mirror"],"atlas":true,"uvSet":"uv0","channels":"rgba","images":[{"id":"img","size":256,)"
    R"("pixelInWorldUnits":2,"href":["../textures/0_0","../textures/0_0_1"],"byteOffset":[0,1024],)"
    R"("length":[1024,4096]}]}}})";

// The same resource at 1.6 (arrays), at 1.5 (where arrays are also accepted) and with an unknown version.
TEST(Legacy_shared_desc, golden_document_at_each_version) {
  // The three location members are parallel arrays with one element per href.
  const std::string text = document(R"(["image/jpeg", "data:image/vnd-ms.dds"])",
                                    R"("href": ["../textures/0_0", "../textures/0_0_1"], "byteOffset": [0, 1024],
                                       "length": [1024, 4096])");
  // All three versions accept arrays, so the same text must give the same result and the same
  // written output each time.
  for (const uint32_t version : {0x106u, 0x105u, 0u}) {
    SCOPED_TRACE(version);
    Legacy_shared_desc d;
    const Parsed r = parse(text, d, version);
    // Streams the first message, if any, so a failed parse shows why.
    ASSERT_TRUE(r.ok) << (r.messages.empty() ? "" : r.messages[0].text);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_TRUE(d.material_key.empty());  // the first entry is read; its name is not kept
    EXPECT_EQ(d.material.name, "brick");
    EXPECT_FALSE(d.material.params.castShadows);
    EXPECT_EQ(d.material.params.cullFace, Cull_face::back);
    EXPECT_EQ(d.texture.channels, Texture_channels::rgba);
    ASSERT_EQ(d.texture.images.size(), 1u);
    EXPECT_EQ(d.texture.images[0].pixelInWorldUnits, 2);
    // Writing takes no version, so the output is compared against one fixed text for all three
    // reads.
    EXPECT_EQ(compact(write_legacy_shared_desc_json(d)), k_written);
  }
}

// At 0x105 a single string or number reads as a one-element vector and is written back as an
// array. At 0x106 and at version 0 the same text fails.
TEST(Legacy_shared_desc, single_values_before_1_6) {
  const std::string single = document(R"("image/jpeg")", R"("href": "../textures/0_0", "byteOffset": 0, "length": 1024)");
  Legacy_shared_desc d;
  ASSERT_TRUE(parse(single, d, 0x105).ok);
  EXPECT_EQ(d.texture.encoding, (std::vector<Image_mime_type>{Image_mime_type::jpeg}));
  const Legacy_texture_image_desc& image = d.texture.images[0];
  EXPECT_EQ(image.href, (std::vector<std::string>{"../textures/0_0"}));
  EXPECT_EQ(image.byteOffset, (std::vector<int32_t>{0}));
  EXPECT_EQ(image.length, (std::vector<int32_t>{1024}));
  EXPECT_NE(compact(write_legacy_shared_desc_json(d)).find(R"("href":["../textures/0_0"],"byteOffset":[0],"length":[1024])"),
            std::string::npos);

  // With only href given, byteOffset and length each default to one zero, so all three vectors
  // keep the same length.
  Legacy_shared_desc href_only;
  ASSERT_TRUE(parse(document(R"(["image/png"])", R"("href": "../textures/0_0")"), href_only, 0x105).ok);
  EXPECT_EQ(href_only.texture.images[0].byteOffset, (std::vector<int32_t>{0}));
  EXPECT_EQ(href_only.texture.images[0].length, (std::vector<int32_t>{0}));

  // Each failure must come with exactly one message naming the expected array.
  for (const uint32_t version : {0x106u, 0u}) {
    SCOPED_TRACE(version);
    Legacy_shared_desc later;
    const Parsed r = parse(single, later, version);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].text.find("JSON array expected"), std::string::npos) << r.messages[0].text;
  }

  // Mixing an href array with a single byteOffset fails at 0x105 with one conversion message.
  Legacy_shared_desc mixed;
  const Parsed r =
      parse(document(R"(["image/png"])", R"("href": ["../textures/0_0"], "byteOffset": 0)"), mixed, 0x105);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_NE(r.messages[0].text.find("Value is not convertible to String."), std::string::npos) << r.messages[0].text;
}

// A warning logged while reading the material must survive the later reading of single texture
// values, and the parse must still succeed.
TEST(Legacy_shared_desc, a_single_value_keeps_earlier_warnings) {
  std::string text = document(R"("image/jpeg")", R"("href": "../textures/0_0")");
  // Replaces the 15-character ambient array with a four-element one, which is one element too
  // many.
  text.replace(text.find("[0.1, 0.2, 0.3]"), 15, "[0.1, 0.2, 0.3, 1]");
  Legacy_shared_desc d;
  const Parsed r = parse(text, d, 0x105);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].id, msg::IDS_I3S_JSON_PARSING_ERROR);
  EXPECT_NE(r.messages[0].text.find(R"(must be of size "3")"), std::string::npos) << r.messages[0].text;
  // A too-long colour is not read at all, so ambient stays at its zero default.
  EXPECT_EQ(d.material.params.ambient, (std::array<float, 3>{}));
}

// Colour arrays shorter than three fill from the front and keep the rest zero. Longer arrays are
// dropped with a warning, so diffuse and specular both stay zero. An empty channels string reads
// as rgb.
TEST(Legacy_shared_desc, colours_and_defaults) {
  Legacy_shared_desc d;
  const Parsed r = parse(R"({"materialDefinitions": {"m": {"params": {"ambient": [0.5],
      "diffuse": [1, 1, 1, 1], "specular": [1, 2, 3, 4]}}},
      "textureDefinitions": {"t": {"channels": "", "images": []}}})",
                               d, 0x106);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.messages.size(), 2u);  // one warning per too-long colour
  // Absent type and name read as empty strings.
  EXPECT_TRUE(d.material.type.empty());
  EXPECT_TRUE(d.material.name.empty());
  EXPECT_EQ(d.material.params.ambient, (std::array<float, 3>{0.5f, 0, 0}));
  EXPECT_EQ(d.material.params.diffuse, (std::array<float, 3>{}));
  EXPECT_EQ(d.texture.channels, Texture_channels::rgb);
  // Without type and name the material differs from the constructed one and is written.
  EXPECT_EQ(compact(write_legacy_shared_desc_json(d)),
            R"({"materialDefinitions":{"0":{"params":{"vertexRegions":false,"vertexColors":false,)"
            R"("useVertexColorAlpha":false,"reflectivity":0,"shininess":0,"ambient":[0.5,0,0],"diffuse":[0,0,0],)"
            R"("specular":[0,0,0],"renderMode":"solid","cullFace":"none"}}}})");
}

// Each case must fail with exactly one message carrying the JSON parsing-error id, the document
// path given in parse and the case's own fragment.
TEST(Legacy_shared_desc, failures) {
  struct Case {
    const char* why;
    const char* text;
    const char* error;
  };
  // Unknown enumeration text appears in parentheses in the message; an entry without images, or an
  // image without href, names the missing node.
  const Case cases[] = {
      {"not JSON", "{", "at position"},
      {"empty material container", R"({"materialDefinitions": {}})", "anonynous field"},
      {"container not an object", R"({"materialDefinitions": 3})", "Object expected"},
      {"images missing", R"({"textureDefinitions": {"t": {"encoding": []}}})", R"(JSON node not found:)"},
      {"image without href", R"({"textureDefinitions": {"t": {"images": [{"id": "0", "size": 1}]}}})",
       R"(JSON node not found:)"},
      {"unknown cull face", R"({"materialDefinitions": {"m": {"params": {"cullFace": "all"}}}})", "(all)"},
      {"unknown wrap", R"({"textureDefinitions": {"t": {"wrap": ["clamp"], "images": []}}})", "(clamp)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Legacy_shared_desc d;
    const Parsed r = parse(c.text, d, 0x106);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].id, msg::IDS_I3S_JSON_PARSING_ERROR);
    EXPECT_NE(r.messages[0].text.find("nodes/0/shared/sharedResource"), std::string::npos);
    EXPECT_NE(r.messages[0].text.find(c.error), std::string::npos) << r.messages[0].text;
  }
}

// Without a key, the first entry "a" is read and the key stays empty, so writing names the entry
// "0". A preset key "b" selects that entry and is written as its name. A preset key with no
// matching entry, "c", makes the parse fail.
TEST(Legacy_shared_desc, entry_keys_choose_and_name_the_members) {
  const char* text = R"({"materialDefinitions": {"a": {"name": "first"}, "b": {"name": "second"}}})";
  Legacy_shared_desc first;
  ASSERT_TRUE(parse(text, first, 0).ok);
  EXPECT_EQ(first.material.name, "first");
  EXPECT_TRUE(first.material_key.empty());
  EXPECT_EQ(compact(write_legacy_shared_desc_json(first)), R"({"materialDefinitions":{"0":{"name":"first"}}})");

  Legacy_shared_desc chosen;
  chosen.material_key = "b";
  ASSERT_TRUE(parse(text, chosen, 0).ok);
  EXPECT_EQ(chosen.material.name, "second");
  EXPECT_EQ(chosen.material_key, "b");
  EXPECT_NE(compact(write_legacy_shared_desc_json(chosen)).find(R"({"materialDefinitions":{"b":)"), std::string::npos);

  Legacy_shared_desc missing;
  missing.material_key = "c";
  EXPECT_FALSE(parse(text, missing, 0).ok);

  // An absent entry replaces a key set before reading.
  Legacy_shared_desc absent;
  absent.texture_key = "t";
  ASSERT_TRUE(parse(text, absent, 0).ok);
  // The text has no textureDefinitions, so the preset "t" is cleared.
  EXPECT_TRUE(absent.texture_key.empty());

  // A key is written as a JSON string whatever it holds.
  Legacy_shared_desc odd;
  odd.material.name = "x";
  odd.material_key = "a\"b\\c\n";
  const std::string written = write_legacy_shared_desc_json(odd);
  // The key is escaped on writing, with a space before the colon in uncompacted output.
  EXPECT_NE(written.find(R"("a\"b\\c\n" : )"), std::string::npos) << written;
  Legacy_shared_desc back;
  // Reading with the same raw key finds the entry again, so escaping on write and unescaping on
  // read agree.
  back.material_key = "a\"b\\c\n";
  ASSERT_TRUE(parse(written, back, 0).ok);
  EXPECT_EQ(back.material.name, "x");
}

TEST(Legacy_shared_desc, what_is_written) {
  Legacy_shared_desc none;
  // Exact, uncompacted text, so any change to the writer's line breaks changes this expectation.
  EXPECT_EQ(write_legacy_shared_desc_json(none), "{\n\n}\n");

  // The constructed material is not written; a texture that only names images still is.
  Legacy_shared_desc images_only;
  // The aggregate fills id, size and pixelInWorldUnits, then href, byteOffset and length in that
  // order. The zero pixelInWorldUnits and the empty offset and length vectors are left out of the
  // output. Encoding, wrap, atlas, uvSet and channels are written even at their constructed
  // values.
  images_only.texture.images = {{"0", 64, 0, {"../textures/0_0"}, {}, {}}};
  EXPECT_EQ(write_legacy_shared_desc_json(images_only),
            "{\n\"textureDefinitions\" : {\n\"0\" : {\n\"encoding\" : [],\n\"wrap\" : [],\n\"atlas\" : false,\n"
            "\"uvSet\" : \"uv0\",\n\"channels\" : \"rgb\",\n\"images\" : [{\n\"id\" : \"0\",\n\"size\" : 64,\n"
            "\"href\" : [\"../textures/0_0\"]\n}\n]\n}\n\n}\n\n}\n");

  Legacy_shared_desc rgba;
  rgba.texture.channels = Texture_channels::rgba;
  EXPECT_NE(compact(write_legacy_shared_desc_json(rgba)).find(R"("channels":"rgba")"), std::string::npos);
}

// Floats are compared by their bits: 0 and -0 differ, and a NaN equals itself. The renderMode
// string is compared as well.
TEST(Legacy_material_param_desc, equality_is_bitwise) {
  Legacy_material_param_desc a, b;
  EXPECT_EQ(a, b);
  b.shininess = -0.0f;
  EXPECT_NE(a, b);
  Legacy_material_param_desc nan;
  nan.transparency = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(nan, nan);
  Legacy_material_param_desc mode;
  mode.renderMode = "wire";
  EXPECT_NE(a, mode);
}

}  // namespace
}  // namespace quarn::i3s
