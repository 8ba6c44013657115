#pragma once

#include <string>
#include <string_view>
#include <vector>

// The characters of the settings file: how the store's names and texts are
// written so that any string the program holds reads back unchanged, by this
// program and by strict XML readers alike.
//
// Texts and attribute values are written in ASCII: markup characters as
// entities and other characters as character references. Names cannot hold
// references: they are written in the file's encoding. What XML 1.0 cannot
// carry at all (control characters other than tab, CR and LF, U+FFFE and
// U+FFFF in texts; anything that is not a name character in names) is
// written as "_xHHHH_", the character's number in upper-case hexadecimal
// between "_x" and "_"; an underscore followed by "x" is itself written
// "_x005F_", so that no other text reads as an escape. Strict readers load
// these files and see the escape; this program loads them back to the
// original characters.
namespace vexlor {

// How characters above ASCII reach the file.
enum class TXmlOutput {
  Latin1,  // names in ISO-8859-1; texts in ASCII with references
  Utf8,    // names in UTF-8; texts in ASCII with references
  // A single-byte encoding the store does not know: characters up to U+00FF
  // stand for its bytes and are written back as the bytes they came from.
  Bytes,
};

// The characters of UTF-8 text. A byte that does not belong to a valid
// sequence stands for the Latin-1 character of its value.
std::vector<char32_t> CodePoints(std::string_view text);

// The form every name and text takes in the store's document: valid UTF-8
// (stray bytes read as Latin-1, as CodePoints does) with the "_xHHHH_"
// escapes replaced by their characters.
std::string CanonicalText(std::string_view text);

// Whether a name needs UTF-8 in the file: it holds a name character beyond U+00FF.
bool NameNeedsUtf8(std::string_view name);
std::string EscapedName(std::string_view name, TXmlOutput output);
// A text written as an attribute value (quoted with ") or as element content.
std::string EscapedText(std::string_view text, bool attribute, TXmlOutput output);

} // namespace vexlor
