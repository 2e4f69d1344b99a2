#include "model/texture_set_desc.h"

namespace quarn::i3s {

namespace {

struct Format_name {
  std::string_view name;
  int32_t format;
};

// "ktx" is what older layers wrote for KTX 1.1 with ETC2; only "ktx-etc2" is written.
constexpr Format_name k_format_names[] = {
    {"jpg", k_image_jpg},        {"png", k_image_png},     {"dds", k_image_dds},   {"ktx", k_image_ktx_etc2},
    {"ktx-etc2", k_image_ktx_etc2}, {"basis", k_image_basis}, {"ktx2", k_image_ktx2},
};

}  // namespace

void read_image_format_member(utl::Archive_in& ar, const char* key, int32_t& format) {
  if (ar.has_failed() || !ar.begin_field(key)) return;
  std::string text;
  ar.read_string(text);
  if (ar.has_failed()) return;
  bool known = false;
  for (const Format_name& f : k_format_names) {
    if (f.name == text) {
      format = f.format;
      known = true;
      break;
    }
  }
  // Raised inside the member, so that the error's path ends in its key.
  if (!known) ar.add_error(utl::k_archive_unknown_enum, text);
  if (!ar.has_failed()) ar.end_field(key);
}

void write_image_format_member(utl::Archive_out& ar, const char* key, int32_t format) {
  required(ar, key, image_format_to_name(format));
}

std::string default_texture_resource_name(int32_t format) {
  switch (format) {
    case k_image_dds: return "0_0_1";
    case k_image_ktx_etc2: return "0_0_2";
    case k_image_basis: return "2";
    case k_image_ktx2: return "1";
    default: return "0";
  }
}

}  // namespace quarn::i3s
