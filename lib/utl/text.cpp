/*
 * Converts between wide text and UTF-8, lower-cases ASCII, escapes control bytes for display and
 * writes padded decimals. Both converters handle one code point at a time and turn each invalid or
 * unpaired unit into U+FFFD, so neither one fails.
 */
#include "utl/text.h"

#include <algorithm>
#include <cstdint>

namespace quarn::utl {
namespace {

constexpr char32_t k_replacement = 0xFFFD;

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_utf8(std::string& out, char32_t c) {
  // Encodes by range: below 0x80 one byte, below 0x800 two, below 0x10000 three, otherwise four,
  // with six bits in each continuation byte. For example, U+00E9 becomes C3 A9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at `pos` and advances past it. An invalid sequence yields
// U+FFFD and advances over its longest valid prefix (at least one byte), so the next
// lead byte is never swallowed and the loop always makes progress.
char32_t decode_utf8(std::string_view text, size_t& pos) {
  const auto lead = static_cast<uint8_t>(text[pos++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t c = 0;
  // Only the first continuation byte uses the narrowed range; the loop resets it to 80..BF after
  // that byte.
  uint8_t lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  // Leads C0 and C1 could only start overlong two-byte forms, and F5 and above would exceed
  // U+10FFFF. These, like a bare continuation byte, fall to the replacement below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return k_replacement;
  }
  for (int i = 0; i < extra; ++i) {
    if (pos >= text.size()) return k_replacement;
    const auto b = static_cast<uint8_t>(text[pos]);
    if (b < lo || b > hi) return k_replacement;
    lo = 0x80, hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
    ++pos;
  }
  return c;
}

}  // namespace

std::string utf16_to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<char32_t>(text[i]);
    // A U+0000 unit ends the conversion, and the units after it are dropped.
    if (c == 0) break;
    if (is_high_surrogate(c)) {
      const bool paired = i + 1 < text.size() && is_low_surrogate(static_cast<char32_t>(text[i + 1]));
      if (paired) {
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
        ++i;
      } else {
        c = k_replacement;
      }
    } else if (is_low_surrogate(c) || c > 0x10FFFF) {
      // wchar_t is 32 bits here, so a unit can also hold a value no Unicode text has.
      c = k_replacement;
    }
    append_utf8(out, c);
  }
  return out;
}

std::wstring utf8_to_utf16(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) out += static_cast<wchar_t>(decode_utf8(text, pos));
  return out;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower_ascii(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Lowering never changes the byte count, so different lengths can never match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
  return true;
}

std::string printable(std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&out](unsigned char c) {
    out += "\\x";
    out += k_hex[c >> 4];
    out += k_hex[c & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      escape(c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      escape(c);  // U+0080 to U+009F: terminals read some of them as escape sequences too
      escape(static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

void append_padded_decimal(std::string& out, int64_t value, int width) {
  char digits[24];
  // to_chars also writes the '-', so the length used for padding includes the sign. For -42 in
  // width 5, "-42" has length 3, which gives two zeros and "-0042". The last append skips the '-'
  // that was already written.
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const bool negative = value < 0;
  if (negative) out += '-';
  out.append(static_cast<size_t>(std::max(0, width - static_cast<int>(end - digits))), '0');
  out.append(digits + negative, end);
}

}  // namespace quarn::utl
