// DOV extraction: archives from an independent writer, archives built here,
// hostile ones, and failures at every stage that must leave the destination
// folder exactly as it was.

#include "update/DOVExtract.h"

#include "core/DateTime.h"
#include "core/Unicode.h"
#include "platform/FileReplace.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "tests/support/TempDevice.h"
#include "tests/update/DovBuilder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

namespace vexlor {
namespace {

namespace fs = std::filesystem;
using testing::TDovBuilder;
using testing::TDovEntry;

// Reads a host file whole in binary mode, with no newline translation, so bytes compare exactly
// with archive contents; a file that cannot be opened yields an empty string.
std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under a folder, hidden ones included, by relative path.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // Keys are relative paths with host separators, so an entry "sub\\inner.txt" shows up as
  // "sub/inner.txt"; folders are skipped, so an empty subfolder leaves no trace.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadHost(entry.path());
  return files;
}

class DOVExtractTest : public ::testing::Test {
protected:
  void SetUp() override {
    Device.Folder("dest");
    // Every box the extractor raises must be an owner-less OK box captioned "DOVExtract"; its text
    // is recorded in Boxes and the box answers as if OK were pressed.
    FPrevious = platform::SetMessageBoxResponder([this](const platform::TMessageBoxRequest& request) {
      EXPECT_EQ(request.Owner, 0u);
      EXPECT_EQ(request.Caption, u"DOVExtract");
      EXPECT_EQ(request.Type, platform::MB_OK);
      Boxes.push_back(Utf16ToUtf8(request.Text));
      return platform::IDOK;
    });
  }
  // Restores the responder saved in SetUp, so later tests never call a lambda that captures this
  // destroyed fixture.
  void TearDown() override { platform::SetMessageBoxResponder(FPrevious); }

  // Writes an archive into the device and extracts it into \dest\.
  bool Extract(const std::string& archive, TDateTime date = 0) {
    // Each call overwrites the same \archive.dov, so a test can extract several archives in a row
    // into the same \dest\.
    Device.Write("archive.dov", archive);
    return ExtractFile("\\archive.dov", date);
  }
  bool ExtractFile(const std::string& devicePath, TDateTime date = 0) {
    return DOVExtract(Utf8ToUtf16(devicePath), u"\\dest\\", date);
  }
  fs::path Dest() const { return Device.Root() / "dest"; }

  testing::TTempDevice Device;
  std::vector<std::string> Boxes;

private:
  platform::TMessageBoxResponder FPrevious;
};

TEST_F(DOVExtractTest, ReadsArchivesOfAnotherWriter) {
  const std::string data = VEXLOR_TEST_DATA "/dov/";
  // Exposes the host test-data folder as the device path \fixtures, so fixture archives are read
  // through device paths like builder-made ones.
  platform::MountFolder("\\fixtures", data);
  ASSERT_TRUE(ExtractFile("\\fixtures\\v2.dov"));
  // empty.dat must exist as a zero-length file, not be skipped.
  EXPECT_EQ(Snapshot(Dest()), (std::map<std::string, std::string>{
                                  {"ZezediRA.vlb", ReadHost(data + "v2.ZezediRA.vlb")},
                                  {"readme.txt", ReadHost(data + "v2.readme.txt")},
                                  {"empty.dat", ""}}));
  // Version 0 with a fourth, unknown field per entry.
  ASSERT_TRUE(ExtractFile("\\fixtures\\v0-extra-field.dov"));
  EXPECT_EQ(ReadHost(Dest() / "a.txt"), ReadHost(data + "v0-extra-field.a.txt"));
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(DOVExtractTest, RefusedHeadersShowTheirMessage) {
  const std::string data = VEXLOR_TEST_DATA "/dov/";
  platform::MountFolder("\\fixtures", data);
  TDovBuilder twoFields;
  twoFields.FieldCount = 2;
  struct TCase {
    std::string Archive; // "" for no file at all
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"", "Archive missing!"},
      {std::string("PZSi\x02\0\0\0\x03\0\0", 11), "No valid archive!"},
      {ReadHost(data + "v3.dov"), "Version 3 not known!"},
      {ReadHost(data + "bad-magic.dov"), "File is not a valid DOV archive!"},
      {twoFields.Build(), "Unknown directory format!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    // Cleared per case, so the comparison below sees only this case's box.
    Boxes.clear();
    if (c.Archive.empty()) {
      EXPECT_FALSE(ExtractFile("\\absent.dov"));
    } else {
      EXPECT_FALSE(Extract(c.Archive));
    }
    EXPECT_EQ(Boxes, std::vector<std::string>{c.Message});
    EXPECT_TRUE(Snapshot(Dest()).empty());
  }
}

TEST_F(DOVExtractTest, VersionsZeroToTwoAndAnEmptyDirectory) {
  // Five fields give each entry two extra tag-9 fields that extraction must skip, in every version
  // from 0 to 2.
  for (const uint32_t version : {0u, 1u, 2u}) {
    TDovBuilder builder;
    builder.Version = version;
    builder.FieldCount = 5;
    builder.Entries = {{"one.txt", "first"}, {"two.txt", std::string(3000, 'x')}};
    ASSERT_TRUE(Extract(builder.Build())) << version;
    EXPECT_EQ(ReadHost(Dest() / "one.txt"), "first");
    EXPECT_EQ(ReadHost(Dest() / "two.txt"), std::string(3000, 'x'));
  }
  // Sixteen bytes: magic, version 2, three fields, no entries.
  fs::remove_all(Dest());
  Device.Folder("dest");
  EXPECT_TRUE(Extract(std::string("PZSi\x02\0\0\0\x03\0\0\0\0\0\0\0", 16)));
  EXPECT_TRUE(Snapshot(Dest()).empty());
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(DOVExtractTest, ReplacesExistingFilesAndUnpacksIntoExistingSubfolders) {
  // The old contents are longer than the new ones, so a replacement that overwrote in place
  // without truncating would leave a tail and fail the map comparison.
  Device.Write("dest/ZezediRA.vlb", "old database, longer than the new one");
  Device.Folder("dest/sub");
  TDovBuilder builder;
  // Both separators must lead into the existing sub folder.
  builder.Entries = {{"ZezediRA.vlb", "new database"}, {"sub\\inner.txt", "inner"}, {"sub/other.txt", "other"}};
  ASSERT_TRUE(Extract(builder.Build()));
  EXPECT_EQ(Snapshot(Dest()), (std::map<std::string, std::string>{
                                  {"ZezediRA.vlb", "new database"}, {"sub/inner.txt", "inner"}, {"sub/other.txt", "other"}}));
}

TEST_F(DOVExtractTest, ADateStampsEveryFileAndNoDateLeavesTheTimeOfUnpacking) {
  TDovBuilder builder;
  builder.Entries = {{"a.txt", "a"}, {"b.txt", ""}};
  // EncodeDate gives midnight, so both files, the empty one too, must read 2006-07-04 00:00:00.
  const TDateTime date = EncodeDate(2006, 7, 4);
  ASSERT_TRUE(Extract(builder.Build(), date));
  for (const char* name : {"\\dest\\a.txt", "\\dest\\b.txt"}) {
    TDateTime time = 0;
    ASSERT_TRUE(platform::GetFileLastWriteTime(name, time));
    EXPECT_EQ(FormatDateTime(time), "2006-07-04 00:00:00") << name;
  }
  // A day is 1.0, so 1.0 / 86400 is one second.
  const TDateTime before = Now() - 1.0 / 86400;
  ASSERT_TRUE(Extract(builder.Build(), 0));
  TDateTime time = 0;
  ASSERT_TRUE(platform::GetFileLastWriteTime("\\dest\\a.txt", time));
  // Flooring to whole seconds lets a write time kept at second resolution pass: 12:00:00.7 minus
  // one second is 11:59:59.7, floored to 11:59:59.
  EXPECT_GE(time, std::floor(before * 86400) / 86400);
}

TEST_F(DOVExtractTest, EntryNamesThatLeaveTheFolderAreRefused) {
  // Parent steps, rooted paths, drive prefixes, empty names, ".", a trailing separator and a line
  // break are each refused.
  for (const char* name : {"../evil.txt", "..\\evil.txt", "sub/../../evil.txt", "\\evil.txt", "/evil.txt", "C:evil.txt",
                           "C:\\evil.txt", "", ".", "sub/", "a\nb"}) {
    EXPECT_FALSE(IsSafeEntryName(name)) << name;
  }
  // ".." is refused only as a whole path component; names merely containing two dots pass.
  for (const char* name : {"ZezediRA.vlb", "sub\\inner.txt", "sub/inner.txt", "..hidden", "a..b"})
    EXPECT_TRUE(IsSafeEntryName(name)) << name;

  Device.Write("dest/keep.txt", "kept");
  Device.Write("evil.txt", "outside");
  for (const char* name : {"../evil.txt", "..\\evil.txt", "\\evil.txt", "C:evil.txt"}) {
    SCOPED_TRACE(name);
    Boxes.clear();
    TDovBuilder builder;
    // good.txt comes first, so the refusal must also keep that earlier, harmless entry out of
    // \dest\.
    builder.Entries = {{"good.txt", "fine"}, {name, "pwned"}};
    EXPECT_FALSE(Extract(builder.Build()));
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0], "Archive entry \"" + std::string(name) + "\" would be written outside the destination folder!");
    EXPECT_EQ(Snapshot(Dest()), (std::map<std::string, std::string>{{"keep.txt", "kept"}}));
    EXPECT_EQ(ReadHost(Device.Root() / "evil.txt"), "outside");
  }
}

TEST_F(DOVExtractTest, CountsAndLengthsBeyondTheFileAreReadErrorsBeforeAnyAllocation) {
  TDovBuilder huge;
  // One real entry but a declared count of 0xFFFFFFFF; the extractor throws EReadError instead of
  // showing a box.
  huge.DeclaredCount = 0xFFFFFFFF;
  huge.Entries = {{"a.txt", "a"}};
  EXPECT_THROW(Extract(huge.Build()), EReadError);

  // Counts whose product of entries and fields overflows 64 bits.
  std::string wrapping = std::string("PZSi\x02\0\0\0", 8);
  // Put32 appends little-endian, so these are the field count 0x80000000 and then the entry count
  // 0x40000000, with no entry bytes after them.
  TDovBuilder::Put32(wrapping, 0x80000000);
  TDovBuilder::Put32(wrapping, 0x40000000);
  EXPECT_THROW(Extract(wrapping), EReadError);

  // A name field claiming two gigabytes in a file of a few dozen bytes.
  std::string longName = std::string("PZSi\x02\0\0\0\x03\0\0\0\x01\0\0\0", 16);
  // One entry whose first field, tag 1, declares a length of 0x7FFFFFFF while only three bytes
  // follow.
  TDovBuilder::Put32(longName, 1);
  TDovBuilder::Put32(longName, 0x7FFFFFFF);
  longName += "abc";
  EXPECT_THROW(Extract(longName), EReadError);

  // A directory that simply stops half-way.
  TDovBuilder builder;
  builder.Entries = {{"a.txt", "a"}, {"b.txt", "b"}};
  // Forty bytes: the 16-byte header, 13 bytes of the first name field (tag, length, "a.txt") and
  // 11 of the 12-byte size field, so the cut falls inside the first entry and no compressed data
  // follows.
  EXPECT_THROW(Extract(builder.Directory().substr(0, 40)), EReadError);
  EXPECT_TRUE(Snapshot(Dest()).empty());
}

// The destination holds an old database; each broken archive below would
// replace it and add a second file, and must change nothing.
class DOVExtractBrokenTest : public DOVExtractTest {
protected:
  void SetUp() override {
    DOVExtractTest::SetUp();
    Device.Write("dest/ZezediRA.vlb", "old database");
    // Taken after the old database is written; Builder's entries would replace it and add
    // readme.txt.
    Before = Snapshot(Dest());
    Builder.Entries = {{"ZezediRA.vlb", std::string(20000, 'n')}, {"readme.txt", std::string(5000, 'r')}};
  }
  // Compares names and digests, so that a failure does not print whole files.
  void ExpectUnchanged() { EXPECT_EQ(Digests(Snapshot(Dest())), Digests(Before)); }
  // Maps each relative name to the hex MD5 of its contents.
  static std::map<std::string, std::string> Digests(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> digests;
    for (const auto& [name, content] : files) {
      TMD5Context context;
      MD5ContextInit(context);
      MD5ContextAdd(context, content.data(), static_cast<uint32_t>(content.size()));
      TMD5Digest digest;
      MD5ContextFinal(context, digest);
      digests[name] = DigestToHex(digest);
    }
    return digests;
  }

  TDovBuilder Builder;
  std::map<std::string, std::string> Before;
};

TEST_F(DOVExtractBrokenTest, CompressedDataThatEndsEarly) {
  // Bytes that hardly compress, so that a cut in the data is a cut in the same place of the contents.
  std::string content;
  // Each byte is the top eight bits of a 32-bit state advanced by a wrapping multiply-add from a
  // fixed seed, so every run builds the same 25000 bytes.
  uint32_t state = 12345;
  for (int i = 0; i < 25000; ++i) content += static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  Builder.Entries = {{"ZezediRA.vlb", content.substr(0, 20000)}, {"readme.txt", content.substr(20000)}};
  const std::string archive = Builder.Build();
  // The directory's length is the offset where the compressed stream begins; data is the stream's
  // length.
  const size_t directory = Builder.Directory().size();
  const size_t data = archive.size() - directory;
  struct TCase {
    size_t Keep;
    std::string Message;
  };
  // ZezediRA.vlb fills the first 80 percent of the contents and readme.txt the last 20, so keeping
  // 90 percent of the stream cuts inside readme.txt and 10 percent inside ZezediRA.vlb; dropping
  // two bytes removes only part of the zlib trailer.
  for (const TCase& c : {TCase{directory + data * 9 / 10, "Archive data ends before \"readme.txt\" is complete!"},
                         TCase{directory + data / 10, "Archive data ends before \"ZezediRA.vlb\" is complete!"},
                         TCase{archive.size() - 2, "Archive data ends early!"}}) {
    Boxes.clear();
    EXPECT_FALSE(Extract(archive.substr(0, c.Keep))) << c.Keep;
    EXPECT_EQ(Boxes, std::vector<std::string>{c.Message});
    ExpectUnchanged();
  }
}

TEST_F(DOVExtractBrokenTest, ADeclaredSizeBeyondTheDataEndsEarly) {
  // 6000 declared against 5000 real bytes, so the stream ends 1000 bytes short of readme.txt's
  // declared end.
  Builder.Entries[1].DeclaredSize = 6000;
  EXPECT_FALSE(Extract(Builder.Build()));
  EXPECT_EQ(Boxes, std::vector<std::string>{"Archive data ends before \"readme.txt\" is complete!"});
  ExpectUnchanged();
}

TEST_F(DOVExtractBrokenTest, AWrongDigest) {
  // The builder flips the first byte of readme.txt's digest; contents and stream stay intact.
  Builder.Entries[1].WrongDigest = true;
  EXPECT_FALSE(Extract(Builder.Build()));
  EXPECT_EQ(Boxes, std::vector<std::string>{"Archive entry \"readme.txt\" does not match its MD5 digest!"});
  ExpectUnchanged();
}

TEST_F(DOVExtractBrokenTest, CorruptDataRaisesTheZlibErrorName) {
  std::string archive = Builder.Build();
  // A zlib stream's second byte holds check bits that make the first two bytes, read big-endian, a
  // multiple of 31; flipping its lowest bit breaks that, so inflate fails with Z_DATA_ERROR, which
  // zlib defines as -3.
  archive[Builder.Directory().size() + 1] ^= 0x01; // the zlib header's check bits
  try {
    Extract(archive);
    ADD_FAILURE() << "no exception";
  } catch (const EDecompressionError& error) {
    EXPECT_EQ(error.Message(), "Z_DATA_ERROR");
    EXPECT_EQ(error.Code(), -3);
  }
  ExpectUnchanged();
}

TEST_F(DOVExtractBrokenTest, AFileThatCannotBeCreated) {
  Builder.Entries[1].Name = "nofolder\\readme.txt";
  EXPECT_THROW(Extract(Builder.Build()), EFOpenError);
  ExpectUnchanged();
}

int64_t gWritesLeft = 0;
int64_t FailingWrite(int fd, const void* buffer, int64_t count) {
  // The post-decrement lets writes pass while the counter is positive; once it reaches zero every
  // later call fails with ENOSPC, since the counter only drops further.
  if (gWritesLeft-- <= 0) {
    errno = ENOSPC;
    return -1;
  }
  return platform::DefaultFileSystemCalls().Write(fd, buffer, count);
}

TEST_F(DOVExtractBrokenTest, ADiskThatFillsUpHalfWay) {
  Device.Write("archive.dov", Builder.Build());
  platform::TFileSystemCalls calls = platform::DefaultFileSystemCalls();
  calls.Write = FailingWrite;
  // With 22, the first 22 writes pass and the 23rd and all later ones fail.
  gWritesLeft = 22; // the first file's twenty pieces and a few of the second's
  const platform::TFileSystemCalls previous = platform::SetFileSystemCalls(calls);
  // EXPECT_THROW does not leave the test, so the default calls are restored below even when it
  // fails.
  EXPECT_THROW(ExtractFile("\\archive.dov"), EInOutError);
  platform::SetFileSystemCalls(previous);
  ExpectUnchanged();
}

// Fails one rename, the one after the given number of successful ones.
int gRenamesLeft = 0;
int FailingRename(const char* from, const char* to) {
  // Only the call that finds the counter exactly at zero fails; later calls take it below zero and
  // rename normally, so each extraction meets one failed rename.
  if (gRenamesLeft-- == 0) {
    errno = EIO;
    return -1;
  }
  return std::rename(from, to);
}

TEST_F(DOVExtractBrokenTest, ARenameThatFailsAfterTheFirstFileWasReplaced) {
  // A readme.txt now exists too, so Before is taken again and both files have old versions to set
  // aside.
  Device.Write("dest/readme.txt", "old readme");
  Before = Snapshot(Dest());
  Device.Write("archive.dov", Builder.Build());
  // Old database aside, new database in, old readme aside, new readme in: each may fail.
  for (const int renames : {0, 1, 2, 3}) {
    // With n, the first n renames succeed and rename n+1 fails; n from 0 to 3 covers each of the
    // four renames, and ExpectUnchanged shows that earlier ones were undone.
    gRenamesLeft = renames;
    const platform::TRenameCall previous = platform::SetRenameCall(FailingRename);
    EXPECT_THROW(ExtractFile("\\archive.dov"), EInOutError) << renames;
    platform::SetRenameCall(previous);
    ExpectUnchanged();
  }
  // With renames restored the same archive installs, so no failed attempt left anything in the
  // way.
  ASSERT_TRUE(ExtractFile("\\archive.dov"));
  EXPECT_EQ(ReadHost(Dest() / "readme.txt"), std::string(5000, 'r'));
}

TEST_F(DOVExtractTest, ListsTheDirectory) {
  TDovBuilder builder;
  builder.Version = 1;
  builder.FieldCount = 4;
  builder.Entries = {{"a.txt", "abc"}, {"b.bin", ""}};
  Device.Write("archive.dov", builder.Build());
  const TDOVDirectory directory = ReadDOVDirectory("\\archive.dov");
  EXPECT_EQ(directory.Version, 1u);
  EXPECT_EQ(directory.FieldCount, 4u);
  ASSERT_EQ(directory.Entries.size(), 2u);
  EXPECT_EQ(directory.Entries[0].FileName, "a.txt");
  EXPECT_EQ(directory.Entries[0].Size, 3);
  EXPECT_EQ(DigestToHex(directory.Entries[0].Digest), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(DigestToHex(directory.Entries[1].Digest), "d41d8cd98f00b204e9800998ecf8427e");
  // DataOffset is where the compressed stream starts, the byte length of the directory.
  EXPECT_EQ(directory.DataOffset, static_cast<int64_t>(builder.Directory().size()));
}

} // namespace
} // namespace vexlor
