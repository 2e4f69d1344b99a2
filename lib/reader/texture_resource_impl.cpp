/*
 * Loads one texture resource. load_texture first treats a JPEG whose bytes are really PNG as PNG.
 * It copies DDS and KTX containers as they are. For JPEG, PNG and Basis kinds it reads the size
 * through the context's probes, then decode either decodes, transcodes or copies the bytes.
 * Failures post a decoding error and clear data through fail; check_alpha runs on every successful
 * path, and get answers the object only once data holds bytes.
 */
#include "reader/texture_resource_impl.h"

#include <cstring>

#include "reader/detail/decimal.h"
#include "reader/resource_fetch.h"
#include "resources/context.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

constexpr uint32_t k_version_1_7 = 0x107;
constexpr unsigned char k_png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool is_png(const std::string& bytes) {
  // Needs more than 16 bytes besides the signature, so a short buffer never counts as PNG.
  return bytes.size() > 16 && std::memcmp(bytes.data(), k_png_signature, sizeof k_png_signature) == 0;
}

bool is_basis_kind(int32_t format) { return format == k_image_basis || format == k_image_ktx2; }

}  // namespace

Texture_resource_impl::Texture_resource_impl(const Resource_uid& parent, std::shared_ptr<const Node_layer> layer,
                                             const Texture_description& texture, int32_t decode_flags,
                                             int32_t alpha_mode, std::string path)
    : layer_(std::move(layer)),
      path_(std::move(path)),
      decode_flags_(decode_flags),
      uid_(make_resource_uid(parent, path_)),
      alpha_mode_(alpha_mode) {
  // -1 marks width, height and level count as unknown until read_size or a decoder sets them.
  width = -1;
  height = -1;
  level_count = -1;
  alpha_state = texture.alpha_state;
  wrap_bits = texture.wrap;
  format = static_cast<Image_format>(texture.format);
  atlas = texture.atlas ? 1 : 0;
  role = texture.role;
}

std::shared_ptr<Texture_buffer> Texture_resource_impl::get() const {
  // Before a successful load, or after data is cleared, the resource reads as not loaded.
  if (data.size <= 0) return nullptr;
  return std::const_pointer_cast<Texture_resource_impl>(shared_from_this());
}

uint32_t Texture_resource_impl::get_content_type() const {
  const bool legacy = layer_->get_version() < k_version_1_7;
  switch (format) {
    // Layers before 1.7 answer the union of the binary, JPEG and PNG types for either image
    // format.
    case k_image_jpg: return legacy ? (k_type_bin | k_type_jpg | k_type_png) : k_type_jpg;
    case k_image_png: return legacy ? (k_type_bin | k_type_jpg | k_type_png) : k_type_png;
    case k_image_dds: return legacy ? (k_type_bin | k_type_dds | k_type_bin_dds) : (k_type_dds | k_type_bin_dds);
    case k_image_ktx_etc2: return k_type_bin_ktx;
    // Layers before 1.7 name these entries as later layers do: their suffixes did not change.
    case k_image_basis: return k_type_basis;
    case k_image_ktx2: return k_type_ktx2;
    default: return k_type_none;
  }
}

std::shared_ptr<Texture_buffer> Texture_resource_impl::fail(utl::Basic_tracker* trk) {
  utl::log_error2(trk, msg::IDS_I3S_IMAGE_DECODING_ERROR, path_, image_format_to_name(format));
  data = {};
  return nullptr;
}

// Width, height and level count of the still encoded image. `too_large` tells a refused size
// (posted here) from an unreadable header.
bool Texture_resource_impl::read_size(const utl::Buffer_view<const char>& input, utl::Basic_tracker* trk,
                                      bool& too_large) {
  const Context* context = layer_->get_context().get();
  too_large = false;
  // Basis and KTX2 sizes come from the KTX2 info probe, which also gives the level count; no size
  // limit applies on this path.
  if (is_basis_kind(format)) {
    width = height = -1;
    int w = -1, h = -1, levels = -1;
    if (!context || !context->get_ktx2_info || !context->get_ktx2_info(input, &w, &h, &levels)) return false;
    width = w;
    height = h;
    level_count = levels;
    return true;
  }
  const Texture_size_reader* probe = nullptr;
  // Any non-JPEG format reaching here uses the PNG probe; load_texture calls this only for JPEG,
  // PNG and Basis kinds.
  if (context) probe = format == k_image_jpg ? &context->get_jpeg_size : &context->get_png_size;
  if (!probe || !*probe) return false;
  const int limit = context->options.max_texture_read_size;
  int w = -1, h = -1;
  const bool ok = (*probe)(input, &w, &h, limit);
  width = w;
  height = h;
  if (ok) {
    level_count = 1;
    return true;
  }
  // Both probes refuse a side above the limit, PNG too: a PNG's header costs nothing to read, but
  // decoding an oversized one would.
  const int over = limit < w ? w : (limit < h ? h : -1);
  if (over < 0) return false;
  too_large = true;
  utl::log_warning3(trk, msg::IDS_I3S_IMAGE_TOO_LARGE, path_, detail::decimal(limit), detail::decimal(over));
  return false;
}

bool Texture_resource_impl::decode(const utl::Buffer_view<const char>& input) {
  const Context& context = *layer_->get_context();
  const bool pixels = format == k_image_jpg || format == k_image_png;
  if ((decode_flags_ & k_texture_decode) && pixels) {
    const Texture_decoder& decoder = format == k_image_jpg ? context.decode_jpeg : context.decode_png;
    if (!decoder || !decoder(input, this)) return false;
    // Without a DXT encoder the decoded pixels stay as the result.
    if (!context.encode_dxt) return true;
    // The DXT encoder reads the decoded texture as a separate input while writing its output into
    // this object.
    Texture_buffer raw = *this;
    detach_buffer_view(raw.data);
    return context.encode_dxt(raw, this);
  }
  const bool transcode = (decode_flags_ & k_texture_transcode) && is_basis_kind(format) && context.transcode_texture;
  if (!transcode) {
    // Without a transcode request or a transcoder, the encoded bytes are kept, copied out of the
    // caller's string.
    data = utl::make_buffer_copy(input.data, input.size);
    return true;
  }
  const int32_t readable = context.options.texture_read_formats;
  Image_format target{};
  // DDS is chosen over KTX 1.1 when the options allow both; with neither readable the load fails.
  if (readable & k_image_dds) {
    target = k_image_dds;
  } else if (readable & k_image_ktx_etc2) {
    target = k_image_ktx_etc2;
  } else {
    return false;
  }
  Texture_buffer encoded = *this;
  // The transcoder reads this texture's description with its data pointed at the fetched bytes.
  encoded.data = input;
  detach_buffer_view(encoded.data);
  return context.transcode_texture(encoded, this, target);
}

void Texture_resource_impl::check_alpha(utl::Basic_tracker* trk) {
  constexpr int32_t k_no_check = 3;
  // Mode 3 skips the check.
  if (alpha_mode_ == k_no_check) return;
  // Unclassified counts as having alpha, so under an opaque material only an opaque state avoids
  // the warning.
  const bool has_alpha =
      alpha_state == k_alpha_unclassified || alpha_state == k_alpha_mask || alpha_state == k_alpha_blend;
  if (alpha_mode_ == static_cast<int32_t>(Alpha_mode::opaque) && has_alpha) {
    utl::log_warning1(trk, msg::IDS_I3S_UNEXPECTED_ALPHA_CHANNEL, path_);
    alpha_state = k_alpha_opaque;
  } else if (alpha_mode_ != static_cast<int32_t>(Alpha_mode::opaque) && !has_alpha) {
    utl::log_warning1(trk, msg::IDS_I3S_MISSING_ALPHA_CHANNEL, path_);
    alpha_state = k_alpha_opaque;
  }
}

std::shared_ptr<Texture_buffer> Texture_resource_impl::load_texture(const std::string& bytes) {
  const std::shared_ptr<Context> context = layer_->get_context();
  utl::Basic_tracker* trk = context_tracker(context.get());
  // From here on the texture is PNG, including in fail's message and in get_content_type.
  if (format == k_image_jpg && is_png(bytes)) format = k_image_png;
  const utl::Buffer_view<const char> input =
      utl::make_buffer_wrapping(bytes.data(), static_cast<int64_t>(bytes.size()));
  if (!context || bytes.empty()) return fail(trk);
  if (format == k_image_dds || format == k_image_ktx_etc2) {
    // The size is inside the container; nothing here reads it.
    data = utl::make_buffer_copy(input.data, input.size);
  } else {
    if (format != k_image_jpg && format != k_image_png && !is_basis_kind(format)) return fail(trk);
    bool too_large = false;
    if (!read_size(input, trk, too_large)) {
      // An oversized image already posted its warning, so data is cleared and null returned
      // without the decoding error.
      if (!too_large) return fail(trk);
      data = {};
      return nullptr;
    }
    if (!decode(input)) return fail(trk);
  }
  check_alpha(trk);
  // Null if the result holds no bytes, through get's size check.
  return get();
}

}  // namespace quarn::i3s
