/*
 * Tests the hash framework, the MD5 and Sapphire320 hashes and the TSapphire cipher built on them,
 * against literal digests, reference files from the cipher test-data folder and round trips. The
 * helpers convert bytes to lowercase hex and back, read fixture files, run one message through
 * Reset, Add and Finish, and code a whole string in one EncryptBuffer or DecryptBuffer call.
 * TSapphire carries its chaining state from call to call, so each test either builds fresh ciphers
 * or calls ResetState before it compares outputs. Stream tests use TMemoryStream objects, which
 * are read and written from their current positions.
 */
#include "crypto/orvSapphire2.h"

#include "core/Strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

using namespace vexlor;

namespace {

// The hex is lowercased so results compare directly with the literal digests below, whatever case
// BytesToHex returns.
std::string Hex(const void* data, size_t size) { return LowerCase(BytesToHex(data, size)); }

// Reads two hex digits at a time, so "0aff" gives the two bytes 10 and 255. The loop condition
// drops an odd trailing digit instead of reading past the end, and stoi throws on a pair that is
// not hex.
std::string HexToBytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The file is opened in binary so cipher texts come back byte for byte. A missing file is reported
// as a failure but still returns an empty string, so the calling test goes on and fails at its
// comparison.
std::string ReadData(const std::string& name) {
  std::ifstream in(std::string(VEXLOR_TEST_DATA "/cipher/") + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs one whole message through any hash type and returns its lowercase hex digest. The int32_t
// casts limit inputs to what Add can take.
template <class T>
std::string DigestOf(const std::string& data) {
  T hash;
  hash.Reset();
  hash.Add(data.data(), static_cast<int32_t>(data.size()));
  hash.Finish();
  return Hex(hash.Digest(), static_cast<size_t>(hash.DigestSize()));
}

// A byte pattern that is not periodic within a block.
std::string Pattern(size_t size, unsigned mul = 7, unsigned add = 3) {
  std::string out(size, '\0');
  // Byte i is (i * mul + add) mod 256, so the defaults give 3, 10, 17 and so on. Every multiplier
  // passed in these tests is odd, so the bytes repeat only after 256.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * mul + add) & 255);
  return out;
}

std::string Encrypt(TSapphire& cipher, const std::string& plain) {
  // The output has the input's size, because EncryptBuffer writes exactly that many bytes into it.
  std::string out(plain.size(), '\0');
  cipher.EncryptBuffer(plain.data(), out.data(), static_cast<int32_t>(plain.size()));
  return out;
}

std::string Decrypt(TSapphire& cipher, const std::string& coded) {
  std::string out(coded.size(), '\0');
  cipher.DecryptBuffer(coded.data(), out.data(), static_cast<int32_t>(coded.size()));
  return out;
}

} // namespace

// --- Hash framework ------------------------------------------------------------------

TEST(THashTest, BaseClassDigestsNothing) {
  // The base class accepts every step but keeps no digest: Digest stays null and DigestSize stays
  // 0, as THashClass::Of<THash> also reports below.
  THash hash;
  hash.Reset();
  hash.Add("abc", 3);
  hash.Finish();
  EXPECT_EQ(hash.Digest(), nullptr);
  EXPECT_EQ(hash.DigestSize(), 0);
}

TEST(THashClassTest, AnswersDigestSizeWithoutInstanceAndCreatesInstances) {
  struct Case {
    THashClass Class;
    int32_t Size;
  };
  // Each handle answers DigestSize without an instance, and the instance it creates must report
  // the same size, so both paths have to agree.
  const Case cases[] = {
      {THashClass::Of<THash>(), 0},
      {THashClass::Of<THash_MD5>(), 16},
      {THashClass::Of<THash_Sapphire320>(), 40},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.Class);
    EXPECT_EQ(c.Class.DigestSize(), c.Size);
    const std::unique_ptr<THash> hash = c.Class.Create();
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(hash->DigestSize(), c.Size);
  }
  // Handles compare by the type they stand for, so two Of calls for one type give equal handles.
  EXPECT_NE(THashClass::Of<THash_MD5>(), THashClass::Of<THash_Sapphire320>());
  EXPECT_EQ(THashClass::Of<THash_MD5>(), THashClass::Of<THash_MD5>());
  // Create builds the named type itself, not just some object with the same digest size.
  EXPECT_NE(dynamic_cast<THash_Sapphire320*>(THashClass::Of<THash_Sapphire320>().Create().get()), nullptr);

  // A default-constructed handle tests false, reports size 0 and creates nothing.
  const THashClass unset;
  EXPECT_FALSE(unset);
  EXPECT_EQ(unset.DigestSize(), 0);
  EXPECT_EQ(unset.Create(), nullptr);
}

// Destroying a hash must leave no digest behind. The object lives in a buffer
// of ours so that its bytes can be looked at after the destructor ran.
template <class T>
void ExpectDigestWipedOnDestruction() {
  // The object is built with placement new in raw storage, so its bytes can still be read after
  // the explicit destructor call. alignas gives the storage the alignment of T.
  alignas(T) unsigned char storage[sizeof(T)];
  T* hash = new (storage) T;
  hash->Add("abc", 3);
  hash->Finish();
  // The digest's place is taken as an offset into the storage. This only makes sense if Digest
  // points inside the object, which the ASSERT_LE checks.
  const size_t offset = static_cast<size_t>(hash->Digest() - storage);
  const size_t size = static_cast<size_t>(hash->DigestSize());
  ASSERT_LE(offset + size, sizeof(storage));
  // This makes sure the digest is not already all zeros; otherwise the check after destruction
  // would pass without proving anything.
  ASSERT_NE(std::string(reinterpret_cast<char*>(storage + offset), size), std::string(size, '\0'));
  // The destructor is called directly because the storage belongs to the test, so no delete
  // follows.
  hash->~T();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(storage + offset), size), std::string(size, '\0'));
}

TEST(THashTest, DestructionZeroesTheDigest) {
  ExpectDigestWipedOnDestruction<THash_MD5>();
  ExpectDigestWipedOnDestruction<THash_Sapphire320>();
}

// --- THash_MD5 ---------------------------------------------------------------------

TEST(THashMD5Test, Rfc1321TestSuite) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : cases) EXPECT_EQ(DigestOf<THash_MD5>(input), digest) << input;
}

// 55 bytes leave room for the trailer in the last block; 56 to 63 need another.
TEST(THashMD5Test, LengthsAroundTheBlockBoundary) {
  // The same split recurs one block later at 119 and 120. Lengths 64 and 128 fill whole 64-byte
  // blocks, and 65 leaves one byte over.
  const std::pair<size_t, std::string> cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {63, "a62f6d59e837867693f042f5b8f5a236"},  {64, "7160b8fb5e9e4023d549c3971fbaeead"},
      {65, "70bd662e7aefbda85a0f7244167b7897"},  {119, "e84905d4214f4d1ca56c2cdcc152b143"},
      {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"}, {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
  };
  for (const auto& [size, digest] : cases) EXPECT_EQ(DigestOf<THash_MD5>(Pattern(size)), digest) << size;
}

TEST(THashMD5Test, InputSplitIntoPiecesGivesTheSameDigest) {
  const std::string data = Pattern(1000, 31, 7);
  // The piece sizes fall below, at and above the 64-byte block, and 1000 gives one call for
  // everything. The min shortens the last piece: with piece 64, fifteen calls cover 960 bytes and
  // a last call adds the remaining 40.
  for (int32_t piece : {1, 3, 55, 63, 64, 65, 127, 1000}) {
    THash_MD5 hash;
    hash.Reset();
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(piece))
      hash.Add(data.data() + at, static_cast<int32_t>(std::min<size_t>(piece, data.size() - at)));
    hash.Finish();
    EXPECT_EQ(Hex(hash.Digest(), 16), "2b1e78d5765de9e10495a01412a1cf22") << piece;
  }
}

// Adds of size zero and below must be ignored without reading junk, so the result equals the
// digest of "abc".
TEST(THashMD5Test, AddWithZeroOrNegativeSizeChangesNothing) {
  const char junk[] = "zzzzzzzz";
  THash_MD5 hash;
  hash.Reset();
  hash.Add("ab", 2);
  hash.Add(junk, 0);
  hash.Add(junk, -1);
  hash.Add(junk, -8);
  hash.Add("c", 1);
  hash.Finish();
  EXPECT_EQ(Hex(hash.Digest(), 16), "900150983cd24fb0d6963f7d28e17f72");
}

// Reset after Finish must drop both the buffered bytes and the running length of the first
// message.
TEST(THashMD5Test, ResetStartsANewMessage) {
  THash_MD5 hash;
  hash.Reset();
  hash.Add("something else entirely", 23);
  hash.Finish();
  hash.Reset();
  hash.Add("abc", 3);
  hash.Finish();
  EXPECT_EQ(Hex(hash.Digest(), 16), "900150983cd24fb0d6963f7d28e17f72");
}

// --- THash_Sapphire320 ------------------------------------------------------------

TEST(THashSapphire320Test, DigestOfAbc) {
  EXPECT_EQ(DigestOf<THash_Sapphire320>("abc"),
            "da8b07a2cf5ab6a002d609fa658651a2338e603888797eb4f298a77214d87e3c707a05b38bfd9b2c");
}

// Digests from an independent implementation; every input is also fed one
// byte at a time, which must not change the result.
TEST(THashSapphire320Test, MatchesReferenceDigests) {
  // Each row holds a hex digest and then a hex input, with "(empty)" for the zero-length input.
  // Blank lines and lines starting with # are skipped.
  std::istringstream table(ReadData("sapphire320.txt"));
  int rows = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string digest, input;
    fields >> digest >> input;
    const std::string data = input == "(empty)" ? "" : HexToBytes(input);
    EXPECT_EQ(DigestOf<THash_Sapphire320>(data), digest) << input;

    THash_Sapphire320 bytewise;
    bytewise.Reset();
    for (char c : data) bytewise.Add(&c, 1);
    bytewise.Finish();
    EXPECT_EQ(Hex(bytewise.Digest(), 40), digest) << input;
    ++rows;
  }
  // This catches a missing or cut-short table, where the loop would run no rows and the test would
  // pass.
  EXPECT_GE(rows, 5);
}

TEST(THashSapphire320Test, ResetStartsANewMessage) {
  THash_Sapphire320 hash;
  // Here the first message is added without a prior Reset. Only the digest after the later Reset
  // is checked.
  hash.Add("something else entirely", 23);
  hash.Finish();
  hash.Reset();
  hash.Add("abc", 3);
  hash.Finish();
  EXPECT_EQ(Hex(hash.Digest(), 40),
            "da8b07a2cf5ab6a002d609fa658651a2338e603888797eb4f298a77214d87e3c707a05b38bfd9b2c");
}

// --- TSapphire: interoperability ----------------------------------------------------

struct FixtureKey {
  // Key is the key text given to TSapphire and HashName picks the key hash. Suffix names each
  // text's cipher file, so long.txt pairs with long.sapphire320.bin.
  const char* Key;
  const char* HashName;
  const char* Suffix;
};
constexpr FixtureKey kFixtureKeys[] = {
    {"FIXTURE KEY TEXT", "SAPPHIRE320", ".sapphire320.bin"},
    {"fixture-md5-key", "MD5", ".md5.bin"},
};
// Each name has a plain text NAME.txt and one cipher text per fixture key, NAME followed by that
// key's Suffix.
constexpr const char* kFixtureTexts[] = {"short", "block", "tail", "long"};

TEST(TSapphireTest, DecryptStreamReadsReferenceCipherTexts) {
  for (const FixtureKey& key : kFixtureKeys) {
    for (const char* name : kFixtureTexts) {
      const std::string plain = ReadData(std::string(name) + ".txt");
      TMemoryStream source(ReadData(name + std::string(key.Suffix)));
      TMemoryStream dest;
      TSapphire cipher(key.Key, key.HashName);
      // The size is the whole source, so the complete file is decrypted starting from position 0.
      cipher.DecryptStream(&source, &dest, static_cast<int32_t>(source.Size()));
      EXPECT_EQ(dest.View(), plain) << name << key.Suffix;
    }
  }
}

TEST(TSapphireTest, EncryptStreamReproducesReferenceCipherTexts) {
  for (const FixtureKey& key : kFixtureKeys) {
    for (const char* name : kFixtureTexts) {
      const std::string coded = ReadData(name + std::string(key.Suffix));
      TMemoryStream source(ReadData(std::string(name) + ".txt"));
      TMemoryStream dest;
      TSapphire cipher(key.Key, key.HashName);
      cipher.EncryptStream(&source, &dest, static_cast<int32_t>(source.Size()));
      EXPECT_EQ(dest.View(), coded) << name << key.Suffix;
    }
  }
}

// --- TSapphire: chaining and state ----------------------------------------------------

TEST(TSapphireTest, PiecesOfWholeBlocksEqualOneCall) {
  // Every piece size is a multiple of 32 bytes, so each call except perhaps the last ends on a
  // block edge. The state carried between calls must then give the same result as one call.
  const std::string coded = ReadData("long.sapphire320.bin");
  const std::string plain = ReadData("long.txt");
  for (size_t piece : {32u, 64u, 96u, 1024u}) {
    TSapphire cipher("FIXTURE KEY TEXT", "SAPPHIRE320");
    std::string out = coded;
    // Decrypts in place, using one buffer as both source and destination.
    for (size_t at = 0; at < out.size(); at += piece)
      cipher.DecryptBuffer(out.data() + at, out.data() + at, static_cast<int32_t>(std::min(piece, out.size() - at)));
    EXPECT_EQ(out, plain) << piece;
  }
}

// Larger than the stream chunk and with a partial last block.
TEST(TSapphireTest, DatabaseSizedStreamRoundTripsAndMatchesOneBufferCall) {
  // The plain text is 3 * 4096 + 1000 + 13 = 13301 bytes, which is 21 bytes past the last whole
  // 32-byte block.
  const std::string plain = Pattern(3 * 4096 + 1000 + 13, 131, 17);
  TSapphire whole("database key", "SAPPHIRE320");
  const std::string expected = Encrypt(whole, plain);

  TSapphire streamed("database key", "SAPPHIRE320");
  TMemoryStream source(plain);
  TMemoryStream coded;
  streamed.EncryptStream(&source, &coded, static_cast<int32_t>(source.Size()));
  EXPECT_EQ(coded.View(), expected);
  // This catches a cipher that copies its input unchanged, which would still pass the equality
  // above.
  EXPECT_NE(coded.View().substr(0, 64), plain.substr(0, 64));

  TSapphire reader("database key", "SAPPHIRE320");
  // EncryptStream left the coded stream at its end, and DecryptStream reads from the current
  // position, so the stream is rewound first.
  coded.SetPosition(0);
  TMemoryStream back;
  reader.DecryptStream(&coded, &back, static_cast<int32_t>(coded.Size()));
  EXPECT_EQ(back.View(), plain);
}

TEST(TSapphireTest, InPlaceBuffersCodeLikeSeparateOnes) {
  const std::string plain = Pattern(100);
  // Both ciphers share one key and start in the same state: one codes in place and the other
  // through separate buffers.
  TSapphire a("k", "MD5"), b("k", "MD5");
  std::string inPlace = plain;
  a.EncryptBuffer(inPlace.data(), inPlace.data(), static_cast<int32_t>(inPlace.size()));
  EXPECT_EQ(inPlace, Encrypt(b, plain));
  // ResetState returns both ciphers to the starting chain; without it, decryption would continue
  // from the state the encryption left.
  a.ResetState();
  b.ResetState();
  const std::string coded = inPlace;
  a.DecryptBuffer(inPlace.data(), inPlace.data(), static_cast<int32_t>(inPlace.size()));
  EXPECT_EQ(inPlace, plain);
  EXPECT_EQ(Decrypt(b, coded), plain);
}

TEST(TSapphireTest, ResetStateRestartsTheMessage) {
  const std::string message = Pattern(77);
  TSapphire cipher("another key", "SAPPHIRE320");
  const std::string first = Encrypt(cipher, message);
  EXPECT_NE(Encrypt(cipher, message), first);  // the chain carries on without a reset
  cipher.ResetState();
  EXPECT_EQ(Encrypt(cipher, message), first);
  cipher.ResetState();
  EXPECT_EQ(Decrypt(cipher, first), message);
}

TEST(TSapphireTest, InitKeyAfterUseCodesLikeAFreshCipher) {
  const std::string message = Pattern(70);
  TSapphire fresh("second key", "SAPPHIRE320");
  TSapphire reused("first key", "SAPPHIRE320");
  // The cipher is used first to move its chain on. InitKey must rebuild both the key state and the
  // chain, with nullptr leaving the vector to be derived, as Init does with nullptr below.
  Encrypt(reused, Pattern(45));
  reused.InitKey("second key", nullptr);
  EXPECT_EQ(Encrypt(reused, message), Encrypt(fresh, message));
}

TEST(TSapphireTest, HashNameIsMatchedWithoutCaseAndUnknownNamesMeanMD5) {
  const std::string message = Pattern(50);
  // Hash names are matched regardless of case. Any other name, including the empty one and "MD5 "
  // with a trailing space, leaves HashClass unset.
  TSapphire upper("key", "SAPPHIRE320");
  const std::string sapphire = Encrypt(upper, message);
  for (const char* name : {"sapphire320", "Sapphire320"}) {
    TSapphire cipher("key", name);
    EXPECT_EQ(cipher.HashClass(), THashClass::Of<THash_Sapphire320>()) << name;
    EXPECT_EQ(Encrypt(cipher, message), sapphire) << name;
  }

  TSapphire md5("key", "md5");
  EXPECT_EQ(md5.HashClass(), THashClass::Of<THash_MD5>());
  const std::string viaMD5 = Encrypt(md5, message);
  EXPECT_NE(viaMD5, sapphire);
  for (const char* name : {"SHA1", "", "MD5 "}) {
    TSapphire cipher("key", name);
    // Even with the class unset the hash object is 16 bytes, and the cipher text equals the
    // MD5-keyed one.
    EXPECT_FALSE(cipher.HashClass()) << name;
    EXPECT_EQ(cipher.HashObject()->DigestSize(), 16) << name;
    EXPECT_EQ(Encrypt(cipher, message), viaMD5) << name;
  }
}

TEST(TSapphireTest, ModeIsCiphertextFeedback) {
  TSapphire cipher("key", "SAPPHIRE320");
  EXPECT_EQ(cipher.Mode(), TCipherMode::cmCTS);
}

// --- TSapphire: keys and vectors ------------------------------------------------------

TEST(TSapphireTest, InitKeyLeavesOnlyAnEncipheredDigestInTheHashObject) {
  THash_Sapphire320 plainDigest;
  plainDigest.Add("FIXTURE KEY TEXT", 16);
  plainDigest.Finish();
  TSapphire cipher("FIXTURE KEY TEXT", "SAPPHIRE320");
  THash* hash = cipher.HashObject();
  ASSERT_EQ(hash->DigestSize(), 40);
  // After keying, the hash object no longer holds the plain digest of the key text computed above.
  EXPECT_NE(Hex(hash->Digest(), 40), Hex(plainDigest.Digest(), 40));
}

TEST(TSapphireTest, SetHashClassReleasesTheHashObjectOnlyOnChange) {
  TSapphire cipher("key", "SAPPHIRE320");
  // Records the enciphered digest; setting the same class again must keep that very object and its
  // contents.
  const std::string enciphered = Hex(cipher.HashObject()->Digest(), 40);
  cipher.SetHashClass(THashClass::Of<THash_Sapphire320>());
  EXPECT_EQ(Hex(cipher.HashObject()->Digest(), 40), enciphered);
  cipher.SetHashClass(THashClass::Of<THash_MD5>());
  // A different class replaces the object, which shows in its 16-byte digest size.
  EXPECT_EQ(cipher.HashObject()->DigestSize(), 16);
}

// The schedule usually reads only a few hundred key bytes. This key keeps the
// running sum at 255, so nearly every draw is rejected eleven times and the
// schedule reads about 3000 bytes: where the key wraps decides the cards.
TEST(TSapphireTest, KeysLongerThan1024BytesAreCut) {
  std::string key(2000, '\0');
  // The key is one 0xFF byte followed by zeros.
  key[0] = '\xFF';
  std::string otherTail = key;
  // This copy differs only from byte 1024 on, so after a cut at 1024 both keys must code alike.
  std::fill(otherTail.begin() + 1024, otherTail.end(), '\x5A');
  const std::string message = Pattern(64);
  // Each cipher starts with an empty key and hash name, then Init keys it straight from a pointer
  // and a size.
  TSapphire full("", ""), fullOtherTail("", ""), cut("", ""), shorter("", "");
  full.Init(key.data(), 2000, nullptr);
  fullOtherTail.Init(otherTail.data(), 2000, nullptr);
  cut.Init(key.data(), 1024, nullptr);
  shorter.Init(key.data(), 1023, nullptr);
  const std::string expected = Encrypt(cut, message);
  EXPECT_EQ(Encrypt(full, message), expected);
  EXPECT_EQ(Encrypt(fullOtherTail, message), expected);
  // Cutting one byte more changes the result, so the cut falls at exactly 1024.
  EXPECT_NE(Encrypt(shorter, message), expected);
}

TEST(TSapphireTest, EmptyOrNegativeKeySizeGivesTheDefaultState) {
  const std::string key = "some key bytes";
  const std::string message = Pattern(40);
  TSapphire none("", ""), negative("", ""), keyed("", "");
  // A null key of size 0 and a negative size must give the same default state, while even a
  // one-byte key gives a different one.
  none.Init(nullptr, 0, nullptr);
  negative.Init(key.data(), -3, nullptr);
  keyed.Init(key.data(), 1, nullptr);
  const std::string expected = Encrypt(none, message);
  EXPECT_EQ(Encrypt(negative, message), expected);
  EXPECT_NE(Encrypt(keyed, message), expected);
}

TEST(TSapphireTest, AGivenVectorIsTheInitialFeedback) {
  const std::string key = "vector test key";
  const std::string message = Pattern(90);
  // vectorB differs from vectorA only in the lowest bit of byte 31.
  std::string vectorA = Pattern(32, 5, 1), vectorB = vectorA;
  vectorB[31] = static_cast<char>(vectorB[31] ^ 1);

  TSapphire a1("", ""), a2("", ""), b("", ""), derived("", "");
  a1.Init(key.data(), static_cast<int32_t>(key.size()), vectorA.data());
  a2.Init(key.data(), static_cast<int32_t>(key.size()), vectorA.data());
  b.Init(key.data(), static_cast<int32_t>(key.size()), vectorB.data());
  derived.Init(key.data(), static_cast<int32_t>(key.size()), nullptr);

  const std::string coded = Encrypt(a1, message);
  EXPECT_NE(Encrypt(b, message), coded);
  EXPECT_NE(Encrypt(derived, message), coded);
  // a1's state has moved on after encrypting, so a2, keyed with the same key and vector, decrypts
  // instead.
  EXPECT_EQ(Decrypt(a2, coded), message);
  // The first block differs only where the vectors do: it is XORed in before
  // the byte transform, which then runs from the same state.
  TSapphire b2("", "");
  // b has already been used, so b2 is keyed the same way from scratch. Bytes 0 to 30 must match,
  // and only byte 31 may differ.
  b2.Init(key.data(), static_cast<int32_t>(key.size()), vectorB.data());
  EXPECT_EQ(Encrypt(b2, message).substr(0, 31), coded.substr(0, 31));
}

// --- TSapphire: errors ----------------------------------------------------------------

TEST(TSapphireTest, AnEmptyKeyLeavesTheCipherUninitialised) {
  // An empty key leaves the cipher unkeyed even though the hash name is known.
  TSapphire cipher("", "SAPPHIRE320");
  std::string buffer = "unchanged";
  const std::string original = buffer;
  for (bool encrypt : {false, true}) {
    try {
      // The decrypt pass reads from the untouched original, so any partial write into buffer would
      // show.
      if (encrypt)
        cipher.EncryptBuffer(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
      else
        cipher.DecryptBuffer(original.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
      ADD_FAILURE() << "no exception";
    } catch (const ECipherException& e) {
      EXPECT_EQ(e.Message(), "TSapphire is not initialized call Init() or InitKey() before.");
      EXPECT_EQ(e.Code(), 3);
    }
    // The exception must come before any byte of the output is written.
    EXPECT_EQ(buffer, original);
  }

  TMemoryStream source(std::string("some bytes"));
  TMemoryStream dest;
  // Stream calls check the same state, and nothing is written to dest.
  EXPECT_THROW(cipher.DecryptStream(&source, &dest, -1), ECipherException);
  EXPECT_EQ(dest.Size(), 0);

  // Keying the cipher later makes the same calls succeed.
  cipher.InitKey("now keyed", nullptr);
  EXPECT_NO_THROW(cipher.DecryptBuffer(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size())));
}

// --- TSapphire: streams ----------------------------------------------------------------

class TSapphireStreamTest : public ::testing::Test {
protected:
  // The members are built anew for each test, so every test starts with an unused cipher.
  const std::string Plain = ReadData("tail.txt");
  const std::string Coded = ReadData("tail.sapphire320.bin");
  TSapphire Cipher{"FIXTURE KEY TEXT", "SAPPHIRE320"};
};

TEST_F(TSapphireStreamTest, NullDestAndNegativeSizeCodeTheWholeSourceInPlace) {
  TMemoryStream stream(Coded);
  // Position 123 makes no difference: with a negative size the whole stream is decoded, and with
  // no dest it is written back over the source.
  stream.SetPosition(123);
  Cipher.DecryptStream(&stream, nullptr, -1);
  EXPECT_EQ(stream.View(), Plain);
}

TEST_F(TSapphireStreamTest, CodingStartsAtTheStreamsPositions) {
  // Three junk bytes before the cipher text and two kept bytes in dest show that reading and
  // writing start at each stream's own position.
  TMemoryStream source("XYZ" + Coded);
  source.SetPosition(3);
  TMemoryStream dest(std::string("AB"));
  dest.SetPosition(2);
  Cipher.DecryptStream(&source, &dest, static_cast<int32_t>(Coded.size()));
  EXPECT_EQ(dest.View(), "AB" + Plain);
  EXPECT_EQ(source.Position(), static_cast<int64_t>(source.Size()));
}

TEST_F(TSapphireStreamTest, AShortSourceEndsTheOperationSilently) {
  TMemoryStream source(Coded);
  TMemoryStream dest;
  // This asks for 5000 bytes more than the source holds; the call stops at the end of the source
  // without throwing.
  Cipher.DecryptStream(&source, &dest, static_cast<int32_t>(Coded.size()) + 5000);
  EXPECT_EQ(dest.View(), Plain);
}

TEST_F(TSapphireStreamTest, NothingToDoLeavesStreamsAlone) {
  // With both streams null the call does nothing and throws nothing.
  Cipher.DecryptStream(nullptr, nullptr, 100);
  TMemoryStream source(Coded);
  TMemoryStream dest;
  Cipher.DecryptStream(&source, &dest, 0);
  EXPECT_EQ(dest.Size(), 0);
  // The cipher did not advance either.
  Cipher.DecryptStream(&source, &dest, -1);
  EXPECT_EQ(dest.View(), Plain);
}
