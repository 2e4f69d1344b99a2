#pragma once
// A package stored as one object of a cloud store is never opened as a layer: its entries are
// copied out front to back, read ahead by ranges (storage/parallel_file_stream.h).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "storage/cloud/blob_store.h"
#include "storage/parallel_file_stream.h"
#include "storage/shared_read_only_file.h"
#include "storage/slpk_writer.h"
#include "utl/tracker.h"

namespace quarn::utl {

// One object of a store read by ranges from many threads at once.
class Shared_read_only_blob final : public Shared_read_only_file {
 public:
  // Heads the object a cloud location names ("s3://bucket/key") through the connected client
  // of its scheme's family. False when that family has no connected client or the store does
  // not answer 200 (failure() says which).
  bool open(const std::filesystem::path& location) override;
  // The same over a given store and address.
  bool open(std::unique_ptr<Blob_store> store, const Blob_address& address);
  // Exactly `size` bytes at `offset`; false past the end or when the store fails (failure()).
  bool read(uint64_t offset, void* buffer, uint64_t size) const override;
  uint64_t size() const override { return size_; }
  // Why the last failed call failed, for a message ("the store answered 404"); never a secret.
  std::string failure() const;

 private:
  uint64_t size_ = 0;
  Blob_address address_;
  std::unique_ptr<Blob_store> store_;
  std::string scheme_;
  mutable std::atomic<int32_t> failed_status_{k_blob_ok};
};

// Copies every entry of the package object at the cloud `location` into `writer` (already
// created: a folder or a cloud writer) with `readers` reader and `consumers` consumer threads
// (at least 1 each), as stored: entries of 0 bytes and the package's hash index are left out,
// type and encoding come from the names. Does not save the writer. True only when the whole
// package was read up to its central directory and every entry was written.
// Failures post at Error: 8005 with the location and why for a package that cannot be headed
// (no connected client for its scheme, a missing object, refused keys), read or walked (a failed
// ranged read, a record that is not a local header, an entry larger than what is read ahead, a
// package that ends before its central directory); 8094 with the entry name for an entry that
// is compressed or whose CRC does not match; 8007 with the entry name for a name that would
// leave the destination or an entry the writer refuses; 8002 when the tracker is canceled.
// Locations in messages hide user info and query values.
bool extract_slpk_from_blob(std::string_view location, Slpk_writer& writer, int32_t readers, int32_t consumers,
                            const std::shared_ptr<Basic_tracker>& tracker);

// The same from an opened blob; `shown` names it in messages. Tests give their own ranges.
bool extract_slpk_from_blob(const Shared_read_only_blob& blob, std::string_view shown, Slpk_writer& writer,
                            int32_t readers, int32_t consumers, const std::shared_ptr<Basic_tracker>& tracker,
                            const Stream_ranges& ranges = {});

}  // namespace quarn::utl
