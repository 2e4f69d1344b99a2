#pragma once
// A package read front to back where random access is dear (a package object in a cloud store):
// reader threads fetch consecutive ranges ahead of a walker that follows the local headers in
// file order, and each entry goes, as a view into those ranges, to one of several consumer
// threads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "utl/error_code.h"
#include "utl/tracker.h"

namespace quarn::utl {

// Results of read_file_in_parallel, its read function and its consumer.
inline constexpr error_code_t k_stream_ok = 0;
inline constexpr error_code_t k_stream_read_failed = 1;      // the read function's usual failure
inline constexpr error_code_t k_stream_write_failed = 2;     // the consumer could not store an entry
inline constexpr error_code_t k_stream_entry_too_large = 3;  // an entry needs more ranges than may be held
inline constexpr error_code_t k_stream_truncated = 4;        // the data end before the central directory
inline constexpr error_code_t k_stream_bad_signature = 6;    // a record that is not a local header
inline constexpr error_code_t k_stream_end_of_data = 7;      // read function only: the file ended
inline constexpr error_code_t k_stream_canceled = 8;         // the tracker stopped being ok

// The local header of one entry, as stored.
struct Stream_entry_header {
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t packed_size = 0;  // the bytes the view holds
  uint64_t size = 0;         // the size once unpacked (equal for a stored entry)
};

// The stored bytes of one entry inside the stream's ranges; nothing is copied until read.
class File_stream_view {
 public:
  virtual ~File_stream_view() = default;
  // Copies the entry's first `count` bytes into `destination` (a null destination only passes
  // over them) and gives up every range it passes completely. False when `count` is above
  // size() or when a range it needs was given up by an earlier read.
  virtual bool read(void* destination, uint64_t count) = 0;
  // The name as the local header stores it (raw bytes, not normalised).
  virtual const std::string& name() const = 0;
  virtual uint64_t size() const = 0;
  virtual const Stream_entry_header& header() const = 0;
};

// Fills `destination` with `wanted` bytes from `offset`; `read` tells how many arrived. Answers
// k_stream_ok when all did, k_stream_end_of_data when the file ended first, any other code for
// a failure. Called from the reader threads at once, each on its own range.
using Stream_read_function =
    std::function<error_code_t(uint64_t offset, uint32_t wanted, std::byte* destination, uint32_t& read)>;
// Takes one entry; anything but k_stream_ok stops the stream with that code. Called from the
// consumer threads at once, each with its own entry.
using Stream_entry_consumer = std::function<error_code_t(std::unique_ptr<File_stream_view> view)>;

struct Stream_ranges {
  uint32_t size = 16u << 20;  // bytes per range
  uint32_t count = 20;        // ranges held at most: file data in memory stay below size × count
};

// Streams the archive that `read` serves: `readers` threads read ranges ahead, the calling thread
// walks the local headers in file order and queues one view per entry (in file order) for
// `consumers` threads. Compression is not looked at: views hold the stored bytes.
// k_stream_ok only when the walk reached the first central directory record and every entry
// before it was consumed. Otherwise the first stopping code: a failure of the read function or
// the consumer, k_stream_bad_signature, k_stream_entry_too_large (an entry whose bytes would
// need more than `ranges.count` ranges at once, which could never be read), k_stream_truncated
// (the data ended inside a record or before the central directory, also for an empty file), or
// k_stream_canceled when `tracker` stops being ok or the consumer answers it (8002 is posted
// once at Error when the tracker was canceled). An entry is delivered only when all its bytes
// arrived. `readers` and `consumers` below 1 count as 1. Every thread is joined before the
// return.
error_code_t read_file_in_parallel(const Stream_read_function& read, const Stream_entry_consumer& consume,
                                   int32_t readers, int32_t consumers, const std::shared_ptr<Basic_tracker>& tracker,
                                   const Stream_ranges& ranges = {});

}  // namespace quarn::utl
