#pragma once
// Buffers for the mesh fixtures of the resources tests, written out from plain vectors.
#include <cstdint>
#include <vector>

#include "resources/buffer.h"

namespace quarn::i3s::test {

template <class T>
utl::Buffer_view<T> view_of(const std::vector<T>& v) {
  utl::Buffer_view<T> out = utl::make_view<T>(static_cast<int64_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) out.data[i] = v[i];
  return out;
}

template <class T>
std::vector<T> to_vector(const utl::Buffer_view<T>& v) {
  return std::vector<T>(v.data, v.data + v.size);
}

}  // namespace quarn::i3s::test
