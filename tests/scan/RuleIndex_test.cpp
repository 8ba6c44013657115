// The rule index must be invisible: every scan gives the same threats, the
// same advanced checks in the same order and the same errors as checking
// every rule of every file in order.

#include "scan/RuleIndex.h"

#include "advcheck/UnitAdvCheckDLL.h"
#include "core/Exception.h"
#include "core/Strings.h"
#include "platform/MessageBox.h"
#include "tests/support/AdvCheckTestLibrary.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cerrno>
#include <random>
#include <set>
#include <sstream>

namespace vexlor {
namespace {

using TRules = std::vector<std::unique_ptr<TDetectionRule>>;

TRules MakeRules(const std::vector<std::string>& ruleTexts) {
  TRules rules;
  for (const auto& text : ruleTexts) {
    rules.push_back(std::make_unique<TDetectionRule>(nullptr));
    rules.back()->SetRules(SplitCommaText(text));
  }
  return rules;
}

// --- The index on its own ----------------------------------------------------------

TEST(RuleIndex, CandidatesAreTheRulesWhoseGuardHolds) {
  const TRules rules = MakeRules({
      "filename=Spy.exe",          // 0: exact name
      "filename=*.DLL",            // 1: name suffix
      "filename=key*",             // 2: name prefix
      "filepath=\\Windows\\",      // 3: exact folder
      "filesize=10",               // 4: size
      "filename=*e*",              // 5: no guard: always checked
      "filesize=x,filename=a",     // 6: the error comes first: always checked
      "filename=a,filesize=x",     // 7: guarded by its name
      "regex=.*,filename=b",       // 8: the advanced check is not a guard, the name is
      "filename=lo?.*",            // 9: literal start before a wildcard
      "filename=*ogge*",           // 10: a literal run inside: its first three characters
      "filepath=*\\StartUp\\",      // 11: folder suffix
      "filepath=\\Docs\\*",         // 12: folder prefix
      "filepath=*\\A\\*\\B\\",     // 13: folder suffix after a wildcard inside
      "filepath=*ystem*",          // 14: a literal run inside the folder
  });
  const TRuleIndex index(rules);
  struct TCase {
    std::string Path, Name;
    int64_t Size;
    std::vector<uint32_t> Expected;
  };
  const TCase cases[] = {
      {"\\Other\\", "SPY.EXE", 1, {0, 5, 6}},
      {"\\windows\\", "lib.dll", 10, {1, 3, 4, 5, 6}},
      {"\\Other\\", "Keyboard.txt", 3, {2, 5, 6}},
      {"\\Other\\", "A", 3, {5, 6, 7}},
      {"\\Other\\", "b", 3, {5, 6, 8}},
      {"\\Other\\", "zzz", 3, {5, 6}},
      {"\\Other\\", "Logger.txt", 3, {5, 6, 9, 10}},
      {"\\Other\\", "oggoggeogge", 3, {5, 6, 10}},
      {"\\Windows\\startup\\", "zzz", 3, {5, 6, 11}},
      {"\\DOCS\\a\\x\\b\\", "zzz", 3, {5, 6, 12, 13}},
      {"\\Docs\\B\\", "zzz", 3, {5, 6, 12, 13}},
      {"\\Windows\\System\\", "zzz", 3, {5, 6, 14}},
      // A file of 4 GiB + 10 bytes has no size that a size item could hold.
      {"\\Other\\", "zzz", 4294967306, {5, 6}},
  };
  for (const auto& c : cases) {
    TFileUnderTest file(c.Path, c.Name, c.Size, true);
    std::vector<uint32_t> result;
    index.Candidates(file, result);
    EXPECT_EQ(result, c.Expected) << c.Path << c.Name;
  }
  EXPECT_EQ(index.FirstDigestRule(), TRuleIndex::kNoRule);
}

// Only a rule whose first test is its md5 item is guarded by the digest: for
// the others an earlier item decides whether the file is hashed at all.
TEST(RuleIndex, DigestGuardsOnlyRulesThatTestTheDigestFirst) {
  testing::TTempDevice device;
  device.Write("abc.bin", "abc");
  const std::string abc = "900150983CD24FB0D6963F7D28E17F72";
  const TRules rules = MakeRules({
      "filepath=*\\StartUp\\,md5=" + abc,  // 0: the folder suffix decides
      "md5=" + abc,                         // 1: digest
      "regex=a,md5=" + abc,                 // 2: the advanced check is no test: digest
      "filename=*.bin,md5=" + abc,          // 3: name suffix
      "md5=" + abc + ",filename=x",         // 4: digest; the name comes after it
      "md5=0",                              // 5: another digest
  });
  const TRuleIndex index(rules);
  EXPECT_EQ(index.FirstDigestRule(), 1u);
  const std::string path = "\\", name = "abc.bin";
  TFileUnderTest file(path, name, 3, true);
  std::vector<uint32_t> result;
  index.Candidates(file, result);
  EXPECT_EQ(result, (std::vector<uint32_t>{3}));
  EXPECT_TRUE(file.ReadError().empty());
  index.AddDigestCandidates(file, result, 0);
  EXPECT_EQ(result, (std::vector<uint32_t>{1, 2, 3, 4}));
  // The digest is kept for the rules that test it.
  std::filesystem::remove(device.Root() / "abc.bin");
  ASSERT_NE(file.DigestHex(), nullptr);
  EXPECT_EQ(*file.DigestHex(), abc);
}

TEST(RuleIndex, DigestThatCannotBeReadAddsNoCandidateAndIsTriedOnce) {
  testing::TTempDevice device;
  device.Write("abc.bin", "abc");
  const TRules rules = MakeRules({"md5=900150983CD24FB0D6963F7D28E17F72"});
  const TRuleIndex index(rules);
  const std::string path = "\\", name = "abc.bin";
  for (const bool cache : {true, false}) {
    TFileUnderTest file(path, name, 3, cache);
    std::vector<uint32_t> result;
    platform::TFileSystemCalls failing = platform::DefaultFileSystemCalls();
    failing.Read = [](int, void*, int64_t) -> int64_t {
      errno = EIO;
      return -1;
    };
    const auto previous = platform::SetFileSystemCalls(failing);
    index.AddDigestCandidates(file, result, 0);
    platform::SetFileSystemCalls(previous);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(file.ReadError(), "Input/output error");
    // The failure is kept: the file is not read again for other md5 items.
    EXPECT_EQ(file.DigestHex(), nullptr);
  }
}

// --- Indexed against sequential on random databases and trees --------------------------

// Counts the files hashed for the rules while it lives; files named data.bin
// cannot be read.
class TDigestRecorder {
public:
  TDigestRecorder() : FPrevious(SetRuleDigestFunction(Digest)) { Hashed().clear(); }
  ~TDigestRecorder() { SetRuleDigestFunction(FPrevious); }
  TDigestRecorder(const TDigestRecorder&) = delete;
  TDigestRecorder& operator=(const TDigestRecorder&) = delete;

  // The files hashed so far, each once, in name order.
  static std::vector<std::string> HashedFiles() { return {Hashed().begin(), Hashed().end()}; }

private:
  static std::set<std::string>& Hashed() {
    static std::set<std::string> files;
    return files;
  }
  static int Digest(const std::string& FileName, TMD5Digest& Result) {
    Hashed().insert(FileName);
    if (FileName.ends_with("\\data.bin")) return EACCES;
    return TryFileDigest(FileName, Result);
  }

  TRuleDigestFunction FPrevious;
};

class RandomScan {
public:
  explicit RandomScan(uint32_t seed) : FRandom(seed) {}

  void MakeTree(testing::TTempDevice& device) {
    static const char* const kFolders[] = {"", "Windows/", "Windows/System/", "Docs/", "Docs/Deep/"};
    static const char* const kNames[] = {"a.exe", "B.EXE", "spy.dll", "readme.txt", "Key Logger.cab",
                                         "x", "setup.exe", "data.bin", "keyboard.exe", "é.exe"};
    const int files = Pick(8, 20);
    for (int i = 0; i < files; ++i) {
      const std::string content = kContents[Pick(0, std::size(kContents) - 1)];
      const auto path = device.Write(std::string(kFolders[Pick(0, 4)]) + kNames[Pick(0, 9)], content);
      if (Pick(0, 9) == 0) std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    }
    device.Folder(".vexlor");
  }

  TStringList MakeDatabase() {
    TStringList lines;
    const int rules = Pick(1, 25);
    for (int i = 0; i < rules; ++i) {
      if (Pick(0, 3) == 0) lines.push_back(":: Product" + std::to_string(Pick(0, 3)) + "|Cat" + std::to_string(i));
      std::string line = "0x" + std::to_string(10000000 + i) + " ";
      const int items = Pick(0, 4);
      for (int k = 0; k < items; ++k) line += (k ? "," : "") + Item();
      lines.push_back(line);
    }
    return lines;
  }

private:
  static constexpr const char* kContents[] = {"", "abc", "hello", "0123456789", "x"};

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(FRandom); }

  std::string Choose(std::initializer_list<const char*> options) {
    return *(options.begin() + Pick(0, static_cast<int>(options.size()) - 1));
  }

  std::string Item() {
    switch (Pick(0, 5)) {
      case 0: return "filename=" + Choose({"a.exe", "A.EXE", "spy.dll", "*.exe", "*.EXE", "*.txt", "key*", "K*",
                                           "*e*", "?.exe", "**", "*", "", "x", "\"Key Logger.cab\"", "*y*",
                                           "s?y.dll", "*ogge*", "*ey*", "*EADM*.txt", "k*.exe", "*a?e*",
                                           "*ger.cab", "*.e?e", "?ey*", "*oard.*"});
      case 1: return "filepath=" + Choose({"\\Windows\\", "\\windows\\", "*\\Windows\\*", "\\", "\\Docs\\Deep\\",
                                           "*DOCS*", "\\Docs\\*", "*\\Deep\\", "*\\Docs\\*\\Deep\\",
                                           "*ystem*", "\\Windows\\Sys*", "*\\Sys?em\\", "\\Do?s\\*",
                                           "*s\\", "\\*\\*", "*\\System\\**", "*\\?\\"});
      case 2: return "filesize=" + Choose({"0", "3", "5", "10", "1", "7", "ten", "10"});
      case 3: return "md5=" + Choose({"900150983CD24FB0D6963F7D28E17F72", "D41D8CD98F00B204E9800998ECF8427E",
                                      "5D41402ABC4B2A76B9719D911017C592", "900150983cd24fb0d6963f7d28e17f72",
                                      "XYZ"});
      case 4: return Choose({"verdict=yes", "verdict=no", "regex=a"});
      default: return Choose({"", "FileName=a.exe", "FILESIZE=3"});
    }
  }

  std::mt19937 FRandom;
};

// Everything a scan lets the world see, as text.
class ScanRecorder {
public:
  std::string Run(const TStringList& database, bool useIndex,
                  const TStringList& startFolders = {"\\Windows\\", "\\"}) {
    FLog.str("");
    SaveEncryptedLines(database, "\\.vexlor\\db.vlb");
    auto scanner = platform::NewThread<TFileIteratorScan>(true);
    scanner->LoadDatabase("\\.vexlor\\db.vlb");
    scanner->Database().SetUseIndex(useIndex);
    scanner->SetOnFileFound(Bind<&ScanRecorder::FileFound>(this));
    scanner->SetOnWalkError(Bind<&ScanRecorder::WalkError>(this));
    scanner->SetOnFinalStatistics(Bind<&ScanRecorder::FinalStatistics>(this));
    scanner->SetStartFolders(startFolders);
    scanner->Resume();
    scanner->WaitFor();
    FLog << testing::TakeTestLibraryLog();
    if (scanner->FatalException()) {
      try {
        std::rethrow_exception(scanner->FatalException());
      } catch (const Exception& error) {
        FLog << "error: " << error.Message() << "\n";
      }
    }
    FLog << "found " << scanner->ThreatsFound() << "\n";
    return FLog.str();
  }

  void FileFound(std::string Filename, std::string Product, std::string Category) {
    FLog << "threat " << Filename << " " << Product << " " << Category << "\n";
  }
  void WalkError(std::string Path, std::string Reason) { FLog << "unreadable " << Path << ": " << Reason << "\n"; }
  void FinalStatistics(int64_t files, int64_t folders, int64_t bytes) {
    FLog << "final " << files << " " << folders << " " << bytes << "\n";
  }

private:
  std::ostringstream FLog;
};

TEST(RuleIndex, IndexedScanEqualsCheckingEveryRuleInOrder) {
  const auto previous = platform::SetMessageBoxResponder([](const platform::TMessageBoxRequest&) { return platform::IDOK; });
  int threats = 0, errors = 0, unreadable = 0;
  for (uint32_t tree = 0; tree < 12; ++tree) {
    testing::TTempDevice device;
    LoadAdvCheckLibrary(testing::MountTestLibrary("both"));
    RandomScan random(tree);
    random.MakeTree(device);
    ScanRecorder recorder;
    for (int round = 0; round < 25; ++round) {
      const TStringList database = random.MakeDatabase();
      const auto run = [&](bool useIndex) {
        const TDigestRecorder digests;
        std::string log = recorder.Run(database, useIndex);
        for (const auto& file : TDigestRecorder::HashedFiles()) log += "hashed " + file + "\n";
        return log;
      };
      const std::string sequential = run(false);
      ASSERT_EQ(run(true), sequential) << "tree " << tree << " database:\n" << JoinLines(database);
      threats += sequential.find("threat ") != std::string::npos;
      errors += sequential.find("error: ") != std::string::npos;
      unreadable += sequential.find("unreadable ") != std::string::npos;
    }
    UnloadAdvCheckLibrary();
  }
  // The random cases must exercise both outcomes, or the comparison proves little.
  EXPECT_GT(threats, 50);
  EXPECT_GT(errors, 5);
  EXPECT_GT(unreadable, 5);
  platform::SetMessageBoxResponder(previous);
}

// A rule that tests the file's folder by a mask before its digest must not
// make every file be hashed: a file is hashed only where some rule reaches an
// md5 item for it, indexed or not.
TEST(RuleIndex, FilesAreHashedOnlyWhereARuleReachesItsMd5Item) {
  testing::TTempDevice device;
  device.Write("Windows/StartUp/evil.exe", "abc");
  device.Write("Windows/StartUp/fine.exe", "hello");
  device.Write("Windows/calc.exe", "abc");
  device.Write("Windows/big.dll", "0123456789");
  device.Write("Docs/match.me", "x");
  device.Write("Docs/note.txt", "abc");
  device.Folder(".vexlor");
  const std::string abc = "900150983CD24FB0D6963F7D28E17F72";
  const struct {
    const char* Name;
    TStringList Database;
    std::vector<std::string> Hashed;
  } cases[] = {
      {"folder mask, then md5",
       {":: P|C", "0x00000001 filepath=*\\StartUp\\,md5=" + abc},
       {"\\Windows\\StartUp\\evil.exe", "\\Windows\\StartUp\\fine.exe"}},
      {"name, size and folder masks before md5",
       {":: P|C", "0x00000001 filename=*.dll,md5=" + abc, "0x00000002 filesize=5,md5=" + abc,
        "0x00000003 filepath=*\\Docs\\*,filename=*.txt,md5=" + abc},
       {"\\Docs\\note.txt", "\\Windows\\StartUp\\fine.exe", "\\Windows\\big.dll"}},
      {"a file matched by an earlier rule is not hashed for a later md5 rule",
       {":: P|C", "0x00000001 filename=match.me", "0x00000002 md5=" + abc},
       {"\\Docs\\note.txt", "\\Windows\\StartUp\\evil.exe", "\\Windows\\StartUp\\fine.exe", "\\Windows\\big.dll",
        "\\Windows\\calc.exe"}},
  };
  for (const auto& c : cases) {
    for (const bool index : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (index ? ", indexed" : ", every rule in order"));
      const TDigestRecorder recorder;
      ScanRecorder().Run(c.Database, index, {"\\"});
      EXPECT_EQ(TDigestRecorder::HashedFiles(), c.Hashed);
    }
  }
}

} // namespace
} // namespace vexlor
