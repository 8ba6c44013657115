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
  TResult Scan(const std::vector<std::string>& args, const std::string& environment = "") {
    return testing::RunTool(VEXLOR_SCAN, args, Device.Root(), "", environment);
  }

  // A plain-text database enciphered with the tool (and extra options such as
  // --key); returns its host path.
  std::string Database(const std::string& text, const std::vector<std::string>& options = {}) {
    const auto plain = Device.Write(".db/plain.txt", text);
    const std::string vlb = (Device.Root() / ".db" / "db.vlb").string();
    std::vector<std::string> args = {"db", "encrypt", plain.string(), vlb};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(Tool(args).ExitCode, 0);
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

// Input of many read blocks, fed piece by piece as it is read, gives the
// digest of the whole input in one piece (MD5 as md5sum has it; Sapphire-320
// from hashing the input with one Add call).
TEST_F(ToolsTest, HashOfInputCrossingManyReadBlocksEqualsTheOneShotDigest) {
  std::string content(1000003, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 31 + i / 257) & 0xFF);
  const auto file = Device.Write("pattern.bin", content);
  const struct {
    const char* Hash;
    const char* Digest;
  } cases[] = {
      {"md5", "4d953e2576fccbc0e68cb6719e5abedf"},
      {"sapphire320", "0e5acd192d130f76ebcf3b4e0527c51195443b98d3174a44688b5e5040637f652d9dfd3be18dde3d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tool({"hash", c.Hash, file.string()}).Out, c.Digest + std::string("\n")) << c.Hash;
    EXPECT_EQ(Tool({"hash", c.Hash, "-"}, content).Out, c.Digest + std::string("\n")) << c.Hash;
  }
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

// The reference cipher texts come from an independent implementation.
TEST_F(ToolsTest, EncryptReproducesFilesEncipheredElsewhereWithEitherHash) {
  const std::string data = VEXLOR_TEST_DATA "/cipher/";
  const struct {
    std::vector<std::string> Options;
    const char* Reference;
  } cases[] = {
      {{"--key", "FIXTURE KEY TEXT"}, "long.sapphire320.bin"},
      {{"--key", "FIXTURE KEY TEXT", "--hash", "SAPPHIRE320"}, "long.sapphire320.bin"},
      {{"--key", "fixture-md5-key", "--hash", "md5"}, "long.md5.bin"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"db", "encrypt", data + "long.txt", Host("out.vlb")};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    ASSERT_EQ(Tool(args).ExitCode, 0) << c.Reference;
    EXPECT_EQ(ReadFile(Host("out.vlb")), ReadFile(data + c.Reference)) << c.Reference;
  }
}

TEST_F(ToolsTest, InfoReadsADatabaseUnderItsKey) {
  const std::string vlb = Database(":: A|B\n:: C|D\n0x00000001 filename=a\n", {"--key", "other key"});
  const TResult right = Tool({"db", "info", vlb, "--key", "other key"});
  EXPECT_EQ(right.ExitCode, 0) << right.Err;
  EXPECT_NE(right.Out.find("Products: 2\nRules: 1\n"), std::string::npos) << right.Out;
  const TResult builtIn = Tool({"db", "info", vlb});
  EXPECT_NE(builtIn.Out.find("Products: 0\nRules: 0\n"), std::string::npos) << builtIn.Out;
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

// Each argument in turn: a file is checked, a folder walked.
TEST_F(ToolsTest, ScanOutputFollowsTheArgumentOrder) {
  Device.Write("one.exe", "1");
  Device.Write("first/x.exe", "22");
  Device.Write("two.exe", "333");
  Device.Write("second/sub/y.exe", "4444");
  Device.Write("three.exe", "55555");
  const std::string vlb = Database(":: A|B\n0x00000001 filename=*.exe\n");
  const TResult result = Scan({"--json", "--database", vlb, Host("one.exe"), Host("first"), Host("two.exe"),
                               Host("second"), Host("three.exe")});
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  std::string expected;
  for (const char* file : {"one.exe", "first/x.exe", "two.exe", "second/sub/y.exe", "three.exe"})
    expected += "{\"file\": \"" + Host(file) + "\", \"product\": \"A\", \"category\": \"B\"}\n";
  expected += "{\"files\": 5, \"folders\": 1, \"bytes\": 15, \"threats\": 5, \"removed\": 0}\n";
  EXPECT_EQ(result.Out, expected);
}

// Under a wrong key, or damaged, the file deciphers to noise without rules.
TEST_F(ToolsTest, ScanWarnsOfADatabaseWithoutRules) {
  Device.Write("dev/a.exe", "x");
  const std::string vlb = Database(":: A|B\n0x00000001 filename=a.exe\n", {"--key", "other key"});
  const std::string warning =
      "vexlor-scan: warning: the database " + vlb + " holds no detection rules (wrong key or damaged file?)\n";
  const TResult rightKey = Scan({"--key", "other key", "--database", vlb, Host("dev")});
  EXPECT_EQ(rightKey.ExitCode, 1);
  EXPECT_EQ(rightKey.Err, "");
  EXPECT_NE(rightKey.Out.find(Host("dev/a.exe") + ": A (B) FOUND\n"), std::string::npos) << rightKey.Out;

  const TResult builtInKey = Scan({"--database", vlb, Host("dev")});
  EXPECT_EQ(builtInKey.ExitCode, 0);
  EXPECT_EQ(builtInKey.Err, warning);
  EXPECT_NE(builtInKey.Out.find("Threats found: 0\n"), std::string::npos) << builtInKey.Out;

  {
    std::fstream file(vlb, std::ios::in | std::ios::out | std::ios::binary);
    const char first = static_cast<char>(file.get());
    file.seekp(0);
    file.put(static_cast<char>(first ^ 0x5A));
  }
  const TResult damaged = Scan({"--key", "other key", "--database", vlb, Host("dev")});
  EXPECT_EQ(damaged.ExitCode, 0);
  EXPECT_EQ(damaged.Err, warning);
}

// Without the library every box goes to standard error, is answered OK, and the
// rules that need no advanced check still find their files.
TEST_F(ToolsTest, ScanWithoutTheAdvancedCheckLibraryTellsAndGoesOn) {
  Device.Write("dev/spy.exe", "x");
  Device.Write("dev/plain.exe", "x");
  Device.Folder("program");
  const std::string vlb = Database(":: Adv|C\n0x00000001 filename=spy.exe,regex=.*\n:: Plain|C\n0x00000002 filename=plain.exe\n");
  const TResult result = Scan({"--json", "--database", vlb, Host("dev")}, "VEXLOR_PROGRAM_DIR=" + Quote(Host("program")));
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  EXPECT_EQ(result.Err, "vexlor-scan: AdvancedCheck failed: Could not find library \\Program Files\\Vexlor\\VexlorAdv.dll\n"
                        "vexlor-scan: AdvancedCheck failed: Could not load library \\Program Files\\Vexlor\\VexlorAdv.dll\n"
                        "vexlor-scan: AdvancedCheck failed: Advanced check library was not loaded!\n");
  EXPECT_EQ(result.Out, "{\"file\": \"" + Host("dev/plain.exe") + "\", \"product\": \"Plain\", \"category\": \"C\"}\n"
                        "{\"files\": 2, \"folders\": 0, \"bytes\": 2, \"threats\": 1, \"removed\": 0}\n");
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

// Files of the proc file system cannot be removed, not even by root; the
// scan goes on and removes what it can.
TEST_F(ToolsTest, RemovalThatFailsExitsWithTwoAndAMessage) {
  if (!fs::is_regular_file("/proc/version")) GTEST_SKIP() << "no /proc/version on this host";
  Device.Write("dev/a.exe", "x");
  const std::string vlb = Database(":: A|B\n0x00000001 filename=version,filepath=\\proc\\\n0x00000002 filename=a.exe\n");
  const TResult result = Scan({"--remove", "--json", "--database", vlb, "/proc/version", Host("dev")});
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Err, "vexlor-scan: /proc/version: could not be removed\n");
  EXPECT_NE(result.Out.find("{\"file\": \"/proc/version\""), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("\"threats\": 2, \"removed\": 1}"), std::string::npos) << result.Out;
  EXPECT_TRUE(fs::exists("/proc/version"));
  EXPECT_FALSE(fs::exists(Host("dev/a.exe")));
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
