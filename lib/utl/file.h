#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quarn::utl {

// Writes `length` bytes as the whole content of `path` (created, or truncated when it exists).
// False when the file cannot be opened or a write or the final close fails.
bool write_file(const std::filesystem::path& path, const void* bytes, size_t length);

// Writes `length` bytes as the new content of `path` through a temporary file beside it, synced
// and renamed over `path`: a reader never sees half a file, and nothing that stands at `path`
// is opened or followed. Refuses (false, `why` says so) when something other than a regular
// file is there: a link, a fifo, a folder. `why` also gets the system's text of a failure.
bool replace_file(const std::filesystem::path& path, const void* bytes, size_t length, std::string* why = nullptr);

// The whole content of a regular file; empty when it cannot be opened or read, or is empty.
std::string read_file(const std::filesystem::path& path);

// Exactly `size` bytes at `offset` of an open descriptor, through pread or pwrite, which may move
// fewer bytes than asked: repeated until done, an interrupted call retried. Never touches the
// descriptor's shared offset, so threads may share it. False on an error, or when a read meets
// the end of the file first.
bool pread_all(int fd, uint64_t offset, void* out, uint64_t size);
bool pwrite_all(int fd, uint64_t offset, const void* data, uint64_t size);

// Makes a new, empty folder, readable by its owner only, under the system's temporary folder
// (TMPDIR, else /tmp), named `name` followed by the local time "%Y-%m-%d-%H-%M-%S" and, when
// that exists, "_0" to "_1022". `name` must be one plain file-name component: a name with a
// folder part, an absolute name, "." or ".." is refused. Empty path on failure.
std::filesystem::path make_temp_folder(const std::filesystem::path& name);

}  // namespace quarn::utl
