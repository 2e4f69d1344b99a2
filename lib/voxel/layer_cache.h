#pragma once
// The cache file of a voxel source: where it lies, whether it is current, and its writers and
// readers over the crash-safe blob store.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "voxel/cache.h"

namespace quarn::vxl {

// Blob kinds of one (variable, tree): tree document, tree records, bricks.
inline constexpr uint32_t k_kind_discrete = 0x7E00;
inline constexpr uint32_t k_kind_continuous = 0x8F00;
// The kind base of a continuity: discrete (1) or any other.
inline uint32_t cache_kind_base(int32_t continuity) { return continuity == 1 ? k_kind_discrete : k_kind_continuous; }

// A closed cache; open_read or open_write opens it.
std::unique_ptr<Layer_cache> make_layer_cache();

// The staleness rule: with the cache `path` of a source (the same path with the extension ".nc"),
// decides which file mode 1 (read-only) or 3 (read-write) opens, moving or deleting a stale one in
// mode 3. `source_time` is the source's last-write time in Unix milliseconds (0 when unknown);
// `stamp_needed` asks the opener to stamp an unstamped file. False when no file fits (mode 1).
bool resolve_cache_file(int32_t mode, std::filesystem::path& path, bool& stamp_needed, uint64_t& source_time);

// Unix milliseconds of a file's last write, 0 when it cannot be read.
uint64_t file_time_ms(const std::filesystem::path& path);

}  // namespace quarn::vxl
