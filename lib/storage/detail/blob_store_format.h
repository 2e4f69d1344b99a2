#pragma once
// Record layouts of the blob-store file, shared by its commit, recovery, directory and stream
// code. Every integer is little-endian; the host is asserted to be.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/blob_store_file.h"

namespace quarn::utl::sbs::detail {

static_assert(std::endian::native == std::endian::little, "fields are copied in host order");

// Header, 32 bytes at offset 0.
constexpr uint32_t k_store_magic = 0x53425300;  // bytes 00 53 42 53
constexpr uint64_t k_header_size = 32;
constexpr uint64_t k_header_reserved16_at = 4;  // must read 0
constexpr uint64_t k_header_page_size_at = 8;
constexpr uint64_t k_header_user_value_at = 24;

// Record, 256 bytes: id (3 words), a reserved word, a signed size, 29 runs.
constexpr uint64_t k_record_size = 256;
constexpr uint64_t k_record_size_at = 16;
constexpr uint64_t k_record_runs_at = 24;
constexpr uint32_t k_run_slots = 29;
constexpr uint64_t k_run_size = 8;  // first page, end page (exclusive), u32 each
constexpr uint32_t k_no_page = 0xFFFFFFFF;
constexpr int64_t k_continuation_size = -1;

// The directory begins at page 0 with the header, then record 0 (its own) and record 1 (the
// free list's), so these two have fixed offsets.
constexpr uint64_t k_free_list_record_at = k_header_size + k_record_size;  // 288
constexpr uint64_t k_free_list_size_at = k_free_list_record_at + k_record_size_at;  // 304
constexpr uint64_t k_first_user_record = 2;
constexpr uint64_t k_new_record_places = 256;

constexpr Blob_id k_directory_id{0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE};
constexpr Blob_id k_free_list_id{0xFFFFFFFD, 0xFFFFFFFD, 0xFFFFFFFD};
constexpr Blob_id k_blank_id{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

// Journal trailer, the last 20 bytes of a journaled file: magic "WSBS", page count, page size,
// CRC-32 of those 12 bytes, CRC-32 of the page numbers and images.
constexpr uint32_t k_journal_magic = 0x53425357;
constexpr uint64_t k_trailer_size = 20;

// The standard CRC-32 (zlib's), continued from `crc`; 0 starts a new one.
uint32_t crc32_update(uint32_t crc, const void* data, uint64_t size);

template <class T>
T load(const std::byte* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
template <class T>
void store(std::byte* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

// Pages [first, end) of the file.
struct Run {
  uint32_t first = k_no_page;
  uint32_t end = k_no_page;
  uint64_t pages() const { return uint64_t{end} - first; }
  bool operator==(const Run&) const = default;
};

// A record as it lies in the directory.
struct Record {
  Blob_id id = k_blank_id;
  int64_t size = 0;
  std::array<Run, k_run_slots> runs{};  // all empty
};

inline Blob_id decode_id(const std::byte* at) { return {load<uint32_t>(at), load<uint32_t>(at + 4), load<uint32_t>(at + 8)}; }

inline Record decode_record(const std::byte* at) {
  Record r;
  r.id = decode_id(at);
  r.size = load<int64_t>(at + k_record_size_at);
  for (uint32_t i = 0; i < k_run_slots; ++i) {
    const std::byte* run = at + k_record_runs_at + i * k_run_size;
    r.runs[i] = {load<uint32_t>(run), load<uint32_t>(run + 4)};
  }
  return r;
}

inline void encode_record(const Record& r, std::byte* at) {
  std::memset(at, 0, k_record_size);
  store(at, r.id.id0);
  store(at + 4, r.id.id1);
  store(at + 8, r.id.id2);
  store(at + k_record_size_at, r.size);
  for (uint32_t i = 0; i < k_run_slots; ++i) {
    std::byte* run = at + k_record_runs_at + i * k_run_size;
    store(run, r.runs[i].first);
    store(run + 4, r.runs[i].end);
  }
}

inline bool is_empty_run(const Run& r) { return r.first == k_no_page || r.end == k_no_page; }

// What a lookup answers for one id and what a stream works on: the blob's size and its runs.
struct Blob_record_info {
  Blob_id id = k_blank_id;
  int64_t size = 0;
  std::vector<Run> runs;
};

// Bytes held by `runs` at `page_size` bytes a page.
inline uint64_t capacity_of(const std::vector<Run>& runs, uint32_t page_size) {
  uint64_t pages = 0;
  for (const Run& r : runs) pages += r.pages();
  return pages * page_size;
}

}  // namespace quarn::utl::sbs::detail
