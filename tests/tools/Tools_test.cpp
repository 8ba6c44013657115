// The command-line tools, run as a user or a script would run them.

#include "tests/support/TempDevice.h"
#include "tests/support/ToolProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace vexlor {
namespace {

namespace fs = std::filesystem;

using TResult = testing::TToolResult;
using testing::Quote;
using testing::ReadFile;

class ToolsTest : public ::testing::Test {
protected:
  TResult Tool(const std::vector<std::string>& args, const std::string& input = "") {
    return testing::RunTool(VEXLOR_TOOL, args, Device.Root(), input);
  }
  TResult Scan(const std::vector<std::string>& args) { return testing::RunTool(VEXLOR_SCAN, args, Device.Root()); }

  // A plain-text database enciphered with the tool; returns its host path.
  std::string Database(const std::string& text) {
    const auto plain = Device.Write(".db/plain.txt", text);
    const std::string vlb = (Device.Root() / ".db" / "db.vlb").string();
    EXPECT_EQ(Tool({"db", "encrypt", plain.string(), vlb}).ExitCode, 0);
    return vlb;
  }

  std::string Host(const std::string& relative) const { return (Device.Root() / relative).string(); }

  testing::TTempDevice Device;
};

TEST_F(ToolsTest, HashPrintsLowerCaseDigests) {
  const auto file = Device.Write("abc.txt", "abc");
  EXPECT_EQ(Tool({"hash", "md5", file.string()}).Out, "900150983cd24fb0d6963f7d28e17f72\n");
  EXPECT_EQ(Tool({"hash", "sapphire320", file.string()}).Out,
            "da8b07a2cf5ab6a002d609fa658651a2338e603888797eb4f298a77214d87e3c707a05b38bfd9b2c\n");
  EXPECT_EQ(Tool({"hash", "md5", "-"}, "abc").Out, "900150983cd24fb0d6963f7d28e17f72\n");
  const TResult bad = Tool({"hash", "sha1", file.string()});
  EXPECT_EQ(bad.ExitCode, 2);
  EXPECT_NE(bad.Err.find("unknown hash sha1"), std::string::npos);
  EXPECT_EQ(Tool({"hash", "md5", Host("missing")}).ExitCode, 2);
}

TEST_F(ToolsTest, DecryptReadsFilesEncipheredElsewhere) {
  const std::string data = VEXLOR_TEST_DATA "/cipher/";
  ASSERT_EQ(Tool({"db", "decrypt", data + "long.sapphire320.bin", Host("long.txt"), "--key", "FIXTURE KEY TEXT"}).ExitCode, 0);
  EXPECT_EQ(ReadFile(Host("long.txt")), ReadFile(data + "long.txt"));
  ASSERT_EQ(Tool({"db", "decrypt", data + "tail.md5.bin", Host("tail.txt"), "--key", "fixture-md5-key", "--hash", "md5"}).ExitCode, 0);
  EXPECT_EQ(ReadFile(Host("tail.txt")), ReadFile(data + "tail.txt"));
}

TEST_F(ToolsTest, EncryptThenDecryptGivesTheLinesWithCrLf) {
  const auto plain = Device.Write("plain.txt", ":: A|B\n0x00000001 filename=a\n");
  ASSERT_EQ(Tool({"db", "encrypt", plain.string(), Host("db.vlb"), "--key", "k"}).ExitCode, 0);
  EXPECT_NE(ReadFile(Host("db.vlb")), ReadFile(plain));
  ASSERT_EQ(Tool({"db", "decrypt", Host("db.vlb"), Host("back.txt"), "--key", "k"}).ExitCode, 0);
  EXPECT_EQ(ReadFile(Host("back.txt")), ":: A|B\r\n0x00000001 filename=a\r\n");
}

TEST_F(ToolsTest, InfoGivesCountsAndWarnsOfLinesThatCannotWork) {
  const std::string vlb = Database(
      "0x00000001 filename=early.exe\n"
      ":: A|B\n"
      "0x00000002 filesize=ten,md5=abc\n"
      "0X00000003 filename=x\n"
      "::C|D\n"
      "0x00000004 md5=900150983CD24FB0D6963F7D28E17F72\n");
  const TResult info = Tool({"db", "info", vlb});
  EXPECT_EQ(info.ExitCode, 0) << info.Err;
  EXPECT_NE(info.Out.find("Products: 1\nRules: 3\n"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find("warning: line 1: rule comes before any product"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find("warning: line 3: filesize value \"ten\" is not a number"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find("warning: line 3: md5 value \"abc\" is not 32 upper-case"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find("warning: line 4: looks like a rule or product line but is ignored"), std::string::npos);
  EXPECT_NE(info.Out.find("warning: line 5: looks like"), std::string::npos);
  EXPECT_EQ(info.Out.find("line 6"), std::string::npos);
}

TEST_F(ToolsTest, ScanReportsThreatsAndTotals) {
  Device.Write("dev/Windows/spy.exe", "x");
  Device.Write("dev/Windows/ok.txt", "hello");
  Device.Write("dev/Docs/Spy.EXE", "y");
  const std::string vlb = Database(":: Spy|Spyware\n0x00000001 filename=spy.exe,filepath=*\\Windows\\\n");
  const TResult text = Scan({"--database", vlb, Host("dev")});
  EXPECT_EQ(text.ExitCode, 1) << text.Err;
  EXPECT_NE(text.Out.find(Host("dev/Windows/spy.exe") + ": Spy (Spyware) FOUND\n"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("Scanned files: 3\nScanned folders: 2\nScanned bytes: 7\nThreats found: 1\nThreats removed: 0\n"),
            std::string::npos)
      << text.Out;

  const TResult json = Scan({"--json", "--database", vlb, Host("dev")});
  EXPECT_EQ(json.Out, "{\"file\": \"" + Host("dev/Windows/spy.exe") +
                          "\", \"product\": \"Spy\", \"category\": \"Spyware\"}\n"
                          "{\"files\": 3, \"folders\": 2, \"bytes\": 7, \"threats\": 1, \"removed\": 0}\n");
}

TEST_F(ToolsTest, ScanOfSingleFilesAndCleanTrees) {
  Device.Write("dev/a.exe", "x");
  const std::string vlb = Database(":: A|B\n0x00000001 filename=a.exe\n");
  const TResult file = Scan({"--json", "--database", vlb, Host("dev/a.exe")});
  EXPECT_EQ(file.ExitCode, 1);
  EXPECT_NE(file.Out.find("\"threats\": 1"), std::string::npos) << file.Out;
  const TResult clean = Scan({"--database", vlb, Host(".db")});
  EXPECT_EQ(clean.ExitCode, 0) << clean.Err;
}

TEST_F(ToolsTest, RemoveDeletesEachThreat) {
  Device.Write("dev/a.exe", "x");
  Device.Write("dev/keep.txt", "x");
  const std::string vlb = Database(":: A|B\n0x00000001 filename=*.exe\n");
  const TResult result = Scan({"--remove", "--json", "--database", vlb, Host("dev")});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Out.find("\"threats\": 1, \"removed\": 1"), std::string::npos) << result.Out;
  EXPECT_FALSE(fs::exists(Host("dev/a.exe")));
  EXPECT_TRUE(fs::exists(Host("dev/keep.txt")));
}

TEST_F(ToolsTest, NamesWithAnyBytesAreReportedAndRemoved) {
  for (const char* name : {"back\\slash.exe", "\xFF\xFE.exe", "new\nline.exe", "\"quote\".exe", "sp ace.exe"})
    Device.Write(std::string("dev/") + name, "x");
  const std::string vlb = Database(":: Any|Cat\n0x00000001 filename=*.exe\n");
  const TResult result = Scan({"--remove", "--json", "--database", vlb, Host("dev")});
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  EXPECT_NE(result.Out.find("\"file\": \"" + Host("dev/back\\\\slash.exe") + "\""), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("new\\u000aline.exe"), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("\\\"quote\\\".exe"), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("\"threats\": 5, \"removed\": 5"), std::string::npos) << result.Out;
  EXPECT_TRUE(fs::is_empty(Host("dev")));
}

TEST_F(ToolsTest, ScanErrorsExitWithTwoAndAMessage) {
  Device.Write("dev/a.txt", "x");
  const std::string vlb = Database(":: A|B\n0x00000001 filesize=ten\n");
  const TResult walk = Scan({"--database", vlb, Host("dev")});
  EXPECT_EQ(walk.ExitCode, 2);
  EXPECT_NE(walk.Err.find("'ten' is not a valid integer value"), std::string::npos) << walk.Err;

  const TResult missing = Scan({"--database", Host("none.vlb"), Host("dev")});
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_NE(missing.Err.find("database not found"), std::string::npos) << missing.Err;

  EXPECT_EQ(Scan({"--database", vlb, Host("nowhere")}).ExitCode, 2);
  const TResult usage = Scan({"--frobnicate", Host("dev")});
  EXPECT_EQ(usage.ExitCode, 2);
  EXPECT_NE(usage.Err.find("usage: vexlor-scan"), std::string::npos);
}

TEST_F(ToolsTest, InstalledDatabaseFindsTheSampleThreats) {
  fs::copy(VEXLOR_SOURCE_DIR "/sample/device", Host("dev"), fs::copy_options::recursive);
  Device.Write("dev/Storage Card/eicar.com",
               "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
  const TResult result = Scan({"--device-root", Host("dev"), Host("dev")});
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  EXPECT_EQ(result.Err, "");
  for (const char* threat : {"Windows/spyphone.exe: SpyPhone Tracker (Spyware)", "Windows/sptrack.dll: SpyPhone Tracker",
                             "Windows/System/klmobile2.exe: KeyLogger Mobile (Keylogger)",
                             "My Documents/key logger.cab: KeyLogger Mobile", "My Documents/capture.snf: PocketSniff",
                             "Windows/StartUp/dialer.exe: Premium Dialer (Dialer)",
                             "Storage Card/Autorun/autorun.exe: CardThief (Trojan)",
                             "Storage Card/eicar.com: EICAR-Test-File (Test file)",
                             "Windows/ms4711svc.exe: MobiStalker (Spyware)",
                             "Storage Card/GH0ST_SMS2.CAB: GhostSMS (Spyware)"})
    EXPECT_NE(result.Out.find(Host("dev/") + threat), std::string::npos) << threat << "\n" << result.Out;
  // The ordinary call recorder leaves no key in the store.
  EXPECT_EQ(result.Out.find("callrec.exe"), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("Threats found: 10\n"), std::string::npos) << result.Out;
}

TEST_F(ToolsTest, RegistryRulesReadTheStoreOfTheDeviceRoot) {
  Device.Write("dev/Windows/callrec.exe", "x");
  const std::string vlb = Database(":: Rec|Spyware\n0x00000001 filename=callrec.exe,regkey=HKEY_LOCAL_MACHINE\\SOFTWARE\\CallRecPro\n");
  EXPECT_EQ(Scan({"--database", vlb, "--device-root", Host("dev"), Host("dev")}).ExitCode, 0);
  ASSERT_EQ(Tool({"reg", "set", Host("dev/reg.xml"), "HKEY_LOCAL_MACHINE\\SOFTWARE\\CallRecPro", "Start", "int", "2"}).ExitCode, 0);
  const TResult found = Scan({"--database", vlb, "--device-root", Host("dev"), Host("dev")});
  EXPECT_EQ(found.ExitCode, 1) << found.Err;
  EXPECT_NE(found.Out.find(Host("dev/Windows/callrec.exe") + ": Rec (Spyware) FOUND"), std::string::npos) << found.Out;
  EXPECT_EQ(Scan({"--database", vlb, "--device-root", Host("nowhere"), Host("dev")}).ExitCode, 2);
}

} // namespace
} // namespace vexlor
