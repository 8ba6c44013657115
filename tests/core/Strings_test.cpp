/*
 * Tests the string helpers: ASCII-only case folding and comparison, strict decimal parsing into
 * 32-bit integers, hex output, name=value lookup, comma text and line splitting and joining, and
 * UTF-8/UTF-16 conversion that replaces broken input.
 */
#include "core/Exception.h"
#include "core/StringList.h"
#include "core/Strings.h"
#include "core/Unicode.h"

#include <gtest/gtest.h>

namespace vexlor {
namespace {

TEST(Strings, CaseFoldingTouchesOnlyAsciiLetters) {
  // Only a to z and A to Z change; neighbours such as [ ` { @ and accented letters stay as they
  // are.
  EXPECT_EQ(UpperCase("abc-XYZ_é[`{@"), "ABC-XYZ_é[`{@");
  EXPECT_EQ(LowerCase("ABC-xyz_É[`{@"), "abc-xyz_É[`{@");
  EXPECT_EQ(LowerCase(u"ABC-xyz_\u00C9\u0416[`{@"), u"abc-xyz_\u00C9\u0416[`{@");
  EXPECT_TRUE(SameText("Setup.EXE", "setup.exe"));
  EXPECT_FALSE(SameText("É", "é"));
  EXPECT_FALSE(SameText("ab", "abc"));
}

TEST(Strings, StrToIntTakesDecimal32BitNumbersOnly) {
  struct TCase {
    const char* Text;
    bool Valid;
    int32_t Value;
  };
  // Only one optional sign followed by digits within the 32-bit range is accepted; blanks, hex
  // prefixes, fractions and a bare sign all fail.
  const TCase cases[] = {
      {"0", true, 0},           {"68", true, 68},         {"-12", true, -12},        {"+7", true, 7},
      {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0},
      {"", false, 0},           {"ten", false, 0},        {"1 ", false, 0},          {" 1", false, 0},
      {"0x10", false, 0},       {"$10", false, 0},        {"+", false, 0},           {"+-1", false, 0},
      {"++1", false, 0},        {"1.5", false, 0},
  };
  for (const auto& c : cases) {
    int32_t value = 0;
    EXPECT_EQ(TryStrToInt(c.Text, value), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
  try {
    StrToInt("ten");
    FAIL() << "no error";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), "'ten' is not a valid integer value");
  }
}

TEST(Strings, BytesToHexIsUpperCaseHighNibbleFirst) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(BytesToHex(bytes, sizeof bytes), "000FA5FF");
}

TEST(StringList, NamesAndValues) {
  // The name ends at the first '=', so the value keeps later ones; a line without '=' has an empty
  // name and is its own value.
  EXPECT_EQ(NameOf("filename=a=b"), "filename");
  EXPECT_EQ(ValueOf("filename=a=b"), "a=b");
  EXPECT_EQ(NameOf("plain"), "");
  EXPECT_EQ(ValueOf("plain"), "plain");
  // Lookup ignores case and returns the first match, index 1 here; an entry without '=' never
  // matches.
  EXPECT_EQ(IndexOfName({"a=1", "Server=x", "server=y"}, "SERVER"), 1);
  EXPECT_EQ(IndexOfName({"a"}, "a"), -1);
}

TEST(StringList, CommaTextSplitsAtCommasAndBlanks) {
  struct TCase {
    std::string Text;
    TStringList Items;
  };
  // Blanks and commas each end an item, so "a , b" holds an empty middle item; a trailing comma
  // adds nothing, a leading one gives an empty first item, and a quote opens a quoted item only at
  // its start.
  const TCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"a,b", {"a", "b"}},
      {"a b\tc", {"a", "b", "c"}},
      {"a , b", {"a", "", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a"}},
      {",a", {"", "a"}},
      {"\"x y\",z", {"x y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"open to the end", {"open to the end"}},
      {"\"a\"b", {"a", "b"}},
      {"pre\"fix\"", {"pre\"fix\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommaText(c.Text), c.Items) << c.Text;
}

TEST(StringList, CommaTextJoinQuotesWhatWouldNotSurviveASplit) {
  const TStringList items = {"plain", "two words", "a,b", "say \"hi\"", "tab\there", "é"};
  const std::string text = JoinCommaText(items);
  EXPECT_EQ(text, "plain,\"two words\",\"a,b\",\"say \"\"hi\"\"\",\"tab\there\",é");
  EXPECT_EQ(SplitCommaText(text), items);
}

TEST(StringList, LinesSplitAtEveryKindOfLineEnd) {
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (TStringList{"a", "b", "c", "d"}));
  // A final line end adds no empty line and a lone CRLF is one empty line; JoinLines ends every
  // line with CRLF.
  EXPECT_EQ(SplitLines("a\n\nb\n"), (TStringList{"a", "", "b"}));
  EXPECT_EQ(SplitLines("\r\n"), TStringList{""});
  EXPECT_EQ(SplitLines(""), TStringList{});
  EXPECT_EQ(JoinLines({"a", "b"}), "a\r\nb\r\n");
}

TEST(Unicode, ConversionsRoundTripAndReplaceBrokenInput) {
  const std::string text = "Program Files\\Växlor\\файл 😀";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  EXPECT_EQ(Utf8ToUtf16("😀"), std::u16string(u"\xD83D\xDE00"));
  // Each invalid byte, overlong form or cut-off sequence becomes one U+FFFD, and a lone surrogate
  // becomes the UTF-8 form of U+FFFD.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

} // namespace
} // namespace vexlor
