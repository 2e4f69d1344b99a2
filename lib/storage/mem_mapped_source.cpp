/*
 * Maps a regular file read-only from an aligned offset to its end, and serves copies and direct
 * pointers into that mapping. Both open overloads first close any previous view, then share map,
 * which checks the file and records the view and file sizes. close undoes the mapping and zeroes
 * both sizes.
 */
#include "storage/mem_mapped_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace quarn::utl {
namespace {
constexpr uint64_t k_map_granularity = 65536;
}

Mem_mapped_source_posix::~Mem_mapped_source_posix() { close(); }

void Mem_mapped_source_posix::close() {
  if (view_ != nullptr) ::munmap(const_cast<std::byte*>(view_), view_size_);
  view_ = nullptr;
  view_size_ = 0;
  file_size_ = 0;
}

bool Mem_mapped_source_posix::open(const std::filesystem::path& path, uint64_t offset) {
  close();
  if (offset % k_map_granularity != 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = map(fd, offset);
  ::close(fd);  // the mapping keeps its own reference to the file
  return ok;
}

bool Mem_mapped_source_posix::open(const Shared_read_only_file_posix& file, uint64_t offset) {
  close();
  return offset % k_map_granularity == 0 && file.descriptor() >= 0 && map(file.descriptor(), offset);
}

bool Mem_mapped_source_posix::map(int fd, uint64_t offset) {
  struct stat st {};
  // An empty file, an offset at or past the end, or a view too long for size_t is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      offset >= static_cast<uint64_t>(st.st_size) || static_cast<uint64_t>(st.st_size) - offset > SIZE_MAX)
    return false;
  // For a file of 200,000 bytes and an offset of 131,072, the view holds 68,928 bytes, while
  // size() still answers 200,000.
  const uint64_t length = static_cast<uint64_t>(st.st_size) - offset;
  void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) return false;
  view_ = static_cast<const std::byte*>(p);
  view_size_ = length;
  file_size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

uint64_t Mem_mapped_source_posix::copy_out(uint64_t offset, void* destination, uint64_t size) const {
  if (view_ == nullptr || offset >= view_size_) return 0;
  // Clamped to the view: with a 100-byte view, offset 90 and size 20, ten bytes are copied.
  const uint64_t n = size < view_size_ - offset ? size : view_size_ - offset;
  std::memcpy(destination, view_ + offset, static_cast<size_t>(n));
  return n;
}

void Mem_mapped_source_posix::release_pages() const {
  if (view_ != nullptr) ::madvise(const_cast<std::byte*>(view_), view_size_, MADV_DONTNEED);
}

bool Mem_mapped_source_posix::data_at(uint64_t offset, uint64_t size, const std::byte*& out) const {
  // Comparing size with the room left, instead of adding offset and size, cannot wrap around.
  if (view_ == nullptr || offset > view_size_ || size > view_size_ - offset) return false;
  out = view_ + offset;
  return true;
}

}  // namespace quarn::utl
