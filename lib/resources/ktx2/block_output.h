#pragma once
#include <cstdint>
#include <vector>

#include "resources/ktx2/basislz.h"

namespace quarn::i3s::ktx2 {

// Turns decoded ETC1S blocks into pixels or GPU blocks. Made once per file from its codebooks
// (which it keeps a reference to); one writer serves one thread. Blocks come in memory order,
// rows of blocks from the top; `alpha` is null for files without an alpha slice (opaque output).
class Block_writer {
 public:
  explicit Block_writer(const Codebooks& books);

  // RGBA8 pixels of a width x height level; blocks past the right and bottom edges are cropped.
  void rgba32(const Block* rgb, const Block* alpha, uint32_t width, uint32_t height, uint8_t* out) const;
  // 8 bytes per block, four-colour BC1.
  void bc1(const Block* rgb, uint64_t count, uint8_t* out);
  // 16 bytes per block: the alpha as a BC4 block, then the colour as in bc1().
  void bc3(const Block* rgb, const Block* alpha, uint64_t count, uint8_t* out);
  // 16 bytes per block: the alpha as an EAC block, then the colour block, which ETC1S already is.
  void etc2_rgba(const Block* rgb, const Block* alpha, uint64_t count, uint8_t* out) const;

 private:
  uint64_t bc1_choice(uint32_t endpoint, uint32_t mask);

  const Codebooks& books_;
  std::vector<uint32_t> palette_;          // 4 RGBA colours per endpoint, one per selector value
  std::vector<uint8_t> selector_mask_;     // per selector: the set of values it uses, less one
  std::vector<uint32_t> etc1_selectors_;   // per selector: bytes 4..7 of its ETC1 block
  std::vector<uint64_t> bc1_choices_;      // per endpoint and value set, computed on first use
};

}  // namespace quarn::i3s::ktx2
