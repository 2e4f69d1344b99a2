// libFuzzer target: the bytes are taken as Draco geometry, decoded and built into a mesh as the
// reading context does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_mesh.h"
#include "resources/draco_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn::i3s;
  // A copy of the exact length, so that the sanitizer sees a read past the end.
  const std::vector<char> bytes(data, data + size);
  Mesh_data mesh;
  mesh.origin = {500.0, -20.0, 3.0};
  quarn::Has_fids width = quarn::Has_fids::none;
  if (draco_decode_geometry(bytes.data(), static_cast<int64_t>(bytes.size()), mesh, width)) {
    quarn::fuzz::exercise_mesh_data(mesh);
  }
  return 0;
}
