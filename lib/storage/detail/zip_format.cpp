#include "storage/detail/zip_format.h"

#include <zlib.h>

namespace quarn::utl::detail {

bool find_zip64_field(const uint8_t* extra, uint64_t length, const uint8_t*& data, uint64_t& data_length) {
  // Each pass advances by at least the field header.
  for (uint64_t at = 0; at + k_extra_header_size <= length;) {
    const uint16_t id = k_extra_id.load(extra + at);
    const uint16_t len = k_extra_length.load(extra + at);
    if (!fits(at + k_extra_header_size, len, length)) return false;
    if (id == k_zip64_extra_id) {
      data = extra + at + k_extra_header_size;
      data_length = len;
      return true;
    }
    at += k_extra_header_size + uint64_t{len};
  }
  return false;
}

uint32_t crc32_update(uint32_t start, const void* data, uint64_t size) {
  uLong crc = start;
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
