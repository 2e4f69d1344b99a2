#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "storage/data_connection.h"

namespace quarn::utl {

class Slpk_reader_sequential;

// Answers of package reads; connections turn them into statuses.
inline constexpr int k_read_ok = 0;
inline constexpr int k_read_no_entry = 1;
inline constexpr int k_read_failed = 2;        // header, size or data unreadable
inline constexpr int k_read_crc_mismatch = 3;
inline constexpr int k_read_not_stored = 4;    // compressed entry
inline constexpr int k_read_bad_index = 9;     // sequential reads: index past the entries
// Sequential reads only: the local header disagrees with the entry's central record (name or
// sizes), or the entry's data run into the next entry or the central directory.
inline constexpr int k_read_mismatch = 10;
inline constexpr int k_read_overlap = 11;

// What became of a package's stored hash index.
enum class Hash_index_use {
  absent,   // the package has none: lookups go through its central directory
  used,     // lookups go through it
  refused,  // it does not agree with the central directory, which lookups use instead
};

// Random access to one package by entry name; safe to call from many threads at once.
class Slpk_reader {
 public:
  virtual ~Slpk_reader() = default;
  // True when an entry answers the request (path, accepted types and encodings); the request
  // then carries the entry name in `path`, its content type, encoding and status 200.
  virtual bool has_entry(Connection_request& request) const = 0;
  virtual bool has_entry(std::string_view name) const = 0;
  // Reads the entry the request names into its body; status 200 with code 0, 404 with code 1,
  // 500 with the other read codes.
  virtual int read(Connection_request& request) const = 0;
  // Reads the entry `name` exactly; `body` is left unchanged unless the code is 0.
  virtual int read(std::string_view name, std::string& body) const = 0;
  // The entries of the central directory in file order, read through this reader's own file:
  // nothing is opened again. The view keeps this reader alive. Null, with the reason in
  // `problem` (entry names made printable), when the directory cannot be read or its entries
  // share local headers or overlap one another or the directory: such a package is refused
  // whole rather than copied with one entry's bytes written again and again.
  virtual std::shared_ptr<Slpk_reader_sequential> sequential(std::string* problem = nullptr) const = 0;
  // Whether lookups use the stored hash index. A view made by sequential() also compares the
  // index with the directory it walked, and a difference turns `used` into `refused`.
  virtual Hash_index_use hash_index() const = 0;
};

// One entry as the sequential reader sees it.
struct Entry_info {
  uint64_t size = 0;
  std::string name;       // as stored in the local header, normalised
  uint32_t encoding = 1;  // 2 when compressed or when the data are a gzip stream
  uint32_t type = 1;      // from the name's suffixes
  // The stored name began with a separator. Lookups drop it, but an extract refuses such an
  // entry rather than guess whether the producer meant a path outside the destination.
  bool stored_absolute = false;
  // A folder entry, as general-purpose zip tools write them: a name ending in '/' and no data.
  bool folder = false;
};

// One entry read in pieces, for entries of any size: what the read keeps from one piece to the
// next. Reuse one per thread: its buffer then grows once to the largest piece.
struct Entry_read {
  std::string_view piece;  // the data at hand (inside the buffer); empty once all were handed out
  uint64_t next = 0;       // file offset of the data after `piece`
  uint64_t left = 0;       // data bytes after `piece`
  uint32_t crc = 0;        // CRC-32 of the data handed out so far
  uint32_t stored_crc = 0;
  // At least `size` bytes of room; grows, never shrinks, and is never cleared (filled by reads).
  char* room(uint64_t size);

 private:
  std::unique_ptr<char[]> buffer_;
  uint64_t capacity_ = 0;
};

// The entries of one package's central directory in file order, the hash index entry left out
// (it is the package's own lookup table, not a layer resource). Reads of different entries may
// run on many threads at once.
class Slpk_reader_sequential {
 public:
  virtual ~Slpk_reader_sequential() = default;
  // Reads entry `index`: `info` (optional) gets its name, size, type and encoding, `data`
  // (optional) its bytes, checked by CRC-32. 9 for an index out of range; k_read_mismatch when
  // the local header disagrees with the entry's central record, k_read_overlap when its data
  // would run past the next entry's header.
  virtual int read_entry(uint64_t index, std::string* data, Entry_info* info) const = 0;
  // Reads the local header of entry `index` into `info` and, in the same read, the start of its
  // data: `read.piece` holds at most `piece_size` bytes of it. An entry whose data all came in
  // that piece has its CRC-32 checked here. Codes as read_entry.
  virtual int begin_entry(uint64_t index, Entry_info& info, Entry_read& read, uint64_t piece_size) const = 0;
  // The next piece of the data begun by begin_entry, at most `piece_size` bytes; after the last
  // one the CRC-32 of the whole is checked (k_read_crc_mismatch). An empty piece ends the data.
  virtual int next_piece(Entry_read& read, uint64_t piece_size) const = 0;
  // The name the central directory gives entry `index` (empty when there is none): for the
  // message about an entry whose local header cannot be read. Walks the directory.
  virtual std::string directory_name(uint64_t index) const = 0;
  virtual uint64_t entry_count() const = 0;
  // False when `index` is not below entry_count().
  virtual bool entry_offset(uint64_t index, uint64_t& offset) const = 0;
  // Another reader of the same package. It shares the file: reads name their offsets, so
  // readers never share a position.
  virtual std::shared_ptr<Slpk_reader_sequential> clone() const = 0;
};

// The process's reader of the package file at `path`: one per path while any holder keeps it,
// so every reader of one run (a probe's connection, a copy) shares one open file. '\' and a
// trailing '/' do not make another package. Null when the package cannot be opened; nothing is
// posted (the caller knows what it was reading for).
std::shared_ptr<Slpk_reader> open_shared_slpk(const std::filesystem::path& path);

// The sequential view of open_shared_slpk(path); null when the package cannot be opened.
std::shared_ptr<Slpk_reader_sequential> open_slpk_sequential(const std::filesystem::path& path);

}  // namespace quarn::utl
