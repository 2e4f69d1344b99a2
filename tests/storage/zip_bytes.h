#pragma once
// Small ZIP archives built byte by byte in memory, for readers that walk local headers: entries
// of any name (also ones no writer of ours would store), data descriptors, compressed methods,
// wrong CRCs, and an end record padded to an exact total size.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/detail/zip_format.h"

namespace quarn::test {

struct Zip_test_entry {
  std::string name;
  std::string data;
  bool descriptor = false;            // flag bit 3 and a data descriptor after the data
  bool descriptor_signature = false;  // the descriptor starts with its signature
  uint16_t method = 0;                // stored; 8 claims deflate (the data stay as given)
  uint32_t unpacked_size_delta = 0;   // added to the unpacked size field
  bool wrong_crc = false;
};

struct Zip_test_archive {
  std::string bytes;
  std::vector<uint64_t> data_end;  // file offset after each entry's data
  uint64_t central = 0;            // offset of the first central directory record
};

inline void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// `total` > 0 pads the end record's comment so that the archive has exactly that many bytes
// (when it can).
inline Zip_test_archive make_zip(const std::vector<Zip_test_entry>& entries, uint64_t total = 0) {
  Zip_test_archive z;
  std::string central;
  for (const Zip_test_entry& e : entries) {
    const uint64_t local_offset = z.bytes.size();
    uint32_t crc = utl::detail::crc32_of(e.data.data(), e.data.size());
    if (e.wrong_crc) crc ^= 1;
    const uint64_t size = e.data.size();
    const uint16_t flags = e.descriptor ? 0x0008 : 0;
    std::string& b = z.bytes;
    put_le(b, utl::detail::k_local_signature, 4);
    put_le(b, 20, 2);
    put_le(b, flags, 2);
    put_le(b, e.method, 2);
    put_le(b, 0, 4);  // time and date
    put_le(b, crc, 4);
    put_le(b, size, 4);
    put_le(b, size + e.unpacked_size_delta, 4);
    put_le(b, e.name.size(), 2);
    put_le(b, 0, 2);
    b += e.name;
    b += e.data;
    z.data_end.push_back(b.size());
    if (e.descriptor) {
      if (e.descriptor_signature) put_le(b, utl::detail::k_data_descriptor_signature, 4);
      put_le(b, crc, 4);
      put_le(b, size, 4);
      put_le(b, size + e.unpacked_size_delta, 4);
    }
    put_le(central, utl::detail::k_central_signature, 4);
    put_le(central, 20, 2);
    put_le(central, 20, 2);
    put_le(central, flags, 2);
    put_le(central, e.method, 2);
    put_le(central, 0, 4);
    put_le(central, crc, 4);
    put_le(central, size, 4);
    put_le(central, size + e.unpacked_size_delta, 4);
    put_le(central, e.name.size(), 2);
    put_le(central, 0, 2 * 4);  // extra and comment lengths, disk, internal attributes
    put_le(central, 0, 4);      // external attributes
    put_le(central, local_offset, 4);
    central += e.name;
  }
  z.central = z.bytes.size();
  z.bytes += central;
  const uint64_t before_comment = z.bytes.size() + utl::detail::k_end_size;
  const uint64_t comment = total > before_comment ? total - before_comment : 0;
  put_le(z.bytes, utl::detail::k_end_signature, 4);
  put_le(z.bytes, 0, 4);
  put_le(z.bytes, entries.size(), 2);
  put_le(z.bytes, entries.size(), 2);
  put_le(z.bytes, central.size(), 4);
  put_le(z.bytes, z.central, 4);
  put_le(z.bytes, comment, 2);
  z.bytes.append(comment, 'c');
  return z;
}

}  // namespace quarn::test
