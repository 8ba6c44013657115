/*
 * Tests TRegistry, a registry-style store of typed values kept as the XML file reg.xml under a
 * temporary device root. Each test drives the same cycle: create a TRegistry, set a root key, open
 * a key path (creating it or read-only), read or write values, then close the key or free the
 * object. The fixture's WriteSetting wraps that cycle. The tests pin the exact file text, each
 * type's number and encoding, how paths and root-key names are matched, when changes reach the
 * file, and how damaged files and failed reads or writes are handled. Failed reads and writes are
 * simulated by swapping the platform's table of file calls.
 */
#include "settings/TRegistry.h"

#include "core/Strings.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vexlor {
namespace {

namespace fs = std::filesystem;

// A three-level absolute path with a leading and a trailing separator, written the way the program
// names its settings key.
const std::string kSettingsKey = "\\SOFTWARE\\Tolvane Limited\\Vexlor\\";

// Each test gets a fresh temporary device, so reg.xml starts absent. StoreText and FileText read
// raw bytes so that CR LF line ends are compared exactly.
class RegistryTest : public ::testing::Test {
protected:
  std::string StoreText() const { return FileText(Device.Root() / "reg.xml"); }
  static std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Writes the file directly, bypassing TRegistry, to feed hand-written, foreign or damaged
  // stores.
  void WriteStore(const std::string& text) { Device.Write("reg.xml", text); }

  // Writes one value the way the program writes its settings: a registry
  // object per operation, the key opened with creation, closed, freed.
  template <typename TWrite>
  void WriteSetting(HKEY root, const std::string& key, TWrite write) {
    TRegistry reg;
    reg.SetRootKey(root);
    // ASSERT inside this void helper returns only from the helper. The test itself continues and
    // reports the failure.
    ASSERT_TRUE(reg.OpenKey(key, true));
    write(reg);
    // CloseKey is what writes the change to reg.xml. The object is then freed at the end of the
    // helper.
    reg.CloseKey();
  }

  testing::TTempDevice Device;
};

// --- File format ----------------------------------------------------------------------

TEST_F(RegistryTest, LastScanInAnEmptyStoreGivesTheWholeFile) {
  EXPECT_FALSE(fs::exists(Device.Root() / "reg.xml"));
  // The date goes in as Type 3 with its eight bytes in hex, as the expected text below shows.
  WriteSetting(HKEY_CURRENT_USER, kSettingsKey, [](TRegistry& reg) { reg.WriteDate("LastScan", 38930.0); });
  // Each path part becomes a nested Key element under the root key's name. Each level indents two
  // more spaces, and each line ends with CR LF.
  EXPECT_EQ(StoreText(),
            "<?xml version=\"1.0\" encoding=\"ISO8859-1\"?>\r\n"
            "<XMLReg>\r\n"
            "  <Key Name=\"HKEY_CURRENT_USER\">\r\n"
            "    <Key Name=\"SOFTWARE\">\r\n"
            "      <Key Name=\"Tolvane Limited\">\r\n"
            "        <Key Name=\"Vexlor\">\r\n"
            "          <Value Name=\"LastScan\" Type=\"3\">4002E34000000000</Value>\r\n"
            "        </Key>\r\n"
            "      </Key>\r\n"
            "    </Key>\r\n"
            "  </Key>\r\n"
            "</XMLReg>\r\n");
}

TEST_F(RegistryTest, EmptyDocumentIsTheStartingText) {
  EXPECT_EQ(std::string(kEmptyRegistryDocument),
            "<?xml version=\"1.0\" encoding=\"ISO8859-1\"?>\r\n<XMLReg>\r\n</XMLReg>\r\n");
  TRegistry reg;
  // A freshly constructed object, with no file present, holds exactly the empty document in
  // memory.
  EXPECT_EQ(reg.XmlRegistry().DocumentText(), kEmptyRegistryDocument);
  // Deleting the last key writes the empty document again.
  WriteSetting(HKEY_CURRENT_USER, "\\A\\", [](TRegistry& r) { r.WriteInteger("x", 1); });
  TRegistry again;
  again.SetRootKey(HKEY_CURRENT_USER);
  // Deleting "\\" under HKEY_CURRENT_USER removes that root key's whole element, values and
  // subkeys included.
  EXPECT_TRUE(again.DeleteKey("\\"));
  // Closing writes the deletion to the file, even though no key was opened on this object.
  again.CloseKey();
  EXPECT_EQ(StoreText(), kEmptyRegistryDocument);
}

TEST_F(RegistryTest, ValuesAreStoredWithTheirTypeNumberAndText) {
  struct TCase {
    const char* Name;
    void (*Write)(TRegistry&);
    const char* Stored;
  };
  // Integers are Type 1 and stored as unsigned 32-bit decimal, so -1 becomes 4294967295.
  // Expandable strings share Type 2 with plain strings. Binary data and dates are Type 3, written
  // as uppercase hex with two digits per byte.
  const TCase cases[] = {
      {"int", [](TRegistry& r) { r.WriteInteger("int", 4); }, "<Value Name=\"int\" Type=\"1\">4</Value>"},
      {"minus one", [](TRegistry& r) { r.WriteInteger("minus one", -1); },
       "<Value Name=\"minus one\" Type=\"1\">4294967295</Value>"},
      {"str", [](TRegistry& r) { r.WriteString("str", "abc"); }, "<Value Name=\"str\" Type=\"2\">abc</Value>"},
      {"exp", [](TRegistry& r) { r.WriteExpandString("exp", "%x%"); }, "<Value Name=\"exp\" Type=\"2\">%x%</Value>"},
      {"bin", [](TRegistry& r) { r.WriteBinaryData("bin", {0x00, 0xAB, 0x7F}); },
       "<Value Name=\"bin\" Type=\"3\">00AB7F</Value>"},
      {"noon", [](TRegistry& r) { r.WriteDate("noon", 38930.5); }, "<Value Name=\"noon\" Type=\"3\">5002E34000000000</Value>"},
      {"zero", [](TRegistry& r) { r.WriteDate("zero", 0.0); }, "<Value Name=\"zero\" Type=\"3\">0000000000000000</Value>"},
  };
  for (const auto& c : cases) {
    // Every case writes into the same key, so the file accumulates values. Each check looks only
    // for that case's element.
    WriteSetting(HKEY_CURRENT_USER, "\\K\\", c.Write);
    EXPECT_NE(StoreText().find(c.Stored), std::string::npos) << c.Name << "\n" << StoreText();
  }
}

TEST_F(RegistryTest, ValuesReadBackWithTheirTypes) {
  WriteSetting(HKEY_CURRENT_USER, kSettingsKey, [](TRegistry& r) {
    r.WriteInteger("i", -123456);
    r.WriteInteger("max", 2147483647);
    r.WriteString("s", "text with spaces");
    r.WriteExpandString("e", "%windir%");
    r.WriteBinaryData("b", {1, 2, 254});
    r.WriteBinaryData("empty", {});
    r.WriteDate("d", 38930.75);
    r.WriteDate("old", -700.25);
  });
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kSettingsKey));
  EXPECT_EQ(reg.ReadInteger("i"), -123456);
  EXPECT_EQ(reg.ReadInteger("max"), 2147483647);
  EXPECT_EQ(reg.ReadString("s"), "text with spaces");
  EXPECT_EQ(reg.ReadString("e"), "%windir%");
  // An expandable string reads back as a plain rdString.
  EXPECT_EQ(reg.GetDataType("e"), rdString);
  EXPECT_EQ(reg.ReadBinaryData("b"), (std::vector<uint8_t>{1, 2, 254}));
  EXPECT_EQ(reg.ReadBinaryData("empty"), std::vector<uint8_t>{});
  EXPECT_EQ(reg.ReadDate("d"), 38930.75);
  EXPECT_EQ(reg.ReadDate("old"), -700.25);
  EXPECT_EQ(reg.GetDataType("i"), rdInteger);
  EXPECT_EQ(reg.GetDataType("b"), rdBinary);
  EXPECT_EQ(reg.GetDataType("missing"), rdUnknown);
  TRegDataInfo info;
  EXPECT_TRUE(reg.GetDataInfo("d", info));
  // A date reports as binary data of 8 bytes, since it is stored as Type 3.
  EXPECT_EQ(info.RegData, rdBinary);
  EXPECT_EQ(info.DataSize, 8u);
  EXPECT_TRUE(reg.GetDataInfo("s", info));
  // The size of a string is its character count, 16 for "text with spaces", with no terminator
  // counted.
  EXPECT_EQ(info.DataSize, 16u);
  EXPECT_FALSE(reg.GetDataInfo("missing", info));
  // Value names come back in the order they were written, not sorted.
  EXPECT_EQ(reg.GetValueNames(), (TStringList{"i", "max", "s", "e", "b", "empty", "d", "old"}));
}

TEST_F(RegistryTest, DatesUseTheDeviceByteOrder) {
  // The double's high 32-bit word comes first, and each word is written least significant byte
  // first. 38930.0 has the bits 0x40E3024000000000, so its bytes are 40 02 E3 40 followed by four
  // zeros.
  EXPECT_EQ(DateToDeviceBytes(38930.0), (std::vector<uint8_t>{0x40, 0x02, 0xE3, 0x40, 0, 0, 0, 0}));
  // A value whose low word is not zero shows where it goes.
  const double withLowWord = std::bit_cast<double>(0x40E3024001020304ull);
  EXPECT_EQ(DateToDeviceBytes(withLowWord), (std::vector<uint8_t>{0x40, 0x02, 0xE3, 0x40, 0x04, 0x03, 0x02, 0x01}));
  // The reverse conversion rebuilds the same bit pattern, low word included.
  EXPECT_EQ(DeviceBytesToDate({0x40, 0x02, 0xE3, 0x40, 0x04, 0x03, 0x02, 0x01}), withLowWord);
}

TEST_F(RegistryTest, HandWrittenValuesDecodeAsTheirTypeSays) {
  WriteStore(
      "<?xml version=\"1.0\"?><XMLReg><Key Name=\"HKEY_CURRENT_USER\"><Key Name=\"K\">"
      "<Value Name=\"badhex\" Type=\"3\">0AZZ0B</Value>"
      "<Value Name=\"odd\" Type=\"3\">0A0</Value>"
      "<Value Name=\"long\" Type=\"3\">4002E340000000000102</Value>"
      "<Value Name=\"short\" Type=\"3\">4002E340</Value>"
      "<Value Name=\"notype\" Type=\"x\">abc</Value>"
      "<Value Name=\"untyped\">abc</Value>"
      "<Value Name=\"four\" Type=\"4\">1</Value>"
      "<Value Name=\"signed\" Type=\"1\">-5</Value>"
      "<Value Name=\"badint\" Type=\"1\">5x</Value>"
      "<Value Name=\"hugeint\" Type=\"1\">4294967296</Value>"
      "<Value Name=\"cdata\" Type=\"2\"><![CDATA[a<b]]></Value>"
      "</Key></Key></XMLReg>");
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\K"));
  // A pair that is not hex, such as "ZZ", decodes as 0x00, and the bytes after it keep their
  // places.
  EXPECT_EQ(reg.ReadBinaryData("badhex"), (std::vector<uint8_t>{0x0A, 0x00, 0x0B}));
  // A trailing unpaired digit is dropped, so "0A0" gives one byte.
  EXPECT_EQ(reg.ReadBinaryData("odd"), std::vector<uint8_t>{0x0A});
  // Only the first eight bytes of a longer value are used. A four-byte value fills the high word,
  // so "4002E340" still reads as 38930.0.
  EXPECT_EQ(reg.ReadDate("long"), 38930.0);
  EXPECT_EQ(reg.ReadDate("short"), 38930.0);
  // A Type attribute that is not a number, or none at all, gives rdUnknown.
  EXPECT_EQ(reg.GetDataType("notype"), rdUnknown);
  EXPECT_EQ(reg.GetDataType("untyped"), rdUnknown);
  // An unrecognised type number still counts as an existing value, but GetDataInfo fails for it
  // while it succeeds for a value with no Type.
  EXPECT_TRUE(reg.ValueExists("four"));
  EXPECT_EQ(reg.GetDataType("four"), rdUnknown);
  TRegDataInfo info;
  EXPECT_FALSE(reg.GetDataInfo("four", info));
  EXPECT_TRUE(reg.GetDataInfo("untyped", info));
  EXPECT_EQ(reg.ReadInteger("signed"), -5);
  EXPECT_EQ(reg.ReadString("cdata"), "a<b");
  // Each of these must throw: an unknown type, trailing junk after the digits, and a value above
  // 32 bits. If one is read without a throw, ADD_FAILURE names it.
  for (const char* unreadable : {"four", "badint", "hugeint"}) {
    try {
      reg.ReadInteger(unreadable);
      ADD_FAILURE() << unreadable;
    } catch (const ERegistryException& error) {
      EXPECT_EQ(error.Message(), "Failed to get data for value \"" + std::string(unreadable) + "\"");
    }
  }
}

// ReadDate accepts Type 3 values of any length, shorter ones included.
TEST_F(RegistryTest, BinaryValuesOfAnyLengthReadAsDates) {
  WriteStore(
      "<XMLReg><Key Name=\"HKEY_CURRENT_USER\">"
      "<Value Name=\"empty\" Type=\"3\"></Value>"
      "<Value Name=\"one digit\" Type=\"3\">4</Value>"
      "<Value Name=\"odd\" Type=\"3\">4002E</Value>"
      "</Key></XMLReg>");
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\"));
  // An empty value and a single digit both decode to no bytes, which reads as 0.0.
  EXPECT_EQ(reg.ReadDate("empty"), 0.0);
  EXPECT_EQ(reg.ReadDate("one digit"), 0.0);
  // "4002E" gives the bytes 40 02 (the odd 'E' is dropped). These fill the low half of the high
  // word, giving the bits 0x0000024000000000.
  EXPECT_EQ(reg.ReadDate("odd"), std::bit_cast<double>(0x0000024000000000ull));
  EXPECT_EQ(DeviceBytesToDate({}), 0.0);
}

// --- Errors ---------------------------------------------------------------------------

TEST_F(RegistryTest, FailuresRaiseTheStoreMessages) {
  WriteSetting(HKEY_CURRENT_USER, kSettingsKey, [](TRegistry& r) {
    r.WriteString("Text", "abc");
    r.WriteInteger("Number", 1);
  });
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  // Returns the thrown message, or "no error" when nothing is thrown, so a missing exception shows
  // up as a plain string mismatch.
  const auto message = [](auto action) -> std::string {
    try {
      action();
    } catch (const ERegistryException& error) {
      return error.Message();
    }
    return "no error";
  };
  // Writing with no key open fails with the set-data message.
  EXPECT_EQ(message([&] { reg.WriteString("Early", "x"); }), "Failed to set data for value \"Early\"");
  // Reading with no key open fails the same way as reading a missing value once a key is open.
  EXPECT_EQ(message([&] { reg.ReadDate("LastScan"); }), "Failed to get data for value \"LastScan\"");
  ASSERT_TRUE(reg.OpenKeyReadOnly(kSettingsKey));
  EXPECT_EQ(message([&] { reg.ReadDate("LastScan"); }), "Failed to get data for value \"LastScan\"");
  // A value that exists but has the wrong stored type raises the data-type message instead.
  EXPECT_EQ(message([&] { reg.ReadDate("Text"); }), "Invalid registry data type: \"Text\"");
  EXPECT_EQ(message([&] { reg.ReadString("Number"); }), "Invalid registry data type: \"Number\"");
  EXPECT_EQ(message([&] { reg.ReadInteger("Text"); }), "Invalid registry data type: \"Text\"");
  EXPECT_EQ(message([&] { reg.ReadBinaryData("Text"); }), "Invalid registry data type: \"Text\"");
}

// --- Key paths ------------------------------------------------------------------------

TEST_F(RegistryTest, PathsIgnoreTheCaseOfLettersAndTheClosingSeparator) {
  WriteSetting(HKEY_CURRENT_USER, kSettingsKey, [](TRegistry& r) { r.WriteDate("LastScan", 38930.0); });
  const std::string before = StoreText();
  // Key and value names match regardless of ASCII case. '/' is accepted as a separator, a closing
  // separator is optional, and a doubled separator is treated as one.
  for (const char* path : {"\\software\\TOLVANE LIMITED\\vexlor", "/SOFTWARE/Tolvane Limited/Vexlor/",
                           "\\SOFTWARE\\\\Tolvane Limited\\Vexlor"}) {
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    // Opening with creation finds the existing key rather than adding a second one.
    ASSERT_TRUE(reg.OpenKey(path, true)) << path;
    EXPECT_TRUE(reg.ValueExists("lastscan")) << path;
    EXPECT_EQ(reg.ReadDate("LASTSCAN"), 38930.0) << path;
    reg.CloseKey();
  }
  // The file is byte-for-byte unchanged, so these opens created nothing new.
  EXPECT_EQ(StoreText(), before);
}

TEST_F(RegistryTest, CaseFoldingTouchesOnlyAsciiLetters) {
  // The path is the UTF-8 bytes of a lowercase accented word.
  WriteSetting(HKEY_CURRENT_USER, "\\\xC3\xA9t\xC3\xA9\\", [](TRegistry& r) { r.WriteInteger("x", 1); });  // "été"
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  // Only the plain 't' differs in case from the stored name, so the lookup succeeds.
  EXPECT_TRUE(reg.OpenKeyReadOnly("\\\xC3\xA9T\xC3\xA9"));
  // The accented capitals have different UTF-8 bytes from the stored lowercase ones, and these are
  // not folded, so the key is not found.
  EXPECT_FALSE(reg.OpenKeyReadOnly("\\\xC3\x89T\xC3\x89"));  // "ÉTÉ"
}

TEST_F(RegistryTest, RelativePathsStartAtTheCurrentKey) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Microsoft\\Today\\Items\\", true));
  // CurrentPath joins the root key name and the parts with '/', with no leading or trailing
  // separator.
  EXPECT_EQ(reg.CurrentPath(), "HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Today/Items");
  ASSERT_TRUE(reg.OpenKey("VexlorToday", true));
  EXPECT_EQ(reg.CurrentPath(), "HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Today/Items/VexlorToday");
  reg.WriteInteger("Type", 4);
  // A failed open leaves the previously open key current.
  EXPECT_FALSE(reg.OpenKeyReadOnly("Missing"));
  EXPECT_EQ(reg.CurrentPath(), "HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Today/Items/VexlorToday");
  reg.CloseKey();

  TRegistry again;
  again.SetRootKey(HKEY_LOCAL_MACHINE);
  // With no key open a relative path counts from the root key.
  ASSERT_TRUE(again.OpenKeyReadOnly("SOFTWARE\\Microsoft\\Today\\Items\\VexlorToday"));
  EXPECT_EQ(again.ReadInteger("Type"), 4);
}

TEST_F(RegistryTest, RootKeysNameTheFirstLevel) {
  // Known root keys have fixed names. Any other value is written as "Key" followed by the value
  // read as a signed 32-bit integer, so 0x80000007 becomes Key-2147483641 and 0xFFFFFFFF becomes
  // Key-1.
  const std::pair<HKEY, const char*> names[] = {
      {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},   {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
      {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}, {HKEY_USERS, "HKEY_USERS"},
      {HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA"}, {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
      {HKEY_DYN_DATA, "HKEY_DYN_DATA"}, {0, "Key0"}, {7, "Key7"}, {0x80000007, "Key-2147483641"},
      {0xFFFFFFFF, "Key-1"},
  };
  for (const auto& [key, name] : names) {
    EXPECT_EQ(RootKeyName(key), name);
    // found is preset to a value that is not in the table, so the check sees that FindRootKey
    // actually wrote it.
    HKEY found = 12345;
    // The lowercased names show that lookup ignores ASCII case.
    EXPECT_TRUE(FindRootKey(LowerCase(name), found)) << name;
    EXPECT_EQ(found, key) << name;
  }
  HKEY found = 0;
  // Lookup rejects a "Key" name with no number, a plus sign, a leading zero or a non-digit, as
  // well as the spellings listed here.
  for (const char* bad : {"HKEY_NOWHERE", "Key", "Key+5", "Key05", "Key-2147483648", "Keyx", "HKCU", ""})
    EXPECT_FALSE(FindRootKey(bad, found)) << bad;

  // An arbitrary numeric root key gets its own first-level element, named "Key7".
  WriteSetting(7, "\\A", [](TRegistry& r) { r.WriteInteger("v", 1); });
  WriteSetting(HKEY_LOCAL_MACHINE, "\\A", [](TRegistry& r) { r.WriteInteger("v", 2); });
  EXPECT_NE(StoreText().find("<Key Name=\"Key7\">"), std::string::npos);
  EXPECT_NE(StoreText().find("<Key Name=\"HKEY_LOCAL_MACHINE\">"), std::string::npos);
}

TEST_F(RegistryTest, KeysWalkFromTheTopUntilARootKeyIsAssigned) {
  TRegistry reg;
  // The default root key reads as HKEY_CURRENT_USER, yet until SetRootKey is called paths start at
  // the document's top level, as the file check shows.
  EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("\\Top", true));
  reg.WriteInteger("v", 1);
  reg.CloseKey();
  EXPECT_NE(StoreText().find("<XMLReg>\r\n  <Key Name=\"Top\">"), std::string::npos) << StoreText();
  // Assigning the default root key still selects its name.
  reg.SetRootKey(HKEY_CURRENT_USER);
  // After SetRootKey the lookup runs under the HKEY_CURRENT_USER element, where no "Top" key
  // exists.
  EXPECT_FALSE(reg.OpenKeyReadOnly("\\Top"));
}

TEST_F(RegistryTest, ReadOnlyOpenOfAMissingKeyChangesNothing) {
  {
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    // A failed read-only open leaves no key current and creates no file, even after CloseKey.
    EXPECT_FALSE(reg.OpenKeyReadOnly(kSettingsKey));
    EXPECT_FALSE(reg.HasCurrentKey());
    reg.CloseKey();
  }
  EXPECT_FALSE(fs::exists(Device.Root() / "reg.xml"));
  WriteSetting(HKEY_CURRENT_USER, "\\Other\\", [](TRegistry& r) { r.WriteInteger("v", 1); });
  const std::string before = StoreText();
  // The modification time is saved so the check below can show the file was not rewritten at all.
  const auto time = fs::last_write_time(Device.Root() / "reg.xml");
  {
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    EXPECT_FALSE(reg.OpenKeyReadOnly(kSettingsKey));
    // A failed read-only lookup does not mark the in-memory document as changed.
    EXPECT_FALSE(reg.XmlRegistry().Dirty());
    reg.CloseKey();
  }
  EXPECT_EQ(StoreText(), before);
  EXPECT_EQ(fs::last_write_time(Device.Root() / "reg.xml"), time);
}

// --- Rewriting and deleting -----------------------------------------------------------------

TEST_F(RegistryTest, RewritingAValueKeepsItsPlaceAmongItsSiblings) {
  // A hand-written store whose self-closing key, extra attribute and unknown element test what a
  // rewrite preserves.
  WriteStore(
      "<?xml version=\"1.0\" encoding=\"ISO8859-1\"?>\r\n<XMLReg><Key Name=\"HKEY_CURRENT_USER\">"
      "<Value Name=\"A\" Type=\"2\">a</Value><Key Name=\"Sub\"/><Value Name=\"B\" Type=\"2\" Extra=\"kept\">b</Value>"
      "<Note>ignored</Note><Value Name=\"C\" Type=\"2\">c</Value></Key></XMLReg>");
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("\\", false));
  // "b" finds the existing "B" without regard to case. The value keeps its name, place and extra
  // attribute, and only its type and text change.
  reg.WriteInteger("b", 42);
  // A new value is appended after everything else in the key.
  reg.WriteString("D", "d");
  reg.CloseKey();
  // The whole document is re-indented with CR LF line ends, the self-closing key is written as an
  // open and close pair, and the unknown element is kept.
  EXPECT_EQ(StoreText(),
            "<?xml version=\"1.0\" encoding=\"ISO8859-1\"?>\r\n"
            "<XMLReg>\r\n"
            "  <Key Name=\"HKEY_CURRENT_USER\">\r\n"
            "    <Value Name=\"A\" Type=\"2\">a</Value>\r\n"
            "    <Key Name=\"Sub\">\r\n"
            "    </Key>\r\n"
            "    <Value Name=\"B\" Type=\"1\" Extra=\"kept\">42</Value>\r\n"
            "    <Note>ignored</Note>\r\n"
            "    <Value Name=\"C\" Type=\"2\">c</Value>\r\n"
            "    <Value Name=\"D\" Type=\"2\">d</Value>\r\n"
            "  </Key>\r\n"
            "</XMLReg>\r\n");
}

TEST_F(RegistryTest, DeleteKeyRemovesEverythingBelowIt) {
  WriteSetting(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Microsoft\\Today\\Items\\VexlorToday\\", [](TRegistry& r) {
    r.WriteInteger("Type", 4);
    r.WriteString("DLL", "\\Program Files\\Vexlor\\vexlortoday.dll");
  });
  WriteSetting(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Microsoft\\Today\\Items\\VexlorToday\\Deeper\\", [](TRegistry& r) {
    r.WriteInteger("x", 1);
  });
  WriteSetting(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Microsoft\\Today\\Items\\Other\\", [](TRegistry& r) {
    r.WriteInteger("x", 1);
  });
  {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Microsoft\\Today\\Items\\", true));
    // The relative name matches regardless of case and removes the whole subtree, "Deeper"
    // included.
    EXPECT_TRUE(reg.DeleteKey("vexlortoday"));
    // The key is already gone, so the second delete reports false.
    EXPECT_FALSE(reg.DeleteKey("VexlorToday"));
    // Deleting a child leaves the open parent key current.
    EXPECT_TRUE(reg.HasCurrentKey());
    reg.CloseKey();
  }
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\Today\\Items\\"));
  EXPECT_EQ(reg.GetKeyNames(), TStringList{"Other"});
  // No trace of the deleted key remains anywhere in the file.
  EXPECT_EQ(StoreText().find("VexlorToday"), std::string::npos);
}

TEST_F(RegistryTest, DeletingTheOpenKeyClosesIt) {
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("\\A\\B\\C", true));
  // Deleting an ancestor of the open key also closes the open key, so later writes throw.
  EXPECT_TRUE(reg.DeleteKey("\\A"));
  EXPECT_FALSE(reg.HasCurrentKey());
  EXPECT_THROW(reg.WriteInteger("x", 1), ERegistryException);
  EXPECT_FALSE(reg.KeyExists("\\A\\B"));
  // The subtree is gone, so deleting it again reports false.
  EXPECT_FALSE(reg.DeleteKey("\\A"));
}

// --- Lifecycle ----------------------------------------------------------------------------

TEST_F(RegistryTest, ChangesAreWrittenByCloseOrFreeOnly) {
  auto reg = std::make_unique<TRegistry>();
  reg->SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg->OpenKey(kSettingsKey, true));
  reg->WriteInteger("a", 1);
  // Writing a value alone does not touch the file.
  EXPECT_FALSE(fs::exists(Device.Root() / "reg.xml"));
  reg->CloseKey();
  EXPECT_NE(StoreText().find("Name=\"a\""), std::string::npos);
  ASSERT_TRUE(reg->OpenKey(kSettingsKey, false));
  reg->WriteInteger("b", 2);
  // Reopening does not write either. The second value reaches the file only when the object is
  // freed.
  EXPECT_EQ(StoreText().find("Name=\"b\""), std::string::npos);
  reg.reset();
  EXPECT_NE(StoreText().find("Name=\"b\""), std::string::npos);

  TRegistry flushing;
  // With automatic flushing on, each change is written as it is made.
  flushing.XmlRegistry().SetAutoFlush(true);
  flushing.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(flushing.OpenKey(kSettingsKey, false));
  flushing.WriteInteger("c", 3);
  EXPECT_NE(StoreText().find("Name=\"c\""), std::string::npos);
}

TEST_F(RegistryTest, EachObjectLoadsTheFileAndTheLastWriterWins) {
  // Both objects are constructed, and so read the file, before either writes.
  TRegistry first, second;
  for (TRegistry* reg : {&first, &second}) {
    reg->SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg->OpenKey(kSettingsKey, true));
  }
  first.WriteInteger("first", 1);
  second.WriteInteger("second", 2);
  first.CloseKey();
  // The second close writes the second object's own snapshot, which never saw "first", so that
  // value is lost.
  second.CloseKey();
  TRegistry third;
  third.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(third.OpenKeyReadOnly(kSettingsKey));
  EXPECT_FALSE(third.ValueExists("first"));
  EXPECT_EQ(third.ReadInteger("second"), 2);
}

// --- Characters -----------------------------------------------------------------------------

TEST_F(RegistryTest, AnyTextSurvivesAWriteAndARead) {
  // The texts are non-ASCII text in UTF-8, markup characters including the CDATA end marker,
  // whitespace-only text, mixed line ends and the empty string.
  const std::string texts[] = {
      "\\\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD1\x8B\\Vexlor\\",  // Cyrillic
      "\xE2\x82\xAC 5 \xF0\x9F\x93\xB1 caf\xC3\xA9",  // euro sign, a character beyond 16 bits, Latin-1
      "<tag attr=\"1\"> & 'quotes' ]]>",
      "   ",
      "\t",
      "line one\r\nline two\nthree\rfour",
      "  padded  ",
      "",
  };
  WriteSetting(HKEY_CURRENT_USER, kSettingsKey, [&](TRegistry& r) {
    for (size_t i = 0; i < std::size(texts); ++i) r.WriteString("v" + std::to_string(i), texts[i]);
    r.WriteString(texts[0], "named");
  });
  // texts[2] holds no separator, so it becomes one key level below the path texts[0] names.
  WriteSetting(HKEY_CURRENT_USER, texts[0] + texts[2], [](TRegistry& r) { r.WriteInteger("deep", 1); });
  for (const char c : StoreText()) EXPECT_GT(static_cast<unsigned char>(c), 0) << "file holds a NUL";
  // The file holds only bytes below 0x80, so every non-ASCII character must be written in some
  // escaped form.
  for (const char c : StoreText()) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << StoreText();

  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kSettingsKey));
  // Each text returns exactly, including surrounding spaces, tabs and each kind of line end.
  for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(reg.ReadString("v" + std::to_string(i)), texts[i]) << i;
  EXPECT_EQ(reg.ReadString(texts[0]), "named");
  EXPECT_TRUE(reg.OpenKeyReadOnly(texts[0] + texts[2]));
  EXPECT_EQ(reg.ReadInteger("deep"), 1);
}

TEST_F(RegistryTest, FilesInLatin1OrUtf8ReadAsTheyAreDeclared) {
  const std::string body =
      "<XMLReg><Key Name=\"HKEY_CURRENT_USER\"><Value Name=\"v\" Type=\"2\">M\xFCller</Value></Key></XMLReg>";
  const std::string utf8Body =
      "<XMLReg><Key Name=\"HKEY_CURRENT_USER\"><Value Name=\"v\" Type=\"2\">M\xC3\xBCller</Value></Key></XMLReg>";
  // The same value is given in Latin-1 under two spellings of the declaration, in UTF-8 with a
  // declaration, and with no declaration, which reads as UTF-8.
  const std::pair<std::string, std::string> files[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO8859-1\"?>" + body, "latin-1 as the store declares it"},
      {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>" + body, "latin-1, other spelling"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8Body, "utf-8"},
      {utf8Body, "no declaration"},
  };
  for (const auto& [text, what] : files) {
    WriteStore(text);
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\")) << what;
    // Whatever the file's encoding, the value is returned as UTF-8.
    EXPECT_EQ(reg.ReadString("v"), "M\xC3\xBCller") << what;
    EXPECT_FALSE(reg.XmlRegistry().Recovered()) << what;
  }
}

// --- Damaged stores and failed writes ----------------------------------------------------

TEST_F(RegistryTest, DamagedStoreStartsEmptyAndIsKeptAsideByTheFirstWrite) {
  // A file cut off mid-write, an empty file, text that is not XML, and XML whose root element is
  // not XMLReg.
  const std::string damaged[] = {
      "<?xml version=\"1.0\"?>\r\n<XMLReg>\r\n  <Key Name=\"HKEY_CURRENT_USER\">\r\n",  // cut off mid-write
      "",
      "not xml at all",
      "<?xml version=\"1.0\"?><Settings><Key Name=\"HKEY_CURRENT_USER\"/></Settings>",
  };
  for (const std::string& content : damaged) {
    WriteStore(content);
    // Clears the copy set aside by the previous loop round, so each content is checked on its own.
    fs::remove(Device.Root() / "reg.xml.bad");
    {
      TRegistry reg;
      reg.SetRootKey(HKEY_CURRENT_USER);
      // A damaged file is flagged at construction and treated as an empty store, so even "\\"
      // fails to open.
      EXPECT_TRUE(reg.XmlRegistry().Recovered()) << content;
      EXPECT_FALSE(reg.OpenKeyReadOnly("\\"));
      reg.CloseKey();
    }
    // Reading alone leaves the damaged file where it is.
    EXPECT_EQ(StoreText(), content);
    EXPECT_FALSE(fs::exists(Device.Root() / "reg.xml.bad"));

    WriteSetting(HKEY_CURRENT_USER, kSettingsKey, [](TRegistry& r) { r.WriteDate("LastUpdate", 38930.0); });
    // The first real write moves the damaged bytes to reg.xml.bad unchanged and writes a fresh
    // store in its place.
    EXPECT_EQ(FileText(Device.Root() / "reg.xml.bad"), content);
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    // The fresh store loads normally and is not flagged.
    EXPECT_FALSE(reg.XmlRegistry().Recovered());
    ASSERT_TRUE(reg.OpenKeyReadOnly(kSettingsKey));
    EXPECT_EQ(reg.ReadDate("LastUpdate"), 38930.0);
  }
}

TEST_F(RegistryTest, StoreThatCannotBeReadRaisesInsteadOfBeingReplaced) {
  WriteStore("<XMLReg/>");
  platform::TFileSystemCalls calls = platform::DefaultFileSystemCalls();
  // Every read fails with EIO, a read error as opposed to bad content.
  calls.Read = [](int, void*, int64_t) -> int64_t {
    errno = EIO;
    return -1;
  };
  const platform::TFileSystemCalls previous = platform::SetFileSystemCalls(calls);
  // Construction throws instead of treating the file as damaged.
  EXPECT_THROW(TRegistry(), EInOutError);
  // The real file calls are restored before the file is inspected below.
  platform::SetFileSystemCalls(previous);
  EXPECT_EQ(StoreText(), "<XMLReg/>");
  EXPECT_FALSE(fs::exists(Device.Root() / "reg.xml.bad"));
}

// The platform's file calls, replaced to fail the way a full disk does.
class FailingWrites {
public:
  // The lambda captures nothing, so the byte budget lives in the static Allowed. Two live
  // instances would share one budget.
  explicit FailingWrites(int64_t allowedBytes) {
    Allowed = allowedBytes;
    platform::TFileSystemCalls calls = platform::DefaultFileSystemCalls();
    calls.Write = [](int fd, const void* buffer, int64_t count) -> int64_t {
      // Once the budget is spent, every write fails with ENOSPC.
      if (Allowed <= 0) {
        errno = ENOSPC;
        return -1;
      }
      // A write is cut to the remaining budget. With 100 bytes allowed, the first 100 bytes go
      // through and the next write fails.
      const int64_t done = platform::DefaultFileSystemCalls().Write(fd, buffer, std::min(count, Allowed));
      Allowed -= done;
      return done;
    };
    // The previous table is kept so the destructor can put it back.
    FPrevious = platform::SetFileSystemCalls(calls);
  }
  ~FailingWrites() { platform::SetFileSystemCalls(FPrevious); }

private:
  static inline int64_t Allowed = 0;
  platform::TFileSystemCalls FPrevious;
};

TEST_F(RegistryTest, FailedWriteLeavesThePreviousFileWhole) {
  WriteSetting(HKEY_CURRENT_USER, kSettingsKey, [](TRegistry& r) { r.WriteDate("LastUpdate", 38930.0); });
  // A budget of 0 fails on the first write, and a budget of 100 fails partway through the file.
  for (const int64_t allowed : {int64_t(0), int64_t(100)}) {
    const std::string before = StoreText();
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kSettingsKey, true));
    reg.WriteString("Long" + std::to_string(allowed), std::string(5000, 'x'));
    {
      FailingWrites full(allowed);
      // CloseKey throws and the object stays dirty, so the change is not lost.
      EXPECT_THROW(reg.CloseKey(), EInOutError);
      EXPECT_TRUE(reg.XmlRegistry().Dirty());
    }
    // The store still holds its previous text, because the new file went to a separate file.
    EXPECT_EQ(StoreText(), before) << allowed;
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(Device.Root())) files += entry.is_regular_file();
    // Only reg.xml remains in the directory, so the separate file was removed after the failure.
    EXPECT_EQ(files, 1u) << "a temporary file was left behind";
  }  // each object, still dirty, writes its change as it is freed
  // Both long values reach the file, written when the still-dirty objects were freed with real
  // writes restored.
  EXPECT_NE(StoreText().find("<Value Name=\"Long0\" Type=\"2\">xxx"), std::string::npos);
  EXPECT_NE(StoreText().find("<Value Name=\"Long100\" Type=\"2\">xxx"), std::string::npos);
}

TEST_F(RegistryTest, FailedWriteOfTheDamagedCopyKeepsTheDamagedFile) {
  WriteStore("damaged");
  {
    FailingWrites full(0);
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kSettingsKey, true));
    reg.WriteInteger("v", 1);
    // The damaged store is not replaced, and no reg.xml.bad copy appears when the write cannot
    // complete.
    EXPECT_THROW(reg.CloseKey(), EInOutError);
  }  // the destructor's second attempt fails too, silently
  EXPECT_EQ(StoreText(), "damaged");
  EXPECT_FALSE(fs::exists(Device.Root() / "reg.xml.bad"));
}

} // namespace
} // namespace vexlor
