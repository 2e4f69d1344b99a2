/*
 * Tests node-page documents: Node_page_desc_v17 with its nodes, oriented boxes (Obb_abs) and
 * Pcsl_node_page_desc. The point-cloud pages read different keys at version 1.x and 2.0. Node
 * pages go through parse_text and node_page_desc_v17_to_json, or the round-trip helper for lists
 * of cases. Required members fail with their dotted path, such as "nodes.obb". Values equal to the
 * constructed defaults are left out of the output.
 */
#include "model/node_page_desc.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "model/desc_round_trip.h"

namespace quarn::i3s {
namespace {

using test::check_round_trip;
using test::compact;
using test::parse_text;
using test::Round_trip_case;

// The center reads as doubles and halfSize as floats; the quaternion is the identity.
constexpr const char* k_obb = R"("obb": {"center": [1, 2, 3], "halfSize": [4, 5, 6], "quaternion": [0, 0, 0, 1]})";
constexpr const char* k_obb_out = R"("obb":{"center":[1,2,3],"halfSize":[4,5,6],"quaternion":[0,0,0,1]})";

// Wraps the given members in a node object with index 7.
std::string node(const std::string& members) { return "{\"index\": 7, " + members + "}"; }

// The root has no parentIndex and reads UINT32_MAX, which is not written back. Node 2 has no mesh
// and reads the constructed Mesh_desc_v17.
TEST(Node_page_desc_v17, golden_page) {
  const std::string in = std::string(R"({"nodes": [)") +  //
                         R"({"index": 0, "lodThreshold": 120.5, )" + k_obb +
                         R"(, "children": [1, 2], "mesh": {"material": {"definition": 0, "resource": 0,
                            "texelCountHint": 65536}, "geometry": {"definition": 1, "resource": 0, "vertexCount": 300,
                            "featureCount": 2}, "attribute": {"resource": 0}}},)" +
                         R"({"index": 1, "parentIndex": 0, )" + k_obb + R"(, "sharedResource": {"href": "./shared/1"}},)" +
                         R"({"index": 2, "parentIndex": 0, )" + k_obb + "}]}";
  Node_page_desc_v17 page;
  const test::Parsed p = parse_text(in, page);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(page.nodes.size(), 3u);
  const Node_desc_v17& root = page.nodes[0];
  EXPECT_EQ(root.parentIndex, UINT32_MAX);
  EXPECT_EQ(root.lodThreshold, 120.5);
  EXPECT_EQ(root.obb.center, (utl::Vec3d{1, 2, 3}));
  EXPECT_EQ(root.obb.halfSize, (utl::Vec3f{4, 5, 6}));
  EXPECT_EQ(root.children, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(root.mesh.geometry.vertexCount, 300);
  EXPECT_EQ(root.mesh.material.texelCountHint, 65536);
  EXPECT_EQ(page.nodes[1].sharedResource, "./shared/1");
  EXPECT_EQ(page.nodes[2].mesh, Mesh_desc_v17{});

  // The writer puts mesh and sharedResource after the obb and children last, whatever order the
  // input used.
  const std::string out = std::string(R"({"nodes":[)") + R"({"index":0,"lodThreshold":120.5,)" + k_obb_out +
                          R"(,"mesh":{"material":{"definition":0,"resource":0,"texelCountHint":65536},)"
                          R"("geometry":{"definition":1,"resource":0,"vertexCount":300,"featureCount":2},)"
                          R"("attribute":{"resource":0}},"children":[1,2]},)" +
                          R"({"index":1,"parentIndex":0,)" + k_obb_out + R"(,"sharedResource":{"href":"./shared/1"}},)" +
                          R"({"index":2,"parentIndex":0,)" + k_obb_out + "}]}";
  EXPECT_EQ(compact(node_page_desc_v17_to_json(page)), out);
}

TEST(Node_page_desc_v17, round_trip) {
  const std::string obb = k_obb;
  const std::string obb_out = k_obb_out;
  // Each pair is input and expected output. An empty href, empty children and a parentIndex of
  // 4294967295 all equal the defaults and vanish. A geometry definition of -1 is read as a signed
  // value and written back.
  const std::string cases_in[][2] = {
      {node(obb), "{\"index\":7," + obb_out + "}"},
      {node(obb + R"(, "mesh": {"material": {"definition": 3}})"),
       "{\"index\":7," + obb_out + R"(,"mesh":{"material":{"definition":3}}})"},
      {node(obb + R"(, "mesh": {"geometry": {"definition": -1, "resource": 4294967295, "vertexCount": 5}})"),
       "{\"index\":7," + obb_out + R"(,"mesh":{"geometry":{"definition":-1,"resource":4294967295,"vertexCount":5}}})"},
      {node(obb + R"(, "sharedResource": {"href": ""}, "children": [], "parentIndex": 4294967295)"),
       "{\"index\":7," + obb_out + "}"},
  };
  for (const auto& c : cases_in) {
    const std::string in = "{\"nodes\": [" + c[0] + "]}";
    const std::string out = "{\"nodes\":[" + c[1] + "]}";
    // The input text doubles as the case name, so a failure names its own input.
    check_round_trip<Node_page_desc_v17>({in.c_str(), in.c_str(), out.c_str()});
  }
  check_round_trip<Node_page_desc_v17>({"empty page", R"({"nodes": []})", R"({"nodes":[]})"});
}

TEST(Node_page_desc_v17, failures) {
  const std::string obb = k_obb;
  struct Case {
    std::string in;
    const char* error;
  };
  // A parentIndex of -1 is rejected as not convertible, and obb arrays longer than three fail. A
  // center given as a number fails as not an array.
  const Case cases[] = {
      {R"({"pages": []})", R"(JSON node not found:"nodes")"},
      {"{\"nodes\": [" + node(R"("lodThreshold": 1)") + "]}", R"(JSON node not found:"nodes.obb")"},
      {"{\"nodes\": [{" + obb + "}]}", R"(JSON node not found:"nodes.index")"},
      {"{\"nodes\": [" + node(obb + R"(, "mesh": {"material": {"resource": 1}})") + "]}",
       R"(JSON node not found:"nodes.mesh.material.definition")"},
      {"{\"nodes\": [" + node(obb + R"(, "sharedResource": {})") + "]}", R"(JSON node not found:"nodes.sharedResource.href")"},
      {"{\"nodes\": [" + node(obb + R"(, "parentIndex": -1)") + "]}", "Value is not convertible to Int."},
      {R"({"nodes": [{"index": 1, "obb": {"center": [0, 0, 0], "halfSize": [1, 2, 3, 4], "quaternion": []}}]})",
       R"("JSON array "nodes.obb.halfSize" must be of size "3")"},
      {R"({"nodes": [{"index": 1, "obb": {"center": [0, 0, 0, 0], "halfSize": [1], "quaternion": []}}]})",
       R"(must be of size "3")"},
      {R"({"nodes": [{"index": 1, "obb": {"center": 0, "halfSize": [1], "quaternion": []}}]})", "JSON array expected"},
      {R"({"nodes": [)", "at position"},
  };
  for (const Case& c : cases) check_round_trip<Node_page_desc_v17>({c.in.c_str(), c.in.c_str(), nullptr, 0, c.error});
}

// Arrays shorter than expected fill from the front and leave the rest zero, and an empty
// quaternion reads all zeros. The constructed halfSize is FLT_MAX, and equality uses IEEE
// comparison, so a NaN box is unequal to itself.
TEST(Obb_abs, short_arrays_keep_the_rest_and_equality_is_ieee) {
  Obb_abs box;
  ASSERT_TRUE(parse_text(R"({"center": [5], "halfSize": [1, 2], "quaternion": []})", box).ok);
  EXPECT_EQ(box.center, (utl::Vec3d{5, 0, 0}));
  EXPECT_EQ(box.halfSize, (utl::Vec3f{1, 2, 0}));
  EXPECT_EQ(box.quaternion, (std::array<double, 4>{}));

  const Obb_abs unset;
  EXPECT_EQ(unset.halfSize.x, FLT_MAX);
  EXPECT_EQ(unset, Obb_abs{});
  Obb_abs nan;
  nan.quaternion[3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(nan, nan);
}

// to_chars writes at most 20 digits for a uint64_t, within the 24-byte buffer; the string ends at
// the returned pointer.
std::string decimal(uint64_t v) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof(buf), v).ptr);
}

// A version-1 page and a 2.0 page of the same nodes under their own keys.
std::string pcsl_node(uint64_t id, bool v1) {
  const std::string count = v1 ? "pointCount" : "vertexCount";
  const std::string threshold = v1 ? "effectiveArea" : "lodThreshold";
  return "{\"resourceId\": " + decimal(id) + ", " + k_obb + ", \"firstChild\": " + decimal(id * 4 + 1) +
         ", \"childCount\": 4, \"" + count + "\": 5000, \"" + threshold + "\": 1.5}";
}

// At 0x105 an actualCount of 2 keeps only the first two of the three nodes. Both versions fill the
// same vertexCount and lodThreshold members from their own keys.
TEST(Pcsl_node_page_desc, golden_pages_at_versions_1_and_2) {
  const std::string v1 = "{\"nodes\": [" + pcsl_node(0, true) + ", " + pcsl_node(1, true) + ", " +
                         pcsl_node(2, true) + "], \"actualCount\": 2}";
  Pcsl_node_page_desc page;
  ASSERT_TRUE(parse_text(v1, page, 0x105).ok);
  ASSERT_EQ(page.nodes.size(), 2u);
  EXPECT_EQ(page.nodes[1].resourceId, 1u);
  EXPECT_EQ(page.nodes[1].firstChild, 5u);
  EXPECT_EQ(page.nodes[1].childCount, 4u);
  EXPECT_EQ(page.nodes[1].vertexCount, 5000u);
  EXPECT_EQ(page.nodes[1].lodThreshold, 1.5f);
  EXPECT_EQ(page.nodes[1].obb.halfSize, (utl::Vec3f{4, 5, 6}));

  const std::string v2 = "{\"nodes\": [" + pcsl_node(0, false) + ", " + pcsl_node(1, false) + "], \"actualCount\": 1}";
  Pcsl_node_page_desc page2;
  ASSERT_TRUE(parse_text(v2, page2, 0x200).ok);
  ASSERT_EQ(page2.nodes.size(), 2u);  // actualCount means nothing after 1.x
  EXPECT_EQ(page2.nodes[0].vertexCount, 5000u);
  EXPECT_EQ(page2.nodes[0].lodThreshold, 1.5f);

  // The keys of one version are not read under the other.
  Pcsl_node_page_desc wrong;
  // Read at 0x200, the 1.x keys are not found, so the parse fails.
  const test::Parsed p = parse_text(v1, wrong, 0x200);
  EXPECT_FALSE(p.ok);
}

// At 0x106 nodes beyond actualCount are dropped, and a missing actualCount keeps none. A count
// above the nodes held, a negative count or a huge count fails with one message naming
// actualCount.
TEST(Pcsl_node_page_desc, actual_count_never_invents_nodes) {
  const std::string nodes = "\"nodes\": [" + pcsl_node(0, true) + ", " + pcsl_node(1, true) + "]";
  struct Case {
    const char* why;
    std::string tail;
    bool ok;
    size_t kept;
  };
  const Case cases[] = {
      {"absent keeps none", "", true, 0},
      {"all", ", \"actualCount\": 2", true, 2},
      {"zero", ", \"actualCount\": 0", true, 0},
      {"above the nodes held", ", \"actualCount\": 3", false, 0},
      {"negative", ", \"actualCount\": -1", false, 0},
      {"huge", ", \"actualCount\": 2147483647", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Pcsl_node_page_desc page;
    const test::Parsed p = parse_text("{" + nodes + c.tail + "}", page, 0x106);
    EXPECT_EQ(p.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(page.nodes.size(), c.kept);
    } else {
      ASSERT_EQ(p.messages.size(), 1u);
      EXPECT_NE(p.messages[0].text.find("actualCount"), std::string::npos) << p.messages[0].text;
    }
  }
}

TEST(Pcsl_node_page_desc, child_count_above_8_bits_is_kept) {
  std::string n = pcsl_node(0, false);
  // Replaces the 15-character member text so childCount becomes 300, which needs more than 8 bits.
  n.replace(n.find("\"childCount\": 4"), 15, "\"childCount\": 300");
  Pcsl_node_page_desc page;
  ASSERT_TRUE(parse_text("{\"nodes\": [" + n + "]}", page, 0x200).ok);
  EXPECT_EQ(page.nodes[0].childCount, 300u);
}

TEST(Pcsl_node_page_desc, a_missing_member_fails_with_its_key) {
  std::string n = pcsl_node(0, false);
  // Removes the 17 characters of the firstChild member; node 0's firstChild is 0 * 4 + 1.
  n.replace(n.find(", \"firstChild\": 1"), 17, "");
  Pcsl_node_page_desc page;
  const test::Parsed p = parse_text("{\"nodes\": [" + n + "]}", page, 0x200);
  EXPECT_FALSE(p.ok);
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_NE(p.messages[0].text.find(R"("nodes.firstChild")"), std::string::npos) << p.messages[0].text;
}

}  // namespace
}  // namespace quarn::i3s
