#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "storage/blob_store_file.h"
#include "storage/lockable_file.h"

// The crash-safe blob store: blobs of bytes under 12-byte ids in one file, added in transactions
// that commit all their blobs or none, and never changed or removed afterwards. Several
// processes and threads may share a store file: lookups hold the file's lock shared, page
// allocations and transaction finishes hold it exclusively, each for the call's length. Nothing
// is posted; results are null pointers, false and commit statuses.
namespace quarn::utl::sbs {

// A position in a blob's pages. A failed stream stays failed: every later call answers false.
class Read_stream {
 public:
  virtual ~Read_stream() = default;
  virtual uint64_t tell() const = 0;
  // Page size times the pages the blob holds; at least its size.
  virtual uint64_t capacity() const = 0;
  // The blob's byte size (for a write stream: the furthest position written).
  virtual uint64_t size() const = 0;
  // Origin 0: from the start; 2: from the current position; 1: back from size(). A target at or
  // past the capacity fails the stream.
  virtual bool seek(uint64_t offset, uint32_t origin) = 0;
  virtual bool failed() const = 0;
  // Reads `count` bytes at the position, which advances; false (and failed) past the capacity.
  virtual bool read(void* out, uint64_t count) = 0;
};

class Write_stream : public virtual Read_stream {
 public:
  // Writes at the position, taking more pages from the store as needed; false (and failed)
  // when pages cannot be had or a write fails.
  virtual bool write(const void* data, uint64_t count) = 0;
};

// One stored blob, read without any lock: committed blobs never change.
class Record_reader {
 public:
  virtual ~Record_reader() = default;
  virtual uint64_t capacity() const = 0;
  virtual uint64_t size() const = 0;
  // True when all `count` bytes at `offset` lie within the capacity and were read.
  virtual bool read(uint64_t offset, void* out, uint64_t count) const = 0;
};

// New blobs being written. Belongs to one thread, with its streams, which must not outlive it.
// Destroying a pending transaction aborts it.
class Transact {
 public:
  // The results of commit.
  static constexpr int32_t k_committed = 0;
  static constexpr int32_t k_not_added = 1;  // an id exists already, or the directory is full
  static constexpr int32_t k_failed = 2;     // lock, lookup, free list, page commit, or a failed stream
  static constexpr int32_t k_finished = 3;   // finished already

  virtual ~Transact() = default;
  // The write stream of the index-th id given to begin_write; null when out of range.
  virtual Write_stream* writer(size_t index) = 0;
  // Gives every page of the transaction back; true when that was committed, or when the
  // transaction was finished already.
  virtual bool abort() = 0;
  // Adds one record per stream, with the size it reached, all in one page commit. Any result
  // finishes the transaction; on any result but k_committed no blob was added and the
  // transaction's pages went back to the store (as far as the store could still be written).
  virtual int32_t commit() = 0;
};

class Simple_blob_store2 {
 public:
  virtual ~Simple_blob_store2() = default;
  // A transaction adding one blob per id, each stream taking pages `size_hints[i]` bytes at a
  // time at least. Null when the store is not open or not writable, the counts differ, an id
  // repeats, or an id is stored already.
  virtual std::unique_ptr<Transact> begin_write(std::span<const Blob_id> ids, std::span<const uint64_t> size_hints) = 0;
  // On true every entry of `readers` holds a reader of the blob with the same index (its previous
  // reader destroyed); false, touching nothing, when the store is not open, the counts differ,
  // or any id is not stored.
  virtual bool open_readers(std::span<const Blob_id> ids, std::span<std::unique_ptr<Record_reader>> readers) = 0;
  virtual bool is_open() const = 0;
  // Calls `update` with the header's user value under the exclusive lock and stores the value
  // it leaves when that differs. False when the lock, the header or the commit failed.
  virtual bool update_user_value(const std::function<void(uint64_t&)>& update) = 0;
};

// Opens the store file at `path`. Mode 1 opens an existing file only; any other mode first
// creates a new store (page size 4096, header user value `user_value`) when nothing is there.
// The file object comes from `factory` (the default one when empty). Null when no store could
// be opened: a missing file in mode 1, a file that is not a store, a journal that cannot be
// played back.
std::unique_ptr<Simple_blob_store2> create_blob_store(const std::filesystem::path& path, uint32_t mode,
                                                      const File_factory& factory, uint64_t user_value);

}  // namespace quarn::utl::sbs
