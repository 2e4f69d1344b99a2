/*
 * Decodes one ETC1S KTX2 file level by level. `init` parses the container and reads the codebooks
 * once, then builds a `Block_writer` over those codebooks. `transcode` decodes a level's RGB
 * slice, and its alpha slice when the file has alpha, into the member block vectors `rgb_` and
 * `alpha_`. It then has the writer fill a freshly sized buffer in the requested format. `out`
 * changes only when every step succeeded.
 */
#include "resources/ktx2/transcoder.h"

#include <new>

namespace quarn::i3s::ktx2 {

bool Transcoder::init(std::span<const uint8_t> file) {
  // Dropping the writer first means a failed `init` leaves `writer_` null, so a later `transcode`
  // returns false instead of using stale codebooks.
  writer_.reset();
  file_ = file;
  if (!parse_container(file, container_) || !read_codebooks(container_, books_)) return false;
  writer_ = std::make_unique<Block_writer>(books_);
  return true;
}

bool Transcoder::transcode(uint32_t level, Target target, std::vector<uint8_t>& out) {
  if (!writer_ || level >= container_.level_count) return false;
  const uint32_t width = level_side(container_.width, level), height = level_side(container_.height, level);
  // Sides are rounded up to whole 4x4 blocks: a width of 10 gives 3 block columns.
  const uint32_t blocks_x = (width + 3) / 4, blocks_y = (height + 3) / 4;
  const uint64_t blocks = uint64_t{blocks_x} * blocks_y;
  const Level_slices& s = container_.levels[level];
  const bool alpha = container_.has_alpha;
  std::vector<uint8_t> result;
  try {
    if (!decode_slice(books_, file_.subspan(s.rgb_offset, s.rgb_length), blocks_x, blocks_y, rgb_)) return false;
    if (alpha && !decode_slice(books_, file_.subspan(s.alpha_offset, s.alpha_length), blocks_x, blocks_y, alpha_))
      return false;
    // The sides were capped when the container was read: a level's pixels stay below 2 GiB.
    result.resize(target == Target::rgba32 ? uint64_t{width} * height * 4
                                           : blocks * (target == Target::bc1 ? 8 : 16));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const Block* alpha_blocks = alpha ? alpha_.data() : nullptr;
  switch (target) {
    case Target::rgba32: writer_->rgba32(rgb_.data(), alpha_blocks, width, height, result.data()); break;
    case Target::bc1: writer_->bc1(rgb_.data(), blocks, result.data()); break;
    case Target::bc3: writer_->bc3(rgb_.data(), alpha_blocks, blocks, result.data()); break;
    case Target::etc2_rgba: writer_->etc2_rgba(rgb_.data(), alpha_blocks, blocks, result.data()); break;
  }
  // Swapping only after the writer ran keeps `out` untouched on every early false return.
  out.swap(result);
  return true;
}

}  // namespace quarn::i3s::ktx2
