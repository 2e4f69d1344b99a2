// libFuzzer target: the bytes are taken as a LEPCC blob of each kind (positions, colours,
// intensities), counted and decoded the way a reader does: size the output from the count the
// blob states, then decode into it.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_mesh.h"
#include "resources/context.h"
#include "resources/lepcc.h"

namespace {

using Count_fn = int (*)(lepcc::Lepcc_context*, const unsigned char*, int, uint32_t*);
template <class T>
using Decode_fn = int (*)(lepcc::Lepcc_context*, const unsigned char**, int, uint32_t*, T*);

template <class T>
void decode_kind(const unsigned char* blob, int size, Count_fn count_fn, Decode_fn<T> decode_fn, size_t per_point) {
  lepcc::Lepcc_context* ctx = lepcc::lepcc_create_context();
  uint32_t count = 0;
  // The count is the blob's claim, not a size the blob bounds: callers cap it before allocating.
  if (count_fn(ctx, blob, size, &count) == lepcc::k_lepcc_ok && count > 0 && count <= lepcc::k_lepcc_max_points) {
    std::vector<T> out(size_t{count} * per_point);
    const unsigned char* at = blob;
    uint32_t capacity = count;
    (void)decode_fn(ctx, &at, size, &capacity, out.data());
    // A capacity below the stated count must be refused without writing past it.
    at = blob;
    capacity = count - 1;
    if (capacity > 0) (void)decode_fn(ctx, &at, size, &capacity, out.data());
  }
  lepcc::lepcc_delete_context(&ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn;
  if (size > INT_MAX) return 0;
  const int n = static_cast<int>(size);
  decode_kind<double>(data, n, lepcc::lepcc_get_point_count, lepcc::lepcc_decode_xyz, 3);
  decode_kind<unsigned char>(data, n, lepcc::lepcc_get_rgb_count, lepcc::lepcc_decode_rgb, 3);
  decode_kind<uint16_t>(data, n, lepcc::lepcc_get_intensity_count, lepcc::lepcc_decode_intensity, 1);

  // The reading context's path from blob to point set.
  static const std::shared_ptr<i3s::Context> context = [] {
    i3s::Context_options options;
    options.geometry_read_formats = i3s::k_geometry_draco | i3s::k_geometry_legacy_buffer;
    return i3s::make_context(options);
  }();
  if (context->decode_lepcc_xyz) {
    const auto bytes = utl::make_buffer_copy(reinterpret_cast<const char*>(data), static_cast<int64_t>(size));
    std::shared_ptr<i3s::Mesh_abstract> mesh = context->decode_lepcc_xyz({1000.0, 2000.0, 30.0}, bytes);
    if (mesh) fuzz::exercise_mesh(*mesh);
  }
  return 0;
}
