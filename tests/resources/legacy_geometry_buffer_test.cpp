/*
 * Tests decoding and encoding of legacy geometry buffers: an int32 vertex count and feature count,
 * whole vertex arrays, then an optional UV-region array and a feature section of 64-bit ids
 * followed by int32 first/last face ranges. make_geometry builds such buffers from a Layout.
 * decode() runs decode_legacy_geometry_buffer on a heap copy of exactly the buffer's size and
 * collects every tracker message. Refusal tests check the one message a bad buffer posts, or none
 * when only the feature section fails to fit. Round-trip tests check that
 * encode_legacy_geometry_buffer reproduces the decoded bytes and refuses meshes that would not
 * read back.
 */
#include "resources/legacy_geometry_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resources/mesh_buffer_impl.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using utl::Uv_region;
using utl::Vec2f;
using utl::Vec3f;

// Generator of geometry buffers: header, then the given vertex arrays (filled with recognisable
// values), then `extra` raw bytes.
struct Layout {
  int32_t vc = 36;
  // fc is written to the header on its own, apart from ids and ranges, so counts that do not match
  // the section can be built.
  int32_t fc = 0;
  std::vector<int> arrays = {0, 2};  // Vertex_attribute_name values, in write order
  std::vector<uint64_t> ids{};
  std::vector<std::pair<int32_t, int32_t>> ranges{};
  int64_t region_bytes = 0;          // region array written between vertex arrays and features
  // Zero bytes appended after everything else.
  int64_t extra = 0;
};

void append(std::vector<char>& out, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  out.insert(out.end(), c, c + n);
}

// k_bytes gives bytes per vertex for each attribute value: 12, 12, 8, 4, 8. The default arrays {0,
// 2} take 20 bytes a vertex, so 36 vertices make 8 + 720 = 728 bytes.
std::vector<char> make_geometry(const Layout& l) {
  static constexpr int k_bytes[5] = {12, 12, 8, 4, 8};
  std::vector<char> out;
  append(out, &l.vc, 4);
  append(out, &l.fc, 4);
  // A negative count stays in the header but writes no array bytes.
  const int64_t vc = l.vc > 0 ? l.vc : 0;
  for (int a : l.arrays) {
    for (int64_t i = 0; i < vc * k_bytes[a]; ++i) out.push_back(static_cast<char>((i * 7 + a) & 0x3F));
  }
  // Region bytes repeat 0..4, so 8-byte regions starting 8 apart take 5 distinct values, because
  // their starts mod 5 run 0, 3, 1, 4, 2.
  for (int64_t i = 0; i < l.region_bytes; ++i) out.push_back(static_cast<char>(i % 5));
  for (uint64_t id : l.ids) append(out, &id, 8);
  for (auto [first, last] : l.ranges) {
    append(out, &first, 4);
    append(out, &last, 4);
  }
  out.resize(out.size() + static_cast<size_t>(l.extra), 0);
  return out;
}

struct Message {
  int32_t id = 0;
  std::vector<std::string> args;
};

struct Decode_result {
  bool ok = false;
  Mesh_data data;
  std::vector<Message> messages;
};

Decode_result decode(const std::vector<char>& bytes, int32_t bits, bool features_expected = false,
                     const Geometry_schema_desc& schema = {}) {
  auto trk = utl::make_log_tracker();
  Decode_result r;
  // A fresh block of exactly the buffer's size, so the sanitizer sees any read past it.
  utl::Buffer_view<const char> view = utl::make_buffer_copy(bytes.data(), static_cast<int64_t>(bytes.size()));
  // The name passed here is the same as k_name, so every message's first argument can be checked
  // against k_name.
  r.ok = decode_legacy_geometry_buffer(view, features_expected, bits, "nodes/1/geometries/0", r.data, schema, trk);
  for (const utl::Tracker_message& m : trk->messages()) r.messages.push_back({m.id, m.arguments});
  return r;
}

constexpr int32_t k_pos_uv = k_mesh_position | k_mesh_uv0;
const std::string k_name = "nodes/1/geometries/0";

struct Failure_case {
  const char* why;
  Layout layout;
  int32_t bits;
  int32_t id;
  std::vector<std::string> args;
};

TEST(Legacy_geometry_buffer, refusals_post_one_message) {
  // Bad counts (zero, seven, negative) and a missing position bit report the count. Size
  // shortfalls report actual and needed bytes: position alone is 8 + 36 x 12 = 440 where position
  // plus uv0 needs 728, and 3 vertices with no arrays give 8 of 68. Face 20 lies beyond the 12
  // faces, and 100 region bytes are not the 288 that 36 regions take.
  const Failure_case k_cases[] = {
      {"no vertices", {.vc = 0}, k_pos_uv, msg::IDS_I3S_INVALID_VERTEX_COUNT_IN_BUFFER, {k_name, "0"}},
      {"seven vertices", {.vc = 7}, k_pos_uv, msg::IDS_I3S_INVALID_VERTEX_COUNT_IN_BUFFER, {k_name, "7"}},
      {"negative count", {.vc = -3}, k_pos_uv, msg::IDS_I3S_INVALID_VERTEX_COUNT_IN_BUFFER, {k_name, "-3"}},
      {"no position bit", {}, k_mesh_uv0, msg::IDS_I3S_INVALID_VERTEX_COUNT_IN_BUFFER, {k_name, "36"}},
      {"shorter than the vertex arrays", {.arrays = {0}}, k_pos_uv, msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE,
       {k_name, "440", "728"}},
      {"range past the corners",
       {.fc = 2, .ids = {10, 11}, .ranges = {{0, 2}, {3, 20}}},
       k_pos_uv | k_mesh_feature_id, msg::IDS_I3S_INVALID_FEATURE_FACE_RANGE, {k_name, "1", "2"}},
      {"negative last face",
       {.fc = 2, .ids = {10, 11}, .ranges = {{0, 2}, {3, -1}}},
       k_pos_uv | k_mesh_feature_id, msg::IDS_I3S_INVALID_FEATURE_FACE_RANGE, {k_name, "1", "2"}},
      {"region remainder of the wrong size",
       {.fc = 1, .ids = {10}, .ranges = {{0, 11}}, .region_bytes = 100},
       k_pos_uv | k_mesh_uv_region | k_mesh_feature_id, msg::IDS_I3S_INVALID_FEATURE_COUNT_IN_BUFFER, {k_name, "1"}},
      {"header cut short", {.vc = 3, .arrays = {}}, k_pos_uv, msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE,
       {k_name, "8", "68"}},
  };
  for (const Failure_case& c : k_cases) {
    SCOPED_TRACE(c.why);
    Decode_result r = decode(make_geometry(c.layout), c.bits, true);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].id, c.id);
    EXPECT_EQ(r.messages[0].args, c.args);
  }
  // Three bytes cannot hold the 8-byte header, so the message gives 3 of 8.
  Decode_result tiny = decode({1, 0, 0}, k_pos_uv);
  EXPECT_FALSE(tiny.ok);
  ASSERT_EQ(tiny.messages.size(), 1u);
  EXPECT_EQ(tiny.messages[0].args, (std::vector<std::string>{k_name, "3", "8"}));
}

TEST(Legacy_geometry_buffer, feature_section_that_does_not_fit_fails_silently) {
  // Counts that do not match the 32 bytes written for 2 ids and 2 ranges, including -1 and
  // INT32_MAX, fail without a message.
  for (int32_t fc : {3, -1, 0x7FFFFFFF}) {
    SCOPED_TRACE(fc);
    Layout l{.fc = fc, .ids = {10, 11}, .ranges = {{0, 5}, {6, 11}}};
    Decode_result r = decode(make_geometry(l), k_pos_uv | k_mesh_feature_id, true);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.messages.empty());
  }
}

TEST(Legacy_geometry_buffer, vertex_arrays_and_features) {
  // Exactly the vertex arrays: no feature section, whatever the header claims.
  Decode_result plain = decode(make_geometry({.fc = 5}), k_pos_uv | k_mesh_feature_id, true);
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.data.positions.values.size, 36);
  EXPECT_EQ(plain.data.uv0.values.size, 36);
  EXPECT_TRUE(plain.data.feature_ids.empty());
  EXPECT_TRUE(plain.data.normals.empty());

  Decode_result two = decode(make_geometry({.fc = 2, .ids = {10, 11}, .ranges = {{0, 3}, {4, 11}}}),
                             k_pos_uv | k_mesh_feature_id);
  ASSERT_TRUE(two.ok);
  ASSERT_EQ(two.data.feature_ids.values.size, 2);
  EXPECT_EQ(two.data.feature_ids.values[1], 11u);
  ASSERT_EQ(two.data.feature_ids.index.size, 36);
  // Faces 0..3 are corners 0..11, so the index turns from feature 0 to feature 1 between corners
  // 11 and 12.
  EXPECT_EQ(two.data.feature_ids.index[11], 0u);
  EXPECT_EQ(two.data.feature_ids.index[12], 1u);

  // Where ranges overlap the later feature wins; corners in no range keep feature 0.
  const Layout overlapping{.fc = 4, .ids = {10, 11, 12, 13}, .ranges = {{2, 5}, {0, 3}, {3, 3}, {9, 8}}};
  // Range {9, 8} has its first face past its last and covers nothing.
  Decode_result overlap = decode(make_geometry(overlapping), k_pos_uv | k_mesh_feature_id);
  ASSERT_TRUE(overlap.ok);
  std::vector<uint32_t> want(36, 0);
  for (int c = 0; c < 12; ++c) want[c] = 1;   // faces 0..3, over feature 0's faces 2..3
  for (int c = 9; c < 12; ++c) want[c] = 2;   // face 3
  for (int c = 12; c < 18; ++c) want[c] = 0;  // faces 4..5 left to feature 0
  EXPECT_EQ(std::vector<uint32_t>(overlap.data.feature_ids.index.begin(), overlap.data.feature_ids.index.end()), want);

  // A feature section declaring no feature gives no index of zeros pointing at nothing.
  Decode_result none = decode(make_geometry({.fc = 0, .extra = 4}), k_pos_uv | k_mesh_feature_id, true);
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.data.feature_ids.empty());
}

TEST(Legacy_geometry_buffer, regions_from_the_remainder) {
  // Positions, normals, uv0 and colours take 36 bytes a vertex, and the 36 x 8 region bytes after
  // them give exactly one region per vertex.
  Layout l{.fc = 1, .arrays = {0, 1, 2, 3}, .ids = {10}, .ranges = {{0, 11}}, .region_bytes = 36 * 8};
  Geometry_schema_desc schema;
  schema.ordering = {Vertex_attribute_name::position, Vertex_attribute_name::normal, Vertex_attribute_name::uv0,
                     Vertex_attribute_name::color, Vertex_attribute_name::region};
  const int32_t all = k_pos_uv | k_mesh_normal | k_mesh_color | k_mesh_uv_region | k_mesh_feature_id;
  // The feature section after the regions is read even though features_expected is false.
  Decode_result r = decode(make_geometry(l), all, false, schema);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.data.colors.values.size, 36);
  EXPECT_EQ(r.data.uv_regions.values.size, 5);  // the generator repeats every 5 bytes of 8: 5 distinct
  EXPECT_EQ(r.data.uv_regions.index.size, 36);
  EXPECT_EQ(r.data.feature_ids.values[0], 10u);

  l.region_bytes = 0;  // no remainder: no region array, not an error
  r = decode(make_geometry(l), all, false, schema);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.data.uv_regions.empty());
}

// Two features over four triangles each, with normals, uv0, colors and two atlas regions.
std::vector<char> two_feature_fixture() {
  // The 24 vertices of 36 bytes end at 8 + 864 = 872, and the 32-byte feature section follows. An
  // id wider than 32 bits checks that ids keep all 64 bits.
  Layout l{.vc = 24, .fc = 2, .arrays = {0, 1, 2, 3}, .ids = {123456789012ull, 77}, .ranges = {{0, 3}, {4, 7}}};
  std::vector<char> bytes = make_geometry(l);
  std::vector<char> regions;
  for (int i = 0; i < 24; ++i) {
    // Corners 0..11 take the left half of the atlas and 12..23 the right half, giving two distinct
    // regions.
    const Uv_region r = i < 12 ? Uv_region{0, 0, 32767, 65535} : Uv_region{32768, 0, 65535, 65535};
    append(regions, &r, 8);
  }
  // Regions are inserted between the vertex arrays and the feature section, which is the last 32
  // bytes.
  const size_t features_at = bytes.size() - 32;
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(features_at), regions.begin(), regions.end());
  return bytes;
}

constexpr int32_t k_all_bits = k_pos_uv | k_mesh_normal | k_mesh_color | k_mesh_uv_region | k_mesh_feature_id;

TEST(Legacy_geometry_buffer, decode_then_encode_is_byte_identical) {
  const std::vector<char> bytes = two_feature_fixture();
  Decode_result r = decode(bytes, k_all_bits, true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.data.uv_regions.values.size, 2);
  // Re-encoding must give the same attribute bits and the very same bytes, region array included.
  auto mesh = make_mesh_from_data(r.data);
  int32_t bits = 0;
  utl::Buffer_view<const char> again = encode_legacy_geometry_buffer(*mesh, &bits);
  EXPECT_EQ(bits, k_all_bits);
  ASSERT_EQ(again.size, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(std::memcmp(again.data, bytes.data(), bytes.size()), 0);
}

TEST(Legacy_geometry_buffer, damaged_fixture_fails_cleanly) {
  const std::vector<char> bytes = two_feature_fixture();
  constexpr size_t k_vertex_arrays_end = 8 + 24 * 36;  // a valid buffer without feature section
  for (size_t n = 0; n < bytes.size(); ++n) {
    Decode_result r = decode(std::vector<char>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)), k_all_bits, true);
    // Only the cut at 872 bytes decodes; every other prefix fails with exactly one message.
    EXPECT_EQ(r.ok, n == k_vertex_arrays_end) << n;
    EXPECT_EQ(r.messages.size(), r.ok ? 0u : 1u) << n;
  }
  // Flips each byte three ways; any buffer that still decodes must also re-encode without fault,
  // whatever bytes result.
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (char flip : {'\x01', '\x80', '\xFF'}) {
      std::vector<char> damaged = bytes;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      Decode_result r = decode(damaged, k_all_bits, true);
      if (r.ok) encode_legacy_geometry_buffer(*make_mesh_from_data(r.data));
    }
  }
}

// Builds a mesh of `corners` positions and uv0 values with no features, where corner i has x = i
// and v = i.
Mesh_data triangles(int64_t corners) {
  Mesh_data d;
  d.positions.values = utl::make_vec3f_view(corners);
  d.uv0.values = utl::make_vec2f_view(corners);
  for (int64_t i = 0; i < corners; ++i) {
    d.positions.values[i] = {static_cast<float>(i), 1, 2};
    d.uv0.values[i] = {0.5f, static_cast<float>(i)};
  }
  return d;
}

uint64_t read_u64(const utl::Buffer_view<const char>& b, int64_t at) {
  uint64_t v;
  std::memcpy(&v, b.data + at, 8);
  return v;
}

TEST(Legacy_geometry_buffer, encoding_features) {
  int32_t bits = -1;
  utl::Buffer_view<const char> plain = encode_legacy_geometry_buffer(*make_mesh_from_data(triangles(9)), &bits);
  EXPECT_EQ(bits, k_pos_uv | k_mesh_feature_id);
  // Without feature ids the encoder writes one feature. Header and arrays take 8 + 9 x 20 = 188
  // bytes, id 0 sits at 188, and range {0, 2} follows at 196 as two int32, which read as one u64
  // is 2 << 32.
  ASSERT_EQ(plain.size, 8 + 9 * 20 + 16);
  EXPECT_EQ(read_u64(plain, 188), 0u);
  EXPECT_EQ(read_u64(plain, 196), uint64_t{2} << 32);  // face range {0, 2}

  Mesh_data one = triangles(9);
  one.feature_ids.values = utl::make_view<uint64_t>(1);
  one.feature_ids.values[0] = 4242;
  utl::Buffer_view<const char> single = encode_legacy_geometry_buffer(*make_mesh_from_data(one));
  ASSERT_EQ(single.size, plain.size);
  EXPECT_EQ(read_u64(single, 188), 4242u);  // the mesh's one id, not 0

  struct Bad {
    const char* why;
    std::vector<uint32_t> index;
    int64_t ids;
  };
  // The index must give each id one run of whole triangles, cover every corner, name only ids that
  // exist and use every id; each case breaks one of these, and the encoder returns an empty
  // buffer.
  const Bad k_bad[] = {
      {"feature split in two runs", {0, 0, 0, 1, 1, 1, 0, 0, 0}, 2},
      {"run not on a triangle boundary", {0, 0, 0, 0, 1, 1, 1, 1, 1}, 2},
      {"index shorter than the corners", {0, 0, 0, 1, 1, 1}, 2},
      {"index names no id", {0, 0, 0, 1, 1, 1, 2, 2, 2}, 2},
      {"id with no corner", {0, 0, 0, 0, 0, 0, 1, 1, 1}, 3},
  };
  for (const Bad& c : k_bad) {
    SCOPED_TRACE(c.why);
    Mesh_data d = triangles(9);
    d.feature_ids.values = utl::make_view<uint64_t>(c.ids);
    for (int64_t i = 0; i < c.ids; ++i) d.feature_ids.values[i] = 100 + static_cast<uint64_t>(i);
    d.feature_ids.index = utl::make_u32_view(static_cast<int64_t>(c.index.size()));
    std::copy(c.index.begin(), c.index.end(), d.feature_ids.index.data);
    EXPECT_TRUE(encode_legacy_geometry_buffer(*make_mesh_from_data(d)).empty());
  }
  // Runs in another order than the ids still name the right faces.
  Mesh_data swapped = triangles(9);
  swapped.feature_ids.values = utl::make_view<uint64_t>(2);
  swapped.feature_ids.values[0] = 5;
  swapped.feature_ids.values[1] = 6;
  swapped.feature_ids.index = utl::make_u32_view(9);
  const uint32_t order[9] = {1, 1, 1, 1, 1, 1, 0, 0, 0};
  std::copy(order, order + 9, swapped.feature_ids.index.data);
  utl::Buffer_view<const char> b = encode_legacy_geometry_buffer(*make_mesh_from_data(swapped));
  ASSERT_FALSE(b.empty());
  Decode_result r = decode(std::vector<char>(b.data, b.data + b.size), k_pos_uv | k_mesh_feature_id);
  ASSERT_TRUE(r.ok);
  // Feature 1 (id 6) covers faces 0..1 and feature 0 (id 5) covers face 2; read back, corner i
  // maps to id 5 + order[i].
  for (int i = 0; i < 9; ++i) EXPECT_EQ(r.data.feature_ids.values[r.data.feature_ids.index[i]], 5u + order[i]);
}

TEST(Legacy_geometry_buffer, encoding_refuses_what_cannot_be_read_back) {
  // Two or seven corners are not whole triangles, and an empty mesh and uv0 shorter than the
  // positions are refused too.
  EXPECT_TRUE(encode_legacy_geometry_buffer(*make_mesh_from_data(triangles(2))).empty());
  EXPECT_TRUE(encode_legacy_geometry_buffer(*make_mesh_from_data(triangles(7))).empty());  // 7022 when read
  EXPECT_TRUE(encode_legacy_geometry_buffer(Mesh_buffer_impl()).empty());
  Mesh_data short_uv = triangles(6);
  short_uv.uv0.values.size = 5;
  EXPECT_TRUE(encode_legacy_geometry_buffer(*make_mesh_from_data(short_uv)).empty());
}

}  // namespace
}  // namespace quarn::i3s
