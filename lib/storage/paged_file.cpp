#include "storage/paged_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "storage/detail/blob_store_format.h"

namespace quarn::utl::sbs {

namespace detail {

uint32_t crc32_update(uint32_t crc, const void* data, uint64_t size) {
  uLong c = crc;
  const auto* p = static_cast<const Bytef*>(data);
  while (size > 0) {
    const uInt n = static_cast<uInt>(std::min<uint64_t>(size, 0x40000000u));
    c = ::crc32(c, p, n);
    p += n;
    size -= n;
  }
  return static_cast<uint32_t>(c);
}

}  // namespace detail

namespace {

using namespace detail;

// Sets the file's size to `target` (the journal's cut, or undoing its growth).
bool resize_to(Lockable_file& file, uint64_t target) {
  const uint64_t now = file.size();
  if (now >= target) return now - target <= uint64_t{INT64_MAX} && file.resize_by(-static_cast<int64_t>(now - target));
  return target - now <= uint64_t{INT64_MAX} && file.resize_by(static_cast<int64_t>(target - now));
}

// Appends the undo journal of `pages` (their numbers and current contents, then the trailer)
// after the data end and makes it durable. The trailer goes first with a data CRC of 0 and again
// once the CRC is known: until the flush, a crash leaves a trailer whose CRC does not match, and
// recovery only drops the journal.
bool write_journal(Lockable_file& file, const std::map<uint32_t, uint64_t>& pages, uint64_t p, uint64_t data_end) {
  const uint64_t n = pages.size();
  const uint64_t journal = n * (p + 4) + k_trailer_size;
  const uint64_t gap = journal % p;
  const uint64_t start = data_end + gap;
  if (gap + journal > uint64_t{INT64_MAX} || !file.resize_by(static_cast<int64_t>(gap + journal))) return false;

  std::byte trailer[k_trailer_size] = {};
  store(trailer, k_journal_magic);
  store(trailer + 4, static_cast<uint32_t>(n));
  store(trailer + 8, static_cast<uint32_t>(p));
  store(trailer + 12, crc32_update(0, trailer, 12));
  const uint64_t trailer_at = start + journal - k_trailer_size;
  if (!file.write_at(trailer_at, trailer, k_trailer_size)) return false;

  std::vector<std::byte> numbers(n * 4);
  size_t i = 0;
  for (const auto& [page, image] : pages) store(numbers.data() + 4 * i++, page);
  uint32_t crc = crc32_update(0, numbers.data(), numbers.size());
  if (!file.write_at(start, numbers.data(), numbers.size())) return false;
  std::vector<std::byte> old(p);
  uint64_t at = start + n * 4;
  for (const auto& [page, image] : pages) {
    if (!file.read_at(page * p, old.data(), p) || !file.write_at(at, old.data(), p)) return false;
    crc = crc32_update(crc, old.data(), p);
    at += p;
  }
  store(trailer + 16, crc);
  return file.write_at(trailer_at, trailer, k_trailer_size) && file.flush();
}

}  // namespace

bool Paged_file_shadow::read(uint64_t offset, void* out, uint64_t length) {
  auto* to = static_cast<std::byte*>(out);
  const uint64_t p = page_size_;
  // Each pass copies one shadowed page piece, or reads in one call everything up to the next
  // shadowed page; either way it advances.
  while (length > 0) {
    const uint64_t page = offset / p;
    const uint64_t in_page = offset % p;
    auto next = page <= UINT32_MAX ? pages_.lower_bound(static_cast<uint32_t>(page)) : pages_.end();
    if (next != pages_.end() && next->first == page) {
      const uint64_t piece = std::min(p - in_page, length);
      std::memcpy(to, images_.data() + next->second + in_page, piece);
      to += piece;
      offset += piece;
      length -= piece;
      continue;
    }
    uint64_t piece = length;
    if (next != pages_.end()) piece = std::min(piece, uint64_t{next->first} * p - offset);
    if (!file_->read_at(offset, to, piece)) return false;
    to += piece;
    offset += piece;
    length -= piece;
  }
  return true;
}

bool Paged_file_shadow::write(uint64_t offset, const void* data, uint64_t length) {
  const auto* from = static_cast<const std::byte*>(data);
  const uint64_t p = page_size_;
  while (length > 0) {
    const uint64_t page = offset / p;
    const uint64_t in_page = offset % p;
    const uint64_t piece = std::min(p - in_page, length);
    if (page > UINT32_MAX) return false;  // the journal names pages in 32 bits
    auto it = pages_.find(static_cast<uint32_t>(page));
    if (it == pages_.end()) {
      const uint64_t at = images_.size();
      images_.resize(at + p);
      // A page that cannot be read (past the end of the file) starts as zeros.
      if (!file_->read_at(page * p, images_.data() + at, p)) std::memset(images_.data() + at, 0, p);
      it = pages_.emplace(static_cast<uint32_t>(page), at).first;
    }
    std::memcpy(images_.data() + it->second + in_page, from, piece);
    from += piece;
    offset += piece;
    length -= piece;
  }
  return true;
}

uint64_t Paged_file_shadow::size() {
  const uint64_t file_size = file_->size();
  if (pages_.empty()) return file_size;
  return std::max(file_size, (uint64_t{pages_.rbegin()->first} + 1) * page_size_);
}

bool Paged_file_shadow::commit_pages() { return sbs::commit_pages(*this); }

bool commit_pages(Paged_file_shadow& shadow) {
  if (shadow.pages_.empty()) return true;
  Lockable_file& file = *shadow.file_;
  const uint64_t p = shadow.page_size_;
  const uint64_t data_end = file.size();
  if (p == 0 || data_end % p != 0) return false;
  if ((uint64_t{shadow.pages_.rbegin()->first} + 1) * p > data_end) return false;  // callers grow first
  if (!write_journal(file, shadow.pages_, p, data_end)) {
    resize_to(file, data_end);  // no page was touched: dropping the journal keeps the old state
    return false;
  }
  for (const auto& [page, image] : shadow.pages_) {
    file.before_page_write(0);
    if (!file.write_at(page * p, shadow.images_.data() + image, p)) return false;  // recovery rolls back
  }
  // The new pages must be on disk before the journal that could roll them back is cut, and the
  // cut must be on disk before the commit counts as done: otherwise a power loss could replay
  // the old pages over a commit already reported.
  if (!file.flush() || !resize_to(file, data_end) || !file.flush()) return false;
  shadow.pages_.clear();
  shadow.images_.clear();
  return true;
}

}  // namespace quarn::utl::sbs
