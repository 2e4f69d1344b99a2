#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/lockable_file.h"

// The file of the crash-safe blob store: a header, a directory of 256-byte records naming each
// blob's page runs, a free list of unused runs, and an undo journal that exists only while a
// commit runs. Every structural change goes through Paged_file_shadow and commit_pages
// (paged_file.h); every use of a store starts with lock_and_recover, which rolls back a commit
// that a crash interrupted.
namespace quarn::utl::sbs {

// A blob's name: three 32-bit words, ordered word by word.
struct Blob_id {
  uint32_t id0 = 0;
  uint32_t id1 = 0;
  uint32_t id2 = 0;
  auto operator<=>(const Blob_id&) const = default;
};

constexpr uint32_t k_min_page_size = 544;       // the header and the first two records fit
constexpr uint32_t k_max_page_size = 16777216;  // 16 MiB
constexpr uint32_t k_default_page_size = 4096;

constexpr uint32_t k_lock_shared = 0;
constexpr uint32_t k_lock_exclusive = 1;

// The bytes of a new store file: the header (page size clamped to [k_min_page_size,
// k_max_page_size], the user value), the directory's own record and an empty free list, with
// room for 256 records, all zero otherwise.
std::vector<std::byte> new_store_content(uint32_t page_size, uint64_t user_value);

// Rolls back an interrupted commit: when the file ends with a complete journal, writes the saved
// pages back in place; then cuts the journal away. The writes and the cut are made durable before
// it answers. True when there was no journal or it was removed; false when a read or write failed
// or the journal names pages outside the data (the file is then left for a later attempt).
bool replay_journal(Lockable_file& file);

// Holds the store's lock (byte 0 of the file) until release or destruction.
class Lock_guard {
 public:
  Lock_guard() = default;
  Lock_guard(Lockable_file* file, uint32_t mode) : file_(file), mode_(mode) {}
  ~Lock_guard() { release(); }
  Lock_guard(Lock_guard&& other) noexcept : file_(other.file_), mode_(other.mode_) { other.file_ = nullptr; }
  Lock_guard& operator=(Lock_guard&& other) noexcept;
  Lock_guard(const Lock_guard&) = delete;
  Lock_guard& operator=(const Lock_guard&) = delete;

  bool ok() const { return file_ != nullptr; }
  uint32_t mode() const { return mode_; }
  void release();

 private:
  Lockable_file* file_ = nullptr;  // set while the lock is held
  uint32_t mode_ = k_lock_shared;
};

// Takes the store's lock in `mode` (k_lock_shared or k_lock_exclusive), recovers the file and
// reads its header. Recovery, which needs the exclusive lock for a while, plays back a journal
// left by a crash and, on a writable file, cuts a torn tail back to the last whole page (a crash
// while a journal was being laid out leaves one). The guard is ok, still holding the lock, when
// the header is a store's: `page_size` and, when asked, `user_value` are then set. Otherwise the
// lock is released and the guard is not ok.
Lock_guard lock_and_recover(Lockable_file& file, uint32_t mode, uint32_t& page_size, uint64_t* user_value = nullptr);

}  // namespace quarn::utl::sbs
