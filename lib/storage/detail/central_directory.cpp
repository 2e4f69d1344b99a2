#include "storage/detail/central_directory.h"

#include <cstring>
#include <vector>

#include "storage/detail/zip_format.h"
#include "storage/entry_name.h"

namespace quarn::utl::detail {
namespace {

// Large enough for any one record (46 bytes and three 16-bit lengths), small enough that the
// walk of a directory of millions of records holds nothing of it but this.
constexpr uint64_t k_walk_buffer = uint64_t{1} << 20;

// The values a ZIP64 field holds for the fixed fields that carry the marker, in their order.
bool read_zip64_values(const uint8_t* extra, uint64_t extra_length, bool big_raw, bool big_size, bool big_offset,
                       Central_entry& e) {
  const uint8_t* f = nullptr;
  uint64_t length = 0;
  if (!find_zip64_field(extra, extra_length, f, length)) return false;
  uint64_t at = 0;
  for (auto [wanted, value] : {std::pair{big_raw, &e.raw_size}, {big_size, &e.size}, {big_offset, &e.local_offset}}) {
    if (!wanted) continue;
    if (!fits(at, 8, length)) return false;
    *value = load_le<uint64_t>(f + at);
    at += 8;
  }
  return true;
}

// Parses the record at `p`, of which `available` bytes are at hand. 0 when it is not whole
// there (the caller reads more, or fails when no more can come); else its size, or
// UINT64_MAX when it is malformed.
uint64_t parse_record(const uint8_t* p, uint64_t available, Central_entry& e) {
  if (available < k_central_header_size) return 0;
  if (k_signature.load(p) != k_central_signature) return UINT64_MAX;
  const uint64_t name_length = k_central_name_length.load(p);
  const uint64_t extra_length = k_central_extra_length.load(p);
  const uint64_t size = k_central_header_size + name_length + extra_length + k_central_comment_length.load(p);
  if (available < size) return 0;
  e.crc = k_central_crc.load(p);
  e.method = k_central_method.load(p);
  e.size = k_central_packed_size.load(p);
  e.raw_size = k_central_size.load(p);
  e.local_offset = k_central_local_offset.load(p);
  e.name = std::string_view(reinterpret_cast<const char*>(p + k_central_header_size), name_length);
  const bool big_raw = e.raw_size == k_zip64_marker, big_size = e.size == k_zip64_marker,
             big_offset = e.local_offset == k_zip64_marker;
  if ((big_raw || big_size || big_offset) &&
      !read_zip64_values(p + k_central_header_size + name_length, extra_length, big_raw, big_size, big_offset, e))
    return UINT64_MAX;
  return size;
}

}  // namespace

bool walk_central_directory(const Shared_read_only_file& file, const Directory_span& span,
                            const std::function<bool(const Central_entry&)>& visit) {
  if (span.offset > span.end || span.end > file.size()) return false;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(k_walk_buffer, span.end - span.offset)));
  uint64_t file_at = span.offset;  // the file offset of buffer[filled]
  uint64_t start = 0, filled = 0;  // unparsed bytes are buffer[start, filled)
  Central_entry e;
  // Each pass parses one record or reads more bytes; a record that cannot be completed fails.
  for (uint64_t i = 0; i < span.count;) {
    const uint64_t used = parse_record(buffer.data() + start, filled - start, e);
    if (used == UINT64_MAX) return false;
    if (used == 0) {
      if (file_at == span.end) return false;
      std::memmove(buffer.data(), buffer.data() + start, static_cast<size_t>(filled - start));
      filled -= start;
      start = 0;
      const uint64_t n = std::min<uint64_t>(buffer.size() - filled, span.end - file_at);
      if (n == 0 || !file.read(file_at, buffer.data() + filled, n)) return false;
      filled += n;
      file_at += n;
      continue;
    }
    if (!visit(e)) return false;
    start += used;
    ++i;
  }
  return true;
}

std::string_view normalized_name(std::string_view stored, std::string& scratch) {
  if (stored.find('\\') == std::string_view::npos && (stored.empty() || stored.front() != '/')) return stored;
  scratch.assign(stored);
  normalize_entry_path(scratch);
  return scratch;
}

}  // namespace quarn::utl::detail
