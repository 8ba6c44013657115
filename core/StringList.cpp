/*
 * Name/value lookups split each entry at its first "=". NextCommaItem reads comma text one item at
 * a time, SplitCommaText loops over it, and JoinCommaText writes items back with quoting that the
 * reader undoes.
 */
#include "core/StringList.h"

#include "core/Strings.h"

namespace vexlor {
namespace {

// Code 0 is not blank, so a NUL byte stays inside an unquoted item, while NeedsQuotes still quotes
// it on output.
bool IsBlank(char c) { return c >= 1 && c <= 32; }

bool NeedsQuotes(std::string_view item) {
  for (const char c : item)
    if (static_cast<unsigned char>(c) <= 32 || c == ',' || c == '"') return true;
  return false;
}

// Reads a quoted item starting at the opening quote; returns the position after
// the closing quote, or the end of the text when the quote is left open.
size_t ReadQuoted(std::string_view text, size_t pos, std::string& item) {
  ++pos;
  while (pos < text.size()) {
    if (text[pos] != '"') {
      item += text[pos++];
    } else if (pos + 1 < text.size() && text[pos + 1] == '"') {
      item += '"';
      pos += 2;
    } else {
      return pos + 1;
    }
  }
  // For an unclosed quote, the rest of the text is the item.
  return pos;
}

} // namespace

std::string NameOf(std::string_view entry) {
  const size_t eq = entry.find('=');
  return eq == std::string_view::npos ? std::string() : std::string(entry.substr(0, eq));
}

std::string ValueOf(std::string_view entry) {
  const size_t eq = entry.find('=');
  return eq == std::string_view::npos ? std::string(entry) : std::string(entry.substr(eq + 1));
}

int IndexOfName(const TStringList& list, std::string_view name) {
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string_view entry = list[i];
    const size_t eq = entry.find('=');
    // Entries without "=" never match; an empty Name matches an entry starting with "=".
    if (eq != std::string_view::npos && SameText(entry.substr(0, eq), name)) return static_cast<int>(i);
  }
  return -1;
}

bool NextCommaItem(std::string_view text, size_t& pos, std::string& scratch, std::string_view& item) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  if (pos >= text.size()) return false;
  if (text[pos] == '"') {
    scratch.clear();
    pos = ReadQuoted(text, pos, scratch);
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    // The item views scratch, so it holds only until the next quoted item overwrites scratch.
    // SplitCommaText copies each item at once.
    item = scratch;
  } else {
    const size_t start = pos;
    while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != ',') ++pos;
    item = text.substr(start, pos - start);
  }
  // Only one comma is consumed. "a,,b" therefore yields "a", "" and "b", while a trailing comma,
  // as in "a,", adds no empty item.
  if (pos < text.size() && text[pos] == ',') ++pos;
  return true;
}

TStringList SplitCommaText(std::string_view text) {
  TStringList items;
  std::string scratch;
  std::string_view item;
  for (size_t pos = 0; NextCommaItem(text, pos, scratch, item);) items.emplace_back(item);
  return items;
}

std::string JoinCommaText(const TStringList& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    if (!NeedsQuotes(items[i])) {
      out += items[i];
      continue;
    }
    out += '"';
    for (const char c : items[i]) {
      // Each quote inside the item is doubled, matching the "" that ReadQuoted reads back.
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

TStringList SplitLines(std::string_view text) {
  TStringList lines;
  ForEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::string JoinLines(const TStringList& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    // Every line gets CR LF, the last one included, so a non-empty list always ends with a line
    // end.
    out += "\r\n";
  }
  return out;
}

} // namespace vexlor
