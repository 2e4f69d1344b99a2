#include "storage/detail/sequential_view.h"

#include <algorithm>
#include <vector>

#include "storage/detail/central_directory.h"
#include "storage/entry_name.h"
#include "utl/text.h"

namespace quarn::utl {

char* Entry_read::room(uint64_t size) {
  if (size > capacity_) {
    buffer_ = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
    capacity_ = size;
  }
  return buffer_.get();
}

namespace detail {
namespace {

// One directory record of the view, kept small: a package may hold millions of entries. Sorted
// by offset, each entry's data end before the next entry's offset (or the directory), which is
// where its reads must stop. The name is checked against the local header by its hash.
struct Sequential_entry {
  uint64_t offset;  // of the local header
  uint64_t size;    // stored bytes
  uint32_t name_hash;
  uint16_t name_length;
  uint16_t is_index;  // the hash index entry: it takes room, but is not listed
};

// Room read with a local header beyond its name, for an extra field the directory does not
// show; a longer one costs a second read.
constexpr uint64_t k_extra_slack = 64;

uint32_t name_hash(std::string_view name) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

bool is_gzip(std::string_view data) {
  return data.size() >= 3 && static_cast<uint8_t>(data[0]) == 0x1F && static_cast<uint8_t>(data[1]) == 0x8B &&
         static_cast<uint8_t>(data[2]) == 0x08;
}

struct View_entries {
  std::vector<Sequential_entry> all;  // every record, sorted by offset
  std::vector<uint64_t> skipped;      // positions in `all` of hash index entries, ascending
  Directory_span span;
};

class Sequential_view final : public Slpk_reader_sequential {
 public:
  Sequential_view(std::shared_ptr<const void> keep, const Shared_read_only_file& file,
                  std::shared_ptr<const View_entries> entries)
      : keep_(std::move(keep)), file_(file), entries_(std::move(entries)) {}

  int read_entry(uint64_t index, std::string* data, Entry_info* info) const override;
  int begin_entry(uint64_t index, Entry_info& info, Entry_read& read, uint64_t piece_size) const override;
  int next_piece(Entry_read& read, uint64_t piece_size) const override;
  std::string directory_name(uint64_t index) const override;
  uint64_t entry_count() const override { return entries_->all.size() - entries_->skipped.size(); }
  bool entry_offset(uint64_t index, uint64_t& offset) const override {
    if (index >= entry_count()) return false;
    offset = entries_->all[position(index)].offset;
    return true;
  }
  std::shared_ptr<Slpk_reader_sequential> clone() const override {
    return std::make_shared<Sequential_view>(keep_, file_, entries_);
  }

 private:
  // The place in `all` of listed entry `index`: the index plus the skipped places before it.
  size_t position(uint64_t index) const {
    const std::vector<uint64_t>& s = entries_->skipped;
    // skipped[j] - j does not decrease, so the skipped places before `index` form a prefix.
    size_t lo = 0, hi = s.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (s[mid] - mid <= index) lo = mid + 1; else hi = mid;
    }
    return static_cast<size_t>(index + lo);
  }
  uint64_t limit(size_t pos) const {
    return pos + 1 < entries_->all.size() ? entries_->all[pos + 1].offset : entries_->span.offset;
  }
  int parse_header(const Sequential_entry& e, const char* bytes, uint64_t header_size, Entry_info& info) const;

  std::shared_ptr<const void> keep_;
  const Shared_read_only_file& file_;
  std::shared_ptr<const View_entries> entries_;
};

// Checks the local header in `bytes` against its directory record and fills `info`.
int Sequential_view::parse_header(const Sequential_entry& e, const char* bytes, uint64_t header_size,
                                  Entry_info& info) const {
  const auto* h = reinterpret_cast<const uint8_t*>(bytes);
  const uint16_t name_length = k_local_name_length.load(h);
  const std::string_view stored(bytes + k_local_header_size, name_length);
  info.stored_absolute = !stored.empty() && (stored.front() == '/' || stored.front() == '\\');
  info.name.assign(stored);
  normalize_entry_path(info.name);
  if (name_hash(info.name) != e.name_hash) return k_read_mismatch;
  uint64_t packed = k_local_packed_size.load(h), raw = k_local_size.load(h);
  if (packed == k_zip64_marker || raw == k_zip64_marker) {
    const uint8_t* f = nullptr;
    uint64_t length = 0;
    const uint64_t extra_at = k_local_header_size + name_length;
    if (!find_zip64_field(h + extra_at, header_size - extra_at, f, length) || length < 16) return k_read_failed;
    raw = load_le<uint64_t>(f);
    packed = load_le<uint64_t>(f + 8);
  }
  if (packed != raw) return k_read_not_stored;
  if (packed != e.size) return k_read_mismatch;
  info.encoding = k_local_method.load(h) == k_method_deflate ? k_encoding_gz : k_encoding_none;
  info.size = e.size;
  info.type = type_from_suffix(info.name);
  info.folder = e.size == 0 && !info.name.empty() && info.name.back() == '/';
  return k_read_ok;
}

int Sequential_view::begin_entry(uint64_t index, Entry_info& info, Entry_read& read, uint64_t piece_size) const {
  info.name.clear();
  read.piece = {};
  read.left = 0;
  if (index >= entry_count()) return k_read_bad_index;
  const size_t pos = position(index);
  const Sequential_entry& e = entries_->all[pos];
  // The view was built only when header, name and data of every entry fit before the next.
  const uint64_t room = limit(pos) - e.offset;
  const uint64_t first = std::min(e.size, piece_size);
  // One read for the header and, for a small entry, all its data.
  uint64_t want = std::min(room, k_local_header_size + e.name_length + k_extra_slack + first);
  char* bytes = read.room(want);
  if (!file_.read(e.offset, bytes, want)) return k_read_failed;
  const auto* h = reinterpret_cast<const uint8_t*>(bytes);
  if (k_local_name_length.load(h) != e.name_length) return k_read_mismatch;
  const uint64_t header_size = k_local_header_size + e.name_length + k_local_extra_length.load(h);
  // The header's own extra field may be longer than the directory let room for.
  if (header_size > room || e.size > room - header_size) return k_read_overlap;
  if (header_size + first > want) {
    want = header_size + first;
    bytes = read.room(want);
    if (!file_.read(e.offset, bytes, want)) return k_read_failed;
  }
  if (const int code = parse_header(e, bytes, header_size, info); code != k_read_ok) return code;
  read.stored_crc = k_local_crc.load(reinterpret_cast<const uint8_t*>(bytes));
  read.piece = std::string_view(bytes + header_size, first);
  read.next = e.offset + header_size + first;
  read.left = e.size - first;
  // Some writers leave the CRC at 0; such entries are taken unchecked, and their CRC is not
  // computed either.
  read.crc = read.stored_crc != 0 ? crc32_update(0, read.piece.data(), read.piece.size()) : 0;
  if (is_gzip(read.piece)) info.encoding = k_encoding_gz;
  if (read.left == 0 && read.stored_crc != 0 && read.crc != read.stored_crc) return k_read_crc_mismatch;
  return k_read_ok;
}

int Sequential_view::next_piece(Entry_read& read, uint64_t piece_size) const {
  if (read.left == 0) {
    read.piece = {};
    return k_read_ok;
  }
  const uint64_t n = std::min(read.left, std::max<uint64_t>(piece_size, 1));
  char* bytes = read.room(n);
  if (!file_.read(read.next, bytes, n)) return k_read_failed;
  read.piece = std::string_view(bytes, n);
  read.next += n;
  read.left -= n;
  if (read.stored_crc != 0) read.crc = crc32_update(read.crc, bytes, n);
  if (read.left == 0 && read.stored_crc != 0 && read.crc != read.stored_crc) return k_read_crc_mismatch;
  return k_read_ok;
}

int Sequential_view::read_entry(uint64_t index, std::string* data, Entry_info* info) const {
  Entry_info local;
  Entry_info& out = info != nullptr ? *info : local;
  Entry_read read;
  // The header alone: the data then go straight into `data`, not through a second buffer.
  const int code = begin_entry(index, out, read, 0);
  if (code != k_read_ok || data == nullptr) return code;
  data->resize(static_cast<size_t>(read.left));
  if (read.left > 0 && !file_.read(read.next, data->data(), read.left)) return k_read_failed;
  if (read.stored_crc != 0 && crc32_of(data->data(), data->size()) != read.stored_crc) return k_read_crc_mismatch;
  if (is_gzip(*data)) out.encoding = k_encoding_gz;
  return k_read_ok;
}

std::string Sequential_view::directory_name(uint64_t index) const {
  if (index >= entry_count()) return {};
  const uint64_t offset = entries_->all[position(index)].offset;
  std::string found;
  // Offsets are distinct in a view, so the first record at this one is the entry's.
  walk_central_directory(file_, entries_->span, [&](const Central_entry& e) {
    if (e.local_offset != offset) return true;
    found.assign(e.name);
    return false;
  });
  return found;
}

// The directory's records in directory order, each with its place; false when one cannot be
// read or names a header past the directory.
bool collect_entries(const Shared_read_only_file& file, const Directory_span& span, std::vector<Sequential_entry>& out) {
  if (span.offset > span.end || span.count > (span.end - span.offset) / k_central_header_size) return false;
  out.reserve(static_cast<size_t>(span.count));
  std::string scratch;  // only names that need normalising are copied
  return walk_central_directory(file, span, [&](const Central_entry& e) {
    if (e.local_offset > span.offset) return false;
    const std::string_view name = normalized_name(e.name, scratch);
    out.push_back({e.local_offset, e.size, name_hash(name), static_cast<uint16_t>(e.name.size()),
                   static_cast<uint16_t>(name == k_hash_index_name)});
    return true;
  });
}

// Whether the stored index points at exactly the listed entries' headers: as many records, each
// at the header of a listed entry (the index's offsets are distinct, see stored_index_fits).
bool index_points_at_the_entries(const Archive_index_impl& index, const View_entries& entries) {
  if (index.record_count() != entries.all.size() - entries.skipped.size()) return false;
  bool all_found = true;
  uint64_t offset = 0;
  for (uint64_t i = 0; all_found && index.entry_offset(i, offset); ++i) {
    const auto at = std::lower_bound(entries.all.begin(), entries.all.end(), offset,
                                     [](const Sequential_entry& e, uint64_t o) { return e.offset < o; });
    all_found = at != entries.all.end() && at->offset == offset && !at->is_index;
    if ((i + 1) % Archive_index_impl::k_records_per_release == 0) index.release_pages();
  }
  index.release_pages();
  return all_found;
}

// The name of the first record at `offset` (a local header offset), for a refusal.
std::string names_at(const Shared_read_only_file& file, const Directory_span& span, uint64_t offset) {
  std::string found;
  walk_central_directory(file, span, [&](const Central_entry& e) {
    if (e.local_offset != offset) return true;
    found.assign(e.name);
    return false;
  });
  return printable(found);
}

}  // namespace

std::shared_ptr<Slpk_reader_sequential> make_sequential_view(std::shared_ptr<const void> keep,
                                                             const Shared_read_only_file& file,
                                                             const Archive_index_impl& index,
                                                             std::atomic<bool>& index_differs, std::string* problem) {
  auto fail = [problem](std::string why) -> std::shared_ptr<Slpk_reader_sequential> {
    if (problem) *problem = std::move(why);
    return nullptr;
  };
  auto entries = std::make_shared<View_entries>();
  entries->span = index.directory();
  std::vector<Sequential_entry>& all = entries->all;
  if (!collect_entries(file, entries->span, all))
    return fail("central directory: a record cannot be read, or names a local header past the directory");
  std::sort(all.begin(), all.end(), [](const Sequential_entry& a, const Sequential_entry& b) { return a.offset < b.offset; });
  // Each entry's header, name and data must end before the next header begins; reading the
  // entry checks again with its real header size.
  for (size_t i = 0; i < all.size(); ++i) {
    const uint64_t next = i + 1 < all.size() ? all[i + 1].offset : entries->span.offset;
    const uint64_t room = next - all[i].offset;  // sorted, and no entry starts past the directory
    const uint64_t least = k_local_header_size + all[i].name_length;
    if (all[i].size <= room && least <= room - all[i].size) continue;
    // Records sharing an offset are told apart by the walk's order: the first record at an
    // offset is the one names_at finds, so a shared header names the other by its own walk.
    const std::string a = names_at(file, entries->span, all[i].offset);
    if (i + 1 == all.size()) return fail(a + ": its data run into the central directory");
    if (all[i].offset != next) return fail(a + ": its data overlap entry " + names_at(file, entries->span, next));
    std::string second;
    int seen = 0;
    walk_central_directory(file, entries->span, [&](const Central_entry& e) {
      if (e.local_offset == next && seen++ == 1) second.assign(e.name);
      return seen < 2;
    });
    return fail(a + ": its local header is also that of entry " + printable(second));
  }
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].is_index) entries->skipped.push_back(i);
  if (index.is_mapped() && !index_points_at_the_entries(index, *entries)) index_differs = true;
  return std::make_shared<Sequential_view>(std::move(keep), file, std::move(entries));
}

}  // namespace detail
}  // namespace quarn::utl
