// Materials and textures of the nodes written: the textures in every format the run writes, the
// layer's texture-set and material definitions they refer to, and the legacy shared resource.
#include <algorithm>
#include <bit>
#include <climits>

#include "convert/detail/layer_writer_impl.h"
#include "model/texture_set_desc.h"
#include "resources/texture_resample.h"
#include "utl/message_ids.h"

namespace quarn::i3s::detail {

// Resource names depend on the role and on the format family: JPEG and PNG share one name, DDS and
// KTX2 each get their own. For example, an emissive PNG gets "4" and an emissive DDS gets "10".
// The base colour role, and any format outside these families, falls back to
// default_texture_resource_name.
std::string texture_resource_name(int32_t format, Texture_role role) {
  const bool plain = format == k_image_jpg || format == k_image_png;
  const auto pick = [&](const char* jpg, const char* dds, const char* ktx2) -> const char* {
    if (plain) return jpg;
    if (format == k_image_dds) return dds;
    if (format == k_image_ktx2) return ktx2;
    return nullptr;
  };
  const char* name = nullptr;
  switch (role) {
    case Texture_role::metallic_roughness:
    case Texture_role::occlusion: name = pick("3", "9", "6"); break;
    case Texture_role::emissive: name = pick("4", "10", "7"); break;
    case Texture_role::normal: name = pick("2", "8", "5"); break;
    default: break;
  }
  return name ? std::string(name) : default_texture_resource_name(format);
}

// describe_legacy_texture casts this position to Image_mime_type. Any format not listed here maps
// to 6.
int32_t image_format_to_mime_index(int32_t format) {
  switch (format) {
    case k_image_jpg: return 0;
    case k_image_png: return 1;
    case k_image_dds: return 2;
    case k_image_ktx_etc2: return 3;
    case k_image_basis: return 4;
    case k_image_ktx2: return 5;
    default: return 6;
  }
}

namespace {

// For example, 1000 gives 512. Any value below 1 gives 1, so callers never get 0.
int32_t largest_power_of_two_up_to(int32_t m) {
  return m < 1 ? 1 : static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(m)));
}

// One side of the DXT copy: within the maximum, a power of two, and at least the 4 texels of a
// block (a smaller side cannot be block-compressed at all).
int32_t dxt_side(int32_t side, int32_t max, const std::string& node_id, utl::Basic_tracker* trk) {
  // Worked sizes with max 1000: side 1500 is too large and becomes p = 512. Side 700 is not a
  // power of two; its ceiling 1024 exceeds max and is halved to 512. Side 2 rounds up to 2 and is
  // then lifted to 4.
  const int32_t p = largest_power_of_two_up_to(max);
  int32_t out = side;
  if (side > max) {
    utl::log_message3(trk, utl::k_level_info, msg::IDS_I3S_IMAGE_TOO_LARGE, node_id, std::to_string(max),
                      std::to_string(side));
    out = p;
  } else if (!std::has_single_bit(static_cast<uint32_t>(std::max(side, 1)))) {
    post(trk, utl::k_level_info, msg::IDS_I3S_DXT_NPOT_IMAGE, {node_id, std::to_string(side)});
    out = static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(side)));
    if (out > max) out /= 2;
  }
  // The floor is min(4, p), so a max below 4 can never push a side above the largest allowed power
  // of two.
  return std::max(out, std::min(4, p));
}

// Any format other than RGB8 is counted as four channels.
int raw_channels(const Texture_buffer& t) { return t.format == k_image_raw_rgb8 ? 3 : 4; }

// True when the raw image's bytes cover its sides (products in 64 bits).
bool raw_image_complete(const Texture_buffer& t) {
  if ((t.format != k_image_raw_rgba8 && t.format != k_image_raw_rgb8) || t.width <= 0 || t.height <= 0) return false;
  // For example, 4096 x 4096 x 4 is 67,108,864 bytes, computed without 32-bit overflow.
  const uint64_t need = uint64_t{static_cast<uint32_t>(t.width)} * static_cast<uint32_t>(t.height) * raw_channels(t);
  return t.data.data != nullptr && t.data.size > 0 && static_cast<uint64_t>(t.data.size) >= need;
}

Texture_buffer resize_texture(const Texture_buffer& t, int32_t width, int32_t height) {
  const int channels = raw_channels(t);
  Texture_buffer out = t;
  out.format = channels == 3 ? k_image_raw_rgb8 : k_image_raw_rgba8;
  auto block = utl::make_buffer(int64_t{width} * height * channels);
  auto* pixels = reinterpret_cast<uint8_t*>(block->data);
  const auto* src = reinterpret_cast<const uint8_t*>(t.data.data);
  // Each output texel samples the source at its own centre. For x = 0 at width 256, u is 0.5/256.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      sample_bilinear(t.width, t.height, double(x) / width + 0.5 / width, double(y) / height + 0.5 / height, src,
                      pixels + (int64_t{y} * width + x) * channels, channels);
  // The new block takes ownership of the pixels, so the copy of `t` no longer shares the source's
  // bytes.
  out.data.data = block->data;
  out.data.size = out.data.capacity = block->size;
  out.data.buffer = std::move(block);
  out.width = width;
  out.height = height;
  return out;
}

// Any alpha strictly between 0 and 255 returns blend at once. Only 0 and 255, with at least one 0,
// gives mask. All 255 gives opaque. The caller must guarantee width x height x 4 bytes; raw_source
// checks this first.
int32_t classify_alpha(const Texture_buffer& t) {
  if (t.format != k_image_raw_rgba8) return k_alpha_opaque;
  const auto* p = reinterpret_cast<const uint8_t*>(t.data.data);
  const uint64_t count = uint64_t{static_cast<uint32_t>(t.width)} * static_cast<uint32_t>(t.height);
  bool zero = false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t a = p[4 * i + 3];
    if (a != 0 && a != 255) return k_alpha_blend;
    zero = zero || a == 0;
  }
  return zero ? k_alpha_mask : k_alpha_opaque;
}

// The raw image the formats to encode are made from: a raw texture of the list, else the PNG or
// the JPEG decoded. 8000 with `source` set, or the status posted.
status_t raw_source(const Context& ctx, const std::vector<Texture_buffer>& list, const std::string& node_id,
                           utl::Basic_tracker* trk, Texture_buffer& source) {
  const auto find = [&](int32_t format) {
    return std::find_if(list.begin(), list.end(), [format](const Texture_buffer& t) { return t.format == format; });
  };
  // RGBA8 is preferred over RGB8. Either one avoids decoding altogether.
  auto raw = find(k_image_raw_rgba8);
  if (raw == list.end()) raw = find(k_image_raw_rgb8);
  if (raw != list.end()) {
    source = *raw;
  } else {
    const auto png = find(k_image_png);
    const auto jpg = find(k_image_jpg);
    if (png == list.end() && jpg == list.end()) {
      utl::log_error1(trk, msg::IDS_I3S_MISSING_JPG_OR_PNG, node_id);
      return msg::IDS_I3S_MISSING_JPG_OR_PNG;
    }
    const bool is_png = png != list.end();
    const Texture_decoder& decode = is_png ? ctx.decode_png : ctx.decode_jpeg;
    // `source` starts as a copy of the compressed entry, so the decoder fills pixels into a buffer
    // that keeps that entry's other fields.
    source = is_png ? *png : *jpg;
    // A missing decoder is reported the same way as a failed decode.
    if (!decode || !decode((is_png ? *png : *jpg).data, &source)) {
      utl::log_error2(trk, msg::IDS_I3S_IMAGE_ENCODING_ERROR, node_id, is_png ? "PNG" : "JPEG");
      return msg::IDS_I3S_IMAGE_ENCODING_ERROR;
    }
  }
  // Decoded images are checked as well, so a decoder that returns short data still fails here.
  if (!raw_image_complete(source)) {
    utl::log_error2(trk, msg::IDS_I3S_IMAGE_ENCODING_ERROR, node_id, "RAW");
    return msg::IDS_I3S_IMAGE_ENCODING_ERROR;
  }
  // An alpha state of 0 or below is treated as unknown and computed from the pixels.
  if (source.alpha_state <= 0) source.alpha_state = classify_alpha(source);
  return k_status_success;
}

}  // namespace

// On success, `list` holds exactly the formats this run writes, in wanted order. Entries already
// present are kept as given; each missing one is encoded from a single raw source. Input formats
// not wanted, such as raw images, are discarded.
status_t Layer_writer_impl::build_texture_sets(std::vector<Texture_buffer>& list, const std::string& node_id) {
  const Context* ctx = builder_->context.get();
  if (!ctx) return msg::IDS_I3S_INTERNAL_ERROR;
  utl::Basic_tracker* trk = tracker();
  const bool has_png = std::any_of(list.begin(), list.end(), [](const Texture_buffer& t) { return t.format == k_image_png; });
  struct Wanted {
    int32_t format;
    const Texture_encoder* encoder;
  };
  // The first wanted format is always PNG when the input has one, and JPEG otherwise.
  std::vector<Wanted> wanted{{has_png ? k_image_png : k_image_jpg, has_png ? &builder_->encode_png : &builder_->encode_jpeg}};
  if (!builder_->basic_textures_only) {
    if (ctx->encode_dxt) wanted.push_back({k_image_dds, &ctx->encode_dxt});
    if (builder_->encode_etc2) wanted.push_back({k_image_ktx_etc2, &builder_->encode_etc2});
    if (builder_->encode_basis) wanted.push_back({k_image_basis, &builder_->encode_basis});
    if (builder_->encode_ktx2) wanted.push_back({k_image_ktx2, &builder_->encode_ktx2});
  }
  std::vector<Texture_buffer> result;
  std::vector<Wanted> to_encode;
  for (const Wanted& w : wanted) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Texture_buffer& t) { return t.format == w.format; });
    if (it != list.end())
      result.push_back(*it);
    else
      to_encode.push_back(w);
  }
  // When every wanted format is already present, nothing is decoded or resized.
  if (to_encode.empty()) {
    list = std::move(result);
    return k_status_success;
  }
  Texture_buffer source;
  const status_t s = raw_source(*ctx, list, node_id, trk, source);
  if (s != k_status_success) return s;

  const int32_t max = ctx->options.max_texture_write_size;
  std::optional<Texture_buffer> dxt_source;
  const bool dds = std::any_of(to_encode.begin(), to_encode.end(), [](const Wanted& w) { return w.format == k_image_dds; });
  // DDS gets its own power-of-two copy. The other formats keep non-power-of-two sides and are only
  // clamped to max.
  if (dds) {
    const int32_t w = dxt_side(source.width, max, node_id, trk);
    const int32_t h = dxt_side(source.height, max, node_id, trk);
    dxt_source = (w == source.width && h == source.height) ? source : resize_texture(source, w, h);
  }
  int32_t w = source.width, h = source.height;
  if (w > max) {
    utl::log_message3(trk, utl::k_level_info, msg::IDS_I3S_IMAGE_TOO_LARGE, node_id, std::to_string(max),
                      std::to_string(w));
    w = max;
  }
  if (h > max) {
    utl::log_message3(trk, utl::k_level_info, msg::IDS_I3S_IMAGE_TOO_LARGE, node_id, std::to_string(max),
                      std::to_string(h));
    h = max;
  }
  if (w != source.width || h != source.height)
    source = (dxt_source && dxt_source->width == w && dxt_source->height == h) ? *dxt_source : resize_texture(source, w, h);

  for (const Wanted& e : to_encode) {
    Texture_buffer out;
    const Texture_buffer& in = e.format == k_image_dds ? *dxt_source : source;
    // One failing encoder fails the whole list, and any formats already built are dropped.
    if (!(*e.encoder)(in, &out)) {
      utl::log_error2(trk, msg::IDS_I3S_IMAGE_ENCODING_ERROR, node_id, image_format_to_name(e.format));
      return msg::IDS_I3S_IMAGE_ENCODING_ERROR;
    }
    // An encoder that succeeds but produces no bytes adds no entry.
    if (out.data.size > 0) result.push_back(std::move(out));
  }
  list = std::move(result);
  return k_status_success;
}

// Sets are matched on atlas, role and the OR of their format bits, and are only ever appended.
// Indices handed out therefore stay valid while other threads register under material_mutex_.
int32_t Layer_writer_impl::register_texture_set(int32_t format_bits, bool atlas, int32_t role) {
  std::lock_guard lock(material_mutex_);
  auto& sets = material_registry_.texture_sets;
  for (size_t i = 0; i < sets.size(); ++i) {
    int32_t bits = 0;
    for (const Texture_format_desc& f : sets[i].formats) bits |= f.format;
    if (sets[i].atlas == atlas && sets[i].role == role && bits == format_bits) return static_cast<int32_t>(i);
  }
  Texture_set_entry entry;
  // One format is added per set bit, in ascending order. For example, format bits 0b101 give
  // formats 1 and 4.
  for (int32_t bit = 1; bit != 0 && bit <= format_bits; bit <<= 1)
    if (format_bits & bit) entry.formats.push_back({texture_resource_name(bit, Texture_role(role)), bit});
  entry.atlas = atlas;
  entry.role = role;
  sets.push_back(std::move(entry));
  return static_cast<int32_t>(sets.size() - 1);
}

namespace {

// Only entries carrying bytes contribute, so an empty texture never registers its format.
int32_t format_bits_with_data(const std::vector<Texture_buffer>& list) {
  int32_t bits = 0;
  for (const Texture_buffer& t : list)
    if (t.data.size > 0) bits |= t.format;
  return bits;
}

// A negative set means no texture. Otherwise the reference carries the set together with the fixed
// values 0 and 1.0f.
Material_texture_desc texture_ref(int32_t set) {
  if (set < 0) return k_no_texture;
  return {set, 0, 1.0f};
}

// The legacy material of a source without one: plain white, shiny 1.
void set_default_legacy_params(Legacy_material_param_desc& p, uint32_t attribute_flags) {
  p.vertexRegions = (attribute_flags & k_mesh_uv_region) != 0;
  p.vertexColors = (attribute_flags & k_mesh_color) != 0;
  p.shininess = 1.0f;
  p.diffuse = {1.0f, 1.0f, 1.0f};
  p.specular = {0.098f, 0.098f, 0.098f};
}

// The legacy texture of the node's shared resource, pointing at the base-colour files written.
void describe_legacy_texture(Legacy_shared_desc& shared, const std::vector<Texture_buffer>& list,
                                    const std::string& node_index) {
  // The id, size and pixelInWorldUnits of the first existing image are kept. All formats written
  // then share one image entry, with one href, offset and length each.
  Legacy_texture_desc& texture = shared.texture;
  texture.encoding.clear();
  Legacy_texture_image_desc image;
  image.id = "0";
  if (!texture.images.empty()) {
    image.id = texture.images.front().id;
    image.size = texture.images.front().size;
    image.pixelInWorldUnits = texture.images.front().pixelInWorldUnits;
  }
  texture.images.clear();
  for (const Texture_buffer& t : list) {
    if (t.data.size <= 0) continue;
    texture.encoding.push_back(Image_mime_type(image_format_to_mime_index(t.format)));
    image.href.push_back("../textures/" + texture_resource_name(t.format, Texture_role::base_color));
    image.byteOffset.push_back(0);
    // Lengths above INT32_MAX are clamped.
    image.length.push_back(static_cast<int32_t>(std::min<int64_t>(t.data.size, INT32_MAX)));
    image.id = node_index;
  }
  texture.images = {std::move(image)};
  shared.material_key = "mat_" + node_index;
  shared.texture_key = node_index;
}

}  // namespace

// Works on a copy, because build_texture_sets rewrites the texture lists. The legacy shared
// resource and the page node's material fields are filled into `state`.
status_t Layer_writer_impl::write_node_material(const Material_content& source, const std::string& shared_json,
                                                Node_write_state& state) {
  Material_content m = source;
  const std::string& id = state.legacy_node.id;
  const std::string index = std::to_string(state.page_node.index);
  Legacy_shared_desc& shared = state.shared_resource;
  if (!shared_json.empty() &&
      !parse_legacy_shared_desc(shared_json, shared, tracker(), "nodes/" + id + "/sharedResource", 0))
    return msg::IDS_I3S_JSON_PARSING_ERROR;
  // The white default applies only when the parsed or existing material equals a
  // default-constructed one.
  if (shared.material == Legacy_material_desc{}) set_default_legacy_params(shared.material.params, state.attribute_flags);
  // A UV region state of 0 turns on vertex regions and marks the base-colour texture set as an
  // atlas.
  const bool regions = state.uv_region_state == 0;
  shared.material.params.vertexRegions = regions;
  shared.texture.atlas = regions;

  int32_t base_set = -1;
  auto& base = m.textures[size_t(Texture_role::base_color)];
  if (!base.empty()) {
    // A base-colour failure fails the whole node, unlike the other roles below.
    const status_t s = build_texture_sets(base, id);
    if (s != k_status_success) return s;
    describe_legacy_texture(shared, base, index);
    base_set = register_texture_set(format_bits_with_data(base), regions, int32_t(Texture_role::base_color));
    for (Texture_buffer& t : base) t.role = Texture_role::base_color;
    // Base-colour textures come first in state.textures; the other roles are appended after them.
    state.textures = base;
    // The list can be empty here when every encoder returned no bytes.
    if (!base.empty()) {
      const int64_t texels = int64_t{std::max(base.front().width, 0)} * std::max(base.front().height, 0);
      // For example, a 4096 x 4096 texture gives a hint of 16,777,216. Larger products are clamped
      // to INT32_MAX.
      state.page_node.mesh.material.texelCountHint = static_cast<int32_t>(std::min<int64_t>(texels, INT32_MAX));
    }
  }
  int32_t sets[size_t(Texture_role::none)] = {-1, -1, -1, -1, -1, -1};
  for (Texture_role role : {Texture_role::metallic_roughness, Texture_role::normal, Texture_role::emissive}) {
    auto& list = m.textures[size_t(role)];
    // A metallic-roughness, normal or emissive set that fails to build is skipped. Its reference
    // stays at no texture.
    if (list.empty() || build_texture_sets(list, id) != k_status_success) continue;
    sets[size_t(role)] = register_texture_set(format_bits_with_data(list), false, int32_t(role));
    for (Texture_buffer& t : list) {
      t.role = role;
      state.textures.push_back(t);
    }
  }

  Material_desc d;
  d.alphaMode = m.alpha_mode;
  // Opaque materials get 0.25. Otherwise the 0–255 cutoff is scaled, so 128 becomes about 0.502.
  d.alphaCutoff = m.alpha_mode == Alpha_mode::opaque ? 0.25f : static_cast<float>(m.alpha_cutoff / 255.0);
  d.doubleSided = m.double_sided;
  d.cullFace = m.cull_face;
  d.emissiveFactor = m.emissive_factor;
  const int32_t mr = sets[size_t(Texture_role::metallic_roughness)];
  Pbr_metallic_roughness_desc& pbr = d.pbrMetallicRoughness;
  pbr.baseColorFactor = m.output_color_factor;
  pbr.baseColorTexture = texture_ref(base_set);
  pbr.metallicRoughnessTexture = texture_ref(mr);
  pbr.metallicFactor = m.output_metallic_factor;
  pbr.roughnessFactor = m.roughness_factor;
  d.normalTexture = texture_ref(sets[size_t(Texture_role::normal)]);
  d.emissiveTexture = texture_ref(sets[size_t(Texture_role::emissive)]);
  // Occlusion is never encoded on its own. It points at the metallic-roughness set, and only when
  // that set exists and the source had occlusion textures.
  if (mr >= 0 && !m.textures[size_t(Texture_role::occlusion)].empty()) d.occlusionTexture = texture_ref(mr);

  std::lock_guard lock(material_mutex_);
  auto& materials = material_registry_.materials;
  // Equal definitions are shared, and the node records the position of its definition in the
  // registry.
  auto it = std::find(materials.begin(), materials.end(), d);
  if (it == materials.end()) it = materials.insert(materials.end(), d);
  state.page_node.mesh.material.definition = static_cast<int32_t>(it - materials.begin());
  return k_status_success;
}

}  // namespace quarn::i3s::detail
