#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::utl {

// RFC 4648 digits; value i is the i-th character.
inline constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 text of `length` bytes with "=" padding and no line breaks; empty input gives "".
std::string base64_encode(const void* bytes, size_t length);

// Bytes of the digits at the start of `text`. Decoding stops at the first "=" or at any
// character that is not a base64 digit (the rest is ignored); a final group of j digits
// gives j - 1 bytes. Never fails: a text with no leading digits gives "".
std::string base64_decode(std::string_view text);

}  // namespace quarn::utl
