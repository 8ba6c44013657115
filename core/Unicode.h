#pragma once

#include <string>
#include <string_view>

namespace vexlor {

// UTF-8 is the program's 8-bit code page. Bytes that are not valid UTF-8
// become U+FFFD; unpaired surrogates become U+FFFD on the way back.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Appends one code point (up to U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

} // namespace vexlor
