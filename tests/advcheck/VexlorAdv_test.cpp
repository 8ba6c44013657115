// The shipped advanced-check library, VexlorAdv.dll, loaded from the build's
// program folder as the program loads it, asked through RunAdvancedCheck and
// through whole scans of a device with a settings store.

#include "advcheck/UnitAdvCheckDLL.h"
#include "core/Unicode.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "scan/ztFileIteratorScan.h"
#include "settings/TRegistry.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vexlor {
namespace {

// The library's path as the program names it on the device; it resolves through the program
// folder, which SetUp mounts onto the build's staging folder, so the freshly built library is
// loaded without being copied.
const std::u16string kLibrary = u"\\Program Files\\Vexlor\\VexlorAdv.dll";

// A device whose program folder is the build's staging folder, with the
// library loaded; VEXLOR_DEVICE_ROOT tells the library where the device is.
class VexlorAdvTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The earlier value is kept so that TearDown can put it back; the optional tells an unset
    // variable apart from one set to an empty string.
    if (const char* old = std::getenv("VEXLOR_DEVICE_ROOT")) FOldRoot = old;
    UseDeviceRoot(Device.Root().string());
    platform::MountFolder(platform::ProgramFolder(), VEXLOR_STAGE_DIR);
    // Every box is recorded and answered OK at once, so a box raised while loading or checking
    // never blocks the test; the responder it replaces is restored in TearDown.
    FPrevious = platform::SetMessageBoxResponder([this](const platform::TMessageBoxRequest& box) {
      Boxes.push_back(Utf16ToUtf8(box.Text));
      return platform::IDOK;
    });
    LoadAdvCheckLibrary(kLibrary);
    // When loading fails, the text of the first box is printed as the reason, and the failed
    // assertion stops the test before any check runs.
    ASSERT_TRUE(AdvCheckLoaded()) << (Boxes.empty() ? "" : Boxes[0]);
  }
  void TearDown() override {
    // Unloads first, then restores the responder and the variable, in the reverse order of SetUp.
    UnloadAdvCheckLibrary();
    platform::SetMessageBoxResponder(FPrevious);
    if (FOldRoot) setenv("VEXLOR_DEVICE_ROOT", FOldRoot->c_str(), 1);
    else unsetenv("VEXLOR_DEVICE_ROOT");
  }

  // Static, so a test can point the library at another device and back while it is loaded.
  static void UseDeviceRoot(const std::string& folder) { setenv("VEXLOR_DEVICE_ROOT", folder.c_str(), 1); }

  // Creates a key in the device's store as the program would.
  static void CreateKey(HKEY root, const std::string& path) {
    TRegistry reg;
    reg.SetRootKey(root);
    // OpenKey with true creates the key, and any missing parents, when it does not exist; a failed
    // assertion here returns only from this helper.
    ASSERT_TRUE(reg.OpenKey(path, true));
    reg.WriteInteger("Start", 2);
    reg.CloseKey();
  }

  // Both strings go to the library as UTF-16; the result is the library's verdict unchanged.
  static bool Check(const std::string& fileName, const std::string& items) {
    return RunAdvancedCheck(Utf8ToUtf16(fileName), Utf8ToUtf16(items));
  }

  testing::TTempDevice Device;
  std::vector<std::string> Boxes;

private:
  std::optional<std::string> FOldRoot;
  platform::TMessageBoxResponder FPrevious;
};

struct TCheckCase {
  const char* FileName;
  const char* Items;
  bool Expected;
};

// Takes a plain function pointer so that the static Check fits; EXPECT rather than ASSERT lets
// every case run, and each failure names the file and items.
void ExpectVerdicts(const std::vector<TCheckCase>& cases, bool (*check)(const std::string&, const std::string&)) {
  for (const auto& c : cases) EXPECT_EQ(check(c.FileName, c.Items), c.Expected) << c.FileName << " | " << c.Items;
}

TEST_F(VexlorAdvTest, BothEntriesAreExported) {
  // A second handle to the same library, apart from the one SetUp loaded; both entry points must
  // be found in it.
  const TAdvCheckDLL library(kLibrary);
  EXPECT_NE(library.AdvancedCheckEntry(), nullptr);
  EXPECT_NE(library.SetMBoxHandleEntry(), nullptr);
  // Giving the library an owner for its boxes must not stop checks from working.
  SetAdvCheckMessageOwner(0x1234);
  EXPECT_TRUE(Check("a.exe", "regex=a\\.exe"));
}

TEST_F(VexlorAdvTest, RegexMatchesTheWholeNameWithoutRegardToCase) {
  // The match is anchored at both ends ("myspy", ".bak" fail) and ignores case in both the name
  // and the item keyword. Quoted items may hold commas. A dot stands for one character, not one
  // byte, so five two-byte letters and a four-byte character each count as characters. An empty
  // name matches an empty pattern but not ".+".
  ExpectVerdicts(
      {
          {"spy4711.exe", "regex=spy\\d+\\.exe", true},
          {"SPY4711.EXE", "regex=spy\\d+\\.exe", true},
          {"spy4711.exe", "REGEX=Spy\\d+\\.EXE", true},
          {"myspy4711.exe", "regex=spy\\d+\\.exe", false},
          {"spy4711.exe.bak", "regex=spy\\d+\\.exe", false},
          {"spy.exe", "regex=spy\\d+\\.exe", false},
          {"ms12svc.exe", "\"regex=ms\\d{2,4}svc\\.(exe|dll)\"", true},
          {"a,b", "\"regex=a,b\"", true},
          {"two words.cab", "\"regex=two\\swords\\.cab\"", true},
          {"\xD1\x88\xD0\xBF\xD0\xB8\xD0\xBE\xD0\xBD.exe", "regex=.{5}\\.exe", true},  // five Cyrillic letters
          {"\xF0\x9F\x93\xB1.exe", "regex=.\\.exe", true},  // one character outside 16 bits
          {"", "regex=", true},
          {"", "regex=.+", false},
      },
      Check);
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(VexlorAdvTest, MalformedPatternsAndOtherItemsDoNotHold) {
  // A pattern that does not compile gives false and shows no box, and so do an unknown item, a
  // bare "regex" and no item. A list holds only when every item holds: one unknown item or one
  // failing pattern makes it false.
  ExpectVerdicts(
      {
          {"spy(.exe", "regex=spy(", false},
          {"a.exe", "regex=[a-", false},
          {"a.exe", "regex=a{2,1}", false},
          {"a.exe", "verdict=yes", false},
          {"a.exe", "regex", false},
          {"a.exe", "", false},
          {"a.exe", "regex=a\\.exe,verdict=yes", false},
          {"a.exe", "regex=a\\.exe,regex=.*", true},
          {"a.exe", "regex=a\\.exe,regex=b.*", false},
      },
      Check);
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(VexlorAdvTest, PatternsRe2CannotExpressDoNotHold) {
  // Back-references and look-arounds give false rather than an error, while an ordinary pattern in
  // the same library still holds.
  ExpectVerdicts(
      {
          {"abab.exe", "regex=(ab)\\1\\.exe", false},   // back-reference
          {"spy.exe", "regex=(?=spy).*", false},        // look-ahead
          {"spy.exe", "regex=.*(?<!x)\\.exe", false},  // look-behind
          {"spy.exe", "regex=spy\\.exe", true},
      },
      Check);
  EXPECT_TRUE(Boxes.empty());
}

// A pattern that makes a backtracking matcher take time exponential in the
// name's length; with 255 characters it would not finish.
TEST_F(VexlorAdvTest, NestedRepetitionOverALongNameIsAnsweredAtOnce) {
  const std::string name(255, 'a');
  EXPECT_FALSE(Check(name, "regex=(a|aa)*b"));
  // 254 letters a followed by b is also 255 characters long, and it matches; a check with no
  // answer would end in the watchdog rather than in a result.
  EXPECT_TRUE(Check(name.substr(1) + "b", "regex=(a|aa)*b"));
  EXPECT_FALSE(Check(name, "regex=(a*)*b"));
}

TEST_F(VexlorAdvTest, RegkeyLooksInTheDeviceStore) {
  // Creating the deeper key creates its parents too, so both MobiStalker and Service exist.
  CreateKey(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\MobiStalker\\Service");
  // A root given by number; the items name it as "Key7".
  CreateKey(7, "\\Odd");
  // A key holds when it or a deeper key exists: lower case, a trailing backslash and forward
  // slashes are accepted, a root alone holds, but another root, an unknown root, a path without a
  // root, a missing or deeper key and an empty item do not. Combined with a pattern, both must
  // hold.
  ExpectVerdicts(
      {
          {"x", "regkey=HKEY_LOCAL_MACHINE\\SOFTWARE\\MobiStalker", true},
          {"x", "\"regkey=hkey_local_machine\\software\\mobistalker\\service\\\"", true},
          {"x", "regkey=HKEY_LOCAL_MACHINE/SOFTWARE/MobiStalker", true},
          {"x", "regkey=HKEY_LOCAL_MACHINE", true},
          {"x", "regkey=Key7\\Odd", true},
          {"x", "regkey=HKEY_CURRENT_USER\\SOFTWARE\\MobiStalker", false},
          {"x", "regkey=HKEY_LOCAL_MACHINE\\SOFTWARE\\Missing", false},
          {"x", "regkey=HKEY_LOCAL_MACHINE\\SOFTWARE\\MobiStalker\\Service\\Deeper", false},
          {"x", "regkey=SOFTWARE\\MobiStalker", false},
          {"x", "regkey=HKEY_NOWHERE\\SOFTWARE\\MobiStalker", false},
          {"x", "regkey=", false},
          {"ms4711svc.exe", "\"regex=ms\\d+svc\\.exe\",regkey=HKEY_LOCAL_MACHINE\\SOFTWARE\\MobiStalker", true},
          {"ms4711svc.exe", "\"regex=ms\\d+svc\\.exe\",regkey=HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", false},
      },
      Check);
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(VexlorAdvTest, StoreIsReadAfreshAtEveryCheck) {
  const std::string item = "regkey=HKEY_LOCAL_MACHINE\\SOFTWARE\\MobiStalker";
  // Nothing is cached: the key created after this false verdict is seen at the next check.
  EXPECT_FALSE(Check("x", item));
  CreateKey(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\MobiStalker");
  EXPECT_TRUE(Check("x", item));

  testing::TTempDevice other;  // a device without a store
  // The library follows VEXLOR_DEVICE_ROOT at each check, so a device without a store answers
  // false and switching back answers true again.
  UseDeviceRoot(other.Root().string());
  EXPECT_FALSE(Check("x", item));
  UseDeviceRoot(Device.Root().string());
  EXPECT_TRUE(Check("x", item));

  // A store cut off in the middle reads as no key, and the check leaves the broken file as it is.
  Device.Write("reg.xml", "<XMLReg><Key Name=\"HKEY_LOCAL_MACHINE\">");
  EXPECT_FALSE(Check("x", item));
  EXPECT_FALSE(std::filesystem::exists(Device.Root() / "reg.xml.bad")) << "a check must not write";
  EXPECT_TRUE(Boxes.empty());
}

// --- Whole scans ---------------------------------------------------------------------------

class VexlorAdvScanTest : public VexlorAdvTest {
protected:
  // Found accumulates across calls, so a test that scans twice clears it in between; it is sorted
  // so the walk's order does not matter.
  std::vector<std::string> Scan(const TStringList& database) {
    Device.Folder(".vexlor");
    SaveEncryptedLines(database, "\\.vexlor\\ZezediRA.vlb");
    // Created suspended so that the database, the event and the start folder are all set before
    // Resume starts the walk.
    auto scanner = platform::NewThread<TFileIteratorScan>(true);
    scanner->LoadDatabase("\\.vexlor\\ZezediRA.vlb");
    scanner->SetOnFileFound(Bind<&VexlorAdvScanTest::FileFound>(this));
    scanner->SetStartFolders({"\\"});
    scanner->Resume();
    scanner->WaitFor();
    EXPECT_FALSE(scanner->FatalException());
    std::sort(Found.begin(), Found.end());
    return Found;
  }
  // Each hit is recorded as "path: product"; the third argument is not used.
  void FileFound(std::string Filename, std::string Product, std::string) { Found.push_back(Filename + ": " + Product); }

  std::vector<std::string> Found;
};

TEST_F(VexlorAdvScanTest, RegistryResidentThreatsAreToldApartByTheirKeys) {
  // ms12svc.exe is found though only the ms4711svc key exists, since the key item is checked
  // against the store, not against the file. callrec.exe fails its key, the .txt fails the
  // pattern, and the copy under My Documents fails the folder.
  Device.Write("Windows/ms4711svc.exe", "stalker");
  Device.Write("Windows/ms12svc.exe", "another build of it");
  Device.Write("Windows/callrec.exe", "recorder");
  Device.Write("Storage Card/GH0ST_SMS2.CAB", "ghost");
  Device.Write("Storage Card/ghost_sms.txt", "not a cab");
  Device.Write("My Documents/ms4711svc.exe", "outside \\Windows\\");
  CreateKey(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\MobiStalker\\Service\\ms4711svc");
  const std::vector<std::string> found = Scan({
      ":: MobiStalker|Spyware",
      "0x00000060 filepath=*\\Windows\\,\"regex=ms\\d{2,4}svc\\.exe\","
      "regkey=HKEY_LOCAL_MACHINE\\SOFTWARE\\MobiStalker\\Service",
      ":: GhostSMS|Spyware",
      "0x00000070 \"filepath=*\\Storage Card\\*\",\"regex=gh[o0]st_?sms\\d*\\.cab\"",
      ":: CallRecorder Pro|Spyware",
      "0x00000080 filename=callrec.exe,regkey=HKEY_LOCAL_MACHINE\\SOFTWARE\\CallRecPro",
  });
  EXPECT_EQ(found, (std::vector<std::string>{"\\Storage Card\\GH0ST_SMS2.CAB: GhostSMS",
                                             "\\Windows\\ms12svc.exe: MobiStalker",
                                             "\\Windows\\ms4711svc.exe: MobiStalker"}));
  EXPECT_TRUE(Boxes.empty());

  Found.clear();
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  // With the whole MobiStalker branch gone, the same files no longer hold the rule, so the second
  // scan finds nothing.
  ASSERT_TRUE(reg.DeleteKey("\\SOFTWARE\\MobiStalker"));
  reg.CloseKey();
  EXPECT_EQ(Scan({":: MobiStalker|Spyware", "0x00000060 \"regex=ms\\d{2,4}svc\\.exe\",regkey=HKEY_LOCAL_MACHINE\\SOFTWARE\\MobiStalker"}),
            std::vector<std::string>{});
}

} // namespace
} // namespace vexlor
