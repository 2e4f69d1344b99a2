#include "storage/detail/archive_index.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <utility>

#include "storage/entry_name.h"
#include "utl/md5.h"

namespace quarn::utl::detail {
namespace {

constexpr uint64_t k_map_granularity = 65536;
constexpr uint64_t k_max_local_name = 2048;

bool find_zip64_field(const std::string& extra, const uint8_t*& data, uint64_t& length) {
  return detail::find_zip64_field(reinterpret_cast<const uint8_t*>(extra.data()), extra.size(), data, length);
}

void read_string(Stream& s, std::string& out, uint64_t length) {
  // The caller's length is at most 16 bits; refusing what the file cannot hold keeps a hostile
  // length from allocating before the read fails.
  if (s.failed() || s.tell() < 0 || !fits(static_cast<uint64_t>(s.tell()), length, s.file_size())) {
    s.seek(-1, 0);
    return;
  }
  out.resize(static_cast<size_t>(length));
  s.read(out.data(), length);
}

}  // namespace

void Stream::seek(int64_t offset, int origin) {
  const int64_t size = static_cast<int64_t>(std::min<uint64_t>(file_.size(), INT64_MAX));
  int64_t p = -1;
  if (origin == 0) {
    p = offset;
  } else if (origin == 1) {
    if (position_ < 0 || __builtin_add_overflow(position_, offset, &p)) p = -1;
  } else if (origin == 2) {
    if (__builtin_sub_overflow(size, offset, &p)) p = -1;
  }
  if (p < 0 || p > size) {
    failed_ = true;
    last_count_ = 0;
    return;
  }
  position_ = p;
}

void Stream::seek_to(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    failed_ = true;
    last_count_ = 0;
    return;
  }
  seek(static_cast<int64_t>(offset), 0);
}

void Stream::read(void* buffer, uint64_t size) {
  if (position_ < 0 || failed_ || !file_.read(static_cast<uint64_t>(position_), buffer, size)) {
    failed_ = true;
    last_count_ = 0;
    return;
  }
  position_ += static_cast<int64_t>(size);
  last_count_ = size;
}

bool find_signature_backward(Stream& stream, uint32_t signature, uint64_t block_size, int block_limit) {
  if (stream.failed() || stream.tell() < 0) return false;
  uint64_t end = static_cast<uint64_t>(stream.tell());
  std::vector<uint8_t> block;
  uint8_t after[4] = {};  // the first bytes of the block read before, for straddling hits
  uint64_t after_count = 0;
  // Every pass moves `end` down by a whole block, or stops.
  for (int b = 0; b < block_limit; ++b) {
    const uint64_t start = end > block_size ? end - block_size : 0;
    if (end <= start) return false;
    const uint64_t length = end - start;
    block.resize(static_cast<size_t>(length));
    stream.seek_to(start);
    stream.read(block.data(), length);
    if (stream.failed()) return false;
    if (after_count > 0) {
      const uint64_t tail = std::min<uint64_t>(length, 4);
      uint8_t seam[8];
      std::memcpy(seam, block.data() + length - tail, tail);
      std::memcpy(seam + tail, after, after_count);
      for (uint64_t i = tail; i-- > 0;) {
        if (i + 4 <= tail + after_count && load_le<uint32_t>(seam + i) == signature) {
          stream.seek_to(start + length - tail + i);
          return true;
        }
      }
    }
    for (uint64_t i = length >= 4 ? length - 4 + 1 : 0; i-- > 0;) {
      if (load_le<uint32_t>(block.data() + i) == signature) {
        stream.seek_to(start + i);
        return true;
      }
    }
    after_count = std::min<uint64_t>(length, 4);
    std::memcpy(after, block.data(), after_count);
    end = start;
  }
  return false;
}

bool read_central_record(Stream& s, Central_record& out) {
  uint8_t h[k_central_header_size];
  s.read(h, sizeof h);
  if (s.failed() || s.last_count() != sizeof h || k_signature.load(h) != k_central_signature) return false;
  const uint16_t name_length = k_central_name_length.load(h);
  const uint16_t extra_length = k_central_extra_length.load(h);
  const uint16_t comment_length = k_central_comment_length.load(h);
  read_string(s, out.name, name_length);
  out.offset = k_central_local_offset.load(h);
  out.size = k_central_packed_size.load(h);
  const bool big_size = out.size == k_zip64_marker;
  const bool big_offset = out.offset == k_zip64_marker;
  const bool big_raw = k_central_size.load(h) == k_zip64_marker;
  if (big_size || big_offset || big_raw) {
    std::string extra;
    if (extra_length == 0) return false;
    read_string(s, extra, extra_length);
    const uint8_t* f = nullptr;
    uint64_t length = 0;
    if (s.failed() || !find_zip64_field(extra, f, length)) return false;
    // The field holds only the values whose fixed fields are saturated, in this order.
    uint64_t at = 0;
    uint64_t raw = 0;
    if (big_raw) {
      if (!fits(at, 8, length)) return false;
      raw = load_le<uint64_t>(f + at);
      at += 8;
    }
    if (big_size) {
      if (!fits(at, 8, length)) return false;
      out.size = load_le<uint64_t>(f + at);
      at += 8;
      if (big_raw && raw != out.size) return false;
    }
    if (big_offset) {
      if (!fits(at, 8, length)) return false;
      out.offset = load_le<uint64_t>(f + at);
    }
  } else {
    s.seek(extra_length, 1);
  }
  s.seek(comment_length, 1);
  return s.good();
}

bool read_local_header(uint8_t (&header)[k_local_header_size], Stream& s, uint64_t offset,
                       uint64_t& data_size, std::string* expected, bool* stored_absolute) {
  s.seek_to(offset);
  s.read(header, k_local_header_size);
  if (s.failed()) return false;
  const uint16_t name_length = k_local_name_length.load(header);
  const uint16_t extra_length = k_local_extra_length.load(header);
  if (name_length > k_max_local_name) return false;
  std::string name;
  read_string(s, name, name_length);
  if (s.failed()) return false;
  if (stored_absolute != nullptr) *stored_absolute = !name.empty() && (name[0] == '/' || name[0] == '\\');
  normalize_entry_path(name);
  if (expected != nullptr) {
    if (expected->empty())
      *expected = name;
    else if (*expected != name)
      return false;
  }
  data_size = k_local_packed_size.load(header);
  if (data_size == k_zip64_marker) {
    std::string extra;
    read_string(s, extra, extra_length);
    const uint8_t* f = nullptr;
    uint64_t length = 0;
    // Both sizes, equal: only stored entries are read.
    if (s.failed() || !find_zip64_field(extra, f, length) || length < 16) return false;
    data_size = load_le<uint64_t>(f + 8);
    if (load_le<uint64_t>(f) != data_size) return false;
  } else {
    s.seek(extra_length, 1);
  }
  return !s.failed() && fits(static_cast<uint64_t>(s.tell()), data_size, s.file_size());
}

bool Archive_index_impl::open(const std::filesystem::path& path) {
  Shared_read_only_file_posix file;
  return file.open(path) && open(file);
}

bool Archive_index_impl::open(const Shared_read_only_file_posix& file) {
  if (open_) return true;
  {
    Stream s(file);
    s.seek(0, 2);
    if (find_signature_backward(s, k_zip64_locator_signature, 128, 100)) {
      if (open_zip64(s, file, static_cast<uint64_t>(s.tell()))) return open_ = true;
      if (!owned_.empty() || mapped_) return false;
    }
  }
  // No usable ZIP64 records (a locator signature may sit inside a plain zip's last entry).
  stored_state_ = Stored_index_state::none;
  Stream s(file);
  s.seek(0, 2);
  return open_ = open_plain(s, file);
}

bool Archive_index_impl::open_zip64(Stream& s, const Shared_read_only_file_posix& file, uint64_t locator_at) {
  uint8_t loc[k_zip64_locator_size];
  s.read(loc, sizeof loc);
  const uint64_t end_at = k_zip64_locator_end_offset.load(loc);
  if (s.failed() || !fits(end_at, k_zip64_end_size, locator_at)) return false;
  uint8_t end[k_zip64_end_size];
  s.seek_to(end_at);
  s.read(end, sizeof end);
  if (s.failed() || k_signature.load(end) != k_zip64_end_signature) return false;
  const uint64_t cd_size = k_zip64_end_directory_size.load(end);
  directory_ = {k_zip64_end_directory_offset.load(end), 0, k_zip64_end_total_entries.load(end)};
  if (!fits(directory_.offset, cd_size, end_at)) return false;
  directory_.end = directory_.offset + cd_size;
  s.seek_to(directory_.end);
  Central_record last;
  const bool found = find_signature_backward(s, k_central_signature, 256, 10) &&
                     static_cast<uint64_t>(s.tell()) >= directory_.offset && read_central_record(s, last);
  if (found && last.name == k_hash_index_name) {
    if (map_stored_index(file, last)) {
      stored_state_ = Stored_index_state::used;
      return true;
    }
    stored_state_ = Stored_index_state::disagrees;
  }
  return index_central_directory(file);
}

bool Archive_index_impl::open_plain(Stream& s, const Shared_read_only_file_posix& file) {
  if (!find_signature_backward(s, k_end_signature, 128, 10)) return false;
  const uint64_t end_at = static_cast<uint64_t>(s.tell());
  uint8_t end[k_end_size];
  s.read(end, sizeof end);
  if (s.failed() || k_signature.load(end) != k_end_signature) return false;
  directory_ = {k_end_directory_offset.load(end), end_at, k_end_total_entries.load(end)};
  if (directory_.offset > end_at) return false;
  return index_central_directory(file);
}

// Uses the stored records in place when they fit the directory; see stored_index_fits.
bool Archive_index_impl::map_stored_index(const Shared_read_only_file_posix& file, const Central_record& entry) {
  const uint64_t count = entry.size / k_index_record_size;
  if (directory_.count == 0 || count != directory_.count - 1) return false;
  const uint64_t base = entry.offset - entry.offset % k_map_granularity;
  const uint64_t delta = entry.offset - base;
  auto source = std::make_unique<Mem_mapped_source_posix>();
  const std::byte* header = nullptr;
  if (!source->open(file, base) || !source->data_at(delta, k_local_header_size, header)) return false;
  uint8_t h[k_local_header_size];
  std::memcpy(h, header, sizeof h);
  const uint64_t array_at =
      delta + k_local_header_size + k_local_name_length.load(h) + k_local_extra_length.load(h);
  const std::byte* records = nullptr;
  if (!source->data_at(array_at, count * k_index_record_size, records)) return false;
  mapped_ = std::move(source);
  stored_ = records;
  count_ = count;
  if (stored_index_fits()) return true;
  mapped_.reset();
  stored_ = nullptr;
  count_ = 0;
  return false;
}

// The stored index is trusted only when it can describe the directory's entries: one record for
// every other entry (an index written for a package with repeated names, or left empty, would
// hide entries), in the order lookups search, each at its own local header before the
// directory (an index whose records all point at one entry would answer one entry's bytes for
// every name). Whether each digest belongs to the name at its header is checked by each read,
// which compares the names; hashing every name here would cost what the stored index saves.
bool Archive_index_impl::stored_index_fits() const {
  // Two local headers take 30 bytes each at the least, so two records in one 30-byte stretch of
  // the file point at one header or at overlapping ones: a bit per stretch finds either in the
  // same pass, without sorting the offsets. calloc leaves the bits of untouched stretches unmapped.
  const uint64_t words = directory_.offset / k_local_header_size / 64 + 1;
  const std::unique_ptr<uint64_t, decltype(&std::free)> seen(
      static_cast<uint64_t*>(std::calloc(static_cast<size_t>(words), sizeof(uint64_t))), &std::free);
  if (!seen) return false;
  Digest_key previous{0, 0};
  for (uint64_t i = 0; i < count_; ++i) {
    const Index_record r = record_at(i);
    const Digest_key key = digest_key(r.digest.data());
    if (r.offset >= directory_.offset || key < previous) return false;
    previous = key;
    const uint64_t stretch = r.offset / k_local_header_size;
    uint64_t& word = seen.get()[stretch / 64];
    const uint64_t bit = uint64_t{1} << (stretch % 64);
    if ((word & bit) != 0) return false;
    word |= bit;
    // Lookups touch a few records: the pages passed need not stay in the process's size.
    if ((i + 1) % k_records_per_release == 0) mapped_->release_pages();
  }
  mapped_->release_pages();
  return true;
}

bool Archive_index_impl::index_central_directory(const Shared_read_only_file_posix& file) {
  if (!owned_.empty() || mapped_) return false;
  const Directory_span& d = directory_;
  // A count the directory's bytes cannot hold is refused before anything is allocated.
  if (d.offset > d.end || d.count > (d.end - d.offset) / k_central_header_size) return false;
  std::vector<Index_record> records;
  records.reserve(static_cast<size_t>(d.count));
  std::string scratch;  // names are hashed where the walk holds them; only odd ones are copied
  const bool walked = walk_central_directory(file, d, [&](const Central_entry& e) {
    const std::string_view name = normalized_name(e.name, scratch);
    Index_record rec{};
    md5_digest(name.data(), name.size(), rec.digest);
    rec.offset = e.local_offset;
    records.push_back(rec);
    return true;
  });
  if (!walked) return false;
  // Equal names sort by offset, so the last written is the last of its run.
  std::sort(records.begin(), records.end(), [](const Index_record& a, const Index_record& b) {
    const Digest_key ka = digest_key(a.digest.data()), kb = digest_key(b.digest.data());
    return ka != kb ? ka < kb : a.offset < b.offset;
  });
  owned_ = std::move(records);
  count_ = owned_.size();
  return true;
}

Index_record Archive_index_impl::record_at(uint64_t i) const {
  if (stored_ == nullptr) return owned_[static_cast<size_t>(i)];
  Index_record r;
  std::memcpy(&r, stored_ + i * k_index_record_size, sizeof r);  // the view has no alignment
  return r;
}

bool Archive_index_impl::entry_offset(uint64_t index, uint64_t& offset) const {
  if (index >= count_) return false;
  offset = record_at(index).offset;
  return true;
}

bool Archive_index_impl::find(std::string_view name, uint64_t& offset) const {
  std::string normalized(name);
  normalize_entry_path(normalized);
  Md5_digest digest;
  md5_digest(normalized.data(), normalized.size(), digest);
  const Digest_key key = digest_key(digest.data());
  // Upper bound: the last record of a run of equal digests is the entry written last.
  uint64_t lo = 0, hi = count_;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (key < digest_key(record_at(mid).digest.data()))
      hi = mid;
    else
      lo = mid + 1;
  }
  if (lo == 0) return false;
  const Index_record r = record_at(lo - 1);
  if (digest_key(r.digest.data()) != key) return false;
  offset = r.offset;
  return true;
}

}  // namespace quarn::utl::detail
