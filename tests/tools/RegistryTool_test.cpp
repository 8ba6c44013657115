// vexlor-tool's "reg" commands, run as a script would run them, against the
// store the program itself reads and writes.

#include "settings/TRegistry.h"
#include "tests/support/TempDevice.h"
#include "tests/support/ToolProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace vexlor {
namespace {

namespace fs = std::filesystem;

// The key every Vexlor value in these tests lives under, in the tool's notation: the root name
// first, then the subkeys, joined by backslashes. The program's TRegistry reaches the same key by
// SetRootKey(HKEY_CURRENT_USER) and the path from SOFTWARE on.
const std::string kVexlorKey = "HKEY_CURRENT_USER\\SOFTWARE\\Tolvane Limited\\Vexlor";

using TResult = testing::TToolResult;
using testing::Quote;
using testing::ReadFile;

// Each test builds its own TTempDevice, so reg.xml starts absent and nothing a test writes reaches
// the next one.
class RegistryToolTest : public ::testing::Test {
protected:
  // Takes the arguments by value so that "reg" can be put in front of them; the tool gets no
  // standard input, and its captured streams are kept in the device root.
  TResult Reg(std::vector<std::string> args) {
    args.insert(args.begin(), "reg");
    return testing::RunTool(VEXLOR_TOOL, args, Device.Root());
  }

  // The store in the device root, the same file the program's own TRegistry reads and writes
  // there, as ProgramAndToolReadEachOthersValues shows.
  std::string Store() const { return (Device.Root() / "reg.xml").string(); }
  // Nothing ever writes this file; the error test checks that reading it does not create it.
  std::string MissingStore() const { return (Device.Root() / "missing.xml").string(); }

  testing::TTempDevice Device;
};

TEST_F(RegistryToolTest, SetThenGetEachType) {
  struct TCase {
    std::string Type, Value, Printed;
  };
  // Printed is the form get gives back, not always what was set: an int is kept in 32 bits and
  // printed signed, so 4294967295 comes back as -1 (one more, 4294967296, is refused in
  // ArgumentsThatCannotWorkLeaveTheStoreAlone); binary hex comes back in upper case; a date
  // without a time gains 00:00:00. Empty strings and empty binaries are kept as values.
  const TCase cases[] = {
      {"int", "4", "4"},
      {"int", "-1", "-1"},
      {"int", "4294967295", "-1"},
      {"string", "two words \xE2\x82\xAC", "two words \xE2\x82\xAC"},
      {"string", "", ""},
      {"binary", "00ab7F", "00AB7F"},
      {"binary", "", ""},
      {"date", "2006-08-01", "2006-08-01 00:00:00"},
      {"date", "2006-08-01 12:30:15", "2006-08-01 12:30:15"},
      {"date", "1899-12-29 06:00:00", "1899-12-29 06:00:00"},
  };
  for (const auto& c : cases) {
    // Every case writes the same value, so each get sees only the latest set; it is set as "Value"
    // and read as "value", so value names match without regard to case.
    const TResult set = Reg({"set", Store(), kVexlorKey, "Value", c.Type, c.Value});
    // ASSERT stops the loop at the first failing set, since the get after it could only report the
    // same failure again.
    ASSERT_EQ(set.ExitCode, 0) << c.Type << " " << c.Value << ": " << set.Err;
    const TResult get = Reg({"get", Store(), kVexlorKey, "value"});
    EXPECT_EQ(get.ExitCode, 0) << get.Err;
    // get prints the value alone on one line, without its type.
    EXPECT_EQ(get.Out, c.Printed + "\n") << c.Type << " " << c.Value;
  }
}

TEST_F(RegistryToolTest, ProgramAndToolReadEachOthersValues) {
  ASSERT_EQ(Reg({"set", Store(), kVexlorKey, "LastUpdate", "date", "2006-08-01"}).ExitCode, 0);
  // A key under the other root, to show that both roots live in the one store file.
  ASSERT_EQ(Reg({"set", Store(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Today\\Items\\VexlorToday", "Type", "int", "4"})
                .ExitCode,
            0);
  // A date is stored as Type 3 with its bytes as hexadecimal text, the type dump calls binary, and
  // each value line ends in CR LF.
  EXPECT_NE(ReadFile(Store()).find("<Value Name=\"LastUpdate\" Type=\"3\">4002E34000000000</Value>\r\n"),
            std::string::npos);
  {
    // The block ends this TRegistry before the tool reads LastScan back below.
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    // The program's paths leave out the root name, which SetRootKey supplies, and start and end
    // with a backslash.
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Tolvane Limited\\Vexlor\\"));
    // The date the tool wrote as 2006-08-01 reads back as exactly 38930.0.
    EXPECT_EQ(reg.ReadDate("LastUpdate"), 38930.0);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\Today\\Items\\VexlorToday\\"));
    EXPECT_EQ(reg.ReadInteger("Type"), 4);
    reg.SetRootKey(HKEY_CURRENT_USER);
    // Opened with OpenKey here, unlike the read-only opens above, because a value is written next.
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Tolvane Limited\\Vexlor\\", false));
    // Half a day past the 38930.0 above, which the tool must print as noon of the same day.
    reg.WriteDate("LastScan", 38930.5);
    reg.CloseKey();
  }
  EXPECT_EQ(Reg({"get", Store(), kVexlorKey, "LastScan"}).Out, "2006-08-01 12:00:00\n");
}

TEST_F(RegistryToolTest, StoreErrorsGoToStandardErrorWithExitCodeOne) {
  // A hand-written store with a value of Type 0 and one of Type 9; get treats them differently, as
  // the cases below expect.
  Device.Write("reg.xml",
               "<XMLReg><Key Name=\"HKEY_CURRENT_USER\"><Value Name=\"Raw\" Type=\"0\">x</Value>"
               "<Value Name=\"Future\" Type=\"9\">x</Value></Key></XMLReg>");
  struct TCase {
    std::vector<std::string> Args;
    std::string Message;
  };
  // A missing value and a missing key give the same message; Type 0 is an invalid data type, while
  // Type 9 fails like a missing value.
  const TCase cases[] = {
      {{"get", Store(), "HKEY_CURRENT_USER", "Missing"}, "Failed to get data for value \"Missing\""},
      {{"get", Store(), "HKEY_CURRENT_USER\\No\\Such\\Key", "Value"}, "Failed to get data for value \"Value\""},
      {{"get", Store(), "HKEY_CURRENT_USER", "Raw"}, "Invalid registry data type: \"Raw\""},
      {{"get", Store(), "HKEY_CURRENT_USER", "Future"}, "Failed to get data for value \"Future\""},
      {{"delete", Store(), "HKEY_LOCAL_MACHINE\\SOFTWARE"}, "Key \"HKEY_LOCAL_MACHINE\\SOFTWARE\" does not exist"},
      {{"set", (Device.Root() / "no folder" / "reg.xml").string(), "HKEY_CURRENT_USER", "v", "int", "1"},
       "Cannot write file"},
      // A store file that is not there would read as empty; it is most likely misnamed.
      {{"get", MissingStore(), "HKEY_CURRENT_USER", "Raw"}, "no settings store " + MissingStore()},
      {{"dump", MissingStore()}, "no settings store " + MissingStore()},
  };
  // Each message must start standard error, with the "vexlor-tool: " prefix; rfind from position 0
  // matches only there, so text may follow the message.
  for (const auto& c : cases) {
    const TResult result = Reg(c.Args);
    EXPECT_EQ(result.ExitCode, 1) << c.Message;
    EXPECT_EQ(result.Out, "") << c.Message;
    EXPECT_EQ(result.Err.rfind("vexlor-tool: " + c.Message, 0), 0u) << result.Err;
  }
  // Neither get nor dump of a missing store creates it.
  EXPECT_FALSE(fs::exists(MissingStore()));
}

TEST_F(RegistryToolTest, ArgumentsThatCannotWorkLeaveTheStoreAlone) {
  // Each case fails on its arguments: an unknown type, an int with trailing text, an int beyond 32
  // bits, an odd count of hex digits, non-hex digits, a day February does not have, hour 24, a
  // date in another order, an unknown root, and a get without a value name.
  const std::vector<std::string> cases[] = {
      {"set", Store(), kVexlorKey, "v", "float", "1.5"},
      {"set", Store(), kVexlorKey, "v", "int", "12x"},
      {"set", Store(), kVexlorKey, "v", "int", "4294967296"},
      {"set", Store(), kVexlorKey, "v", "binary", "ABC"},
      {"set", Store(), kVexlorKey, "v", "binary", "zz"},
      {"set", Store(), kVexlorKey, "v", "date", "2006-02-30"},
      {"set", Store(), kVexlorKey, "v", "date", "2006-08-01 24:00:00"},
      {"set", Store(), kVexlorKey, "v", "date", "01.08.2006"},
      {"set", Store(), "HKEY_NOWHERE\\SOFTWARE", "v", "int", "1"},
      {"get", Store(), kVexlorKey},
  };
  for (const auto& args : cases) {
    const TResult result = Reg(args);
    // Exit code 2 is kept for command lines that cannot work, apart from the 1 of store errors;
    // args.back() names the case in a failure.
    EXPECT_EQ(result.ExitCode, 2) << args.back();
    // args[0] is the subcommand, so the hint names the help of that subcommand, such as
    // "vexlor-tool reg set --help".
    EXPECT_NE(result.Err.find("(try 'vexlor-tool reg " + args[0] + " --help')\n"), std::string::npos) << result.Err;
  }
  // The store did not exist before, so any case that had written anything would have created it.
  EXPECT_FALSE(fs::exists(Store()));
}

TEST_F(RegistryToolTest, DeleteRemovesAKeyWithEverythingBelowIt) {
  // Setting a value in Spy\Deep also makes the Spy key above it, which holds no value of its own;
  // Keep is a sibling that must survive.
  for (const char* key : {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Spy\\Deep", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep"})
    ASSERT_EQ(Reg({"set", Store(), key, "v", "int", "1"}).ExitCode, 0);
  // The key is given in lower case with forward slashes, and still names the key written above
  // with backslashes.
  const TResult deleted = Reg({"delete", Store(), "hkey_local_machine/software/spy"});
  EXPECT_EQ(deleted.ExitCode, 0) << deleted.Err;
  // No "Spy" left anywhere in the file means Deep went with its parent.
  EXPECT_EQ(ReadFile(Store()).find("Spy"), std::string::npos);
  EXPECT_EQ(Reg({"get", Store(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep", "v"}).Out, "1\n");
}

TEST_F(RegistryToolTest, DumpListsEveryKeyAndValueInFileOrder) {
  // The file has an Empty key with no values, values of Types 1, 3, 2, 0 and 9, a character
  // written as an entity in an ISO8859-1 document, and a top-level Key7 that is not one of the
  // roots.
  Device.Write("reg.xml",
               "<?xml version=\"1.0\" encoding=\"ISO8859-1\"?>\r\n<XMLReg>"
               "<Key Name=\"HKEY_LOCAL_MACHINE\"><Key Name=\"Empty\"/><Value Name=\"n\" Type=\"1\">7</Value></Key>"
               "<Key Name=\"HKEY_CURRENT_USER\"><Key Name=\"SOFTWARE\"><Key Name=\"Tolvane Limited\"><Key Name=\"Vexlor\">"
               "<Value Name=\"LastUpdate\" Type=\"3\">4002E34000000000</Value>"
               "<Value Name=\"Blob\" Type=\"3\">00FF</Value>"
               "<Value Name=\"Text\" Type=\"2\">caf&#233;</Value>"
               "<Value Name=\"Raw\" Type=\"0\">x</Value>"
               "<Value Name=\"Future\" Type=\"9\">x</Value>"
               "</Key></Key></Key></Key><Key Name=\"Key7\"/></XMLReg>");
  const TResult dump = Reg({"dump", Store()});
  EXPECT_EQ(dump.ExitCode, 0) << dump.Err;
  // Values print right after their key's header even where they follow its subkeys in the file, as
  // n does after Empty. The 8-byte LastUpdate also gets its date, the 2-byte Blob does not; the
  // ISO8859-1 text prints as UTF-8; Type 0 is "unknown"; Type 9 gives its read error.
  EXPECT_EQ(dump.Out,
            "[HKEY_LOCAL_MACHINE]\n"
            "  n = int 7\n"
            "[HKEY_LOCAL_MACHINE\\Empty]\n"
            "[HKEY_CURRENT_USER]\n"
            "[HKEY_CURRENT_USER\\SOFTWARE]\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\Tolvane Limited]\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\Tolvane Limited\\Vexlor]\n"
            "  LastUpdate = binary 4002E34000000000 (date 2006-08-01 00:00:00)\n"
            "  Blob = binary 00FF\n"
            "  Text = string caf\xC3\xA9\n"
            "  Raw = unknown\n"
            "  Future = unreadable: Failed to get data for value \"Future\"\n"
            "[Key7]\n");
  // Only standard output is checked here: the dump of a file that is not there prints nothing to
  // it, the error test showing the message it gives instead.
  EXPECT_EQ(Reg({"dump", (Device.Root() / "none.xml").string()}).Out, "");
}

// Keys nested deeper than a small stack could follow by recursion (the tool
// runs with 128 KiB of stack) are dumped to the bottom.
TEST_F(RegistryToolTest, DeeplyNestedStoreIsDumpedWhole) {
  // 2000 nested keys named "k", all under HKEY_CURRENT_USER, with the one value at the bottom.
  constexpr int kDepth = 2000;
  std::string store = "<?xml version=\"1.0\" encoding=\"ISO8859-1\"?>\n<XMLReg><Key Name=\"HKEY_CURRENT_USER\">";
  std::string deepest = "HKEY_CURRENT_USER";
  for (int level = 0; level < kDepth; ++level) {
    store += "<Key Name=\"k\">";
    deepest += "\\k";
  }
  store += "<Value Name=\"n\" Type=\"1\">7</Value>";
  // The <= writes 2001 closing tags: the 2000 "k" keys and HKEY_CURRENT_USER around them.
  for (int level = 0; level <= kDepth; ++level) store += "</Key>";
  Device.Write("reg.xml", store + "</XMLReg>");
  // The environment text runs before the tool in the same shell, so "ulimit -s 128;" limits the
  // tool's stack to 128 KiB.
  const TResult dump = testing::RunTool(VEXLOR_TOOL, {"reg", "dump", Store()}, Device.Root(), "", "ulimit -s 128;");
  ASSERT_EQ(dump.ExitCode, 0) << dump.Err;
  const std::string tail = "[" + deepest + "]\n  n = int 7\n";
  // Guards the substr below, which would throw if the output were shorter than the tail.
  ASSERT_GE(dump.Out.size(), tail.size());
  // The deepest key and its value must close the output, so no level was dropped.
  EXPECT_EQ(dump.Out.substr(dump.Out.size() - tail.size()), tail);
}

TEST_F(RegistryToolTest, DamagedStoreIsReportedAndKeptAside) {
  // A store cut off inside a tag.
  Device.Write("reg.xml", "<XMLReg><Key Name=");
  const TResult get = Reg({"get", Store(), kVexlorKey, "LastUpdate"});
  EXPECT_EQ(get.ExitCode, 1);
  EXPECT_NE(get.Err.find("is not a well-formed store"), std::string::npos) << get.Err;
  // Reading a damaged store reports it but leaves the file where it is.
  EXPECT_FALSE(fs::exists(Store() + ".bad"));
  // A set on the damaged store still succeeds and writes a new store.
  EXPECT_EQ(Reg({"set", Store(), kVexlorKey, "LastUpdate", "date", "2006-08-01"}).ExitCode, 0);
  // The damaged file is kept beside the new store with its bytes unchanged.
  EXPECT_EQ(ReadFile(Store() + ".bad"), "<XMLReg><Key Name=");
  // The new store holds the value just set, readable as usual.
  EXPECT_EQ(Reg({"get", Store(), kVexlorKey, "LastUpdate"}).Out, "2006-08-01 00:00:00\n");
}

} // namespace
} // namespace vexlor
