#include "storage/detail/zip_format.h"

#include <zlib.h>

namespace quarn::utl::detail {

uint32_t crc32_of(const void* data, uint64_t size) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  const auto* p = static_cast<const Bytef*>(data);
  // zlib takes a 32-bit length: larger data go in pieces.
  while (size > 0) {
    const uInt n = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
    crc = ::crc32(crc, p, n);
    p += n;
    size -= n;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace quarn::utl::detail
