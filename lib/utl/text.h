#pragma once
#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::utl {

// UTF-16 (wchar_t units) to UTF-8, up to the first U+0000; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::wstring_view text);
// UTF-8 to UTF-16 (wchar_t units); exactly the given bytes, an invalid sequence becomes U+FFFD.
std::wstring utf8_to_utf16(std::string_view text);

// ASCII letters A-Z as a-z; every other byte, UTF-8 sequences included, stays as it is. For
// schemes, hosts, header names and the path comparisons of I3S documents, never for user text.
constexpr char to_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string to_lower_ascii(std::string_view text);
// Equal after to_lower_ascii.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Decimal digits of an integer (a leading '-' when negative), as messages, paths, headers and
// documents carry numbers.
template <std::integral T>
std::string decimal(T n) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// Appends `value` in decimal, zero-padded to at least `width` characters; a '-' comes before the
// zeros and counts in the width: 7 in width 2 is "07", -5 in width 3 is "-05".
void append_padded_decimal(std::string& out, int64_t value, int width);

// `text` as it may reach a terminal or a log: every control character (C0, DEL, and C1 in its
// UTF-8 form) becomes "\x" and two hex digits per byte, so a name read from a package cannot
// move the cursor, clear the screen or forge a line of output. Other bytes stay as they are.
std::string printable(std::string_view text);

}  // namespace quarn::utl
