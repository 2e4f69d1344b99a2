/*
 * Lays out a brick batch: every slot must share one positive byte size, then one zeroed buffer of
 * slot count times that size is allocated and slot i points at offset i times size.
 */
#include "voxel/resource.h"

namespace quarn::vxl {

bool Brick_batch_request::assign(std::span<const Brick_slot> slots) {
  bricks.clear();
  data.clear();
  if (slots.empty() || slots.front().brick_bytes <= 0) return false;
  const int32_t size = slots.front().brick_bytes;
  for (const Brick_slot& s : slots) {
    if (s.brick_bytes != size) return false;
  }
  const uint64_t total = static_cast<uint64_t>(size) * slots.size();
  if (total > data.max_size()) return false;
  data.assign(static_cast<size_t>(total), std::byte{0});
  bricks.assign(slots.begin(), slots.end());
  for (size_t i = 0; i < bricks.size(); ++i) bricks[i].destination = data.data() + i * static_cast<size_t>(size);
  return true;
}

}  // namespace quarn::vxl
