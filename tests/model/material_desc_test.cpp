/*
 * Tests Material_desc reading, writing and equality through the shared round-trip helper. Each
 * case either expects compact written text or carries a null output, a zero and a message fragment
 * for a parse that must fail. Members equal to their defaults are left out of the output, so
 * several cases read non-default input and expect less text back. Separate tests check what absent
 * and present blocks default to and that equality compares every number with ordinary float
 * comparison.
 */
#include "model/material_desc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/desc_round_trip.h"

namespace quarn::i3s {
namespace {

using test::check_round_trip;
using test::parse_text;
using test::Round_trip_case;

TEST(Material_desc, round_trip) {
  // An alphaCutoff of 0.25 and doubleSided false equal the defaults, so that case writes an empty
  // object.
  const Round_trip_case cases[] = {
      {"empty object is the constructed material", R"({})", R"({})"},
      {"every member", R"({"alphaMode": "mask", "alphaCutoff": 0.5, "doubleSided": true, "cullFace": "back",
        "normalTexture": {"textureSetDefinitionId": 1, "texCoord": 1, "factor": 0.5},
        "occlusionTexture": {"textureSetDefinitionId": 2}, "emissiveTexture": {"textureSetDefinitionId": 3},
        "emissiveFactor": [1, 0.5, 0],
        "pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.5, 0.5, 1], "baseColorTexture": {"textureSetDefinitionId": 0},
          "metallicFactor": 0.25, "roughnessFactor": 0.75, "metallicRoughnessTexture": {"textureSetDefinitionId": 4}}})",
       R"({"alphaMode":"mask","alphaCutoff":0.5,"doubleSided":true,"cullFace":"back",)"
       R"("normalTexture":{"textureSetDefinitionId":1,"texCoord":1,"factor":0.5},)"
       R"("occlusionTexture":{"textureSetDefinitionId":2},"emissiveTexture":{"textureSetDefinitionId":3},)"
       R"("emissiveFactor":[1,0.5,0],"pbrMetallicRoughness":{"baseColorFactor":[0.5,0.5,0.5,1],)"
       R"("baseColorTexture":{"textureSetDefinitionId":0},"metallicFactor":0.25,"roughnessFactor":0.75,)"
       R"("metallicRoughnessTexture":{"textureSetDefinitionId":4}}})"},
      {"alphaCutoff 0.25 is the default", R"({"alphaCutoff": 0.25, "doubleSided": false})", R"({})"},
      {"texture -1 with texCoord 0 is a texture", R"({"normalTexture": {"textureSetDefinitionId": -1}})",
       R"({"normalTexture":{"textureSetDefinitionId":-1}})"},
      {"an empty block is metallic and stays", R"({"pbrMetallicRoughness": {}})", R"({"pbrMetallicRoughness":{}})"},
      {"roughness alone writes metallic 0 too", R"({"pbrMetallicRoughness": {"metallicFactor": 0, "roughnessFactor": 0.5}})",
       R"({"pbrMetallicRoughness":{"metallicFactor":0,"roughnessFactor":0.5}})"},
      {"short base colour keeps the trailing ones", R"({"pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.5]}})",
       R"({"pbrMetallicRoughness":{"baseColorFactor":[0.5,0.5,1,1]}})"},
      {"emissive too long", R"({"emissiveFactor": [1, 1, 1, 1]})", nullptr, 0, R"(must be of size "3")"},
      {"base colour too long", R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1, 1]}})", nullptr, 0,
       R"(must be of size "4")"},
      {"texture without its id", R"({"normalTexture": {"texCoord": 0}})", nullptr, 0,
       R"(JSON node not found:"normalTexture.textureSetDefinitionId")"},
      {"unknown alpha mode", R"({"alphaMode": "cutout"})", nullptr, 0, "(cutout)"},
      {"unknown cull face", R"({"cullFace": "both"})", nullptr, 0, "(both)"},
      {"factor as text", R"({"alphaCutoff": "0.5"})", nullptr, 0, "Value is not convertible to Float."},
  };
  // Each case is parsed at the helper's default version.
  for (const Round_trip_case& c : cases) check_round_trip<Material_desc>(c);
}

// An absent pbrMetallicRoughness leaves metallicFactor 0 and equals the constructed material. A
// present block, even an empty one, sets it to 1, which is why an empty block is written back. A
// present texture with only its id gets texCoord 0 and factor 1.
TEST(Material_desc, defaults_of_absent_and_present_members) {
  Material_desc none;
  ASSERT_TRUE(parse_text("{}", none).ok);
  EXPECT_EQ(none.pbrMetallicRoughness.metallicFactor, 0.0f);
  EXPECT_EQ(none.normalTexture, k_no_texture);
  EXPECT_EQ(none, Material_desc{});

  Material_desc present;
  ASSERT_TRUE(parse_text(R"({"normalTexture": {"textureSetDefinitionId": 2}, "pbrMetallicRoughness": {}})", present).ok);
  EXPECT_EQ(present.normalTexture, (Material_texture_desc{2, 0, 1.0f}));
  EXPECT_EQ(present.pbrMetallicRoughness.metallicFactor, 1.0f);
}

// Inequality must reach nested members such as the roughness and a texture's factor.
TEST(Material_desc, equality_sees_every_number) {
  Material_desc a, b;
  b.pbrMetallicRoughness.roughnessFactor = 0.5f;
  EXPECT_NE(a, b);
  Material_desc c;
  c.emissiveTexture.factor = 2.0f;
  EXPECT_NE(a, c);
  Material_desc nan;
  nan.alphaCutoff = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(nan, nan);  // a NaN material is never reused for another node
}

}  // namespace
}  // namespace quarn::i3s
