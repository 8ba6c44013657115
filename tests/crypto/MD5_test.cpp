/*
 * Tests the MD5 routines: the incremental context (init, add, final) against known digests, at
 * lengths near the 64-byte block and with split input, the hex form of a digest, and FileDigest,
 * which hashes a file named by a backslash device path below a temporary device root. Reads go
 * through replaceable file system calls, so some tests swap in a Read that records, shortens or
 * fails calls and then check how many reads happen and which errors are raised.
 */
#include "crypto/MD5.h"

#include "core/Exception.h"
#include "core/Strings.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vexlor;
namespace fs = std::filesystem;

namespace {

const std::string kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

// Byte i is (i * mul + add) mod 256, so with the defaults bytes 0, 1 and 2 are 3, 10 and 17; this
// gives inputs of any length without a stored file.
std::string Pattern(size_t size, unsigned mul = 7, unsigned add = 3) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * mul + add) & 255);
  return out;
}

// Hashes the whole string in one add; serves as the reference that file digests are compared with.
std::string ContextDigest(const std::string& data) {
  TMD5Context context;
  MD5ContextInit(context);
  MD5ContextAdd(context, data.data(), static_cast<uint32_t>(data.size()));
  TMD5Digest digest;
  MD5ContextFinal(context, digest);
  return DigestToHex(digest);
}

} // namespace

// --- Context routines ------------------------------------------------------------------

TEST(MD5ContextTest, Rfc1321TestSuite) {
  const std::pair<std::string, std::string> cases[] = {
      {"", kEmptyDigest},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : cases) EXPECT_EQ(ContextDigest(input), digest) << input;
}

// MD5 padding needs one 0x80 byte and an 8-byte length, so 55 bytes fit in a single 64-byte block
// while 56 spill into a second; the other sizes probe the same edges one and two blocks on.
TEST(MD5ContextTest, LengthsAroundTheBlockBoundary) {
  const std::pair<size_t, std::string> cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {63, "a62f6d59e837867693f042f5b8f5a236"},  {64, "7160b8fb5e9e4023d549c3971fbaeead"},
      {65, "70bd662e7aefbda85a0f7244167b7897"},  {119, "e84905d4214f4d1ca56c2cdcc152b143"},
      {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"}, {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
  };
  for (const auto& [size, digest] : cases) EXPECT_EQ(ContextDigest(Pattern(size)), digest) << size;
}

TEST(MD5ContextTest, InputSplitIntoPiecesGivesTheSameDigest) {
  const std::string data = Pattern(1000, 31, 7);
  // Piece sizes below, at and above 64 bytes exercise buffering of partial blocks; each piece is
  // followed by an empty add that must change nothing.
  for (uint32_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 127u, 1000u}) {
    TMD5Context context;
    MD5ContextInit(context);
    for (size_t at = 0; at < data.size(); at += piece) {
      MD5ContextAdd(context, data.data() + at, static_cast<uint32_t>(std::min<size_t>(piece, data.size() - at)));
      MD5ContextAdd(context, "ignored", 0);
    }
    TMD5Digest digest;
    MD5ContextFinal(context, digest);
    EXPECT_EQ(DigestToHex(digest), "2b1e78d5765de9e10495a01412a1cf22") << piece;
  }
}

TEST(MD5ContextTest, BitCountCarriesIntoTheHighWord) {
  TMD5Context context;
  MD5ContextInit(context);
  // Count holds the bit length as low and high words: 0xFFFFFC00 plus 128 bytes times 8 = 1024 =
  // 0x400 bits wraps the low word to 0 and carries 1 into the high word.
  context.Count = {0xFFFFFC00u, 0};
  const std::string data = Pattern(128);
  MD5ContextAdd(context, data.data(), 128);
  EXPECT_EQ(context.Count[0], 0u);
  EXPECT_EQ(context.Count[1], 1u);
}

TEST(MD5ContextTest, FinalZeroesTheContext) {
  TMD5Context context;
  MD5ContextInit(context);
  MD5ContextAdd(context, "abcdefgh", 8);
  TMD5Digest digest;
  MD5ContextFinal(context, digest);
  EXPECT_EQ(DigestToHex(digest), "e8dc4081b13434b45189a720b77b6818");
  // Every byte of the context must be zero after MD5ContextFinal.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&context);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + sizeof(context)), std::vector<unsigned char>(sizeof(context), 0));
}

TEST(DigestToHexTest, TwoLowerCaseDigitsPerByteHighNibbleFirst) {
  const TMD5Digest digest = {0x00, 0x01, 0x0F, 0x10, 0x7F, 0x80, 0xAB, 0xCD,
                             0xEF, 0xF0, 0xFE, 0xFF, 0x12, 0x34, 0x9A, 0x5C};
  EXPECT_EQ(DigestToHex(digest), "00010f107f80abcdeff0feff12349a5c");
}

// --- FileDigest -------------------------------------------------------------------------

// A temporary device root holding the files under test.
class FileDigestTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place and returns null on failure; device paths in the tests
    // then resolve below this folder.
    char name[] = "/tmp/vexlor-md5-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    Root = name;
    PreviousRoot = platform::DeviceRoot();
    platform::SetDeviceRoot(Root.string());
  }
  void TearDown() override {
    // Restores the default calls first so a Read swapped in by a test, even one that failed
    // midway, cannot reach the next test; then the old root comes back and the folder is removed.
    platform::SetFileSystemCalls(platform::DefaultFileSystemCalls());
    platform::SetDeviceRoot(PreviousRoot);
    fs::remove_all(Root);
  }

  void MakeFile(const std::string& name, const std::string& content) {
    std::ofstream(Root / name, std::ios::binary) << content;
  }
  static std::string Digest(const std::string& devicePath) { return DigestToHex(FileDigest(devicePath)); }

  fs::path Root;
  std::string PreviousRoot;
};

TEST_F(FileDigestTest, HashesTheWholeContentAtEverySizeAroundTheReadBlock) {
  const size_t block = FileDigestBlockSize;
  // Sizes cover empty, 1024 bytes, and one below, at and above one and two read blocks; the size
  // doubles as the pattern offset so the contents differ.
  for (size_t size : {size_t{0}, size_t{1}, size_t{1024}, block - 1, block, block + 1, 2 * block, 2 * block + 17}) {
    const std::string content = Pattern(size, 13, static_cast<unsigned>(size));
    MakeFile("data.bin", content);
    EXPECT_EQ(Digest("\\data.bin"), ContextDigest(content)) << size;
  }
  MakeFile("abc.txt", "abc");
  EXPECT_EQ(UpperCase(Digest("\\abc.txt")), "900150983CD24FB0D6963F7D28E17F72");
}

// Files are opened for reading only: one without write permission hashes by
// its content. One that cannot be opened at all is an error with the host's
// reason, never the digest of empty input.
TEST_F(FileDigestTest, ReadOnlyFilesHashByContentAndUnopenableOnesAreErrors) {
  MakeFile("readonly.bin", "abc");
  fs::permissions(Root / "readonly.bin", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(Digest("\\readonly.bin"), "900150983cd24fb0d6963f7d28e17f72");
  fs::create_directory(Root / "folder");
  // A missing file, a folder and a path through a missing folder each give the listed errno, which
  // FileDigest reports as an EInOutError with the strerror text.
  const struct {
    std::string Path;
    int Error;
  } cases[] = {
      {"\\missing.bin", ENOENT},
      {"\\folder", EISDIR},
      {"\\folder\\missing\\x.bin", ENOENT},
  };
  for (const auto& c : cases) {
    TMD5Digest digest{};
    EXPECT_EQ(TryFileDigest(c.Path, digest), c.Error) << c.Path;
    try {
      FileDigest(c.Path);
      ADD_FAILURE() << c.Path << ": no exception";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Message(), "Cannot read file \"" + c.Path + "\". " + std::strerror(c.Error));
    }
  }
}

// Names longer than 255 characters are used in full, not cut.
TEST_F(FileDigestTest, LongNamesAreUsedInFull) {
  const std::string folder(200, 'f');
  fs::create_directory(Root / folder);
  const std::string name = std::string(100, 'n') + ".bin";
  std::ofstream(Root / folder / name, std::ios::binary) << "abc";
  const std::string devicePath = "\\" + folder + "\\" + name;
  // The device path must exceed 255 characters, or the test could not show that nothing is cut.
  ASSERT_GT(devicePath.size(), 255u);
  EXPECT_EQ(Digest(devicePath), "900150983cd24fb0d6963f7d28e17f72");
}

namespace {

std::vector<int64_t> gReadResults;
// Passes each read to the default call and records what it returned, so the test sees the sequence
// of read results.
int64_t RecordingRead(int fd, void* buffer, int64_t count) {
  const int64_t n = platform::DefaultFileSystemCalls().Read(fd, buffer, count);
  gReadResults.push_back(n);
  return n;
}

// Hands out at most 1000 bytes per call, as a pipe or network share might.
int64_t ShortRead(int fd, void* buffer, int64_t count) {
  return platform::DefaultFileSystemCalls().Read(fd, buffer, std::min<int64_t>(count, 1000));
}

// Records the requested count and fails the second call with EIO; other calls read normally.
int64_t FailingSecondRead(int fd, void* buffer, int64_t count) {
  gReadResults.push_back(count);
  if (gReadResults.size() == 2) {
    errno = EIO;
    return -1;
  }
  return platform::DefaultFileSystemCalls().Read(fd, buffer, count);
}

platform::TFileSystemCalls WithRead(int64_t (*read)(int, void*, int64_t)) {
  platform::TFileSystemCalls calls = platform::DefaultFileSystemCalls();
  calls.Read = read;
  return calls;
}

} // namespace

TEST_F(FileDigestTest, ReadsInWholeBlocksAndStopsAfterTheFirstShortRead) {
  const int64_t block = FileDigestBlockSize;
  const struct {
    int64_t Size;
    std::vector<int64_t> Reads;
  } cases[] = {
      {0, {0}},
      {block - 1, {block - 1}},
      {block, {block, 0}},
      {2 * block + 5, {block, block, 5}},
  };
  // A read returning less than a block ends the loop, so an exact block needs a second read
  // returning 0, and 2 * block + 5 takes three reads: block, block, 5.
  for (const auto& c : cases) {
    MakeFile("data.bin", Pattern(static_cast<size_t>(c.Size)));
    gReadResults.clear();
    platform::SetFileSystemCalls(WithRead(RecordingRead));
    FileDigest("\\data.bin");
    platform::SetFileSystemCalls(platform::DefaultFileSystemCalls());
    EXPECT_EQ(gReadResults, c.Reads) << c.Size;
  }

  // A short read ends the file even when more data would follow.
  const std::string content = Pattern(5000);
  MakeFile("data.bin", content);
  // ShortRead returns 1000 bytes, fewer than a block, so hashing stops there and only the first
  // 1000 bytes count.
  platform::SetFileSystemCalls(WithRead(ShortRead));
  EXPECT_EQ(Digest("\\data.bin"), ContextDigest(content.substr(0, 1000)));
}

TEST_F(FileDigestTest, AReadErrorRaisesEInOutErrorNamingTheFile) {
  // Three blocks ensure FileDigest asks for a second read, which FailingSecondRead fails.
  MakeFile("broken.bin", Pattern(3 * FileDigestBlockSize));
  gReadResults.clear();
  platform::SetFileSystemCalls(WithRead(FailingSecondRead));
  try {
    FileDigest("\\broken.bin");
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_NE(e.Message().find("\\broken.bin"), std::string::npos) << e.Message();
  }
  // Exactly two reads: FileDigest stops at the failure and neither retries nor goes on.
  EXPECT_EQ(gReadResults.size(), 2u);
}
