#include "settings/XmlCharacters.h"

#include "core/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vexlor {
namespace {

// The code point of the valid UTF-8 sequence at text[i], advancing i past it;
// a byte that starts no valid sequence is taken alone as a Latin-1 character.
char32_t DecodeAt(std::string_view text, size_t& i) {
  const auto lead = static_cast<uint8_t>(text[i]);
  int extra = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) { extra = 1; c = lead & 0x1F; minimum = 0x80; }
  else if ((lead & 0xF0) == 0xE0) { extra = 2; c = lead & 0x0F; minimum = 0x800; }
  else if ((lead & 0xF8) == 0xF0) { extra = 3; c = lead & 0x07; minimum = 0x10000; }
  for (int k = 1; extra > 0 && k <= extra; ++k) {
    if (i + k >= text.size() || (static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) {
      extra = 0;
      break;
    }
    c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
  }
  if (extra == 0 || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return lead;
  }
  i += static_cast<size_t>(extra) + 1;
  return c;
}

int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

bool IsScalar(char32_t c) { return c > 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Whether an escape "_x" + 4 to 6 hexadecimal digits + "_" starts at chars[at];
// if so, its character and length.
bool EscapeAt(const std::vector<char32_t>& chars, size_t at, char32_t& value, size_t& length) {
  if (at + 2 >= chars.size() || chars[at] != '_' || chars[at + 1] != 'x') return false;
  char32_t number = 0;
  size_t digits = 0;
  for (; digits < 6 && at + 2 + digits < chars.size(); ++digits) {
    const int digit = HexValue(chars[at + 2 + digits]);
    if (digit < 0) break;
    number = number * 16 + static_cast<char32_t>(digit);
  }
  const size_t close = at + 2 + digits;
  if (digits < 4 || close >= chars.size() || chars[close] != '_' || !IsScalar(number)) return false;
  value = number;
  length = digits + 3;
  return true;
}

std::string Escape(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "_x%04X_", static_cast<unsigned>(c));
  return buffer;
}

// An underscore before an "x" is written escaped. Were it written as it is,
// the characters after it together with the escape of a later character
// ("_x8041" + "_x0001_") could read as an escape of their own.
bool NeedsEscapedUnderscore(const std::vector<char32_t>& chars, size_t at) {
  return chars[at] == '_' && at + 1 < chars.size() && chars[at + 1] == 'x';
}

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsXmlSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Name characters as strict readers take them. The colon is left out, since a
// reader that knows namespaces refuses a prefix nobody declared.
bool IsNameStartChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// In an unknown single-byte encoding every 8-bit byte is taken as the file had it.
bool WritableInName(char32_t c, bool first, TXmlOutput output) {
  if (output == TXmlOutput::Bytes && c >= 0x80) return c <= 0xFF;
  if (output == TXmlOutput::Latin1 && c > 0xFF) return false;
  return first ? IsNameStartChar(c) : IsNameChar(c);
}

void AppendRaw(std::string& out, char32_t c, TXmlOutput output) {
  if (output == TXmlOutput::Utf8) AppendUtf8(out, c);
  else out += static_cast<char>(c);
}

const char* MarkupEntity(char32_t c, bool attribute) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return attribute ? "&quot;" : nullptr;
    default: return nullptr;
  }
}

} // namespace

std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  for (size_t i = 0; i < text.size();) chars.push_back(DecodeAt(text, i));
  return chars;
}

std::string CanonicalText(std::string_view text) {
  const std::vector<char32_t> chars = CodePoints(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < chars.size();) {
    char32_t value = 0;
    size_t length = 0;
    if (EscapeAt(chars, i, value, length)) {
      AppendUtf8(out, value);
      i += length;
    } else {
      AppendUtf8(out, chars[i++]);
    }
  }
  return out;
}

bool NameNeedsUtf8(std::string_view name) {
  const std::vector<char32_t> chars = CodePoints(name);
  for (size_t i = 0; i < chars.size(); ++i)
    if (chars[i] > 0xFF && (i == 0 ? IsNameStartChar(chars[i]) : IsNameChar(chars[i]))) return true;
  return false;
}

std::string EscapedName(std::string_view name, TXmlOutput output) {
  const std::vector<char32_t> chars = CodePoints(name);
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (!WritableInName(c, i == 0, output) || NeedsEscapedUnderscore(chars, i)) out += Escape(c);
    else AppendRaw(out, c, output);
  }
  return out;
}

std::string EscapedText(std::string_view text, bool attribute, TXmlOutput output) {
  const std::vector<char32_t> chars = CodePoints(text);
  // The parser drops element content made only of white space, so such a
  // text is written wholly as references; line breaks always are, so that
  // the file's own CR LF line ends never mix with data.
  const bool onlySpace = !attribute && std::all_of(chars.begin(), chars.end(), IsXmlSpace);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (const char* entity = MarkupEntity(c, attribute)) out += entity;
    else if (!IsXmlChar(c) || NeedsEscapedUnderscore(chars, i)) out += Escape(c);
    else if (output == TXmlOutput::Bytes && c >= 0x80 && c <= 0xFF) out += static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7F || (onlySpace && c == ' ')) out += "&#" + std::to_string(static_cast<uint32_t>(c)) + ";";
    else out += static_cast<char>(c);
  }
  return out;
}

} // namespace vexlor
