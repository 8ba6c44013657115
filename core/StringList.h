#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexlor {

// An ordered list of 8-bit strings. Entries of a name/value list read
// "name=value"; the name is the text before the first "=".
using TStringList = std::vector<std::string>;

// The text before the first "=" (empty when there is none) and the text after
// it (the whole entry when there is none).
std::string NameOf(std::string_view entry);
std::string ValueOf(std::string_view entry);
// Index of the first entry whose name equals Name without regard to A-Z case, or -1.
int IndexOfName(const TStringList& list, std::string_view name);

// Comma text: items separated by commas or white space (codes 1 to 32); an
// item in double quotes may hold both, with "" standing for one quote.
TStringList SplitCommaText(std::string_view text);
// Reads the next item of comma text from pos on and moves pos past it; false
// when no item is left. The item views text, or scratch for a quoted item.
bool NextCommaItem(std::string_view text, size_t& pos, std::string& scratch, std::string_view& item);
// The reverse: items joined by commas, each item holding a character with code
// 0 to 32, a comma or a double quote enclosed in quotes with its quotes doubled.
std::string JoinCommaText(const TStringList& items);

// Lines split at CR LF, LF or CR, without their ends; text after the last
// line end forms a last line, an empty remainder does not.
TStringList SplitLines(std::string_view text);
// Calls Action with each line of text as SplitLines splits it.
template <typename Action>
void ForEachLine(std::string_view text, Action&& action) {
  size_t start = 0;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    if (text[pos] != '\r' && text[pos] != '\n') continue;
    action(text.substr(start, pos - start));
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
    start = pos + 1;
  }
  if (start < text.size()) action(text.substr(start));
}
// Each line followed by CR LF.
std::string JoinLines(const TStringList& lines);

} // namespace vexlor
