// Stores made by hand or by other programs: whatever loads is written back so
// that it loads again, with the same keys, values and names, within linear
// size, without recursion, and readable by a strict XML reader (xmllint).

#include "settings/TRegistry.h"

#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vexlor {
namespace {

namespace fs = std::filesystem;

class XmlRegistryTest : public ::testing::Test {
protected:
  fs::path StorePath() const { return Device.Root() / "reg.xml"; }
  std::string StoreText() const {
    std::ifstream in(StorePath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void WriteStore(const std::string& text) { Device.Write("reg.xml", text); }

  // Loads the store, writes a value into Key (an absolute path under
  // HKEY_CURRENT_USER) and returns the document as it stood before the write,
  // then checks that loading the written file gives that same document.
  void ExpectRoundTrip(const std::string& key, const std::string& what) {
    std::string expected;
    {
      TRegistry reg;
      ASSERT_FALSE(reg.XmlRegistry().Recovered()) << what;
      reg.SetRootKey(HKEY_CURRENT_USER);
      ASSERT_TRUE(reg.OpenKey(key, true)) << what;
      reg.WriteInteger("Touched", 1);
      expected = reg.XmlRegistry().DocumentText();
      reg.CloseKey();
    }
    TRegistry again;
    EXPECT_FALSE(again.XmlRegistry().Recovered()) << what << "\n" << StoreText();
    EXPECT_EQ(again.XmlRegistry().DocumentText(), expected) << what;
    EXPECT_EQ(StoreText(), expected) << what;
  }

  bool StrictReaderLoads() const {
    return std::system(("xmllint --noout '" + StorePath().string() + "' 2>/dev/null").c_str()) == 0;
  }

  testing::TTempDevice Device;
};

std::string NestedKeys(int depth) {
  std::string text = "<?xml version=\"1.0\" encoding=\"ISO8859-1\"?>\r\n<XMLReg><Key Name=\"HKEY_CURRENT_USER\">";
  for (int i = 0; i < depth; ++i) text += "<Key Name=\"k\">";
  text += "<Value Name=\"Deep\" Type=\"1\">7</Value>";
  for (int i = 0; i < depth; ++i) text += "</Key>";
  return text + "</Key></XMLReg>\r\n";
}

TEST_F(XmlRegistryTest, DeeplyNestedStoreIsWrittenInLinearSizeAndReadBack) {
  constexpr int kDepth = 100000;
  const std::string input = NestedKeys(kDepth);
  WriteStore(input);
  std::string deepest;
  for (int i = 0; i < kDepth; ++i) deepest += "\\k";
  ExpectRoundTrip("\\Settings", "deep store");
  EXPECT_LT(StoreText().size(), 8 * input.size());

  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly(deepest));
  EXPECT_EQ(reg.ReadInteger("Deep"), 7);
  EXPECT_TRUE(reg.DeleteKey("\\k"));
  reg.CloseKey();
  EXPECT_EQ(StoreText().find("Name=\"k\""), std::string::npos);
}

TEST_F(XmlRegistryTest, NamesBeyondLatin1AreWrittenSoThatTheyLoadAgain) {
  const std::string cases[][2] = {
      // A name a strict reader takes as it is: the file turns to UTF-8.
      {"<XMLReg><Key Name=\"HKEY_CURRENT_USER\"><\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87 \xE5\x90\x8D=\"v\"/></Key></XMLReg>",
       "Cyrillic element, CJK attribute"},
      // Characters no name may hold, for a strict reader, but the parser took.
      {"<XMLReg><Key Name=\"HKEY_CURRENT_USER\" a\xE2\x80\x80\xC3\x97=\"1\"><x\xE2\x80\x80/></Key></XMLReg>",
       "space and times sign in names"},
      {"<?xml version=\"1.0\" encoding=\"ISO8859-1\"?><XMLReg><Key Name=\"HKEY_CURRENT_USER\"><a\xD7 b\xA0=\"1\"/></Key></XMLReg>",
       "Latin-1 characters that are not name characters"},
      {"<XMLReg><Key Name=\"HKEY_CURRENT_USER\"><_x0041_ n:s=\"_x0042_\"/></Key></XMLReg>",
       "names that look like escapes, a prefix"},
  };
  for (const auto& [store, what] : cases) {
    WriteStore(store);
    ExpectRoundTrip("\\Settings", what);
    EXPECT_TRUE(StrictReaderLoads()) << what << "\n" << StoreText();
  }
}

TEST_F(XmlRegistryTest, ControlCharactersAreWrittenSoThatStrictReadersLoadTheStore) {
  const std::string texts[] = {"a\x01" "b", "\x1F", "tab\tand\x0B", "_x0041_ stays", "_x_", "\xEF\xBF\xBE",
                               // text that an escape written after it would complete
                               "_x8041\x01", "_x10FFF\x02" "_", "__x0041\x03"};
  {
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey("\\Key\x02" "Name", true));
    for (size_t i = 0; i < std::size(texts); ++i) {
      reg.WriteString("v" + std::to_string(i), texts[i]);
      reg.WriteString(texts[i], "named");
    }
    reg.CloseKey();
  }
  EXPECT_TRUE(StrictReaderLoads()) << StoreText();
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Key\x02" "Name"));
  for (size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(reg.ReadString("v" + std::to_string(i)), texts[i]) << i;
    EXPECT_EQ(reg.ReadString(texts[i]), "named") << i;
  }

  // A store written with references XML 1.0 does not allow still loads, and is written anew as it should be.
  WriteStore("<XMLReg><Key Name=\"HKEY_CURRENT_USER\"><Value Name=\"c&#1;\" Type=\"2\">&#31;x</Value></Key></XMLReg>");
  ExpectRoundTrip("\\Settings", "references to control characters");
  EXPECT_TRUE(StrictReaderLoads()) << StoreText();
  TRegistry old;
  old.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(old.OpenKeyReadOnly("\\"));
  EXPECT_EQ(old.ReadString("c\x01"), "\x1Fx");

  // A reference to character 0 ends the text where the parser reads it: the
  // value is empty, and the store written from it reads back the same.
  WriteStore("<XMLReg><Key Name=\"HKEY_CURRENT_USER\"><Value Name=\"z\" Type=\"2\">&#0;3_x0041_</Value></Key></XMLReg>");
  ExpectRoundTrip("\\Settings", "a reference to character 0");
  TRegistry zero;
  zero.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(zero.OpenKeyReadOnly("\\"));
  EXPECT_EQ(zero.ReadString("z"), "");
}

TEST_F(XmlRegistryTest, EightBitTextInAnyEncodingSurvivesAWrite) {
  struct TCase {
    std::string Store;
    const char* What;
    std::string Read;  // the text as the program sees it
  };
  const std::string body = "<XMLReg><Key Name=\"HKEY_CURRENT_USER\"><Value Name=\"v\" Type=\"2\">";
  const std::string end = "</Value></Key></XMLReg>";
  const TCase cases[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + body + "\x80 caf\xE9" + end, "windows-1252",
       "\xC2\x80 caf\xC3\xA9"},
      {"<?xml version='1.0' encoding='KOI8-R'?>" + body + "\xF0\xD2\xC9\xD7\xC5\xD4" + end, "KOI8-R",
       "\xC3\xB0\xC3\x92\xC3\x89\xC3\x97\xC3\x85\xC3\x94"},
      {body + "M\xFCller" + end, "no declaration, Latin-1 bytes", "M\xC3\xBCller"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body + "caf\xC3\xA9 M\xFCller" + end, "UTF-8 with a stray byte",
       "caf\xC3\xA9 M\xC3\xBCller"},
  };
  for (const TCase& c : cases) {
    WriteStore(c.Store);
    ExpectRoundTrip("\\Settings", c.What);
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\")) << c.What;
    EXPECT_EQ(reg.ReadString("v"), c.Read) << c.What;
    EXPECT_TRUE(StrictReaderLoads()) << c.What << "\n" << StoreText();
  }
  // An encoding the store does not know keeps its declaration and its bytes.
  WriteStore(cases[1].Store);
  ExpectRoundTrip("\\Settings", "KOI8-R again");
  EXPECT_NE(StoreText().find("encoding=\"KOI8-R\""), std::string::npos);
  EXPECT_NE(StoreText().find("\xF0\xD2\xC9\xD7\xC5\xD4"), std::string::npos);
}

} // namespace
} // namespace vexlor
