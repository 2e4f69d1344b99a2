#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "utl/md5.h"

namespace quarn::utl::detail {

static_assert(std::endian::native == std::endian::little, "zip fields are copied as host integers");

// Record signatures, each the first field of its record.
inline constexpr uint32_t k_local_signature = 0x04034b50;
inline constexpr uint32_t k_central_signature = 0x02014b50;
inline constexpr uint32_t k_end_signature = 0x06054b50;
inline constexpr uint32_t k_zip64_end_signature = 0x06064b50;
inline constexpr uint32_t k_zip64_locator_signature = 0x07064b50;
// The optional signature of a data descriptor (CRC and sizes after an entry's data).
inline constexpr uint32_t k_data_descriptor_signature = 0x08074b50;
// Fixed sizes of the records (names, extra fields and comments follow).
inline constexpr uint64_t k_local_header_size = 30;
inline constexpr uint64_t k_central_header_size = 46;
inline constexpr uint64_t k_end_size = 22;
inline constexpr uint64_t k_zip64_end_size = 56;
inline constexpr uint64_t k_zip64_locator_size = 20;
// A 32-bit size or offset with this value stands for the 64-bit one in the ZIP64 extra field.
inline constexpr uint32_t k_zip64_marker = 0xFFFFFFFF;
inline constexpr uint16_t k_zip_version = 45;
inline constexpr uint16_t k_method_stored = 0;
inline constexpr uint16_t k_method_deflate = 8;
inline constexpr char k_hash_index_name[] = "@specialIndexFileHASH128@";

template <class T>
T load_le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <class T>
void store_le(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// One little-endian field of a record, named once with its width and its offset from the
// record's first byte: readers and the writer use the same names, never raw offsets.
template <class T>
struct Zip_field {
  uint64_t offset;
  T load(const uint8_t* record) const { return load_le<T>(record + offset); }
  void store(uint8_t* record, T value) const { store_le<T>(record + offset, value); }
};

inline constexpr Zip_field<uint32_t> k_signature{0};

// Local file header.
inline constexpr Zip_field<uint16_t> k_local_version_needed{4};
inline constexpr Zip_field<uint16_t> k_local_flags{6};
inline constexpr Zip_field<uint16_t> k_local_method{8};
inline constexpr Zip_field<uint32_t> k_local_crc{14};
inline constexpr Zip_field<uint32_t> k_local_packed_size{18};
inline constexpr Zip_field<uint32_t> k_local_size{22};
inline constexpr Zip_field<uint16_t> k_local_name_length{26};
inline constexpr Zip_field<uint16_t> k_local_extra_length{28};

// Central directory header.
inline constexpr Zip_field<uint16_t> k_central_version_made{4};
inline constexpr Zip_field<uint16_t> k_central_version_needed{6};
inline constexpr Zip_field<uint16_t> k_central_flags{8};
inline constexpr Zip_field<uint16_t> k_central_method{10};
inline constexpr Zip_field<uint32_t> k_central_crc{16};
inline constexpr Zip_field<uint32_t> k_central_packed_size{20};
inline constexpr Zip_field<uint32_t> k_central_size{24};
inline constexpr Zip_field<uint16_t> k_central_name_length{28};
inline constexpr Zip_field<uint16_t> k_central_extra_length{30};
inline constexpr Zip_field<uint16_t> k_central_comment_length{32};
inline constexpr Zip_field<uint32_t> k_central_local_offset{42};

// End of central directory record.
inline constexpr Zip_field<uint16_t> k_end_disk_entries{8};
inline constexpr Zip_field<uint16_t> k_end_total_entries{10};
inline constexpr Zip_field<uint32_t> k_end_directory_size{12};
inline constexpr Zip_field<uint32_t> k_end_directory_offset{16};

// ZIP64 end of central directory record; its size field counts the bytes after itself.
inline constexpr Zip_field<uint64_t> k_zip64_end_record_size{4};
inline constexpr Zip_field<uint16_t> k_zip64_end_version_made{12};
inline constexpr Zip_field<uint16_t> k_zip64_end_version_needed{14};
inline constexpr Zip_field<uint64_t> k_zip64_end_disk_entries{24};
inline constexpr Zip_field<uint64_t> k_zip64_end_total_entries{32};
inline constexpr Zip_field<uint64_t> k_zip64_end_directory_size{40};
inline constexpr Zip_field<uint64_t> k_zip64_end_directory_offset{48};

// ZIP64 end of central directory locator.
inline constexpr Zip_field<uint64_t> k_zip64_locator_end_offset{8};
inline constexpr Zip_field<uint32_t> k_zip64_locator_disk_count{16};

// An extra field: id, data length, then the data. The ZIP64 one holds, in this order, the
// 64-bit size, packed size and local header offset whose 32-bit fields hold the marker.
inline constexpr Zip_field<uint16_t> k_extra_id{0};
inline constexpr Zip_field<uint16_t> k_extra_length{2};
inline constexpr uint64_t k_extra_header_size = 4;
inline constexpr uint16_t k_zip64_extra_id = 1;

// Finds the ZIP64 field (id 1) in the `length` bytes of an extra field; false when there is
// none or a field's declared length leaves the extra field.
bool find_zip64_field(const uint8_t* extra, uint64_t length, const uint8_t*& data, uint64_t& data_length);

// CRC-32 of `size` bytes, as ZIP records store it; crc32_update continues `crc` (that of the
// bytes before, 0 for none) over the next bytes.
uint32_t crc32_update(uint32_t crc, const void* data, uint64_t size);
inline uint32_t crc32_of(const void* data, uint64_t size) { return crc32_update(0, data, size); }

// One record of the hash index: MD5 of the normalised entry name and its local-header offset.
struct Index_record {
  Md5_digest digest;
  uint64_t offset;
};
static_assert(sizeof(Index_record) == 24, "stored as 24 packed bytes");
inline constexpr uint64_t k_index_record_size = 24;

// The order of the stored index: the digest as two little-endian 64-bit words, low bytes first.
// Not the byte-wise order; readers binary-search on exactly this.
struct Digest_key {
  uint64_t lo, hi;
  auto operator<=>(const Digest_key&) const = default;
};
inline Digest_key digest_key(const uint8_t* digest) {
  Digest_key k;
  std::memcpy(&k.lo, digest, 8);
  std::memcpy(&k.hi, digest + 8, 8);
  return k;
}

// True when [offset, offset + size) lies inside `total` bytes; subtracts so nothing wraps.
constexpr bool fits(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

}  // namespace quarn::utl::detail
