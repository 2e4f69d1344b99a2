// libFuzzer target: the bytes are taken as a texture file of every kind the readers open (JPEG
// with or without its alpha block, PNG, KTX2), read the way the texture reader does: the size
// first, checked against the largest side a run reads, then the pixels.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "resources/context.h"
#include "resources/jpeg_codec.h"
#include "resources/ktx.h"
#include "resources/png_codec.h"

namespace {

using namespace quarn;

// The default largest side a run reads; larger textures are refused before they are decoded.
constexpr int k_read_limit = 8192;

void read_jpeg(const std::vector<uint8_t>& file) {
  for (i3s::Jpeg_output mode : {i3s::Jpeg_output::rgba, i3s::Jpeg_output::rgb}) {
    std::vector<uint8_t> pixels;
    auto allocate = [&](int w, int h) -> uint8_t* {
      pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * (mode == i3s::Jpeg_output::rgba ? 4 : 3));
      return pixels.data();
    };
    int width = 0, height = 0;
    bool has_alpha = false;
    (void)i3s::decode_jpeg_rgba(file.data(), file.size(), width, height, allocate, mode, &has_alpha, k_read_limit);
  }
}

void read_png(const std::vector<uint8_t>& file) {
  const char* bytes = reinterpret_cast<const char*>(file.data());
  const auto count = static_cast<int64_t>(file.size());
  int width = 0, height = 0;
  if (!i3s::read_png_size(bytes, count, width, height) || width > k_read_limit || height > k_read_limit) return;
  utl::Buffer_view<const char> pixels;
  bool has_alpha = false;
  (void)i3s::decode_png_buffer(bytes, count, pixels, width, height, has_alpha);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of the exact length, so that the sanitizer sees a read past the end.
  const std::vector<uint8_t> file(data, data + size);
  read_jpeg(file);
  read_png(file);
  int width = 0, height = 0, levels = 0;
  (void)i3s::read_ktx2_info(file.data(), file.size(), &width, &height, &levels);

  // The reading context's slots, as the texture reader calls them.
  static const std::shared_ptr<i3s::Context> context = i3s::make_context({});
  const auto view = utl::make_buffer_copy(reinterpret_cast<const char*>(data), static_cast<int64_t>(size));
  for (const auto* slot : {&context->decode_jpeg, &context->decode_png}) {
    const auto& size_reader = slot == &context->decode_jpeg ? context->get_jpeg_size : context->get_png_size;
    if (!*slot || !size_reader || !size_reader(view, &width, &height, k_read_limit)) continue;
    i3s::Texture_buffer texture;
    (void)(*slot)(view, &texture);
  }
  return 0;
}
