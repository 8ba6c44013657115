// The command-line tools, run as a user or a script would run them.

#include "tests/support/TempDevice.h"
#include "tests/support/ToolProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexlor {
namespace {

namespace fs = std::filesystem;

using TResult = testing::TToolResult;
using testing::Quote;
using testing::ReadFile;

// Each test gets its own TTempDevice, removed at its end, so the databases, files and folders it
// makes are its own.
class ToolsTest : public ::testing::Test {
protected:
  // vexlor-tool, with Input as its standard input; the captured streams are kept in the device
  // root.
  TResult Tool(const std::vector<std::string>& args, const std::string& input = "") {
    return testing::RunTool(VEXLOR_TOOL, args, Device.Root(), input);
  }
  // vexlor-scan; Environment goes before the command, such as VEXLOR_PROGRAM_DIR=... to move the
  // folder the scanner looks in for its library.
  TResult Scan(const std::vector<std::string>& args, const std::string& environment = "") {
    return testing::RunTool(VEXLOR_SCAN, args, Device.Root(), "", environment);
  }
  // Runs a tool from the device's folder, as an ordinary user: root may open
  // any folder, so a root test runs it as nobody (the device made readable).
  TResult AsUser(const char* program, const std::vector<std::string>& args) {
    // fs::permissions without options replaces the mode, here with all bits, so another user can
    // enter the root and work in it.
    fs::permissions(Device.Root(), fs::perms::all);
    // For any other user nothing goes in front, and the tool runs as the current user, who is not
    // root.
    const std::string user = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    // The device root is the working folder, so relative arguments such as "free/a.exe" resolve
    // there and come back as typed in messages.
    return testing::RunTool(program, args, Device.Root(), "", user, Device.Root().string());
  }

  // A plain-text database enciphered with the tool (and extra options such as
  // --key); returns its host path.
  std::string Database(const std::string& text, const std::vector<std::string>& options = {}) {
    // The plain text and the database stay under .db, below the folders the scans walk;
    // ScanOfSingleFilesAndCleanTrees scans .db itself and expects it clean.
    const auto plain = Device.Write(".db/plain.txt", text);
    // Every call writes the same db.vlb over the last one, so a test that needs two databases
    // copies the first before making the second.
    const std::string vlb = (Device.Root() / ".db" / "db.vlb").string();
    std::vector<std::string> args = {"db", "encrypt", plain.string(), vlb};
    args.insert(args.end(), options.begin(), options.end());
    // EXPECT rather than ASSERT, since ASSERT returns void and cannot stand in a function that
    // returns the path; a failure here is still reported.
    EXPECT_EQ(Tool(args).ExitCode, 0);
    return vlb;
  }

  std::string Host(const std::string& relative) const { return (Device.Root() / relative).string(); }

  testing::TTempDevice Device;
};

TEST_F(ToolsTest, HashPrintsLowerCaseDigestsOrUpperCaseOnRequest) {
  const auto file = Device.Write("abc.txt", "abc");
  // Lower-case hex by default; --upper gives the same digest in upper case.
  EXPECT_EQ(Tool({"hash", "md5", file.string()}).Out, "900150983cd24fb0d6963f7d28e17f72\n");
  EXPECT_EQ(Tool({"hash", "md5", "--upper", file.string()}).Out, "900150983CD24FB0D6963F7D28E17F72\n");
  // Sapphire-320 digests have 80 hex digits, 320 bits.
  EXPECT_EQ(Tool({"hash", "sapphire320", file.string()}).Out,
            "da8b07a2cf5ab6a002d609fa658651a2338e603888797eb4f298a77214d87e3c707a05b38bfd9b2c\n");
  // "-" reads standard input instead of a file.
  EXPECT_EQ(Tool({"hash", "md5", "-"}, "abc").Out, "900150983cd24fb0d6963f7d28e17f72\n");
  const TResult bad = Tool({"hash", "sha1", file.string()});
  // An unknown hash name and a missing file both end with exit code 2.
  EXPECT_EQ(bad.ExitCode, 2);
  EXPECT_NE(bad.Err.find("unknown hash sha1"), std::string::npos);
  EXPECT_EQ(Tool({"hash", "md5", Host("missing")}).ExitCode, 2);
}

// Input of many read blocks, fed piece by piece as it is read, gives the
// digest of the whole input in one piece (MD5 as md5sum has it; Sapphire-320
// from hashing the input with one Add call).
TEST_F(ToolsTest, HashOfInputCrossingManyReadBlocksEqualsTheOneShotDigest) {
  // 1000003 is odd, so it is no multiple of any power-of-two block size, and the last block read
  // is always part-filled.
  std::string content(1000003, '\0');
  // Byte i is (31·i + i/257) mod 256; for i = 257 that is (7967 + 1) mod 256 = 32. The i/257 term
  // keeps the pattern from repeating every 256 bytes.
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
    // The same bytes through standard input must give the same digest as the file read.
    EXPECT_EQ(Tool({"hash", c.Hash, "-"}, content).Out, c.Digest + std::string("\n")) << c.Hash;
  }
}

TEST_F(ToolsTest, DecryptReadsFilesEncipheredElsewhere) {
  const std::string data = VEXLOR_TEST_DATA "/cipher/";
  // No --hash is given, so sapphire320 is used, as the encrypt test shows for the same key and
  // reference file.
  ASSERT_EQ(Tool({"db", "decrypt", data + "long.sapphire320.bin", Host("long.txt"), "--key", "FIXTURE KEY TEXT"}).ExitCode, 0);
  // The deciphered file must equal the reference plain text byte for byte.
  EXPECT_EQ(ReadFile(Host("long.txt")), ReadFile(data + "long.txt"));
  ASSERT_EQ(Tool({"db", "decrypt", data + "tail.md5.bin", Host("tail.txt"), "--key", "fixture-md5-key", "--hash", "md5"}).ExitCode, 0);
  EXPECT_EQ(ReadFile(Host("tail.txt")), ReadFile(data + "tail.txt"));
}

TEST_F(ToolsTest, EncryptThenDecryptGivesTheLinesWithCrLf) {
  const auto plain = Device.Write("plain.txt", ":: A|B\n0x00000001 filename=a\n");
  ASSERT_EQ(Tool({"db", "encrypt", plain.string(), Host("db.vlb"), "--key", "k"}).ExitCode, 0);
  // The cipher text must differ from the plain text it came from.
  EXPECT_NE(ReadFile(Host("db.vlb")), ReadFile(plain));
  ASSERT_EQ(Tool({"db", "decrypt", Host("db.vlb"), Host("back.txt"), "--key", "k"}).ExitCode, 0);
  // Lines that went in ending in LF come back ending in CR LF.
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
    // Every case writes out.vlb over the last, so each comparison sees only its own output; equal
    // bytes mean that enciphering is repeatable for a given key and hash.
    ASSERT_EQ(Tool(args).ExitCode, 0) << c.Reference;
    EXPECT_EQ(ReadFile(Host("out.vlb")), ReadFile(data + c.Reference)) << c.Reference;
  }
}

TEST_F(ToolsTest, InfoReadsADatabaseUnderItsKey) {
  // A database under a key other than the default, read back with that key.
  const std::string vlb = Database(":: A|B\n:: C|D\n0x00000001 filename=a\n", {"--key", "other key"});
  const TResult right = Tool({"db", "info", vlb, "--key", "other key"});
  EXPECT_EQ(right.ExitCode, 0) << right.Err;
  EXPECT_NE(right.Out.find("Products: 2\nRules: 1\n"), std::string::npos) << right.Out;
}

TEST_F(ToolsTest, InfoGivesCountsAndWarnsOfLinesThatCannotWork) {
  const std::string vlb = Database(
      "0x00000001 filename=early.exe\n"
      ":: A|B\n"
      "0x00000002 filesize=ten,md5=abc\n"
      "0X00000003 filename=x\n"
      "::C|D\n"
      "0x00000004 md5=900150983CD24FB0D6963F7D28E17F72\n"
      "0x00000004 filename=dup.exe\n"
      "0x0000012 filename=short.exe\n"
      "0x0000000G filename=g.exe\n"
      "0x000000051filename=long.exe\n"
      "0x00000006 fileame=typo.exe\n"
      "0x00000007 regex=.*\\.exe,regkey=HKEY_LOCAL_MACHINE\\SOFTWARE\\Spy,FILENAME=*.EXE\n");
  const TResult info = Tool({"db", "info", vlb});
  // Warnings alone make the exit code 1.
  EXPECT_EQ(info.ExitCode, 1) << info.Err;
  EXPECT_NE(info.Out.find("Products: 1\nRules: 9\n"), std::string::npos) << info.Out;
  for (const char* warning : {
           "warning: line 1: rule comes before any product",
           "warning: line 3: filesize value \"ten\" is not a number",
           "warning: line 3: md5 value \"abc\" is not 32 upper-case",
           "warning: line 4: looks like a rule or product line but is ignored",
           "warning: line 5: looks like",
           "warning: line 7: rule id 0x00000004 is used on line 6 already",
           "warning: line 8: malformed rule id",
           "warning: line 9: malformed rule id",
           "warning: line 10: malformed rule id",
           "warning: line 11: unknown item \"fileame=typo.exe\"",
       })
    EXPECT_NE(info.Out.find(warning), std::string::npos) << warning << "\n" << info.Out;
  EXPECT_EQ(info.Out.find("line 6:"), std::string::npos) << info.Out;
  EXPECT_EQ(info.Out.find("line 12"), std::string::npos) << info.Out;
}

TEST_F(ToolsTest, EncryptWarnsOfLinesThatCannotWorkAndStillWrites) {
  const auto plain = Device.Write("plain.txt", ":: A|B\n0x00000001 md5=900150983cd24fb0d6963f7d28e17f72\n");
  const TResult encrypt = Tool({"db", "encrypt", plain.string(), Host("db.vlb")});
  // The lower-case md5 is only warned of: the database is still written, exit code 0, and info
  // counts its rule.
  EXPECT_EQ(encrypt.ExitCode, 0);
  EXPECT_EQ(encrypt.Err, "vexlor-tool: warning: line 2: md5 value \"900150983cd24fb0d6963f7d28e17f72\" is not 32 "
                         "upper-case hexadecimal digits (never matches)\n");
  EXPECT_NE(Tool({"db", "info", Host("db.vlb")}).Out.find("Rules: 1\n"), std::string::npos);
}

// Every command line a person may try: help and version on standard output
// with exit code 0, a command line that cannot be understood as one line on
// standard error with exit code 2.
TEST_F(ToolsTest, ArgumentHandlingOfBothTools) {
  // A rule for a file whose name starts with "-", to tell operands from options.
  const std::string vlb = Database(":: Spy|Spyware\n0x00000001 filename=-spy.exe\n:: Other|Adware\n"
                                   "0x00000002 filename=b.exe\n0x00000003 filename=c.exe\n");
  // Fixes the database's modification time, which --version prints as its date.
  ASSERT_EQ(std::system(("touch -d '2006-07-04 12:00:00' " + Quote(vlb)).c_str()), 0);
  // Both files lie in the device root, the working folder of every case, so "-spy.exe" and "-abc"
  // name them.
  Device.Write("-spy.exe", "x");
  Device.Write("-abc", "abc");
  const std::string version = VEXLOR_VERSION;
  const std::string scanHint = " (try 'vexlor-scan --help')\n";
  const struct {
    const char* Program;
    std::vector<std::string> Args;
    int ExitCode;
    std::string Out; // a part of standard output; "" when nothing may be printed there
    std::string Err; // the whole of standard error
  } cases[] = {
      {VEXLOR_SCAN, {"-h"}, 0, "usage: vexlor-scan [OPTION]... [--] PATH...\n", ""},
      {VEXLOR_SCAN, {"--help", "--frobnicate"}, 0, "  -V, --version ", ""},
      {VEXLOR_SCAN, {"--version", "--database", vlb}, 0,
       "vexlor-scan " + version + "\nDatabase: " + vlb + ", dated 2006-07-04 12:00:00, 2 products, 3 rules\n", ""},
      {VEXLOR_SCAN, {"-V", "--database=" + vlb}, 0, ", 2 products, 3 rules\n", ""},
      {VEXLOR_SCAN, {"--version", "--database", Host("none.vlb")}, 2, "vexlor-scan " + version + "\n",
       "vexlor-scan: error: database not found: " + Host("none.vlb") + "\n"},
      {VEXLOR_SCAN, {"--database=" + vlb, "--", "-spy.exe"}, 1, "-spy.exe: Spy (Spyware) FOUND\n", ""},
      {VEXLOR_SCAN, {"--database", vlb, "-spy.exe"}, 2, "", "vexlor-scan: unknown option -spy.exe" + scanHint},
      {VEXLOR_SCAN, {}, 2, "", "vexlor-scan: missing arguments" + scanHint},
      {VEXLOR_SCAN, {"--frobnicate", "."}, 2, "", "vexlor-scan: unknown option --frobnicate" + scanHint},
      {VEXLOR_SCAN, {"--json=yes", "."}, 2, "", "vexlor-scan: option --json takes no value" + scanHint},
      {VEXLOR_SCAN, {".", "--database"}, 2, "", "vexlor-scan: option --database needs a value" + scanHint},
      {VEXLOR_SCAN, {"--database", "--", "."}, 2, "", "vexlor-scan: option --database needs a value" + scanHint},
      {VEXLOR_SCAN, {"--key", "a", "--key=b", "."}, 2, "", "vexlor-scan: option --key given more than once" + scanHint},
      {VEXLOR_TOOL, {"--help"}, 0, "usage: vexlor-tool COMMAND ...\n", ""},
      {VEXLOR_TOOL, {"-V"}, 0, "vexlor-tool " + version + "\n", ""},
      {VEXLOR_TOOL, {"reg", "-h"}, 0, "  reg dump FILE ", ""},
      {VEXLOR_TOOL, {"db", "info", "--help"}, 0, "usage: vexlor-tool db info VLB [--key TEXT]\n", ""},
      {VEXLOR_TOOL, {"rule", "-h"}, 0, "Ids count up from 0x00000001", ""},
      {VEXLOR_TOOL, {"hash", "md5", "--", "-abc"}, 0, "900150983cd24fb0d6963f7d28e17f72\n", ""},
      {VEXLOR_TOOL, {"hash", "md5", "-abc"}, 2, "", "vexlor-tool: hash: unknown option -abc (try 'vexlor-tool hash --help')\n"},
      {VEXLOR_TOOL, {"hash", "md5"}, 2, "", "vexlor-tool: hash: missing arguments (try 'vexlor-tool hash --help')\n"},
      {VEXLOR_TOOL, {}, 2, "", "vexlor-tool: missing command (try 'vexlor-tool --help')\n"},
      {VEXLOR_TOOL, {"frob"}, 2, "", "vexlor-tool: unknown command frob (try 'vexlor-tool --help')\n"},
      {VEXLOR_TOOL, {"db"}, 2, "", "vexlor-tool: db: missing command (try 'vexlor-tool db --help')\n"},
      {VEXLOR_TOOL, {"db", "frob"}, 2, "", "vexlor-tool: db: unknown command frob (try 'vexlor-tool db --help')\n"},
      {VEXLOR_TOOL, {"hash", "md5", "a", "b"}, 2, "", "vexlor-tool: hash: unexpected argument b (try 'vexlor-tool hash --help')\n"},
      {VEXLOR_TOOL, {"db", "info", vlb, "--key"}, 2, "", "vexlor-tool: db info: option --key needs a value (try 'vexlor-tool db info --help')\n"},
  };
  for (const auto& c : cases) {
    std::string line = c.Program;
    for (const auto& arg : c.Args) line += " " + arg;
    // Run from the device root, so the relative names above resolve there.
    const TResult result = testing::RunTool(c.Program, c.Args, Device.Root(), "", "", Device.Root().string());
    EXPECT_EQ(result.ExitCode, c.ExitCode) << line << "\n" << result.Err;
    // An empty Out means nothing at all may reach standard output.
    if (c.Out.empty()) EXPECT_EQ(result.Out, "") << line;
    else EXPECT_NE(result.Out.find(c.Out), std::string::npos) << line << "\n" << result.Out;
    EXPECT_EQ(result.Err, c.Err) << line;
  }
}

// Rule lines made from files, added to a database, find those files and no other.
TEST_F(ToolsTest, RuleLinesFindTheirFilesOnceEnciphered) {
  // A product with rule 0x00000010, so new rule ids from this database must count on from there.
  const std::string base = ":: Old|Adware\n0x00000010 filename=old.exe\n";
  const std::string vlb = Database(base);
  const auto spy = Device.Write("samples/spy.bin", "abc");
  const auto named = Device.Write("samples/my file,1.exe", "named");
  // With --database the new ids follow the highest there: 0x00000011 and 0x00000012; --name adds a
  // filename item to each line.
  const TResult rules = Tool({"rule", "--name", "--product", "New Spy|Spyware", "--database", vlb, spy.string(), named.string()});
  ASSERT_EQ(rules.ExitCode, 0) << rules.Err;
  // Items follow a tab; an item holding a comma, "filename=my file,1.exe", is quoted whole; md5 is
  // in upper case, and the second one is taken from the hash tool.
  EXPECT_EQ(rules.Out, ":: New Spy|Spyware\n"
                       "0x00000011\tfilename=spy.bin,filesize=3,md5=900150983CD24FB0D6963F7D28E17F72\n"
                       "0x00000012\t\"filename=my file,1.exe\",filesize=5,md5=" +
                           Tool({"hash", "md5", "--upper", named.string()}).Out);

  // The base lines followed by the new product and its rules, as one plain text.
  const auto plain = Device.Write("combined.txt", base + rules.Out);
  ASSERT_EQ(Tool({"db", "encrypt", plain.string(), Host("combined.vlb")}).ExitCode, 0);
  const TResult info = Tool({"db", "info", Host("combined.vlb")});
  EXPECT_EQ(info.ExitCode, 0) << info.Out;
  EXPECT_NE(info.Out.find("Products: 2\nRules: 3\n"), std::string::npos) << info.Out;
  Device.Write("dev/spy.bin", "abc");
  Device.Write("dev/sub/my file,1.exe", "named");
  // Same content under another name: the rule also needs the file name, so this is no threat.
  Device.Write("dev/renamed.bin", "abc"); // same content, another name
  // Same name and size as spy.bin but other content, so the md5 item keeps it from matching.
  Device.Write("dev/spy2/spy.bin", "abd"); // same name and size, other content
  const TResult scan = Scan({"--database", Host("combined.vlb"), Host("dev")});
  EXPECT_EQ(scan.ExitCode, 1) << scan.Err;
  EXPECT_NE(scan.Out.find(Host("dev/spy.bin") + ": New Spy (Spyware) FOUND\n"), std::string::npos) << scan.Out;
  EXPECT_NE(scan.Out.find(Host("dev/sub/my file,1.exe") + ": New Spy (Spyware) FOUND\n"), std::string::npos) << scan.Out;
  // Only the two sample copies count as threats.
  EXPECT_NE(scan.Out.find("Threats found: 2\n"), std::string::npos) << scan.Out;

  // Without --name or a database the lines name no file and count from 1.
  EXPECT_EQ(Tool({"rule", spy.string()}).Out, "0x00000001\tfilesize=3,md5=900150983CD24FB0D6963F7D28E17F72\n");
  // A product given without a category gets "Unknown"; the 16 characters are exactly "::
  // Bare|Unknown\n".
  EXPECT_EQ(Tool({"rule", "--product", "Bare", spy.string()}).Out.substr(0, 16), ":: Bare|Unknown\n");
  const TResult missing = Tool({"rule", Host("samples/none")});
  // A sample that is not there ends with exit code 2 and no line printed.
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_EQ(missing.Out, "");
}

TEST_F(ToolsTest, ScanReportsThreatsAndTotals) {
  Device.Write("dev/Windows/spy.exe", "x");
  Device.Write("dev/Windows/ok.txt", "hello");
  Device.Write("dev/Docs/Spy.EXE", "y");
  // The filepath item limits the rule to files in a folder named Windows.
  const std::string vlb = Database(":: Spy|Spyware\n0x00000001 filename=spy.exe,filepath=*\\Windows\\\n");
  const TResult text = Scan({"--database", vlb, Host("dev")});
  EXPECT_EQ(text.ExitCode, 1) << text.Err;
  EXPECT_NE(text.Out.find(Host("dev/Windows/spy.exe") + ": Spy (Spyware) FOUND\n"), std::string::npos) << text.Out;
  // Docs/Spy.EXE is not a threat; the counts cover the 3 files and the 2 folders below dev, and
  // bytes are 1 + 5 + 1 = 7.
  EXPECT_NE(text.Out.find("Scanned files: 3\nScanned folders: 2\nScanned bytes: 7\nThreats found: 1\nThreats removed: 0\n"
                          "Errors: 0\n"),
            std::string::npos)
      << text.Out;

  const TResult json = Scan({"--json", "--database", vlb, Host("dev")});
  // JSON output is one object per threat, then one object with the totals.
  EXPECT_EQ(json.Out, "{\"file\": \"" + Host("dev/Windows/spy.exe") +
                          "\", \"product\": \"Spy\", \"category\": \"Spyware\"}\n"
                          "{\"files\": 3, \"folders\": 2, \"bytes\": 7, \"threats\": 1, \"removed\": 0, \"errors\": 0}\n");
}

TEST_F(ToolsTest, ScanOfSingleFilesAndCleanTrees) {
  Device.Write("dev/a.exe", "x");
  const std::string vlb = Database(":: A|B\n0x00000001 filename=a.exe\n");
  // A single file as argument is checked directly.
  const TResult file = Scan({"--json", "--database", vlb, Host("dev/a.exe")});
  EXPECT_EQ(file.ExitCode, 1);
  EXPECT_NE(file.Out.find("\"threats\": 1"), std::string::npos) << file.Out;
  // .db holds plain.txt and db.vlb, neither named a.exe, so no threat is found and the exit code
  // is 0.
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
  // Files and folders alternate, and the threats must come out in that same order.
  const TResult result = Scan({"--json", "--database", vlb, Host("one.exe"), Host("first"), Host("two.exe"),
                               Host("second"), Host("three.exe")});
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  std::string expected;
  for (const char* file : {"one.exe", "first/x.exe", "two.exe", "second/sub/y.exe", "three.exe"})
    expected += "{\"file\": \"" + Host(file) + "\", \"product\": \"A\", \"category\": \"B\"}\n";
  // folders counts only folders found below the arguments: "sub" is the one; first and second were
  // named on the command line. Bytes are 1 + 2 + 3 + 4 + 5 = 15.
  expected += "{\"files\": 5, \"folders\": 1, \"bytes\": 15, \"threats\": 5, \"removed\": 0, \"errors\": 0}\n";
  EXPECT_EQ(result.Out, expected);
}

// A database that yields no rules would pass every file as clean: under a
// wrong key, damaged, never enciphered, or holding products only, it is an
// error and nothing is scanned.
TEST_F(ToolsTest, ScanRefusesADatabaseWithoutRules) {
  Device.Write("dev/a.exe", "x");
  const std::string productsOnly = Host("products.vlb");
  // Copied away because the next Database call writes db.vlb over this one.
  fs::copy_file(Database(":: A|B\n:: C|D\n"), productsOnly);
  const std::string vlb = Database(":: A|B\n0x00000001 filename=a.exe\n", {"--key", "other key"});
  // With the key it was enciphered under, the database works; the cases below then try it without
  // that key.
  const TResult rightKey = Scan({"--key", "other key", "--database", vlb, Host("dev")});
  EXPECT_EQ(rightKey.ExitCode, 1);
  EXPECT_EQ(rightKey.Err, "");
  EXPECT_NE(rightKey.Out.find(Host("dev/a.exe") + ": A (B) FOUND\n"), std::string::npos) << rightKey.Out;

  const std::string damaged = Host("damaged.vlb");
  fs::copy_file(vlb, damaged);
  {
    // Opened for both reading and writing, so the file keeps its length and only the first byte
    // changes.
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    const char first = static_cast<char>(file.get());
    file.seekp(0);
    // Flips some bits of the first byte and writes it back in place.
    file.put(static_cast<char>(first ^ 0x5A));
  }
  // Plain product and rule lines that were never enciphered.
  const std::string plain = Device.Write("plain.txt", ":: A|B\n0x00000001 filename=a.exe\n").string();
  const std::string noise = " does not decipher to product or rule lines (wrong key, damaged, or not an enciphered database)\n";
  const struct {
    std::vector<std::string> Database;
    std::string Err;
  } cases[] = {
      {{"--database", vlb}, "vexlor-scan: error: the database " + vlb + noise},
      {{"--key", "other key", "--database", damaged}, "vexlor-scan: error: the database " + damaged + noise},
      {{"--database", plain}, "vexlor-scan: error: the database " + plain + noise},
      {{"--database", productsOnly}, "vexlor-scan: error: the database " + productsOnly + " holds no detection rules\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.Database;
    args.push_back(Host("dev"));
    const TResult result = Scan(args);
    // Every case stops before scanning: exit code 2, the one error line, and nothing on standard
    // output.
    EXPECT_EQ(result.ExitCode, 2) << c.Err;
    EXPECT_EQ(result.Err, c.Err);
    EXPECT_EQ(result.Out, "") << c.Err;
  }
}

// Without the library every box goes to standard error, is answered OK, and the
// rules that need no advanced check still find their files.
TEST_F(ToolsTest, ScanWithoutTheAdvancedCheckLibraryTellsAndGoesOn) {
  Device.Write("dev/spy.exe", "x");
  Device.Write("dev/plain.exe", "x");
  // An empty program folder, so the library is not there.
  Device.Folder("program");
  // Adv needs a regex check, which uses the library; Plain needs only a file name.
  const std::string vlb = Database(":: Adv|C\n0x00000001 filename=spy.exe,regex=.*\n:: Plain|C\n0x00000002 filename=plain.exe\n");
  // VEXLOR_PROGRAM_DIR points the scanner at the empty folder.
  const TResult result = Scan({"--json", "--database", vlb, Host("dev")}, "VEXLOR_PROGRAM_DIR=" + Quote(Host("program")));
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  const std::string library = Host("program/VexlorAdv.dll");
  // Three messages follow one another, each answered OK, and the scan goes on.
  EXPECT_EQ(result.Err, "vexlor-scan: AdvancedCheck failed: Could not find library " + library + "\n"
                        "vexlor-scan: AdvancedCheck failed: Could not load library " + library + "\n"
                        "vexlor-scan: AdvancedCheck failed: Advanced check library was not loaded!\n");
  // Only Plain's file is reported; dev holds no folders, so folders is 0.
  EXPECT_EQ(result.Out, "{\"file\": \"" + Host("dev/plain.exe") + "\", \"product\": \"Plain\", \"category\": \"C\"}\n"
                        "{\"files\": 2, \"folders\": 0, \"bytes\": 2, \"threats\": 1, \"removed\": 0, \"errors\": 0}\n");
}

TEST_F(ToolsTest, RemoveDeletesEachThreat) {
  Device.Write("dev/a.exe", "x");
  Device.Write("dev/keep.txt", "x");
  const std::string vlb = Database(":: A|B\n0x00000001 filename=*.exe\n");
  // --remove deletes each threat; the exit code still reports threats found, 1.
  const TResult result = Scan({"--remove", "--json", "--database", vlb, Host("dev")});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Out.find("\"threats\": 1, \"removed\": 1"), std::string::npos) << result.Out;
  EXPECT_FALSE(fs::exists(Host("dev/a.exe")));
  EXPECT_TRUE(fs::exists(Host("dev/keep.txt")));
}

// A threat that cannot be removed is an error with its reason: a read-only
// file, which the device refuses to delete even where the host would allow
// it, or a file in a folder the user may not change. The scan goes on and
// removes what it can; the threats found decide the exit code.
TEST_F(ToolsTest, RemovalThatFailsIsAnErrorWithItsReason) {
  Device.Write("free/a.exe", "x");
  Device.Write("free/locked.exe", "x");
  Device.Write("fixed/kept.exe", "x");
  // free is opened to all, so the unprivileged run may delete files in it.
  fs::permissions(Host("free"), fs::perms::all);
  // kept.exe itself is writable; only the folder it lies in is locked.
  fs::permissions(Host("fixed/kept.exe"), fs::perms::all);
  // 0555 keeps fixed readable and enterable but no file in it can be deleted.
  ASSERT_EQ(chmod(Host("fixed").c_str(), 0555), 0);
  // 0444 makes locked.exe read-only in a folder that would allow its deletion.
  ASSERT_EQ(chmod(Host("free/locked.exe").c_str(), 0444), 0);
  const std::string vlb = Database(":: A|B\n0x00000001 filename=*.exe\n");
  // Relative paths from the device root, so the messages repeat them as typed.
  const TResult result = AsUser(VEXLOR_SCAN, {"--remove", "--json", "--database", vlb, "free/locked.exe", "fixed", "free/a.exe"});
  EXPECT_EQ(result.ExitCode, 1);
  // The errors follow the argument order: locked.exe first, then the file in fixed.
  EXPECT_EQ(result.Err, "vexlor-scan: free/locked.exe: not removed: the file is read-only\n"
                        "vexlor-scan: fixed/kept.exe: not removed: Permission denied\n");
  // 3 threats found, one removed, and each failed removal counts as an error.
  EXPECT_NE(result.Out.find("\"threats\": 3, \"removed\": 1, \"errors\": 2}"), std::string::npos) << result.Out;
  EXPECT_TRUE(fs::exists(Host("free/locked.exe")));
  EXPECT_TRUE(fs::exists(Host("fixed/kept.exe")));
  EXPECT_FALSE(fs::exists(Host("free/a.exe")));
  // Gives write permission back to fixed, so TTempDevice's remove_all can delete kept.exe.
  fs::permissions(Host("fixed"), fs::perms::owner_all, fs::perm_options::add);
}

// Every path that is missing or not a file or folder, and every folder that
// cannot be opened, gets one line naming it as typed or as found below what
// was typed; the rest is scanned in argument order. Threats found give 1,
// otherwise errors give 2.
TEST_F(ToolsTest, ScanErrorsAreReportedCountedAndTheScanGoesOn) {
  Device.Write("tree/locked/hidden.exe", "x");
  Device.Write("tree/open/seen.txt", "x");
  Device.Write("one.txt", "xy");
  const struct {
    const char* Rule;
    int ExitCode;
    const char* Threats;
  } cases[] = {{"filename=seen.txt", 1, "Threats found: 1\n"}, {"filename=none", 2, "Threats found: 0\n"}};
  for (const auto& c : cases) {
    const std::string vlb = Database(std::string(":: A|B\n0x00000001 ") + c.Rule + "\n");
    // Locked before each run, since it is opened again below for the next database and for the
    // removal at the end.
    ASSERT_EQ(chmod(Host("tree/locked").c_str(), 0), 0);
    // Run as an ordinary user, since root could open the locked folder anyway.
    const TResult result = AsUser(VEXLOR_SCAN, {"--database", vlb, "missing", "tree", "/dev/zero", "one.txt"});
    // Opened again straight after the run, before the checks.
    fs::permissions(Host("tree/locked"), fs::perms::owner_all);
    EXPECT_EQ(result.ExitCode, c.ExitCode) << c.Rule << "\n" << result.Err;
    // One line for each path that fails, in argument order: a missing path, a folder found below
    // "tree" that cannot be opened, and a device that is no regular file.
    EXPECT_EQ(result.Err, "vexlor-scan: missing: No such file or directory\n"
                          "vexlor-scan: tree/locked: Permission denied\n"
                          "vexlor-scan: /dev/zero: not a regular file\n");
    // Files are seen.txt and one.txt, 1 + 2 = 3 bytes; the folders are locked and open below tree;
    // the errors are the three lines above.
    EXPECT_NE(result.Out.find(std::string("Scanned files: 2\nScanned folders: 2\nScanned bytes: 3\n") + c.Threats +
                              "Threats removed: 0\nErrors: 3\n"),
              std::string::npos)
        << result.Out;
  }
}

// Both tools name files as the user typed them, never by their device paths.
TEST_F(ToolsTest, ErrorMessagesNameHostPathsAsTyped) {
  // A working database, so only the output paths in these cases can fail.
  const std::string vlb = Database(":: A|B\n0x00000001 filename=a.exe\n");
  Device.Write("file.txt", "x");
  const struct {
    const char* Program;
    std::vector<std::string> Args;
    std::string Err;
  } cases[] = {
      {VEXLOR_TOOL, {"db", "decrypt", vlb, "file.txt/out.txt"},
       "vexlor-tool: error: Cannot write file \"file.txt/out.txt\". Not a directory\n"},
      {VEXLOR_TOOL, {"db", "encrypt", "file.txt", "file.txt/out.vlb"},
       "vexlor-tool: error: Cannot write file \"file.txt/out.vlb\". Not a directory\n"},
      {VEXLOR_TOOL, {"reg", "set", "file.txt/reg.xml", "HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "a", "int", "1"},
       "vexlor-tool: Cannot write file \"file.txt/reg.xml\". Not a directory\n"},
      {VEXLOR_TOOL, {"db", "info", "file.txt"},
       "vexlor-tool: error: file.txt does not decipher to product or rule lines (wrong key or hash, damaged, or not an "
       "enciphered database)\n"},
      {VEXLOR_SCAN, {"--database", "file.txt", "."},
       "vexlor-scan: error: the database file.txt does not decipher to product or rule lines (wrong key, damaged, or "
       "not an enciphered database)\n"},
  };
  for (const auto& c : cases) {
    // Run from the device root, so relative paths stay relative in the messages.
    const TResult result = testing::RunTool(c.Program, c.Args, Device.Root(), "", "", Device.Root().string());
    // Any nonzero exit code is accepted; the message is checked whole.
    EXPECT_NE(result.ExitCode, 0) << c.Err;
    EXPECT_EQ(result.Err, c.Err);
  }
}

// Under a wrong key the deciphered text is noise: info and decrypt say so
// instead of reporting an empty database or writing out the noise.
TEST_F(ToolsTest, InfoAndDecryptRefuseAWrongKey) {
  const std::string vlb = Database(":: A|B\n0x00000001 filename=a\n", {"--key", "right"});
  const std::string message =
      "vexlor-tool: error: " + vlb + " does not decipher to product or rule lines (wrong key or hash, damaged, or not an "
      "enciphered database)\n";
  const TResult info = Tool({"db", "info", vlb, "--key", "wrong"});
  // A wrong key gives exit code 2 and the error, and prints no counts.
  EXPECT_EQ(info.ExitCode, 2);
  EXPECT_EQ(info.Err, message);
  EXPECT_EQ(info.Out, "");
  const TResult decrypt = Tool({"db", "decrypt", vlb, Host("out.txt"), "--key", "wrong"});
  EXPECT_EQ(decrypt.ExitCode, 2);
  EXPECT_EQ(decrypt.Err, message);
  // decrypt writes nothing when the text does not decipher.
  EXPECT_FALSE(fs::exists(Host("out.txt")));
  // A genuine database without rules is still a database.
  const TResult productsOnly = Tool({"db", "info", Database(":: A|B\n")});
  // info accepts a database with products only, which the scanner refuses in
  // ScanRefusesADatabaseWithoutRules.
  EXPECT_EQ(productsOnly.ExitCode, 0) << productsOnly.Err;
  EXPECT_NE(productsOnly.Out.find("Products: 1\nRules: 0\n"), std::string::npos) << productsOnly.Out;
}

TEST_F(ToolsTest, NamesWithAnyBytesAreReportedAndRemoved) {
  // Names with a backslash, bytes that are no UTF-8, a newline, quotes and a space.
  for (const char* name : {"back\\slash.exe", "\xFF\xFE.exe", "new\nline.exe", "\"quote\".exe", "sp ace.exe"})
    Device.Write(std::string("dev/") + name, "x");
  const std::string vlb = Database(":: Any|Cat\n0x00000001 filename=*.exe\n");
  const TResult result = Scan({"--remove", "--json", "--database", vlb, Host("dev")});
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  // In JSON a backslash is doubled.
  EXPECT_NE(result.Out.find("\"file\": \"" + Host("dev/back\\\\slash.exe") + "\""), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("new\\u000aline.exe"), std::string::npos) << result.Out;
  // A quote is written as \".
  EXPECT_NE(result.Out.find("\\\"quote\\\".exe"), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("\"threats\": 5, \"removed\": 5"), std::string::npos) << result.Out;
  // Every one was removed, so dev is left empty.
  EXPECT_TRUE(fs::is_empty(Host("dev")));
}

TEST_F(ToolsTest, ScanErrorsExitWithTwoAndAMessage) {
  Device.Write("dev/a.txt", "x");
  // filesize=ten is accepted when enciphered but fails once the scan uses it.
  const std::string vlb = Database(":: A|B\n0x00000001 filesize=ten\n");
  const TResult walk = Scan({"--database", vlb, Host("dev")});
  EXPECT_EQ(walk.ExitCode, 2);
  // The scan then ends with exit code 2 and the reason in the message.
  EXPECT_NE(walk.Err.find("'ten' is not a valid integer value"), std::string::npos) << walk.Err;

  const TResult missing = Scan({"--database", Host("none.vlb"), Host("dev")});
  EXPECT_EQ(missing.ExitCode, 2);
  // A database that is not there fails with exit code 2 and this one line.
  EXPECT_EQ(missing.Err, "vexlor-scan: error: database not found: " + Host("none.vlb") + "\n");
}

TEST_F(ToolsTest, InstalledDatabaseFindsTheSampleThreats) {
  // The sample device is copied, so the scan and its changes stay in this test's folder.
  fs::copy(VEXLOR_SOURCE_DIR "/sample/device", Host("dev"), fs::copy_options::recursive);
  // The test file is written here, not kept among the samples.
  Device.Write("dev/Storage Card/eicar.com",
               "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
  // No --database is given, so the scanner uses its default database.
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
  // Exactly the ten threats above, and no others.
  EXPECT_NE(result.Out.find("Threats found: 10\n"), std::string::npos) << result.Out;
}

TEST_F(ToolsTest, RegistryRulesReadTheStoreOfTheDeviceRoot) {
  Device.Write("dev/Windows/callrec.exe", "x");
  // The rule needs both the file and the registry key.
  const std::string vlb = Database(":: Rec|Spyware\n0x00000001 filename=callrec.exe,regkey=HKEY_LOCAL_MACHINE\\SOFTWARE\\CallRecPro\n");
  // Before the key exists the file alone is not a threat, so the exit code is 0.
  EXPECT_EQ(Scan({"--database", vlb, "--device-root", Host("dev"), Host("dev")}).ExitCode, 0);
  // The key goes into reg.xml of the scanned device root, the store the registry rules read.
  ASSERT_EQ(Tool({"reg", "set", Host("dev/reg.xml"), "HKEY_LOCAL_MACHINE\\SOFTWARE\\CallRecPro", "Start", "int", "2"}).ExitCode, 0);
  const TResult found = Scan({"--database", vlb, "--device-root", Host("dev"), Host("dev")});
  EXPECT_EQ(found.ExitCode, 1) << found.Err;
  EXPECT_NE(found.Out.find(Host("dev/Windows/callrec.exe") + ": Rec (Spyware) FOUND"), std::string::npos) << found.Out;
  // A device root that does not exist is an error, exit code 2.
  EXPECT_EQ(Scan({"--database", vlb, "--device-root", Host("nowhere"), Host("dev")}).ExitCode, 2);
}

} // namespace
} // namespace vexlor
