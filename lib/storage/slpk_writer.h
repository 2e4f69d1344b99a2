#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quarn::utl {

// Flags of Slpk_writer::create.
inline constexpr int k_slpk_resume = 1;          // continue a package left by flush
inline constexpr int k_slpk_keep_resumable = 2;  // keep an index journal; the destructor flushes

// A byte sink for a package written somewhere else than a local file.
class Output_stream {
 public:
  virtual ~Output_stream() = default;
  virtual uint64_t position() const = 0;  // bytes written so far
  virtual void close() = 0;               // a failed close leaves the stream bad
  virtual bool failed() const = 0;
  virtual bool good() const = 0;
  virtual void write(const void* data, uint64_t size) = 0;
};

// A file of an output written in pieces: entries of any size, held a piece at a time.
class Output_file {
 public:
  virtual ~Output_file() = default;  // an unfinished file is left as far as it was written
  // False on an error (the writer's failure_reason says why); later writes then fail too.
  virtual bool write(const void* data, uint64_t size) = 0;
  // Closes the file; false when any of it could not be written.
  virtual bool finish() = 0;
};

// The output of one layer. Writers answer bool and post nothing; the caller reports.
class Slpk_writer {
 public:
  virtual ~Slpk_writer() = default;
  // Opens the output at `path` with k_slpk_* flags. False leaves the writer closed.
  virtual bool create(const std::filesystem::path& path, int flags) = 0;
  // Writes the package into `output`; side data go to a scratch folder.
  virtual bool create_on_stream(std::shared_ptr<Output_stream> output) = 0;
  // Adds one resource under its path with the suffixes of `type` and `encoding`. False for an
  // empty path, no data, a size below 1, a closed writer or a write error. Thread-safe.
  virtual bool append_file(std::string_view path, const void* data, int32_t size, uint32_t type,
                           uint32_t encoding) = 0;
  // Completes the output; false when any of it could not be written, and then no output exists.
  virtual bool save() = 0;
  // Abandons the output and removes what was written.
  virtual bool discard() = 0;
  // Leaves the output resumable with create(path, k_slpk_resume) and closes the writer.
  virtual bool flush() = 0;
  // Why the output failed, for the caller's message (never a secret); empty when the writer
  // cannot tell or nothing failed.
  virtual std::string failure_reason() const { return {}; }
  // Whether begin_file serves: a writer that cannot write a file in pieces takes every entry
  // whole through append_file.
  virtual bool writes_in_pieces() const { return false; }
  // Starts the file `path` (named as given, without suffixes), to be written in pieces; null
  // when the writer does not write in pieces or the file cannot be made (failure_reason says
  // why). Thread-safe, as append_file.
  virtual std::unique_ptr<Output_file> begin_file(std::string_view /*path*/) { return nullptr; }
};

// The package writer: a ZIP64 archive of stored entries closed by a hash index entry. While it
// is open its data go to the target followed by ".pending", its central directory to ".tmp"
// and, when resumable, its index records to ".tmpx"; save renames ".pending" to the target.
std::unique_ptr<Slpk_writer> make_slpk_package_writer();

}  // namespace quarn::utl
