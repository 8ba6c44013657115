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
#include <random>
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
  });
  const TRuleIndex index(rules);
  struct TCase {
    std::string Path, Name;
    int32_t Size;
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
  };
  for (const auto& c : cases) {
    TFileUnderTest file(c.Path, c.Name, c.Size, true);
    std::vector<uint32_t> result;
    ASSERT_TRUE(index.Candidates(file, result));
    EXPECT_EQ(result, c.Expected) << c.Path << c.Name;
  }
}

TEST(RuleIndex, DigestGuardHashesOnceAndMatchesByContent) {
  testing::TTempDevice device;
  device.Write("abc.bin", "abc");
  const TRules rules = MakeRules({"md5=900150983CD24FB0D6963F7D28E17F72", "filename=x,md5=0", "md5=junk"});
  const TRuleIndex index(rules);
  const std::string path = "\\", name = "abc.bin";
  TFileUnderTest file(path, name, 3, true);
  std::vector<uint32_t> result;
  ASSERT_TRUE(index.Candidates(file, result));
  EXPECT_EQ(result, std::vector<uint32_t>{0});
  std::filesystem::remove(device.Root() / "abc.bin");
  EXPECT_EQ(file.DigestHex(), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(RuleIndex, DigestThatCannotBeReadLeavesTheDecisionToTheRules) {
  testing::TTempDevice device;
  device.Write("abc.bin", "abc");
  const TRules rules = MakeRules({"md5=900150983CD24FB0D6963F7D28E17F72"});
  const TRuleIndex index(rules);
  const std::string path = "\\", name = "abc.bin";
  TFileUnderTest file(path, name, 3, true);
  std::vector<uint32_t> result;
  platform::TFileSystemCalls failing = platform::DefaultFileSystemCalls();
  failing.Read = [](int, void*, int64_t) -> int64_t {
    errno = EIO;
    return -1;
  };
  const auto previous = platform::SetFileSystemCalls(failing);
  EXPECT_FALSE(index.Candidates(file, result));
  platform::SetFileSystemCalls(previous);
  // The failure is kept: the rule that reaches the digest raises it.
  EXPECT_THROW(file.DigestHex(), EInOutError);
}

// --- Indexed against sequential on random databases and trees --------------------------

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
                                           "s?y.dll", "*ogge*", "*ey*", "*EADM*.txt", "k*.exe", "*a?e*"});
      case 1: return "filepath=" + Choose({"\\Windows\\", "\\windows\\", "*\\Windows\\*", "\\", "\\Docs\\Deep\\",
                                           "*DOCS*", "\\Docs\\*"});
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
  std::string Run(const TStringList& database, bool useIndex) {
    FLog.str("");
    SaveEncryptedLines(database, "\\.vexlor\\db.vlb");
    auto scanner = platform::NewThread<TFileIteratorScan>(true);
    scanner->LoadDatabase("\\.vexlor\\db.vlb");
    scanner->Database().SetUseIndex(useIndex);
    scanner->SetOnFileFound(Bind<&ScanRecorder::FileFound>(this));
    scanner->SetOnFinalStatistics(Bind<&ScanRecorder::FinalStatistics>(this));
    scanner->SetStartFolders({"\\Windows\\", "\\"});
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
  void FinalStatistics(int64_t files, int64_t folders, int64_t bytes) {
    FLog << "final " << files << " " << folders << " " << bytes << "\n";
  }

private:
  std::ostringstream FLog;
};

TEST(RuleIndex, IndexedScanEqualsCheckingEveryRuleInOrder) {
  const auto previous = platform::SetMessageBoxResponder([](const platform::TMessageBoxRequest&) { return platform::IDOK; });
  int threats = 0, errors = 0;
  for (uint32_t tree = 0; tree < 12; ++tree) {
    testing::TTempDevice device;
    LoadAdvCheckLibrary(testing::MountTestLibrary("both"));
    RandomScan random(tree);
    random.MakeTree(device);
    ScanRecorder recorder;
    for (int round = 0; round < 25; ++round) {
      const TStringList database = random.MakeDatabase();
      const std::string sequential = recorder.Run(database, false);
      ASSERT_EQ(recorder.Run(database, true), sequential) << "tree " << tree << " database:\n" << JoinLines(database);
      threats += sequential.find("threat ") != std::string::npos;
      errors += sequential.find("error: ") != std::string::npos;
    }
    UnloadAdvCheckLibrary();
  }
  // The random cases must exercise both outcomes, or the comparison proves little.
  EXPECT_GT(threats, 50);
  EXPECT_GT(errors, 5);
  platform::SetMessageBoxResponder(previous);
}

} // namespace
} // namespace vexlor
