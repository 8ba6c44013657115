#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexlor {

// Case folding touches only the bytes a-z / A-Z; every other byte, UTF-8
// sequences included, stays as it is.
inline char UpCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char LowCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char16_t LowCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
std::u16string LowerCase(std::u16string_view text);
bool SameText(std::string_view a, std::string_view b);

// A decimal 32-bit signed integer with an optional sign; anything else raises
// EConvertError "'TEXT' is not a valid integer value".
int32_t StrToInt(std::string_view text);
bool TryStrToInt(std::string_view text, int32_t& value);

// Two hexadecimal digits per byte, high nibble first, upper case.
std::string BytesToHex(const void* data, size_t size);
// Whether c is a hexadecimal digit, 0-9, A-F or a-f.
inline bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

} // namespace vexlor
