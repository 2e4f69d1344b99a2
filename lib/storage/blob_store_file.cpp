#include "storage/blob_store_file.h"

#include <algorithm>

#include "storage/detail/blob_store_format.h"

namespace quarn::utl::sbs {
namespace {

using namespace detail;

// Where a journal lies in a file of `file_size` bytes: it starts at `start`, after a gap that
// follows the data end `data_end`.
struct Journal {
  uint32_t pages = 0;
  uint32_t page_size = 0;
  uint32_t data_crc = 0;
  uint64_t start = 0;
  uint64_t data_end = 0;
  uint64_t file_size = 0;
};

// True when the file ends with a trailer that a commit of ours could have written: magic,
// header CRC, a page size a store can have, and a journal that fits the file with the gap its
// length calls for. Anything else is no journal.
bool find_journal(Lockable_file& file, Journal& j) {
  j.file_size = file.size();
  std::byte t[k_trailer_size];
  if (j.file_size < k_trailer_size || !file.read_at(j.file_size - k_trailer_size, t, k_trailer_size)) return false;
  if (load<uint32_t>(t) != k_journal_magic || load<uint32_t>(t + 12) != crc32_update(0, t, 12)) return false;
  j.pages = load<uint32_t>(t + 4);
  j.page_size = load<uint32_t>(t + 8);
  j.data_crc = load<uint32_t>(t + 16);
  if (j.pages == 0 || j.page_size < k_min_page_size || j.page_size > k_max_page_size) return false;
  const uint64_t length = uint64_t{j.pages} * (uint64_t{j.page_size} + 4) + k_trailer_size;
  if (length > j.file_size) return false;
  j.start = j.file_size - length;
  const uint64_t gap = j.start % j.page_size;
  if (gap != length % j.page_size) return false;
  j.data_end = j.start - gap;
  return true;
}

// Reads the journal's page numbers and checks its data CRC. False on a read failure; `intact`
// tells whether the CRC matched (a commit that crashed before its journal was complete).
bool verify_journal(Lockable_file& file, const Journal& j, std::vector<uint32_t>& numbers, bool& intact) {
  std::vector<std::byte> raw(uint64_t{j.pages} * 4);
  if (!file.read_at(j.start, raw.data(), raw.size())) return false;
  uint32_t crc = crc32_update(0, raw.data(), raw.size());
  std::vector<std::byte> image(j.page_size);
  uint64_t at = j.start + raw.size();
  for (uint32_t i = 0; i < j.pages; ++i, at += j.page_size) {
    if (!file.read_at(at, image.data(), image.size())) return false;
    crc = crc32_update(crc, image.data(), image.size());
  }
  intact = crc == j.data_crc;
  numbers.resize(j.pages);
  for (uint32_t i = 0; i < j.pages; ++i) numbers[i] = load<uint32_t>(raw.data() + 4 * i);
  return true;
}

bool cut_to(Lockable_file& file, uint64_t size) {
  const uint64_t now = file.size();
  return now >= size && now - size <= uint64_t{INT64_MAX} && file.resize_by(-static_cast<int64_t>(now - size));
}

bool switch_lock(Lockable_file& file, uint32_t from, uint32_t to) {
  return file.unlock(from, 0, 1) && file.lock(to, 0, 1);
}

// Checks the header under the lock; sets the page size and user value when it is a store's.
bool read_header(Lockable_file& file, uint32_t& page_size, uint64_t* user_value) {
  std::byte h[k_header_size];
  if (!file.read_at(0, h, sizeof h)) return false;
  const uint32_t p = load<uint32_t>(h + k_header_page_size_at);
  if (load<uint32_t>(h) != k_store_magic || load<uint16_t>(h + k_header_reserved16_at) != 0) return false;
  if (p < k_min_page_size || p > k_max_page_size) return false;
  page_size = p;
  if (user_value != nullptr) *user_value = load<uint64_t>(h + k_header_user_value_at);
  return true;
}

// Runs `repair` under the exclusive lock when the guard holds a shared one, then goes back to
// the guard's mode. Another holder may repair the file while the lock is switched; `repair`
// looks at the file again, so it then finds nothing to do.
template <class Repair>
bool with_exclusive(Lockable_file& file, uint32_t mode, Repair repair) {
  if (mode != k_lock_exclusive && !switch_lock(file, mode, k_lock_exclusive)) return false;
  const bool ok = repair();
  if (mode != k_lock_exclusive && !switch_lock(file, k_lock_exclusive, mode)) return false;
  return ok;
}

}  // namespace

std::vector<std::byte> new_store_content(uint32_t page_size, uint64_t user_value) {
  const uint32_t p = std::clamp(page_size, k_min_page_size, k_max_page_size);
  const uint64_t used = (k_new_record_places + 2) * k_record_size + k_header_size;
  const uint64_t pages = (used + p - 1) / p;
  std::vector<std::byte> bytes(pages * p);
  store(bytes.data(), k_store_magic);
  store(bytes.data() + k_header_page_size_at, p);
  store(bytes.data() + k_header_user_value_at, user_value);
  Record directory;
  directory.id = k_directory_id;
  directory.size = static_cast<int64_t>(k_header_size + 2 * k_record_size);
  directory.runs[0] = {0, static_cast<uint32_t>(pages)};
  encode_record(directory, bytes.data() + k_header_size);
  Record free_list;
  free_list.id = k_free_list_id;
  encode_record(free_list, bytes.data() + k_free_list_record_at);
  return bytes;
}

bool replay_journal(Lockable_file& file) {
  Journal j;
  if (!find_journal(file, j)) return true;
  std::vector<uint32_t> numbers;
  bool intact = false;
  if (!verify_journal(file, j, numbers, intact)) return false;
  if (intact) {
    // Every saved page lies in the data before the journal; a journal naming others is damage,
    // not something to write.
    const uint64_t data_pages = j.data_end / j.page_size;
    for (uint32_t i = 0; i < j.pages; ++i) {
      if (numbers[i] >= data_pages || (i > 0 && numbers[i] <= numbers[i - 1])) return false;
    }
    std::vector<std::byte> image(j.page_size);
    uint64_t at = j.start + uint64_t{j.pages} * 4;
    for (uint32_t i = 0; i < j.pages; ++i, at += j.page_size) {
      if (!file.read_at(at, image.data(), image.size()) ||
          !file.write_at(uint64_t{numbers[i]} * j.page_size, image.data(), image.size()))
        return false;
    }
    // The restored pages reach the disk before the journal that holds them is cut.
    if (!file.flush()) return false;
  }
  return cut_to(file, j.data_end) && file.flush();
}

Lock_guard& Lock_guard::operator=(Lock_guard&& other) noexcept {
  if (this != &other) {
    release();
    file_ = other.file_;
    mode_ = other.mode_;
    other.file_ = nullptr;
  }
  return *this;
}

void Lock_guard::release() {
  if (file_ != nullptr) file_->unlock(mode_, 0, 1);
  file_ = nullptr;
}

Lock_guard lock_and_recover(Lockable_file& file, uint32_t mode, uint32_t& page_size, uint64_t* user_value) {
  if (!file.lock(mode, 0, 1)) return {};
  Lock_guard guard(&file, mode);
  Journal j;
  if (find_journal(file, j) && !with_exclusive(file, mode, [&] { return replay_journal(file); })) return {};
  uint32_t p = 0;
  if (!read_header(file, p, user_value)) return {};
  // A crash after a commit grew the file for its journal but before the trailer was written
  // leaves a tail that is no journal and no whole page; cut back, every later commit needs whole
  // pages. A read-only holder reads well enough with the tail and cannot cut it anyway.
  if (file.size() % p != 0 && file.is_writable()) {
    const bool cut = with_exclusive(file, mode, [&] {
      const uint64_t size = file.size();
      return find_journal(file, j) ? replay_journal(file) : size % p == 0 || (cut_to(file, size - size % p) && file.flush());
    });
    if (!cut) return {};
  }
  page_size = p;
  return guard;
}

}  // namespace quarn::utl::sbs
