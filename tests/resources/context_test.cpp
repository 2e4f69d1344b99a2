/*
 * Tests of the context factories and the codec slots they fill. options_of builds options with
 * fixed limits, versions and gzip pool size, and varies only the format bits. The capability table
 * checks which bits make_context and make_builder_context keep, add or drop, and which function
 * slots each sets. The fixture tests then drive each default codec through its slot. They cover
 * PNG and JPEG round trips, size readers, DXT, Basis and KTX2 encoding and transcoding, and Draco
 * and LEPCC decoding, including damaged, mislabelled and oversized input.
 */
#include "resources/context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resources/ktx2/container.h"
#include "resources/lepcc.h"
#include "resources/mesh_buffer_impl.h"
#include "resources/mesh_data.h"
#include "support/bytes.h"
#include "support/ktx2_writer.h"
#include "support/lepcc_encoder.h"

using namespace quarn;
using namespace quarn::i3s;

namespace {

// Passed through unchanged; the table test compares the whole array with the stored options.
constexpr std::array<int32_t, k_layer_type_count> k_versions = {2, 1, 2, 2, 1, 3, 0};

// In order, c0..c4 are geometry write, geometry read, texture write and texture read formats, then
// the gzip pool size.
Context_options options_of(int32_t c0, int32_t c1, int32_t c2, int32_t c3 = 4, int32_t c4 = 1) {
  Context_options o;
  o.max_texture_write_size = 4096;
  o.max_texture_read_size = 8192;
  o.geometry_write_formats = c0;
  o.geometry_read_formats = c1;
  o.texture_write_formats = c2;
  o.texture_read_formats = c3;
  o.pooled_gzip_buffers = c4;
  o.max_major_versions = k_versions;
  return o;
}

// What the factories turn the requested bits into, and which optional slots they set. The
// first rows are the commands' own options; the others the corners of the rules.
struct Caps_case {
  const char* why;
  // Chooses make_builder_context; the checks then read the builder's inner reading context.
  bool builder;
  int32_t c0, c1, c2, c3;      // requested
  int32_t e0, e1, e2, e3;      // in the reading context's options copy
  // These give the expected presence of encode_dxt, decode_draco_geometry and the builder's
  // encode_draco_mesh.
  bool dxt, draco_in, draco_out;
  bool transcoder;  // asked for by a basis or ktx2 bit, read or write
};
// Rows where request and result differ show the adjustments. A builder asking 0, 0 for geometry
// ends with 2, 2 and no Draco slots. A reading context asking read 1 ends with read 3.
constexpr Caps_case k_caps[] = {
    {"convert", true, 3, 3, 4, 4, 3, 3, 4, 4, true, true, true, false},
    {"convert asking for ktx2", true, 3, 3, 4 | 128, 4, 3, 3, 4 | 128, 4, true, true, true, true},
    {"convert without dxt, asking for ktx2", true, 3, 3, 128, 4, 3, 3, 128, 4, false, true, true, true},
    {"validate", false, 2, 3, 0, 4, 2, 3, 0, 4, false, true, false, false},
    {"probe", false, 2, 2, 0, 4, 2, 2, 0, 4, false, false, false, false},
    {"reading context alone keeps the write geometry bits", false, 1, 1, 0, 4, 1, 3, 0, 4, false, true, false, false},
    {"builder: legacy geometry needs no codec", true, 0, 0, 0, 4, 2, 2, 0, 4, false, false, false, false},
    {"basis and ktx2 read bits stay and bring the transcoder", false, 2, 3, 0, 4 | 16 | 128, 2, 3, 0, 4 | 16 | 128,
     false, true, false, true},
    {"ktx2 write bit kept by a reading context alone", false, 2, 2, 128, 4, 2, 2, 128, 4, false, false, false, true},
    {"jpg and png write bits are never changed", true, 3, 3, 1 | 2, 4, 3, 3, 1 | 2, 4, false, true, true, false},
    {"etc2 kept by a reading context alone", false, 2, 2, 8, 4, 2, 2, 8, 4, false, false, false, false},
    {"etc2 dropped by the builder (no encoder), basis kept", true, 3, 3, 4 | 8 | 16, 4, 3, 3, 4 | 16, 4, true, true,
     true, true},
};

TEST(Context_factories, capability_bits_and_slots) {
  for (const Caps_case& c : k_caps) {
    SCOPED_TRACE(c.why);
    const Context_options requested = options_of(c.c0, c.c1, c.c2, c.c3);
    std::shared_ptr<Builder_context_impl> b;
    std::shared_ptr<Context> ctx;
    if (c.builder) {
      b = make_builder_context(requested);
      ctx = b->context;
    } else {
      ctx = make_context(requested);
    }
    ASSERT_TRUE(ctx);
    const Context_options& o = ctx->options;
    EXPECT_EQ(o.geometry_write_formats, c.e0);
    EXPECT_EQ(o.geometry_read_formats, c.e1);
    EXPECT_EQ(o.texture_write_formats, c.e2);
    EXPECT_EQ(o.texture_read_formats, c.e3);
    // The options that are not format bits must come through unchanged.
    EXPECT_EQ(o.pooled_gzip_buffers, 1);
    EXPECT_EQ(o.max_texture_write_size, 4096);
    EXPECT_EQ(o.max_texture_read_size, 8192);
    EXPECT_EQ(o.max_major_versions, k_versions);

    // These slots are set whatever format bits were asked for.
    EXPECT_TRUE(ctx->decode_jpeg && ctx->decode_png && ctx->get_jpeg_size && ctx->get_png_size);
    EXPECT_TRUE(ctx->decode_lepcc_xyz && ctx->get_ktx2_info);
    EXPECT_EQ(static_cast<bool>(ctx->encode_dxt), c.dxt);
    EXPECT_EQ(static_cast<bool>(ctx->decode_draco_geometry), c.draco_in);
    EXPECT_EQ(static_cast<bool>(ctx->transcode_texture), c.transcoder);
    // The remaining checks concern builder-only slots.
    if (!b) continue;
    EXPECT_TRUE(b->encode_jpeg && b->encode_png && b->make_srs_transform);
    // No builder in the table gets an ETC2 encoder, which matches the row that drops the etc2 bit.
    EXPECT_FALSE(b->encode_etc2);
    // The encoder slots follow the adjusted write bits e2, not the requested ones.
    EXPECT_EQ(static_cast<bool>(b->encode_basis), (c.e2 & k_image_basis) != 0);
    EXPECT_EQ(static_cast<bool>(b->encode_ktx2), (c.e2 & k_image_ktx2) != 0);
    EXPECT_EQ(static_cast<bool>(b->encode_draco_mesh), c.draco_out);
    EXPECT_EQ(b->pooled_gzip_buffers, 1);
  }
}

// Each builder must own a fresh reading context. The tracker and drop_normals are copied into it,
// and the builder's own settings are checked against their starting values for these options.
TEST(Context_factories, builder_owns_a_reading_context_made_from_the_same_options) {
  Context_options o = options_of(3, 3, 4);
  o.drop_normals = true;
  o.tracker = utl::make_log_tracker();
  const auto b1 = make_builder_context(o);
  const auto b2 = make_builder_context(o);
  ASSERT_TRUE(b1->context && b2->context);
  EXPECT_NE(b1->context, b2->context);  // each run's settings stay its own
  const Context& ctx = *b1->context;
  EXPECT_EQ(ctx.tracker, o.tracker);
  EXPECT_TRUE(ctx.options.drop_normals);
  EXPECT_EQ(ctx.thread_count, 1);
  EXPECT_FALSE(ctx.date_format);

  EXPECT_FALSE(b1->allow_64bit_feature_ids);
  EXPECT_EQ(b1->v19_output, 1);
  EXPECT_FALSE(b1->normal_reference_frame);
  EXPECT_EQ(b1->height_unit, 21);
  EXPECT_EQ(b1->vertical_crs, "");
  EXPECT_EQ(b1->height_model, 3);
  EXPECT_FALSE(b1->basic_textures_only);
  EXPECT_EQ(b1->page_mode, 0);
  EXPECT_EQ(b1->page_size, 64);
  EXPECT_EQ(b1->nested, 0);
  EXPECT_EQ(b1->gzip_draco_geometry, 1);
  EXPECT_EQ(b1->layer_priority, 0);
  EXPECT_EQ(b1->layer_semantic, 0);

  Spatial_reference_desc wgs84;
  wgs84.wkid = 4326;
  // A transform made for wkid 4326 must report that same reference back.
  const auto xform = b1->make_srs_transform(wgs84, nullptr);
  ASSERT_TRUE(xform);
  EXPECT_EQ(xform->get_spatial_reference(), wgs84);
}

// --- the default codecs, reached through the slots ----------------------------------------

Texture_buffer raw_texture(int w, int h, Image_format format, int alpha_state = k_alpha_opaque) {
  // Only raw_rgba8 counts as 4 channels; every other format is filled as 3.
  const int channels = format == k_image_raw_rgba8 ? 4 : 3;
  auto view = utl::make_view<char>(int64_t{w} * h * channels);
  // A fixed, varied byte pattern: byte 1 is 37, and byte 7 is 259 & 255 = 3.
  for (int64_t i = 0; i < view.size; ++i) view[i] = static_cast<char>((i * 37) & 0xFF);
  Texture_buffer t;
  // The texture shares the view's block instead of copying it.
  t.data.buffer = view.buffer;
  t.data.data = view.data;
  t.data.size = t.data.capacity = view.size;
  t.width = w;
  t.height = h;
  t.format = format;
  t.alpha_state = alpha_state;
  return t;
}

std::string bytes_at(const Texture_buffer& t, int64_t offset, int64_t n) {
  // Too few bytes give an empty string, so the comparison fails instead of reading past the end.
  if (t.data.size < offset + n) return {};
  return std::string(t.data.data + offset, static_cast<size_t>(n));
}

class Context_codecs : public ::testing::Test {
 protected:
  // b is declared first so that it exists before ctx binds to its reading context. These options
  // give DXT and Draco in both directions.
  std::shared_ptr<Builder_context_impl> b = make_builder_context(options_of(3, 3, 4));
  Context& ctx = *b->context;
};

TEST_F(Context_codecs, png_round_trip_keeps_pixels_and_alpha) {
  const Texture_buffer in = raw_texture(5, 3, k_image_raw_rgba8);
  Texture_buffer png;
  ASSERT_TRUE(b->encode_png(in, &png));
  EXPECT_EQ(png.format, k_image_png);
  Texture_buffer out;
  ASSERT_TRUE(ctx.decode_png(png.data, &out));
  EXPECT_EQ(out.format, k_image_raw_rgba8);
  EXPECT_EQ(out.level_count, 1);
  // RGBA input decodes with alpha left unclassified, while RGB input at 489 decodes as opaque.
  EXPECT_EQ(out.alpha_state, k_alpha_unclassified);
  ASSERT_EQ(out.width, 5);
  ASSERT_EQ(out.height, 3);
  ASSERT_EQ(out.data.size, in.data.size);
  EXPECT_EQ(std::memcmp(out.data.data, in.data.data, static_cast<size_t>(in.data.size)), 0);

  ASSERT_TRUE(b->encode_png(raw_texture(5, 3, k_image_raw_rgb8), &png));
  ASSERT_TRUE(ctx.decode_png(png.data, &out));
  EXPECT_EQ(out.alpha_state, k_alpha_opaque);
}

TEST_F(Context_codecs, jpeg_round_trip_gives_opaque_rgba) {
  Texture_buffer jpeg;
  ASSERT_TRUE(b->encode_jpeg(raw_texture(8, 4, k_image_raw_rgb8), &jpeg));
  EXPECT_EQ(jpeg.format, k_image_jpg);
  Texture_buffer out;
  ASSERT_TRUE(ctx.decode_jpeg(jpeg.data, &out));
  // JPEG always decodes to 4 channels, here 8 * 4 * 4 = 128 bytes.
  EXPECT_EQ(out.format, k_image_raw_rgba8);
  EXPECT_EQ(out.width, 8);
  EXPECT_EQ(out.height, 4);
  EXPECT_EQ(out.data.size, 8 * 4 * 4);
  EXPECT_EQ(out.alpha_state, k_alpha_opaque);
}

// Both readers enforce the limit the texture reader passes, and write the sides either way.
TEST_F(Context_codecs, size_readers_write_sides_and_apply_the_limit) {
  // The width is 5000, above the 4096 limit used below.
  const Texture_buffer wide = raw_texture(5000, 100, k_image_raw_rgb8);
  Texture_buffer jpeg, png;
  ASSERT_TRUE(b->encode_jpeg(wide, &jpeg));
  ASSERT_TRUE(b->encode_png(wide, &png));
  struct Size_case { const char* why; const Texture_size_reader& read; const Texture_buffer& file; int limit; bool ok; };
  // A limit of -1 means no limit, and a side equal to the limit still passes.
  const Size_case cases[] = {{"jpeg above the limit", ctx.get_jpeg_size, jpeg, 4096, false},
                             {"jpeg without limit", ctx.get_jpeg_size, jpeg, -1, true},
                             {"jpeg at the limit", ctx.get_jpeg_size, jpeg, 5000, true},
                             {"png above the limit", ctx.get_png_size, png, 4096, false},
                             {"png without limit", ctx.get_png_size, png, -1, true}};
  for (const Size_case& c : cases) {
    SCOPED_TRACE(c.why);
    int w = 0, h = 0;
    EXPECT_EQ(c.read(c.file.data, &w, &h, c.limit), c.ok);
    // The sides are written even when the limit refuses the file.
    EXPECT_EQ(w, 5000);
    EXPECT_EQ(h, 100);
  }
}

TEST_F(Context_codecs, dxt_picks_dxt5_for_alpha_and_undetermined_alpha) {
  struct Dxt_case { const char* why; Image_format format; int alpha_state; const char* four_cc; };
  // Only an opaque state gives DXT1; an undetermined state is treated as alpha.
  const Dxt_case cases[] = {{"opaque rgb", k_image_raw_rgb8, k_alpha_opaque, "DXT1"},
                            {"opaque rgba", k_image_raw_rgba8, k_alpha_opaque, "DXT1"},
                            {"undetermined alpha", k_image_raw_rgba8, k_alpha_undetermined, "DXT5"},
                            {"mask", k_image_raw_rgba8, k_alpha_mask, "DXT5"}};
  for (const Dxt_case& c : cases) {
    SCOPED_TRACE(c.why);
    const Texture_buffer in = raw_texture(8, 8, c.format, c.alpha_state);
    Texture_buffer out;
    ASSERT_TRUE(ctx.encode_dxt(in, &out));
    EXPECT_EQ(out.format, k_image_dds);
    EXPECT_EQ(out.level_count, -1);
    EXPECT_EQ(out.width, 8);
    EXPECT_EQ(out.alpha_state, c.alpha_state);
    // The 4-byte DDS magic, and then the pixel format's FourCC at offset 84 in the file.
    EXPECT_EQ(bytes_at(out, 0, 4), "DDS ");
    EXPECT_EQ(bytes_at(out, 84, 4), c.four_cc);
  }
}

// The encoders read width x height pixels: a texture that is not raw pixels, or whose bytes do
// not cover its sides, is refused before anything is read, and `out` stays as it was.
TEST_F(Context_codecs, encoders_refuse_what_they_cannot_read) {
  Texture_buffer short_rgba = raw_texture(8, 8, k_image_raw_rgba8);
  // One byte short of 8 * 8 * 4.
  short_rgba.data.size -= 1;
  Texture_buffer rgba_as_rgb8 = raw_texture(8, 8, k_image_raw_rgb8);
  // 8 * 16 * 3 = 384 bytes would be needed, but only 192 are there.
  rgba_as_rgb8.height = 16;
  Texture_buffer encoded = raw_texture(8, 8, k_image_raw_rgba8);
  encoded.format = k_image_jpg;
  Texture_buffer empty;
  empty.format = k_image_raw_rgba8;
  empty.width = empty.height = 4;
  const std::pair<const char*, Texture_buffer> inputs[] = {
      {"short rgba", short_rgba}, {"rgb sides beyond the bytes", rgba_as_rgb8}, {"already encoded", encoded},
      {"no bytes", empty}};
  // A second builder is needed because the basis and ktx2 slots are set only when those write bits
  // are asked for.
  const auto k = make_builder_context(options_of(3, 3, k_image_basis | k_image_ktx2));
  const std::pair<const char*, const Texture_encoder*> encoders[] = {{"jpeg", &b->encode_jpeg},
                                                                     {"png", &b->encode_png},
                                                                     {"dxt", &ctx.encode_dxt},
                                                                     {"basis", &k->encode_basis},
                                                                     {"ktx2", &k->encode_ktx2}};
  for (const auto& [input_name, input] : inputs) {
    for (const auto& [encoder_name, encode] : encoders) {
      SCOPED_TRACE(std::string(encoder_name) + ": " + input_name);
      Texture_buffer out;
      // The width 77 is a marker showing that a refused call left `out` as it was.
      out.width = 77;
      EXPECT_FALSE((*encode)(input, &out));
      EXPECT_EQ(out.width, 77);
      EXPECT_TRUE(out.data.empty());
    }
  }
}

// Basis and KTX2 carry the same ETC1S KTX2 file with all its levels; an alpha slice only where
// some alpha is below 255; what the encoder writes, the reading context transcodes.
TEST(Context_ktx2_encode, basis_and_ktx2_slots_write_the_same_file) {
  const auto b = make_builder_context(options_of(3, 3, k_image_basis | k_image_ktx2, 4 | 128));
  ASSERT_TRUE(b->encode_basis && b->encode_ktx2);
  struct Case { const char* why; Image_format format; bool alpha_below_255; bool alpha_slice; };
  const Case cases[] = {{"rgb", k_image_raw_rgb8, false, false},
                        {"rgba, all opaque", k_image_raw_rgba8, false, false},
                        {"rgba with alpha", k_image_raw_rgba8, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Undetermined alpha, so the encoder itself decides whether an alpha slice is needed.
    Texture_buffer in = raw_texture(20, 12, c.format, k_alpha_undetermined);
    if (c.format == k_image_raw_rgba8)
      for (int64_t i = 3; i < in.data.size; i += 4)
        const_cast<char*>(in.data.data)[i] = static_cast<char>(c.alpha_below_255 && i % 7 == 0 ? 90 : 255);
    Texture_buffer ktx2, basis;
    ASSERT_TRUE(b->encode_ktx2(in, &ktx2));
    ASSERT_TRUE(b->encode_basis(in, &basis));
    EXPECT_EQ(ktx2.format, k_image_ktx2);
    EXPECT_EQ(basis.format, k_image_basis);
    EXPECT_EQ(ktx2.level_count, -1);
    EXPECT_EQ(ktx2.width, 20);
    EXPECT_EQ(ktx2.alpha_state, k_alpha_undetermined);
    // The two slots must produce byte-identical files.
    ASSERT_EQ(ktx2.data.size, basis.data.size);
    EXPECT_EQ(std::memcmp(ktx2.data.data, basis.data.data, size_t(ktx2.data.size)), 0);
    ktx2::Container parsed;
    const auto* bytes = reinterpret_cast<const uint8_t*>(ktx2.data.data);
    ASSERT_TRUE(ktx2::parse_container({bytes, size_t(ktx2.data.size)}, parsed));
    EXPECT_EQ(parsed.width, 20u);
    EXPECT_EQ(parsed.height, 12u);
    EXPECT_EQ(parsed.level_count, 5u);  // 20 x 12 down to 1 x 1
    EXPECT_EQ(parsed.has_alpha, c.alpha_slice);
    EXPECT_TRUE(parsed.srgb);
    Texture_buffer dds;
    // The file transcodes through the builder's own reading context, whose read bits include 128
    // here.
    ASSERT_TRUE(b->context->transcode_texture(ktx2, &dds, k_image_dds));
    EXPECT_EQ(std::string(dds.data.data, 4), "DDS ");
  }
}

TEST_F(Context_codecs, decoders_answer_failure_on_damage) {
  const char junk[] = "not an image, a mesh or a point blob at all: just text";
  const utl::Buffer_view<const char> bytes = utl::make_buffer_copy(junk, sizeof junk);
  for (const utl::Buffer_view<const char>& in : {bytes, utl::Buffer_view<const char>{}}) {
    Texture_buffer t;
    int w = 0, h = 0, levels = 0;
    EXPECT_FALSE(ctx.decode_jpeg(in, &t));
    EXPECT_FALSE(ctx.decode_png(in, &t));
    EXPECT_FALSE(ctx.get_jpeg_size(in, &w, &h, -1));
    EXPECT_FALSE(ctx.get_png_size(in, &w, &h, -1));
    EXPECT_FALSE(ctx.get_ktx2_info(in, &w, &h, &levels));
    EXPECT_FALSE(ctx.decode_draco_geometry({}, in));
    EXPECT_FALSE(ctx.decode_lepcc_xyz({}, in));
    EXPECT_TRUE(t.data.empty());
  }
}

TEST(Context_transcode, ktx2_to_dds_or_ktx1_by_target_and_alpha_state) {
  // A reading context alone, with texture read bits 4 | 128, must still get a transcoder.
  const auto ctx = make_context(options_of(2, 2, 0, 4 | 128));
  ASSERT_TRUE(ctx->transcode_texture);
  const auto file = testgen::make_etc1s_ktx2({.width = 16, .height = 8, .levels = 5, .alpha = true}).file;
  Texture_buffer in;
  in.data = utl::make_buffer_copy(reinterpret_cast<const char*>(file.data()), int64_t(file.size()));
  in.format = k_image_ktx2;
  in.width = 16;
  in.height = 8;
  struct Case {
    const char* why;
    Image_format format, target;
    int32_t alpha_state;
    bool ok;
    const char* magic;
    int64_t size;
  };
  // 5 levels: 16 x 8, 8 x 4, 4 x 2, 2 x 1, 1 x 1 hold 8, 2, 1, 1 and 1 blocks.
  const Case cases[] = {
      {"opaque to dds: DXT1", k_image_ktx2, k_image_dds, k_alpha_opaque, true, "DDS ", 128 + 13 * 8},
      {"undetermined alpha counts as alpha: DXT5", k_image_ktx2, k_image_dds, k_alpha_undetermined, true, "DDS ",
       128 + 13 * 16},
      {"basis label, ktx-etc2 target", k_image_basis, k_image_ktx_etc2, k_alpha_blend, true, "",
       64 + 5 * 4 + 13 * 16},
      {"target png", k_image_ktx2, k_image_png, k_alpha_opaque, false, "", 0},
      {"a jpg input", k_image_jpg, k_image_dds, k_alpha_opaque, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The case works on a copy, so changing format and alpha state does not affect later cases.
    Texture_buffer t = in, out;
    t.format = c.format;
    t.alpha_state = c.alpha_state;
    out.width = 77;
    ASSERT_EQ(ctx->transcode_texture(t, &out, c.target), c.ok);
    if (!c.ok) {
      EXPECT_EQ(out.width, 77);
      EXPECT_TRUE(out.data.empty());
      continue;
    }
    EXPECT_EQ(out.format, c.target);
    EXPECT_EQ(out.level_count, -1);
    EXPECT_EQ(out.width, 16);
    EXPECT_EQ(out.alpha_state, c.alpha_state);
    ASSERT_EQ(out.data.size, c.size);
    if (c.target == k_image_dds) {
      EXPECT_EQ(std::string(out.data.data, 4), c.magic);
    }
  }
  // Damage that only decoding finds (a slice's first code): no output, and false.
  std::vector<uint8_t> broken = file;
  // Flips the low bit of the first byte of the largest level, so the header still parses.
  broken[testgen::etc1s_ktx2_layout(broken).largest_level] ^= 1;
  Texture_buffer t = in, out;
  t.data = utl::make_buffer_copy(reinterpret_cast<const char*>(broken.data()), int64_t(broken.size()));
  EXPECT_FALSE(ctx->transcode_texture(t, &out, k_image_dds));
  EXPECT_TRUE(out.data.empty());
}

// Only positions are set: no indices, normals or feature ids.
Mesh_data one_triangle() {
  Mesh_data d;
  d.positions.values = utl::make_vec3f_view(3);
  d.positions.values[0] = {0, 0, 0};
  d.positions.values[1] = {1, 0, 0};
  d.positions.values[2] = {0, 1, 0.5f};
  return d;
}

TEST_F(Context_codecs, draco_round_trip_takes_the_given_origin) {
  const auto mesh = make_mesh_from_data(one_triangle());
  ASSERT_TRUE(mesh);
  utl::Buffer_view<const char> draco;
  Has_fids fids = Has_fids::high_words;
  // The fids flag starts at high_words and must come back as none, since the mesh has no feature
  // ids.
  ASSERT_TRUE(b->encode_draco_mesh(*mesh, &draco, fids, 1.0, 1.0));
  EXPECT_EQ(fids, Has_fids::none);
  const utl::Vec3d origin{100.0, -20.0, 3.0};
  // The decoder takes the origin from the caller, not from the Draco bytes.
  const auto decoded = ctx.decode_draco_geometry(origin, draco);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->get_origin().x, 100.0);
  EXPECT_EQ(decoded->get_origin().y, -20.0);
  EXPECT_EQ(decoded->get_vertex_count(), 3);
  EXPECT_EQ(decoded->get_face_count(), 1);
}

// A LEPCC position header: magic, version 1, and the point count; nothing else is read before
// the count is known.
std::vector<char> lepcc_header(uint32_t count) {
  // 105 zero bytes, with a 10-byte magic, the version byte at offset 10 and the point count at
  // offset 96.
  std::vector<char> blob(105, 0);
  std::memcpy(blob.data(), "LEPCC     ", 10);
  blob[10] = 1;
  std::memcpy(blob.data() + 96, &count, 4);
  return blob;
}

TEST_F(Context_codecs, lepcc_zero_points_and_hostile_count) {
  const std::vector<char> none = lepcc_header(0);
  // Zero points still give a mesh, with the caller's origin.
  const auto empty_mesh = ctx.decode_lepcc_xyz({1, 2, 3}, utl::make_buffer_copy(none.data(), int64_t(none.size())));
  ASSERT_TRUE(empty_mesh);
  EXPECT_EQ(empty_mesh->get_vertex_count(), 0);
  EXPECT_EQ(empty_mesh->get_origin().z, 3.0);

  // Four billion points claimed by a 105-byte blob: refused, not allocated.
  const std::vector<char> hostile = lepcc_header(0xFFFFFFFFu);
  EXPECT_FALSE(ctx.decode_lepcc_xyz({}, utl::make_buffer_copy(hostile.data(), int64_t(hostile.size()))));
}

// A whole, sealed position blob of `count` points in one row, every step and cell 0: arrays of
// equal values take no bytes, so the blob stays a hundred-odd bytes for any count.
std::string lepcc_equal_points(uint32_t count) {
  testgen::Lepcc_xyz_cells cells;
  cells.hi = {1, 1, 1};
  cells.max_error = {0.5, 0.5, 0.5};
  cells.count = count;
  // Keeps the first 104 bytes of the generated blob and replaces the rest with four arrays of
  // equal values.
  std::string blob = testgen::lepcc_xyz_blob(cells).substr(0, 104);
  auto put_equal = [&blob](uint32_t value, uint32_t n) {
    testgen::lepcc_put_stuffed(blob, {value});  // one block, based at `value`
    testgen::put<uint8_t>(blob, 0);             // n values of 0 bits after the base
    testgen::put<uint32_t>(blob, n);
  };
  put_equal(0, 1);      // row steps
  put_equal(count, 1);  // points per row
  put_equal(0, count);  // x steps
  put_equal(0, count);  // z cells
  // lepcc_seal finishes the blob.
  return testgen::lepcc_seal(std::move(blob));
}

// The cap must be checked on the claimed count, before any position array is allocated.
TEST_F(Context_codecs, lepcc_count_above_the_cap_is_refused_before_allocating) {
  const std::string few = lepcc_equal_points(5);
  const auto mesh = ctx.decode_lepcc_xyz({}, utl::make_buffer_copy(few.data(), int64_t(few.size())));
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->get_vertex_count(), 5);

  // As well formed, and still small, but claiming 400 MiB of positions.
  const std::string many = lepcc_equal_points(lepcc::k_lepcc_max_points + 1);
  // The blob stays small, so only the claimed count can be what makes the decoder refuse it.
  EXPECT_LT(many.size(), 200u);
  EXPECT_FALSE(ctx.decode_lepcc_xyz({}, utl::make_buffer_copy(many.data(), int64_t(many.size()))));
}

}  // namespace
