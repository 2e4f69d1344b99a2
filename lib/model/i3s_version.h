#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::i3s {

// Parses a layer version text "major.minor" into (major << 8) | minor. The empty text gives 0.
// Each part is decimal digits, at most 255, and "1", "1." and ".5" are accepted (256, 256, 5).
// False, with `out` untouched, for any other character, a second '.', or a part above 255.
bool parse_i3s_version(std::string_view text, uint32_t& out);

// "major.minor" of a version made by parse_i3s_version: 263 gives "1.7", 512 gives "2.0".
std::string format_i3s_version(uint32_t version);

}  // namespace quarn::i3s
