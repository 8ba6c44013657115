/*
 * Tests the detection database loader and the file-walking scan built on it. DatabaseTest writes
 * lines enciphered to a temporary device and loads them into one database, checking how product
 * lines, rule lines, file dates, damage and open errors are read. ScanTest saves a database under
 * a dot folder, runs a suspended TFileIteratorScan thread with handlers bound to the fixture,
 * resumes it and waits, then checks the threats, walk errors and final statistics it recorded.
 * Helpers replace the read call, use up file descriptors or start a running program, so that
 * failures can be made on demand.
 */
#include "scan/ztFileIteratorScan.h"

#include "advcheck/UnitAdvCheckDLL.h"
#include "core/Exception.h"
#include "core/Strings.h"
#include "crypto/MD5.h"
#include "platform/MessageBox.h"
#include "tests/support/AdvCheckTestLibrary.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vexlor {
namespace {

// Device path of the database file; on the host it is Device.Root() / "ZezediRA.vlb", which
// several tests change directly.
const std::string kDatabase = "\\ZezediRA.vlb";

// --- Loading ------------------------------------------------------------------------

class DatabaseTest : public ::testing::Test {
protected:
  // Saves the lines under the default key, then loads them into the fixture's single database, so
  // each call replaces whatever an earlier call loaded.
  TDetectionDatabase& Load(const TStringList& lines) {
    SaveEncryptedLines(lines, kDatabase);
    Database.LoadFromFile(kDatabase);
    return Database;
  }

  // Backslash paths such as kDatabase resolve under this device's root for as long as the fixture
  // lives.
  testing::TTempDevice Device;
  TDetectionDatabase Database;
};

// ":: Beta" has no category and reads as "Unknown"; everything after the first bar is the
// category, so "Adware|Tracker" stays whole; ":: alpha|Other" names an existing product in another
// case, so it adds nothing and the count stays 3.
TEST_F(DatabaseTest, ProductLinesGiveNameAndCategory) {
  Load({":: Alpha|Spyware", ":: Beta", ":: Gamma|Adware|Tracker", ":: alpha|Other"});
  EXPECT_EQ(Database.ProductCount(), 3);
  EXPECT_EQ(Database.Products(), (TStringList{"Alpha=Spyware", "Beta=Unknown", "Gamma=Adware|Tracker"}));
}

// The entry is name=category, so ":: A=B|C" gives "A=B=C"; the lookup compares up to the first
// '=', "A", so ":: A=B|D" is added as a second entry while ":: a|E" finds the first one, and the
// rule after it belongs to product 0.
TEST_F(DatabaseTest, ProductsAreFoundByTheirEntryUpToTheFirstEquals) {
  Load({":: A=B|C", ":: A=B|D", ":: a|E", "0x00000001 filename=x"});
  EXPECT_EQ(Database.Products(), (TStringList{"A=B=C", "A=B=D"}));
  EXPECT_EQ(Database.ProductCount(), 2);
  EXPECT_EQ(Database.Items(0).ProductID(), 0);
}

// A rule before any product line gets -1; ":: ALPHA|Other" switches back to product 0 without
// changing its category, so the fourth rule has product 0 and the entry still reads
// "Alpha=Spyware".
TEST_F(DatabaseTest, RulesBelongToTheCurrentProduct) {
  Load({"0x00000001 filename=a.exe", ":: Alpha|Spyware", "0x00000002 filename=b.exe", ":: Beta|Adware",
        "0x00000003 filename=c.exe", ":: ALPHA|Other", "0x00000004 filename=d.exe"});
  ASSERT_EQ(Database.RuleCount(), 4);
  const int32_t expected[] = {-1, 0, 1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Database.Items(i).ProductID(), expected[i]) << "rule " << i;
  EXPECT_EQ(Database.Products()[0], "Alpha=Spyware");
}

TEST_F(DatabaseTest, RuleLinesGiveIdentifierAndItems) {
  struct TCase {
    std::string Line;
    int64_t UniqueID;
    TStringList Items;
  };
  // The identifier follows "0x" and ends at a tab, colon or space; in "0x0000zz10" the non-hex
  // characters are passed over and the value reads as 0x10, 16. Items split on commas or spaces,
  // so " , " leaves an empty item; quotes group text, a doubled quote gives one quote, and an
  // unclosed quote runs to the end of the line.
  const TCase cases[] = {
      {"0x0000001F\tfilename=a.exe", 31, {"filename=a.exe"}},
      {"0x0000001F:filename=a.exe", 31, {"filename=a.exe"}},
      {"0x0000001F filename=a.exe", 31, {"filename=a.exe"}},
      {"0xFFFFFFFF md5=X", 4294967295, {"md5=X"}},
      {"0xffffffff md5=X", 4294967295, {"md5=X"}},
      {"0x0000zz10 a", 16, {"a"}},
      {"0x12", 0x12, {}},
      {"0x0000000A", 10, {}},
      {"0x00000001 filename=a.exe,filesize=10", 1, {"filename=a.exe", "filesize=10"}},
      {"0x00000001 filename=a.exe filesize=10", 1, {"filename=a.exe", "filesize=10"}},
      {"0x00000001 filename=a.exe , filesize=10", 1, {"filename=a.exe", "", "filesize=10"}},
      {"0x00000001 \"filename=my file.exe\",md5=1", 1, {"filename=my file.exe", "md5=1"}},
      {"0x00000001 \"filename=say \"\"hi\"\".exe\"", 1, {"filename=say \"hi\".exe"}},
      {"0x00000001 \"filename=open", 1, {"filename=open"}},
  };
  // Each case loads a fresh database, so a count of 1 shows the line was read as exactly one rule,
  // and DisplayName is the identifier in decimal.
  for (const auto& c : cases) {
    Load({":: P|C", c.Line});
    ASSERT_EQ(Database.RuleCount(), 1) << c.Line;
    EXPECT_EQ(Database.Items(0).UniqueID(), c.UniqueID) << c.Line;
    EXPECT_EQ(Database.Items(0).Rules(), c.Items) << c.Line;
    EXPECT_EQ(Database.Items(0).DisplayName(), std::to_string(c.UniqueID));
  }
}

// Only lines starting exactly with lowercase "0x" or with ":: " at the first column count; "0X",
// "::Alpha" and lines with a leading space are skipped, leaving one product and no rules.
TEST_F(DatabaseTest, OtherLinesAreIgnored) {
  Load({"", "; comment", "0X00000001 filename=a", "::Alpha|x", " :: Beta|y", " 0x00000002 a", ":: Real|Cat"});
  EXPECT_EQ(Database.RuleCount(), 0);
  EXPECT_EQ(Database.Count(), 0);
  EXPECT_EQ(Database.Products(), TStringList{"Real=Cat"});
}

// A second load of the same file gives the same counts, not doubled ones.
TEST_F(DatabaseTest, LoadingTwiceReplacesTheContent) {
  Load({":: A|B", "0x00000001 filename=a", "0x00000002 filename=b"});
  Database.LoadFromFile(kDatabase);
  EXPECT_EQ(Database.ProductCount(), 1);
  EXPECT_EQ(Database.RuleCount(), 2);
  EXPECT_EQ(Database.Count(), 2);
}

// A folder of the database's name is no database file either.
TEST_F(DatabaseTest, MissingFileGivesAnEmptyDatabaseDatedJune2006) {
  // Each pass fills the database first, so the checks show that a failed load clears it and resets
  // the date to a fixed default instead of keeping the old content.
  Device.Folder("folder.vlb");
  for (const char* name : {"\\nowhere.vlb", "\\folder.vlb"}) {
    Load({":: A|B", "0x00000001 filename=a"});
    Database.LoadFromFile(name);
    EXPECT_EQ(Database.Count(), 0) << name;
    EXPECT_EQ(Database.ProductCount(), 0) << name;
    EXPECT_EQ(Database.RuleCount(), 0) << name;
    EXPECT_TRUE(Database.Products().empty()) << name;
    EXPECT_EQ(Database.DatabaseDate(), EncodeDate(2006, 6, 11)) << name;
  }
}

// Uses up the file descriptors the process may open while it lives, so that
// the next open fails (EMFILE) however the file's permissions read; tests may
// run as root, whom permissions do not stop.
class TNoFreeFileDescriptors {
public:
  // The soft limit is lowered to at most 256 so the loop ends quickly, then /dev/null is
  // duplicated until fcntl fails, holding every free slot. If /dev/null cannot be opened, nothing
  // is held, though the limit stays lowered until destruction.
  TNoFreeFileDescriptors() {
    getrlimit(RLIMIT_NOFILE, &FLimit);
    rlimit lower = FLimit;
    lower.rlim_cur = std::min<rlim_t>(FLimit.rlim_cur, 256);
    setrlimit(RLIMIT_NOFILE, &lower);
    const int source = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (source < 0) return;
    FDescriptors.push_back(source);
    for (int fd; (fd = fcntl(source, F_DUPFD_CLOEXEC, 0)) >= 0;) FDescriptors.push_back(fd);
  }
  // Closes every descriptor held, then puts back the limit saved at construction.
  ~TNoFreeFileDescriptors() {
    for (const int fd : FDescriptors) close(fd);
    setrlimit(RLIMIT_NOFILE, &FLimit);
  }
  TNoFreeFileDescriptors(const TNoFreeFileDescriptors&) = delete;
  TNoFreeFileDescriptors& operator=(const TNoFreeFileDescriptors&) = delete;

private:
  // The limit as it was before construction, restored by the destructor.
  rlimit FLimit{};
  std::vector<int> FDescriptors;
};

// The file time is set before the descriptors run out, so the date checked at the end comes from
// the file itself even though opening it failed.
TEST_F(DatabaseTest, FileThatCannotBeOpenedRaisesTheOpenErrorAndLeavesTheDatabaseEmpty) {
  Load({":: A|B", "0x00000001 filename=a"});
  const TDateTime written = EncodeDate(2024, 5, 6) + EncodeTime(7, 8, 9, 0);
  std::filesystem::last_write_time(Device.Root() / "ZezediRA.vlb", std::filesystem::file_time_type::clock::from_sys(
                                                                         std::chrono::system_clock::from_time_t(
                                                                             DateTimeToUnixTime(written))));
  // The error is looked at once descriptors are free again: the sanitizers'
  // checks of a polymorphic object need one.
  std::exception_ptr raised;
  {
    TNoFreeFileDescriptors exhausted;
    try {
      Database.LoadFromFile(kDatabase);
    } catch (...) {
      raised = std::current_exception();
    }
  }
  // The message names the device path and then the host's text for EMFILE.
  ASSERT_TRUE(raised) << "no error";
  try {
    std::rethrow_exception(raised);
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), "Cannot open file \"\\ZezediRA.vlb\". Too many open files");
  }
  // A failed open leaves nothing from the earlier Load behind.
  EXPECT_EQ(Database.Count(), 0);
  EXPECT_EQ(Database.ProductCount(), 0);
  EXPECT_EQ(Database.RuleCount(), 0);
  EXPECT_TRUE(Database.Products().empty());
  // The time written as 07:08:09 reads back as 07:08:08, rounded down to an even second.
  EXPECT_EQ(FormatDateTime(Database.DatabaseDate()), "2024-05-06 07:08:08");
}

// A file time of 15:09:27 and 700 ms reads back as 15:09:26: the milliseconds are dropped and the
// odd second is rounded down to the even one.
TEST_F(DatabaseTest, DateIsTheFileTimeWithEvenSeconds) {
  Load({});
  const TDateTime odd = EncodeDate(2025, 3, 14) + EncodeTime(15, 9, 27, 0);
  const auto when = std::chrono::system_clock::from_time_t(DateTimeToUnixTime(odd)) + std::chrono::milliseconds(700);
  std::filesystem::last_write_time(Device.Root() / "ZezediRA.vlb",
                                   std::filesystem::file_time_type::clock::from_sys(when));
  Database.LoadFromFile(kDatabase);
  EXPECT_EQ(FormatDateTime(Database.DatabaseDate()), "2025-03-14 15:09:26");
}

// The key text must be exactly 80 uppercase hex characters and the same on every call.
TEST_F(DatabaseTest, KeyTextIsEightyUpperCaseHexDigits) {
  const std::string key = DatabaseKey();
  ASSERT_EQ(key.size(), 80u);
  EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(key, DatabaseKey());
}

// The file size equals the joined text, so the cipher adds no header or padding; CR, LF and CR LF
// each survive the round trip, and SplitLines takes each as one line end, giving three lines and
// no empty last one.
TEST_F(DatabaseTest, SaveAndLoadRoundTripWithLineEnds) {
  const TStringList lines = {":: A|B", "", "0x00000001 filename=a.exe", "last"};
  SaveEncryptedLines(lines, "\\sub.vlb");
  EXPECT_EQ(std::filesystem::file_size(Device.Root() / "sub.vlb"), JoinLines(lines).size());
  EXPECT_EQ(LoadEncryptedLines("\\sub.vlb"), lines);
  EXPECT_EQ(DecipherDatabaseText(EncipherDatabaseText("a\rb\nc\r\n")), "a\rb\nc\r\n");
  EXPECT_EQ(SplitLines(DecipherDatabaseText(EncipherDatabaseText("a\rb\nc\r\n"))), (TStringList{"a", "b", "c"}));
}

// The file is deciphered and read a megabyte at a time: wherever the end of a
// piece falls (inside a line, between CR and LF, after a line end), every line
// reads as written.
TEST_F(DatabaseTest, LinesAcrossTheReadingPiecesReadAsWritten) {
  // One reading piece, 1 MiB (1048576 bytes).
  constexpr size_t kPiece = size_t{1} << 20;
  // Rule lines of 37 characters plus CR LF; the padding of the first line
  // moves the piece boundary through every position of a line.
  const auto ruleLine = [](size_t n) {
    char line[40];
    std::snprintf(line, sizeof line, "0x%08zX filename=n%016zu", n, n);
    return std::string(line);
  };
  // "0x" plus 8 hex digits, a space, "filename=n" and 16 digits make 37 characters; CR LF makes
  // 39.
  const size_t lineLength = ruleLine(0).size() + 2;
  ASSERT_EQ(lineLength, 39u);
  // 1048576 / 39 = 26886, plus 100 gives 26986 rules, so the text runs past the first piece.
  const size_t rules = kPiece / lineLength + 100;
  // Padding of 0 to 38 spaces shifts every later line, so across the passes the piece boundary
  // falls at each of the 39 offsets within a rule line.
  for (size_t pad = 0; pad < lineLength; ++pad) {
    TStringList lines = {":: P|C" + std::string(pad, ' ')};
    for (size_t n = 0; n < rules; ++n) lines.push_back(ruleLine(n));
    Load(lines);
    ASSERT_EQ(Database.Count(), static_cast<int>(rules)) << "pad " << pad;
    for (size_t n = 0; n < rules; ++n) {
      const TDetectionRule& rule = Database.Items(static_cast<int>(n));
      ASSERT_EQ(rule.UniqueID(), static_cast<int64_t>(n)) << "pad " << pad;
      // substr(11) drops "0x", the 8 hex digits and the space, leaving the line's one item.
      ASSERT_EQ(rule.Rules(), TStringList{lines[n + 1].substr(11)}) << "pad " << pad;
    }
  }
}

// Names longer than 255 characters are used in full, not cut: a file at the
// cut name is not the one read.
TEST_F(DatabaseTest, LongNamesAreUsedInFull) {
  // The long name is 1 + 200 + 1 + 100 + 4 = 306 characters; its first 255 stop inside the run of
  // 'n', which names a different file in the same folder.
  const std::string folder(200, 'f');
  const std::string longName = "\\" + folder + "\\" + std::string(100, 'n') + ".vlb";
  const std::string cutName = longName.substr(0, 255);
  ASSERT_GT(longName.size(), 255u);
  Device.Folder(folder);
  SaveEncryptedLines({":: Cut|C"}, cutName);
  // Only the cut-name file exists at this point, and loading the long name reads nothing from it
  // and raises no error.
  EXPECT_EQ(LoadEncryptedLines(longName), TStringList{});
  SaveEncryptedLines({":: Long|C", "0x00000001 filename=a"}, longName);
  EXPECT_EQ(LoadEncryptedLines(longName), (TStringList{":: Long|C", "0x00000001 filename=a"}));
}

// Text enciphered under another key deciphers to noise in which lines rarely begin with "0x", so
// almost no rules appear and no error is raised; the right key brings all 200 back.
TEST_F(DatabaseTest, WrongKeyGivesNoiseNotAnError) {
  TStringList lines;
  for (int i = 0; i < 200; ++i) lines.push_back("0x" + std::to_string(10000000 + i) + " filename=a" + std::to_string(i));
  SaveEncryptedLines(lines, kDatabase, "some other key");
  Database.LoadFromFile(kDatabase);
  EXPECT_LT(Database.RuleCount(), 5);
  Database.LoadFromFile(kDatabase, "some other key");
  EXPECT_EQ(Database.RuleCount(), 200);
}

// The cipher carries no check: damage turns the text from the damaged byte on
// into noise, read like any text, while everything before it reads as written.
// Truncation also spoils the last, now partial, 32-byte block.
TEST_F(DatabaseTest, DamagedFileReadsIntactUpToTheDamageAndNoiseAfterIt) {
  // A 16-byte product line, then rule k as the 32 bytes from 16 + 32 k.
  TStringList lines = {":: Spy|Spyware"};
  // Each rule line is 30 characters plus CR LF, 32 bytes, and ":: Spy|Spyware" plus CR LF is 16.
  for (int k = 0; k < 60; ++k) {
    char line[40];
    std::snprintf(line, sizeof line, "0x%08X filename=file%02d.exe", k + 1, k);
    lines.push_back(line);
  }
  const std::string plain = JoinLines(lines);
  // 16 + 60 × 32 = 1936 bytes.
  ASSERT_EQ(plain.size(), 16u + 60 * 32);
  const auto readsAsWritten = [&](const TDetectionRule& rule) {
    const int64_t k = rule.UniqueID() - 1;
    return k >= 0 && k < 60 && rule.Rules() == TStringList{lines[k + 1].substr(11)};
  };
  // Byte 968 lies in rule 29 (bytes 944 to 975), leaving rules 0 to 28. A cut after 975 leaves
  // block 30 (from byte 960) partial, spoiling rule 29 too. A cut after 80 leaves block 2 (from
  // byte 64) partial, inside rule 1 (bytes 48 to 79), leaving only rule 0.
  const struct {
    const char* Name;
    size_t Offset;
    bool Truncate;
    int IntactRules;
  } cases[] = {
      {"byte 968 altered", 968, false, 29},
      {"cut after byte 975", 975, true, 29},
      {"first byte altered", 0, false, 0},
      {"cut after byte 80", 80, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SaveEncryptedLines(lines, kDatabase);
    const auto path = Device.Root() / "ZezediRA.vlb";
    if (c.Truncate) {
      std::filesystem::resize_file(path, c.Offset);
    } else {
      // Opened for reading and writing without truncation, the one byte at Offset is read, the put
      // position is moved back, and the byte is rewritten flipped by 0x5A.
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(static_cast<std::streamoff>(c.Offset));
      const char original = static_cast<char>(file.get());
      file.seekp(static_cast<std::streamoff>(c.Offset));
      file.put(static_cast<char>(original ^ 0x5A));
    }
    ASSERT_NO_THROW(Database.LoadFromFile(kDatabase));
    // Checked first so that Items(k) stays in range below.
    ASSERT_GE(Database.RuleCount(), c.IntactRules);
    for (int k = 0; k < c.IntactRules; ++k) EXPECT_TRUE(readsAsWritten(Database.Items(k))) << "rule " << k;
    int asWritten = 0;
    for (int i = 0; i < Database.Count(); ++i) asWritten += readsAsWritten(Database.Items(i)) ? 1 : 0;
    // Counting over every rule also shows that no rule after the damage reads as written by
    // chance.
    EXPECT_EQ(asWritten, c.IntactRules);
  }
}

TEST_F(DatabaseTest, FileEncipheredElsewhereReadsBack) {
  // Cipher text made by an independent implementation under this key text.
  const std::filesystem::path data = VEXLOR_TEST_DATA "/cipher";
  // Maps the host fixture folder to "\\Data\\" so the loader reads it by device path; each
  // enciphered file must read back as the lines of its matching .txt, with the .md5.bin files read
  // with "MD5" as the third argument.
  platform::MountFolder("\\Data\\", data.string());
  for (const char* name : {"short", "block", "tail", "long"}) {
    std::ifstream plain(data / (std::string(name) + ".txt"), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(plain)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LoadEncryptedLines("\\Data\\" + std::string(name) + ".sapphire320.bin", "FIXTURE KEY TEXT"),
              SplitLines(text))
        << name;
    EXPECT_EQ(LoadEncryptedLines("\\Data\\" + std::string(name) + ".md5.bin", "fixture-md5-key", "MD5"),
              SplitLines(text))
        << name;
  }
}

TEST_F(DatabaseTest, HugeFileIsRefusedWithAClearError) {
  // 1 GiB + 1 = 1073741825 bytes, sparse so that no data is written; the load is refused before
  // any reading and the database stays empty.
  Device.Sparse("huge.vlb", (uintmax_t{1} << 30) + 1);
  try {
    Database.LoadFromFile("\\huge.vlb");
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Database file \"\\huge.vlb\" is too large (1073741825 bytes)");
  }
  EXPECT_EQ(Database.Count(), 0);
}

// Identifier 1 appears twice, so Find gives the first and Count and Collect take both in order;
// FindByRules compares whole item lists; LookupResult holds the last Collect's result, the single
// rule of product 1, and a product with no rules gives null.
TEST_F(DatabaseTest, LookupsByIdentifierItemsAndProduct) {
  Load({":: A|B", "0x00000001 filename=a", "0x00000002 filename=b", ":: C|D", "0x00000001 filename=b"});
  EXPECT_EQ(Database.FindByUniqueID(1), &Database.Items(0));
  EXPECT_EQ(Database.CountByUniqueID(1), 2);
  EXPECT_EQ(Database.CollectByUniqueID(1), (std::vector<TDetectionRule*>{&Database.Items(0), &Database.Items(2)}));
  EXPECT_EQ(Database.FindByRules({"filename=b"}), &Database.Items(1));
  EXPECT_EQ(Database.CountByRules({"filename=b"}), 2);
  EXPECT_EQ(Database.CollectByProductID(1), std::vector<TDetectionRule*>{&Database.Items(2)});
  EXPECT_EQ(Database.LookupResult().size(), 1u);
  EXPECT_EQ(Database.FindByProductID(7), nullptr);
  EXPECT_EQ(Database.CountByProductID(0), 2);
}

// The copy starts with no owner and takes the database as owner, together with the identifier,
// product and items.
TEST_F(DatabaseTest, AssignCopiesEverything) {
  Load({":: A|B", "0x0000002A filename=a,filesize=3"});
  TDetectionRule copy(nullptr);
  copy.Assign(Database.Items(0));
  EXPECT_EQ(copy.Owner(), &Database);
  EXPECT_EQ(copy.UniqueID(), 42);
  EXPECT_EQ(copy.ProductID(), 0);
  EXPECT_EQ(copy.Rules(), (TStringList{"filename=a", "filesize=3"}));
  // Rules short and long, which are stored differently, replace each other.
  const TStringList longer = {"filename=a long name.exe", "filepath=*\\Windows\\", "md5=" + std::string(32, 'A')};
  Database.Items(0).SetRules(longer);
  copy.Assign(Database.Items(0));
  EXPECT_EQ(copy.Rules(), longer);
  copy.Assign(copy);
  EXPECT_EQ(copy.Rules(), longer);
  Database.Items(0).SetRules({"md5=" + std::string(32, 'B')});
  copy.Assign(Database.Items(0));
  EXPECT_EQ(copy.Rules(), TStringList{"md5=" + std::string(32, 'B')});
}

// --- Scanning ---------------------------------------------------------------------------

// Digests as md5 items are written: of "abc" and of empty input.
const std::string kAbcDigest = "900150983CD24FB0D6963F7D28E17F72";
const std::string kEmptyDigest = "D41D8CD98F00B204E9800998ECF8427E";

// Reads the whole host file and returns its digest in uppercase hex, the form md5 items must be
// written in.
std::string HostFileDigest(const std::string& hostPath) {
  std::ifstream file(hostPath, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  TMD5Context context;
  MD5ContextInit(context);
  MD5ContextAdd(context, content.data(), static_cast<uint32_t>(content.size()));
  TMD5Digest digest;
  MD5ContextFinal(context, digest);
  return UpperCase(DigestToHex(digest));
}

// A program started from a file, running until the object goes.
class TRunningProgram {
public:
  // argv must be mutable char*, hence the data() of local strings; posix_spawn returns its error
  // instead of setting errno, so the result is kept for Started() and Error().
  explicit TRunningProgram(const std::filesystem::path& program) {
    std::string path = program.string();
    std::string seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    FError = posix_spawn(&FPid, path.c_str(), nullptr, nullptr, argv, environ);
  }
  // The program is killed and reaped with waitpid, so no child outlives the test.
  ~TRunningProgram() {
    if (!Started()) return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  TRunningProgram(const TRunningProgram&) = delete;
  TRunningProgram& operator=(const TRunningProgram&) = delete;

  bool Started() const { return FError == 0; }
  // Text for the error posix_spawn returned.
  std::string Error() const { return std::strerror(FError); }

private:
  pid_t FPid = -1;
  int FError = 0;
};

// Reads of files named secret.bin fail as reads of another owner's file would.
int64_t ReadRefusingSecrets(int fd, void* buffer, int64_t count) {
  // readlink on /proc/self/fd gives the host path behind the descriptor; it writes no terminator,
  // so only length bytes are viewed.
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  if (length > 0 && std::string_view(target, static_cast<size_t>(length)).ends_with("/secret.bin")) {
    errno = EACCES;
    return -1;
  }
  return platform::DefaultFileSystemCalls().Read(fd, buffer, count);
}

// Installs a read call for the life of the object.
class TReadSeam {
public:
  // Starts from the default calls and replaces only Read, saving the calls in force so the
  // destructor puts them back, which lets seams nest.
  explicit TReadSeam(int64_t (*read)(int, void*, int64_t)) {
    platform::TFileSystemCalls calls = platform::DefaultFileSystemCalls();
    calls.Read = read;
    FPrevious = platform::SetFileSystemCalls(calls);
  }
  ~TReadSeam() { platform::SetFileSystemCalls(FPrevious); }
  TReadSeam(const TReadSeam&) = delete;
  TReadSeam& operator=(const TReadSeam&) = delete;

private:
  platform::TFileSystemCalls FPrevious{};
};

// Defaulted equality lets whole vectors of threats be compared; the stream operator below prints
// them in gtest failures.
struct TThreat {
  std::string Filename, Product, Category;
  bool operator==(const TThreat&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TThreat& t) {
  return out << t.Filename << " / " << t.Product << " / " << t.Category;
}

// Runs one scan over the device and records what it reports.
class ScanTest : public ::testing::Test {
protected:
  // Unloads the library that some tests load, so it does not carry over into the next test.
  void TearDown() override { UnloadAdvCheckLibrary(); }

  // The scanner is created suspended, set up completely, then resumed; WaitFor blocks until the
  // thread ends, so every handler has run before the test checks anything. Each call replaces
  // Scanner with a new thread object.
  void Scan(const TStringList& database, const TStringList& startFolders = {"\\"}) {
    // A dot folder keeps the database out of the walk.
    Device.Folder(".vexlor");
    SaveEncryptedLines(database, "\\.vexlor\\ZezediRA.vlb");
    Scanner = platform::NewThread<TFileIteratorScan>(true);
    Scanner->LoadDatabase("\\.vexlor\\ZezediRA.vlb");
    Scanner->Database().SetUseIndex(UseIndex);
    Scanner->SetOnFileFound(Bind<&ScanTest::FileFound>(this));
    Scanner->SetOnWalkError(Bind<&ScanTest::WalkError>(this));
    Scanner->SetOnFinalStatistics(Bind<&ScanTest::FinalStatistics>(this));
    Scanner->SetStartFolders(startFolders);
    Scanner->Resume();
    Scanner->WaitFor();
  }

  // Records ThreatsFound as seen inside the handler; NameMask shows it already counts the threat
  // being reported, 1 then 2. The flags let a test end the walk by throwing or by Terminate.
  void FileFound(std::string Filename, std::string Product, std::string Category) {
    CountSeenByHandler.push_back(Scanner->ThreatsFound());
    Threats.push_back({Filename, Product, Category});
    if (FailOnThreat) throw Exception("handler failed");
    if (TerminateOnThreat) Scanner->Terminate();
  }
  void WalkError(std::string Path, std::string Reason) { WalkErrors.push_back(Path + ": " + Reason); }
  void FinalStatistics(int64_t FilesCount, int64_t, int64_t) {
    ++FinalCalls;
    FinalFiles = FilesCount;
  }

  // CountSeenByHandler and FinalFiles are left as they are.
  void Reset() {
    Threats.clear();
    WalkErrors.clear();
    FinalCalls = 0;
  }

  // The threat files in name order (the host decides the walk's order within a folder).
  std::vector<std::string> ThreatFiles() const {
    std::vector<std::string> names;
    for (const auto& t : Threats) names.push_back(t.Filename);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The threats as "file / product", in name order.
  std::vector<std::string> SortedThreats() const {
    std::vector<std::string> threats;
    for (const auto& t : Threats) threats.push_back(t.Filename + " / " + t.Product);
    std::sort(threats.begin(), threats.end());
    return threats;
  }

  // A sparse file of Size bytes below the root; false when the temporary
  // file system cannot hold one without writing it out.
  bool MakeSparse(const std::string& relative, uintmax_t size) {
    // Made empty, then resized; fewer than 2048 allocated blocks of 512 bytes, under 1 MiB, shows
    // the file stayed sparse. Otherwise it is removed and false is returned so the test can skip.
    const auto path = Device.Write(relative, "");
    std::error_code error;
    std::filesystem::resize_file(path, size, error);
    struct stat st {};
    if (!error && stat(path.c_str(), &st) == 0 && st.st_blocks < 2048) return true;
    std::filesystem::remove(path, error);
    return false;
  }

  testing::TTempDevice Device;
  std::unique_ptr<TFileIteratorScan> Scanner;
  std::vector<TThreat> Threats;
  std::vector<int32_t> CountSeenByHandler;
  std::vector<std::string> WalkErrors;
  testing::TMessageBoxRecorder Recorder;
  // Bound to the recorder's list; Recorder must be declared before it for the reference to be
  // initialised.
  std::vector<platform::TMessageBoxRequest>& Boxes = Recorder.Boxes;
  int FinalCalls = 0;
  // Stays -1 until a final statistics call arrives.
  int64_t FinalFiles = -1;
  bool FailOnThreat = false;
  bool TerminateOnThreat = false;
  bool UseIndex = true;
};

TEST_F(ScanTest, EmptyDatabaseFindsNothing) {
  Device.Write("Windows/a.exe", "x");
  // Even with nothing to match, the scan ends with exactly one final statistics call.
  Scan({":: A|B"});
  EXPECT_TRUE(Threats.empty());
  EXPECT_EQ(Scanner->ThreatsFound(), 0);
  EXPECT_EQ(FinalCalls, 1);
}

TEST_F(ScanTest, NameMaskMatchesInAnyCaseWithProductAndCategory) {
  Device.Write("Windows/setup.EXE", "x");
  Device.Write("Windows/readme.txt", "x");
  Device.Write("My Documents/tool.exe", "x");
  // "FileName" is matched regardless of key case, and the mask regardless of name case; threats
  // arrive in start folder order.
  Scan({":: Spy One|Spyware", "0x00000001 FileName=*.exe"}, {"\\Windows\\", "\\My Documents\\"});
  EXPECT_EQ(Threats, (std::vector<TThreat>{{"\\Windows\\setup.EXE", "Spy One", "Spyware"},
                                           {"\\My Documents\\tool.exe", "Spy One", "Spyware"}}));
  EXPECT_EQ(Scanner->ThreatsFound(), 2);
  EXPECT_EQ(CountSeenByHandler, (std::vector<int32_t>{1, 2}));
}

TEST_F(ScanTest, FolderItemsMatchTheFolderWithItsBackslash) {
  Device.Write("Windows/a.exe", "x");
  Device.Write("Windows/System/b.exe", "x");
  Device.Write("Other/c.exe", "x");
  // An exact folder item compares the whole folder with its trailing backslash, in any case; the
  // masked one below also matches the folder itself, its trailing '*' taking nothing. Sorted,
  // "\\Windows\\System\\b.exe" comes first since 'S' sorts before 'a'.
  Scan({":: Direct|C", "0x00000001 filepath=\\windows\\"}, {"\\Windows\\", "\\Other\\"});
  EXPECT_EQ(ThreatFiles(), std::vector<std::string>{"\\Windows\\a.exe"});
  Threats.clear();
  Scan({":: Below|C", "0x00000001 filepath=*\\Windows\\*"}, {"\\Windows\\", "\\Other\\"});
  EXPECT_EQ(ThreatFiles(), (std::vector<std::string>{"\\Windows\\System\\b.exe", "\\Windows\\a.exe"}));
}

TEST_F(ScanTest, DigestMustBeUpperCaseHex) {
  Device.Write("abc.bin", "abc");
  Scan({":: Lower|C", "0x00000001 md5=900150983cd24fb0d6963f7d28e17f72", ":: Upper|C",
        "0x00000002 md5=900150983CD24FB0D6963F7D28E17F72"});
  EXPECT_EQ(Threats, (std::vector<TThreat>{{"\\abc.bin", "Upper", "C"}}));
}

// Digests are kept as bytes where the entry allows; the entry still reads as
// written and matches exactly the files its text matches.
TEST_F(ScanTest, DigestEntriesReadAsWrittenAndMatchAsTheirText) {
  Device.Write("abc.bin", "abc");
  const std::string upper = "900150983CD24FB0D6963F7D28E17F72";
  struct TCase {
    std::string Entry;
    bool Matches;
  };
  // The key is read in any case, but the digest must be exactly 32 uppercase hex digits; one digit
  // too many or too few, a non-hex 'G' or the digest of other content never matches.
  const TCase cases[] = {
      {"md5=" + upper, true},
      {"MD5=" + upper, true},
      {"Md5=" + upper, true},
      {"md5=900150983cd24fb0d6963f7d28e17f72", false},
      {"md5=" + upper + "0", false},
      {"md5=" + upper.substr(1), false},
      {"md5=D41D8CD98F00B204E9800998ECF8427E", false},
      {"md5=G00150983CD24FB0D6963F7D28E17F72", false},
  };
  for (const auto& c : cases) {
    for (const bool useIndex : {true, false}) {
      UseIndex = useIndex;
      Threats.clear();
      Scan({":: P|C", "0x00000001 " + c.Entry});
      EXPECT_EQ(Threats.size(), c.Matches ? 1u : 0u) << c.Entry << (useIndex ? " indexed" : "");
      // Whatever form the digest is kept in, Rules() gives the entry back as written.
      EXPECT_EQ(Scanner->Database().Items(0).Rules(), TStringList{c.Entry});
    }
  }
}

// Files are hashed through a read-only open, so that a file without write
// permission is matched by its content, not taken for an empty one.
TEST_F(ScanTest, ReadOnlyFileIsHashedByItsContent) {
  const auto path = Device.Write("locked.bin", "abc");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  Scan({":: Abc|C", "0x00000001 md5=" + kAbcDigest, ":: Empty|C", "0x00000002 md5=" + kEmptyDigest});
  EXPECT_EQ(Threats, (std::vector<TThreat>{{"\\locked.bin", "Abc", "C"}}));
  EXPECT_TRUE(WalkErrors.empty());
}

// The host refuses to open a running program for writing (ETXTBSY), even to root.
TEST_F(ScanTest, RunningProgramIsHashedByItsContent) {
  // A copy of /bin/sleep is started from the device; if it cannot run there the test skips, and
  // the ETXTBSY check confirms the premise before scanning.
  const auto copy = Device.Write("Windows/busy.exe", "");
  std::filesystem::copy_file("/bin/sleep", copy, std::filesystem::copy_options::overwrite_existing);
  const TRunningProgram program(copy);
  if (!program.Started()) GTEST_SKIP() << "cannot run a program from " << copy << ": " << program.Error();
  ASSERT_EQ(open(copy.c_str(), O_RDWR | O_CLOEXEC), -1);
  ASSERT_EQ(errno, ETXTBSY);
  // The copy has the same bytes as /bin/sleep, so the host file's digest is the one the scan must
  // find.
  Scan({":: Busy|C", "0x00000001 md5=" + HostFileDigest("/bin/sleep")});
  EXPECT_EQ(Threats, (std::vector<TThreat>{{"\\Windows\\busy.exe", "Busy", "C"}}));
  EXPECT_TRUE(WalkErrors.empty());
}

// A file whose content cannot be read fails every md5 item and is reported
// once, however many rules reach it; rules that need no content still match
// it, and the walk goes on.
TEST_F(ScanTest, UnreadableFileIsOneWalkErrorAndTheWalkGoesOn) {
  // In a, secret.bin fails rule 1's md5 and plain.bin matches. In b, secret.bin fails the md5
  // items of rules 1 and 2, yet is reported once and then matched by name under Named; later.txt
  // matches rule 1 first.
  Device.Write("a/secret.bin", "abc");
  Device.Write("a/plain.bin", "abc");
  Device.Write("b/secret.bin", "abc");
  Device.Write("b/later.txt", "abc");
  const TStringList database = {":: Abc|C", "0x00000001 md5=" + kAbcDigest, "0x00000002 filepath=\\b\\,md5=" + kAbcDigest,
                                ":: Named|C", "0x00000003 filepath=\\b\\,filename=secret.bin"};
  for (const bool index : {true, false}) {
    SCOPED_TRACE(index ? "indexed" : "every rule in order");
    UseIndex = index;
    Reset();
    {
      // The seam covers only the scan and is gone before the next pass installs its own.
      const TReadSeam refusing(ReadRefusingSecrets);
      Scan(database, {"\\a\\", "\\b\\"});
    }
    EXPECT_EQ(SortedThreats(), (std::vector<std::string>{"\\a\\plain.bin / Abc", "\\b\\later.txt / Abc",
                                                         "\\b\\secret.bin / Named"}));
    std::sort(WalkErrors.begin(), WalkErrors.end());
    EXPECT_EQ(WalkErrors, (std::vector<std::string>{"\\a\\secret.bin: Permission denied",
                                                    "\\b\\secret.bin: Permission denied"}));
    EXPECT_EQ(FinalCalls, 1);
    EXPECT_EQ(Scanner->FatalException(), nullptr);
  }
}

// Sizes compare as the database format writes them: the low 32 bits read
// signed, so that 3000000000 bytes is -1294967296. A file of 4 GiB or more
// has no such size: no size item holds for it, whatever its low 32 bits.
TEST_F(ScanTest, SizeItemsHoldOnlyBelow4GiBAndReadTheSizeSigned) {
  Device.Write("small.bin", std::string(1234, 'x'));
  // huge.bin is 2^32 + 1234 bytes, with low 32 bits of 1234; big.bin is 3000000000 bytes, which
  // read signed give 3000000000 - 4294967296 = -1294967296.
  if (!MakeSparse("huge.bin", (uintmax_t{1} << 32) + 1234) || !MakeSparse("big.bin", 3000000000))
    GTEST_SKIP() << "the temporary file system holds no sparse files";
  const struct {
    const char* Rule;
    std::vector<std::string> Files;
  } cases[] = {
      {"filesize=1234", {"\\small.bin"}},
      {"filename=huge.bin,filesize=1234", {}},
      {"filesize=-1294967296", {"\\big.bin"}},
      {"filename=*.bin,filesize=-1294967296", {"\\big.bin"}},
      {"filesize=0", {}},
  };
  for (const auto& c : cases) {
    for (const bool index : {true, false}) {
      SCOPED_TRACE(std::string(c.Rule) + (index ? ", indexed" : ", every rule in order"));
      UseIndex = index;
      Reset();
      Scan({":: Size|C", std::string("0x00000001 ") + c.Rule});
      EXPECT_EQ(ThreatFiles(), c.Files);
    }
  }
}

TEST_F(ScanTest, FirstMatchingRuleWinsOnce) {
  Device.Write("a.exe", "x");
  // Both rules hold for a.exe; only the first is reported, once.
  Scan({":: First|One", "0x00000001 filename=a.exe", ":: Second|Two", "0x00000002 filename=*.exe"});
  EXPECT_EQ(Threats, (std::vector<TThreat>{{"\\a.exe", "First", "One"}}));
}

TEST_F(ScanTest, RuleBeforeAnyProductIsUnknown) {
  Device.Write("a.exe", "x");
  // Product -1 is reported with fixed names for product and category.
  Scan({"0x00000001 filename=a.exe", ":: Later|C"});
  EXPECT_EQ(Threats, (std::vector<TThreat>{{"\\a.exe", "Unknown threat (-1)", "Unclassified threat"}}));
}

TEST_F(ScanTest, RuleWithoutItemsMatchesEveryFile) {
  Device.Write("a.txt", "x");
  Device.Write("sub/b.txt", "y");
  // A rule with no items matches every walked file; the dot folder holding the database is not
  // walked, so it is not reported.
  Scan({":: All|C", "0x00000001"});
  EXPECT_EQ(ThreatFiles(), (std::vector<std::string>{"\\a.txt", "\\sub\\b.txt"}));
}

TEST_F(ScanTest, FileVisitedTwiceIsReportedTwice) {
  Device.Write("Windows/a.exe", "x");
  // Overlapping start folders are walked in full each time, so \Windows\a.exe is checked and
  // reported twice.
  Scan({":: A|C", "0x00000001 filename=a.exe"}, {"\\Windows\\", "\\"});
  EXPECT_EQ(ThreatFiles(), (std::vector<std::string>{"\\Windows\\a.exe", "\\Windows\\a.exe"}));
  EXPECT_EQ(Scanner->ThreatsFound(), 2);
}

// a\1.exe matches rule 1. For b\2.txt rule 1's name fails, rule 2's name holds, and reading "ten"
// raises EConvertError, which ends the scan: c is never walked, no final statistics arrive and the
// thread is no longer active.
TEST_F(ScanTest, BadSizeValueEndsTheWalkWhereItIsReached) {
  Device.Write("a/1.exe", "x");
  Device.Write("b/2.txt", "x");
  Device.Write("c/3.exe", "x");
  Scan({":: A|C", "0x00000001 filename=*.exe", ":: B|C", "0x00000002 filename=*.txt,filesize=ten"},
       {"\\a\\", "\\b\\", "\\c\\"});
  EXPECT_EQ(ThreatFiles(), std::vector<std::string>{"\\a\\1.exe"});
  EXPECT_EQ(FinalCalls, 0);
  EXPECT_FALSE(Scanner->Active());
  ASSERT_TRUE(Scanner->FatalException());
  try {
    std::rethrow_exception(Scanner->FatalException());
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), "'ten' is not a valid integer value");
  }
}

TEST_F(ScanTest, HandlerExceptionEndsTheWalk) {
  Device.Write("a/1.exe", "x");
  Device.Write("b/2.exe", "x");
  FailOnThreat = true;
  // The handler's exception ends the walk after the first threat, and no final statistics are
  // sent.
  Scan({":: A|C", "0x00000001 filename=*.exe"}, {"\\a\\", "\\b\\"});
  EXPECT_EQ(Threats.size(), 1u);
  EXPECT_EQ(FinalCalls, 0);
  ASSERT_TRUE(Scanner->FatalException());
}

// The walk stops taking entries; the second start folder is announced but not
// walked, and the totals reached so far are reported.
TEST_F(ScanTest, TerminateFromTheThreatHandlerStopsTheWalk) {
  for (const char* name : {"a/1.exe", "a/2.exe", "a/3.exe", "b/4.exe"}) Device.Write(name, "x");
  TerminateOnThreat = true;
  // Terminate inside the handler leaves one threat and one counted file, with statistics still
  // sent once and no fatal exception.
  Scan({":: A|C", "0x00000001 filename=*.exe"}, {"\\a\\", "\\b\\"});
  ASSERT_EQ(Threats.size(), 1u);
  EXPECT_EQ(Threats[0].Filename.substr(0, 3), "\\a\\");
  EXPECT_EQ(Scanner->ThreatsFound(), 1);
  EXPECT_EQ(FinalCalls, 1);
  EXPECT_EQ(FinalFiles, 1);
  EXPECT_EQ(Scanner->FatalException(), nullptr);
}

TEST_F(ScanTest, OtherItemsGoToTheAdvancedCheckWhoseYesMatches) {
  Device.Write("Windows/spy.exe", "x");
  Device.Write("Windows/calm.exe", "x");
  LoadAdvCheckLibrary(testing::MountTestLibrary("both"));
  // Items other than the built-in name, folder, size and md5 tests go to the library as text,
  // quoted as in the database, with the built-in ones left out; the test library matches only
  // "verdict=yes".
  Scan({":: Adv|C", "0x00000001 filename=spy.exe,verdict=yes,\"note=two words\",filepath=*\\WINDOWS\\,\"say=\"\"x\"\"\"",
        ":: Never|C", "0x00000002 filename=calm.exe,verdict=no"},
       {"\\Windows\\"});
  const std::string log = testing::TakeTestLibraryLog();
  EXPECT_NE(log.find("spy.exe|verdict=yes,\"note=two words\",\"say=\"\"x\"\"\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("calm.exe|verdict=no\n"), std::string::npos) << log;
  EXPECT_EQ(ThreatFiles(), std::vector<std::string>{"\\Windows\\spy.exe"});
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(ScanTest, AdvancedCheckWithoutLibraryTellsAndDoesNotMatch) {
  Device.Write("a.exe", "x");
  // Without a library a rule that reaches an advanced item shows one message box and does not
  // match.
  Scan({":: Adv|C", "0x00000001 filename=a.exe,regex=.*"});
  EXPECT_TRUE(Threats.empty());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, u"Advanced check library was not loaded!");
}

TEST_F(ScanTest, FailingBuiltInTestSparesTheAdvancedCheck) {
  Device.Write("a.exe", "x");
  // filename=b.exe fails for a.exe, and although regex is listed first no box appears, so the
  // built-in tests decide before the advanced check is tried.
  Scan({":: Adv|C", "0x00000001 regex=.*,filename=b.exe"});
  EXPECT_TRUE(Boxes.empty());
}

} // namespace
} // namespace vexlor
