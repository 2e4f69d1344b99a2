#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "resources/ktx2/basislz.h"
#include "resources/ktx2/block_output.h"
#include "resources/ktx2/container.h"

namespace quarn::i3s::ktx2 {

// What a level is transcoded to.
enum class Target { bc1, bc3, rgba32, etc2_rgba };

// Decodes the levels of one ETC1S KTX2 file: the container and codebooks once, then any level.
// Keeps pointers into the file's bytes, which must outlive it. One transcoder serves one thread.
class Transcoder {
 public:
  // False when the bytes are not a KTX2 file this decoder handles or its codebooks are damaged.
  bool init(std::span<const uint8_t> file);
  const Container& container() const { return container_; }

  // Level `level` (0 the largest) as RGBA8 pixels (width x height x 4 bytes) or as blocks in
  // rows from the top (8 bytes each for BC1, 16 for BC3 and ETC2). `out` is replaced only on
  // success; false when a slice is damaged or the output cannot be allocated.
  bool transcode(uint32_t level, Target target, std::vector<uint8_t>& out);

 private:
  std::span<const uint8_t> file_;
  Container container_;
  Codebooks books_;
  std::unique_ptr<Block_writer> writer_;
  std::vector<Block> rgb_, alpha_;
};

}  // namespace quarn::i3s::ktx2
