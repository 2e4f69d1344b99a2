#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

namespace quarn::utl {

// A file addressed by absolute byte offsets (no position is kept between calls), with
// byte-range locks that other processes honour, an explicit flush, resizing, and creation with
// initial content. The crash-safe blob store and the voxel cache files sit on it. One object is
// not guarded against concurrent calls: its users serialise them (readers of separate ranges
// excepted, see read_at). Every operation that answers bool answers false at once when no file
// is attached. Nothing is posted: the callers know what the file is for.
class Lockable_file {
 public:
  // The bytes a new file is made of; called at most once per create_new.
  using Content_fn = std::function<std::span<const std::byte>()>;

  virtual ~Lockable_file() = default;

  // Locks [offset, offset + length): exclusive for mode 1, shared for any other mode; waits until
  // the range is granted. Locks of two objects conflict even inside one process, and closing
  // some other descriptor of the same file does not drop them. False on an error or an empty
  // range.
  virtual bool lock(uint32_t mode, uint64_t offset, uint64_t length) = 0;
  // Releases the range taken by lock; the mode is ignored.
  virtual bool unlock(uint32_t mode, uint64_t offset, uint64_t length) = 0;
  // Makes every write and size change so far durable.
  virtual bool flush() = 0;
  // Exactly `size` bytes at `offset`; false on an error or when the file ends first. Safe to call
  // from several threads at once on one object.
  virtual bool read_at(uint64_t offset, void* out, uint64_t size) = 0;
  // Exactly `size` bytes at `offset`, growing the file when they pass its end.
  virtual bool write_at(uint64_t offset, const void* data, uint64_t size) = 0;
  // Grows (zero-filled) or cuts the file by `delta` bytes; false when that would go below 0.
  virtual bool resize_by(int64_t delta) = 0;
  // The file's current size; 0 without a file or on an error.
  virtual uint64_t size() = 0;
  // Makes `path` with the bytes of `content` (none when it is empty) unless something exists
  // there already, then opens whatever is at `path`. A new file appears whole or not at all.
  // False when the new content could not be written, or as `open`.
  virtual bool create_new(const std::filesystem::path& path, const Content_fn& content) = 0;
  virtual bool create_new_with_data(const std::filesystem::path& path, const void* data, uint32_t size) = 0;
  // Opens an existing regular file for reading and writing or, when access rights forbid
  // writing, for reading only (is_writable tells which). Any file held before is closed first.
  virtual bool open(const std::filesystem::path& path) = 0;
  // Called by the blob store's page commit before each page is written in place; a hook for
  // tests that stop a writer there. The plain file does nothing.
  virtual void before_page_write(uint32_t value) = 0;
  // True when the last open obtained write access.
  virtual bool is_writable() const = 0;
};

// A file over a POSIX descriptor: pread/pwrite loops, fsync, ftruncate, and open-file-description
// locks (fcntl F_OFD_SETLKW), which belong to the object rather than to the process.
class Lockable_file_posix final : public Lockable_file {
 public:
  Lockable_file_posix() = default;
  ~Lockable_file_posix() override;
  Lockable_file_posix(const Lockable_file_posix&) = delete;
  Lockable_file_posix& operator=(const Lockable_file_posix&) = delete;

  bool lock(uint32_t mode, uint64_t offset, uint64_t length) override;
  bool unlock(uint32_t mode, uint64_t offset, uint64_t length) override;
  bool flush() override;
  bool read_at(uint64_t offset, void* out, uint64_t size) override;
  bool write_at(uint64_t offset, const void* data, uint64_t size) override;
  bool resize_by(int64_t delta) override;
  uint64_t size() override;
  bool create_new(const std::filesystem::path& path, const Content_fn& content) override;
  bool create_new_with_data(const std::filesystem::path& path, const void* data, uint32_t size) override;
  bool open(const std::filesystem::path& path) override;
  void before_page_write(uint32_t) override {}
  bool is_writable() const override { return writable_; }

 private:
  void close();
  int fd_ = -1;
  bool writable_ = false;
};

// Makes a file object with no file attached; the blob store calls it once per store it opens.
using File_factory = std::function<std::unique_ptr<Lockable_file>()>;

// The factory used when a caller gives none: a new Lockable_file_posix.
File_factory default_file_factory();

}  // namespace quarn::utl
