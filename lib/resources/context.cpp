/*
 * Wires the codec functions into the reading and writing contexts, then corrects the copied
 * options so that each capability bit matches a codec slot that is really set. make_context always
 * installs the JPEG, PNG and LEPCC decoders and the KTX2 info reader, and installs the DXT
 * encoder, the transcoder and the Draco decoder only when the options ask for them.
 * new_builder_context_impl gives a writing context its own reading context plus the JPEG and PNG
 * encoders, and make_builder_context applies the same bit correction to the write formats. The
 * encoders and the transcoder copy `in` to `out` only after their codec succeeded.
 */
#include "resources/context.h"

#include <algorithm>
#include <climits>
#include <new>
#include <cstring>
#include <vector>

#include "resources/draco_encoder.h"
#include "resources/dxt.h"
#include "resources/jpeg_codec.h"
#include "resources/ktx.h"
#include "resources/lepcc.h"
#include "resources/mesh_buffer_impl.h"
#include "resources/mesh_data.h"
#include "resources/png_codec.h"

namespace quarn::i3s {

namespace {

// True when any bit of `bit` is set, so a mask of several formats tests for any one of them.
bool has(int32_t bits, int32_t bit) { return (bits & bit) != 0; }
int32_t with_bit(int32_t bits, int32_t bit, bool on) { return on ? (bits | bit) : (bits & ~bit); }

const uint8_t* bytes_of(const utl::Buffer_view<const char>& v) { return reinterpret_cast<const uint8_t*>(v.data); }

// Wraps a whole block in a view of its bytes.
utl::Buffer_view<const char> view_of(std::shared_ptr<utl::Buffer> block) {
  // The data pointer and size are read from the block before it is moved into the view; moving
  // first would leave `block` null.
  utl::Buffer_view<const char> v;
  v.data = block->data;
  v.size = v.capacity = block->size;
  v.buffer = std::move(block);
  return v;
}

// Channels of a raw pixel texture whose bytes cover its sides; 0 for anything else, so that an
// encoder never reads past the pixels a texture claims to hold.
int raw_channels(const Texture_buffer& t) {
  // The product is taken in uint64 after both sides are known to be positive, so 65535 x 65535 x 4
  // cannot overflow; for example, a 4 x 2 RGB8 texture needs 24 bytes and is refused with 23.
  const int channels = t.format == k_image_raw_rgba8 ? 4 : t.format == k_image_raw_rgb8 ? 3 : 0;
  if (channels == 0 || t.width <= 0 || t.height <= 0 || t.data.data == nullptr) return 0;
  const uint64_t need = uint64_t{static_cast<uint32_t>(t.width)} * static_cast<uint32_t>(t.height) * channels;
  return t.data.size >= 0 && static_cast<uint64_t>(t.data.size) >= need ? channels : 0;
}

// A limit of -1 accepts any size.
bool within(int width, int height, int limit) { return limit == -1 || (width <= limit && height <= limit); }

// --- reading context -----------------------------------------------------------------------

bool decode_jpeg(const utl::Buffer_view<const char>& bytes, Texture_buffer* out) {
  // The decoder allocates the pixel block through the lambda, which captures it by reference, so
  // the decoded pixels are adopted without a copy.
  std::shared_ptr<utl::Buffer> block;
  // Called once the sides were checked; a failed allocation must not unwind through the decoder.
  auto allocate = [&block](int width, int height) -> uint8_t* {
    try {
      // The size is computed in int64 so that large sides cannot overflow int.
      block = utl::make_buffer(int64_t{width} * height * 4);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return reinterpret_cast<uint8_t*>(block->data);
  };
  bool has_alpha = false;
  // A negative view size is clamped to 0 rather than turning into a huge unsigned length.
  const int rc = decode_jpeg_rgba(bytes_of(bytes), static_cast<uint64_t>(std::max<int64_t>(bytes.size, 0)),
                                  out->width, out->height, allocate, Jpeg_output::rgba, &has_alpha, INT32_MAX);
  // Success needs both an ok code and an allocated block; the width and height may already have
  // been written to `out` on failure.
  if (rc != k_jpeg_ok || !block) return false;
  out->data = view_of(std::move(block));
  out->format = k_image_raw_rgba8;
  out->level_count = 1;
  out->alpha_state = has_alpha ? k_alpha_unclassified : k_alpha_opaque;
  return true;
}

bool get_jpeg_size(const utl::Buffer_view<const char>& bytes, int* width, int* height, int limit) {
  int w = 0, h = 0;
  // No allocator: the decoder stops right after the header, which is all that is wanted here.
  const int rc = decode_jpeg_rgba(bytes_of(bytes), static_cast<uint64_t>(std::max<int64_t>(bytes.size, 0)), w, h,
                                  nullptr, Jpeg_output::rgba, nullptr, INT32_MAX);
  // On a hard error the dimensions are left untouched; a too-large image still reports them but
  // answers false.
  if (rc == k_jpeg_error) return false;
  *width = w;
  *height = h;
  return rc != k_jpeg_too_large && within(w, h, limit);
}

bool decode_png(const utl::Buffer_view<const char>& bytes, Texture_buffer* out) {
  utl::Buffer_view<const char> pixels;
  bool has_alpha = false;
  if (!decode_png_buffer(bytes.data, bytes.size, pixels, out->width, out->height, has_alpha)) return false;
  out->data = std::move(pixels);
  out->format = k_image_raw_rgba8;
  out->level_count = 1;
  out->alpha_state = has_alpha ? k_alpha_unclassified : k_alpha_opaque;
  return true;
}

// Honours the limit like the JPEG reader does: the texture reader relies on it to refuse
// oversized images before decoding them.
bool get_png_size(const utl::Buffer_view<const char>& bytes, int* width, int* height, int limit) {
  int w = 0, h = 0;
  // When the header cannot be read, the outputs are not written.
  if (!read_png_size(bytes.data, bytes.size, w, h)) return false;
  *width = w;
  *height = h;
  return within(w, h, limit);
}

std::shared_ptr<Mesh_abstract> decode_draco_geometry(const utl::Vec3d& origin,
                                                     const utl::Buffer_view<const char>& bytes) {
  // Empty input gives a null mesh without calling the decoder.
  if (bytes.data == nullptr || bytes.size <= 0) return nullptr;
  Mesh_data data;
  data.origin = origin;
  // The feature-id width that the decoder reports is not used here.
  Has_fids width = Has_fids::none;
  if (!draco_decode_geometry(bytes.data, bytes.size, data, width)) return nullptr;
  return make_mesh_from_data(data);
}

// Reads the point count and decodes the positions; false on any decoder error.
bool decode_lepcc_points(const utl::Buffer_view<const char>& bytes, std::vector<double>& xyz, uint32_t& count) {
  // The LEPCC calls take an int length, so larger inputs are refused up front.
  if (bytes.data == nullptr || bytes.size <= 0 || bytes.size > INT_MAX) return false;
  const auto* blob = reinterpret_cast<const unsigned char*>(bytes.data);
  const int size = static_cast<int>(bytes.size);
  lepcc::Lepcc_context* ctx = lepcc::lepcc_create_context();
  if (ctx == nullptr) return false;
  int rc = lepcc::lepcc_get_point_count(ctx, blob, size, &count);
  // A count above the library maximum is treated as corrupt, which bounds the resize below.
  if (rc == lepcc::k_lepcc_ok && count > lepcc::k_lepcc_max_points) rc = lepcc::k_lepcc_corrupt;
  // A count of 0 skips decoding and still succeeds, giving an empty point set.
  if (rc == lepcc::k_lepcc_ok && count > 0) {
    xyz.resize(uint64_t{count} * 3);
    rc = lepcc::lepcc_decode_xyz(ctx, &blob, size, &count, xyz.data());
  }
  // The context is deleted on every path once it was created.
  lepcc::lepcc_delete_context(&ctx);
  return rc == lepcc::k_lepcc_ok;
}

std::shared_ptr<Mesh_abstract> decode_lepcc_xyz(const utl::Vec3d& origin, const utl::Buffer_view<const char>& bytes) {
  std::vector<double> xyz;
  uint32_t count = 0;
  if (!decode_lepcc_points(bytes, xyz, count)) return nullptr;
  Mesh_data data;
  data.origin = origin;
  data.positions.values = utl::make_vec3f_view(count);
  // Example: with an origin x of 6378137.0, a point at 6378137.3 gives about 0.3, whereas rounding
  // each value to float first, where the spacing near that value is 0.5, would give 0 or 0.5.
  for (uint64_t i = 0; i < count; ++i) {
    // Subtracted in double, then rounded once, to keep the precision of distant coordinates.
    data.positions.values[i] = {static_cast<float>(xyz[3 * i] - origin.x), static_cast<float>(xyz[3 * i + 1] - origin.y),
                                static_cast<float>(xyz[3 * i + 2] - origin.z)};
  }
  return make_mesh_from_data(data);
}

bool encode_dxt(const Texture_buffer& in, Texture_buffer* out) {
  const int channels = raw_channels(in);
  if (channels == 0) return false;
  const uint64_t pixels = uint64_t{static_cast<uint32_t>(in.width)} * static_cast<uint32_t>(in.height);
  Dxt_image image;
  // RGBA8 pixels are handed over as they are; RGB8 pixels are widened below into a fresh image
  // with alpha set to 255.
  if (channels == 4) {
    image = make_dxt_source_image(in.width, in.height, bytes_of(in.data), static_cast<uint64_t>(in.data.size));
  } else {
    image = make_dxt_source_image(in.width, in.height, nullptr, 0);
    const uint8_t* src = bytes_of(in.data);
    for (uint64_t i = 0; image.pixels != nullptr && i < pixels; ++i) {
      std::memcpy(image.pixels + 4 * i, src + 3 * i, 3);
      image.pixels[4 * i + 3] = 255;
    }
  }
  if (image.pixels == nullptr) return false;
  utl::Buffer_view<const char> dds;
  const bool ok = encode_dxt_with_mips(image, encodes_with_alpha(in.alpha_state), dds);
  // Released before `ok` is tested, so the source image is freed on both paths.
  release_dxt_source_image(image);
  if (!ok) return false;
  *out = in;
  out->data = std::move(dds);
  out->level_count = -1;
  out->format = k_image_dds;
  return true;
}

bool get_ktx2_info(const utl::Buffer_view<const char>& bytes, int* width, int* height, int* levels) {
  if (bytes.data == nullptr || bytes.size <= 0) return false;
  return read_ktx2_info(bytes_of(bytes), static_cast<uint64_t>(bytes.size), width, height, levels);
}

// Basis or KTX2 bytes to a DDS file (BC1, or BC3 with alpha) or a KTX 1.1 file of ETC2 blocks.
// A conversion that fails or yields nothing answers false, so a caller never takes an empty
// texture for a transcoded one.
bool transcode_texture(const Texture_buffer& in, Texture_buffer* out, Image_format target) {
  // The input must be non-empty basis or KTX2 bytes, and only the DDS and KTX ETC2 targets are
  // served.
  if (in.format != k_image_basis && in.format != k_image_ktx2) return false;
  if (in.data.data == nullptr || in.data.size <= 0) return false;
  if (target != k_image_dds && target != k_image_ktx_etc2) return false;
  const bool has_alpha = encodes_with_alpha(in.alpha_state);
  const uint64_t count = static_cast<uint64_t>(in.data.size);
  std::vector<uint8_t> file;
  const bool ok = target == k_image_dds ? ktx2_to_dds(bytes_of(in.data), count, file, has_alpha)
                                        : ktx2_to_ktx1_etc2(bytes_of(in.data), count, file, has_alpha);
  if (!ok || file.empty()) return false;
  *out = in;
  // The bytes are copied into an owned block because `file` is released on return.
  out->data = utl::make_buffer_copy(reinterpret_cast<const char*>(file.data()), static_cast<int64_t>(file.size()));
  out->level_count = -1;
  out->format = target;
  return true;
}

// Raw pixels to an ETC1S KTX2 file, labelled `format` (basis and ktx2 carry the same bytes).
// The encode runs on the calling thread: the run's workers already hold its thread count, so
// an encode that started threads of its own would take the run past what it was given.
bool encode_ktx2_texture(const Texture_buffer& in, Texture_buffer* out, Image_format format) {
  const int channels = raw_channels(in);
  if (channels == 0) return false;
  std::vector<uint8_t> file;
  if (!encode_ktx2_basis(bytes_of(in.data), in.width, in.height, channels, file, k_ktx2_default_quality, 1))
    return false;
  *out = in;
  out->data = utl::make_buffer_copy(reinterpret_cast<const char*>(file.data()), static_cast<int64_t>(file.size()));
  out->level_count = -1;
  out->format = format;
  return true;
}

// Both labels run the same encoder and differ only in the format written to `out`.
bool encode_basis(const Texture_buffer& in, Texture_buffer* out) { return encode_ktx2_texture(in, out, k_image_basis); }
bool encode_ktx2(const Texture_buffer& in, Texture_buffer* out) { return encode_ktx2_texture(in, out, k_image_ktx2); }

// --- builder context -----------------------------------------------------------------------

bool encode_jpeg(const Texture_buffer& in, Texture_buffer* out) {
  const int channels = raw_channels(in);
  if (channels == 0) return false;
  utl::Buffer_view<const char> jpeg;
  if (encode_jpeg_rgb(in.width, in.height, bytes_of(in.data), jpeg, channels) != k_jpeg_ok) return false;
  *out = in;
  out->data = std::move(jpeg);
  out->format = k_image_jpg;
  return true;
}

bool encode_png(const Texture_buffer& in, Texture_buffer* out) {
  const int channels = raw_channels(in);
  if (channels == 0) return false;
  std::vector<uint8_t> png;
  // Alpha is encoded only for four-channel input.
  if (!encode_png_rgba(bytes_of(in.data), in.width, in.height, channels == 4, png)) return false;
  *out = in;
  out->data = utl::make_buffer_copy(reinterpret_cast<const char*>(png.data()), static_cast<int64_t>(png.size()));
  out->format = k_image_png;
  return true;
}

// The target description is ignored: the transform is always cartesian-only, built from the
// source.
std::shared_ptr<Spatial_reference_xform> make_srs_transform(const Spatial_reference_desc& source,
                                                            const Spatial_reference_desc*) {
  return std::make_shared<Spatial_reference_xform_cartesian_only>(source);
}

}  // namespace

std::shared_ptr<Context> make_context(const Context_options& options) {
  auto ctx = std::make_shared<Context>();
  ctx->options = options;
  ctx->tracker = options.tracker;
  // Every correction below edits the context's copy of the options; the caller's record is left
  // unchanged.
  Context_options& o = ctx->options;

  ctx->decode_jpeg = decode_jpeg;
  ctx->get_jpeg_size = get_jpeg_size;
  ctx->decode_png = decode_png;
  ctx->get_png_size = get_png_size;
  ctx->decode_lepcc_xyz = decode_lepcc_xyz;

  if (has(o.texture_write_formats, k_image_dds)) ctx->encode_dxt = encode_dxt;
  // The DDS write bit stays set only while the DXT encoder slot is filled.
  o.texture_write_formats = with_bit(o.texture_write_formats, k_image_dds, static_cast<bool>(ctx->encode_dxt));

  constexpr int32_t k_basis_kinds = k_image_basis | k_image_ktx2;
  // Either a write or a read request for basis or KTX2 installs the transcoder; for example, KTX2
  // in the read formats alone installs it, while the write bits stay clear.
  if (has(o.texture_write_formats, k_basis_kinds) || has(o.texture_read_formats, k_basis_kinds))
    ctx->transcode_texture = transcode_texture;
  ctx->get_ktx2_info = get_ktx2_info;
  const bool transcoder = static_cast<bool>(ctx->transcode_texture);
  for (int32_t bit : {int32_t{k_image_basis}, int32_t{k_image_ktx2}})
    o.texture_write_formats = with_bit(o.texture_write_formats, bit, has(o.texture_write_formats, bit) && transcoder);

  if (has(o.geometry_read_formats, k_geometry_draco)) ctx->decode_draco_geometry = decode_draco_geometry;
  o.geometry_read_formats =
      with_bit(o.geometry_read_formats, k_geometry_draco, static_cast<bool>(ctx->decode_draco_geometry));
  // Legacy buffers need no codec, so this bit is added whatever was asked.
  o.geometry_read_formats |= k_geometry_legacy_buffer;
  return ctx;
}

std::shared_ptr<Builder_context_impl> new_builder_context_impl(const Context_options& options) {
  auto b = std::make_shared<Builder_context_impl>();
  // The writing context holds its own reading context, corrected from the same options.
  b->context = make_context(options);
  b->encode_jpeg = encode_jpeg;
  b->encode_png = encode_png;
  return b;
}

std::shared_ptr<Builder_context_impl> make_builder_context(const Context_options& options) {
  auto b = new_builder_context_impl(options);
  b->nested = 0;
  Context_options& o = b->context->options;

  // new_builder_context_impl never fills encode_etc2, so this clears the ETC2 write bit.
  o.texture_write_formats = with_bit(o.texture_write_formats, k_image_ktx_etc2, static_cast<bool>(b->encode_etc2));
  // These bits have already passed make_context's correction, so an encoder is installed only
  // where a transcoder exists.
  if (has(o.texture_write_formats, k_image_basis)) b->encode_basis = encode_basis;
  if (has(o.texture_write_formats, k_image_ktx2)) b->encode_ktx2 = encode_ktx2;
  o.texture_write_formats = with_bit(o.texture_write_formats, k_image_basis, static_cast<bool>(b->encode_basis));
  o.texture_write_formats = with_bit(o.texture_write_formats, k_image_ktx2, static_cast<bool>(b->encode_ktx2));

  // Draco writing needs the bit to be requested; the bit then follows the slot.
  if (has(o.geometry_write_formats, k_geometry_draco)) b->encode_draco_mesh = encode_draco_mesh;
  o.geometry_write_formats =
      with_bit(o.geometry_write_formats, k_geometry_draco, static_cast<bool>(b->encode_draco_mesh));
  o.geometry_write_formats |= k_geometry_legacy_buffer;

  b->make_srs_transform = make_srs_transform;
  // Taken from the caller's options, not from the corrected copy.
  b->pooled_gzip_buffers = options.pooled_gzip_buffers;
  return b;
}

}  // namespace quarn::i3s
