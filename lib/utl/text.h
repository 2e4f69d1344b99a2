#pragma once
#include <string>
#include <string_view>

namespace quarn::utl {

// UTF-16 (wchar_t units) to UTF-8, up to the first U+0000; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::wstring_view text);
// UTF-8 to UTF-16 (wchar_t units); exactly the given bytes, an invalid sequence becomes U+FFFD.
std::wstring utf8_to_utf16(std::string_view text);

}  // namespace quarn::utl
