/*
 * The case helpers fold only ASCII letters, integer parsing goes through std::from_chars with
 * strict whole-text rules, and hex output is written digit by digit.
 */
#include "core/Strings.h"

#include "core/Exception.h"

#include <charconv>

namespace vexlor {

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpCase(c);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowCase(c);
  return out;
}

std::u16string LowerCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = LowCase(c);
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  // Because only A-Z and a-z fold, texts of different lengths can never compare equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpCase(a[i]) != UpCase(b[i])) return false;
  return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  // std::from_chars accepts "-" but not "+", so a plus sign is removed here. The digit check then
  // rejects "+" on its own and "+-5".
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  }
  const char* end = text.data() + text.size();
  int32_t parsed = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), end, parsed, 10);
  // ec catches out-of-range text such as "2147483648", and ptr != end rejects trailing characters
  // such as "12a". On failure, value is left unchanged.
  if (ec != std::errc() || ptr != end) return false;
  value = parsed;
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value))
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

std::string BytesToHex(const void* data, size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // Byte 0xA5 becomes "A5".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

} // namespace vexlor
