#pragma once

// Message digests (THash with MD5 and Sapphire-320) and the Sapphire II stream
// cipher in ciphertext-feedback chaining, with which the detection database is
// stored.

#include "core/Exception.h"
#include "core/Stream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace vexlor {

// --- Hash framework ------------------------------------------------------------------

// An abstract message digest: Reset, any number of Add calls, Finish; the
// result is DigestSize() bytes at Digest(). The base class digests nothing.
class THash {
public:
  THash() = default;
  virtual ~THash() { WipeDigest(); }
  THash(const THash&) = delete;
  THash& operator=(const THash&) = delete;

  virtual void Reset() {}
  virtual void Add(const void* Data, int32_t Size);
  virtual void Finish() {}
  virtual uint8_t* Digest() { return nullptr; }
  virtual int32_t DigestSize() const { return ClassDigestSize(); }
  // The digest size of the class, answered without an instance.
  static int32_t ClassDigestSize() { return 0; }

protected:
  // Zeroes DigestSize() bytes at Digest(). A base destructor no longer reaches
  // the descendant's overrides, so every descendant's destructor calls this.
  void WipeDigest();
};

// A class reference to THash or a descendant: it answers DigestSize without an
// instance and creates instances. A default-constructed one is unset.
class THashClass {
public:
  constexpr THashClass() = default;
  template <class T>
  static constexpr THashClass Of() {
    return THashClass(&TInfoOf<T>::Info);
  }

  explicit constexpr operator bool() const { return FInfo != nullptr; }
  friend constexpr bool operator==(THashClass, THashClass) = default;

  // 0 for an unset reference.
  int32_t DigestSize() const { return FInfo ? FInfo->DigestSize() : 0; }
  // A new instance, or null for an unset reference.
  std::unique_ptr<THash> Create() const { return FInfo ? FInfo->Create() : nullptr; }

private:
  struct TInfo {
    int32_t (*DigestSize)();
    std::unique_ptr<THash> (*Create)();
  };
  template <class T>
  struct TInfoOf {
    static std::unique_ptr<THash> Create() { return std::make_unique<T>(); }
    static constexpr TInfo Info{&T::ClassDigestSize, &Create};
  };
  constexpr explicit THashClass(const TInfo* Info) : FInfo(Info) {}

  const TInfo* FInfo = nullptr;
};

// RFC 1321 MD5 for key texts and other short inputs. The byte count is 32-bit
// and the length trailer takes it times 8 in 32 bits, so digests of 512 MiB
// and more differ from RFC 1321; FileDigest is the routine for large inputs.
class THash_MD5 final : public THash {
public:
  THash_MD5() { Reset(); }
  ~THash_MD5() override { WipeDigest(); }

  void Reset() override;
  void Add(const void* Data, int32_t Size) override;
  void Finish() override;
  // The address of the state, which holds the digest after Finish.
  uint8_t* Digest() override { return reinterpret_cast<uint8_t*>(FState.data()); }
  int32_t DigestSize() const override { return ClassDigestSize(); }
  static int32_t ClassDigestSize() { return 16; }

private:
  // Bytes passed to Add since Reset, wrapping at 32 bits.
  uint32_t FCount = 0;
  // The not yet processed tail of the input.
  std::array<uint8_t, 64> FBuffer{};
  std::array<uint32_t, 4> FState{};
};

// --- Sapphire ------------------------------------------------------------------------

// The Sapphire II state; all arithmetic on it is modulo 256.
struct TSapphireKey {
  uint8_t Rotor;
  uint8_t Ratchet;
  uint8_t Avalanche;
  uint8_t LastPlain;
  uint8_t LastCipher;
  // A permutation of 0..255.
  uint8_t Cards[256];
};
static_assert(sizeof(TSapphireKey) == 261);

// A 320-bit digest built on the Sapphire byte transform; it turns the
// database's key text into cipher key bytes.
class THash_Sapphire320 final : public THash {
public:
  THash_Sapphire320() { Reset(); }
  ~THash_Sapphire320() override { WipeDigest(); }

  void Reset() override;
  void Add(const void* Data, int32_t Size) override;
  void Finish() override;
  uint8_t* Digest() override { return FDigest.data(); }
  int32_t DigestSize() const override { return ClassDigestSize(); }
  static int32_t ClassDigestSize() { return 40; }

private:
  // Bytes passed to Add since Reset (a negative Size counts down).
  uint32_t FCount = 0;
  TSapphireKey FState{};
  std::array<uint8_t, 40> FDigest{};
};

enum class TCipherMode : uint8_t {
  cmCTS = 0,
  cmCBC = 1,
  cmCFB = 2,
  cmOFB = 3,
  cmECB = 4,
  cmCTSMAC = 5,
  cmCBCMAC = 6,
  cmCFBMAC = 7,
};

class ECipherException : public Exception {
public:
  static constexpr int32_t errNotInitialized = 3;

  ECipherException(std::string Message, int32_t Code) : Exception(std::move(Message)), FCode(Code) {}
  int32_t Code() const { return FCode; }

private:
  int32_t FCode;
};

// The Sapphire II stream cipher over 32-byte blocks chained by ciphertext
// feedback (cmCTS). The key text goes through the hash named at construction
// ("MD5" or "SAPPHIRE320", any case; another name means MD5).
class TSapphire {
public:
  static constexpr const char* ClassName = "TSapphire";

  // An empty Key leaves the cipher uninitialised until Init or InitKey.
  TSapphire(const std::string& Key, const std::string& HashName);
  ~TSapphire();
  TSapphire(const TSapphire&) = delete;
  TSapphire& operator=(const TSapphire&) = delete;

  TCipherMode Mode() const { return FMode; }
  // Unset means THash_MD5. Choosing another class releases the hash object.
  THashClass HashClass() const { return FHashClass; }
  void SetHashClass(THashClass Value);

  // Keys with the first Size bytes of Key (at most 1024; none gives the
  // default state). Vector, when given, supplies the 32-byte initial feedback.
  void Init(const void* Key, int32_t Size, const void* Vector);
  // Keys with the digest of the key text.
  void InitKey(const std::string& Key, const void* Vector);
  // Source and Dest may be the same buffer. Every call but the last of one
  // message should pass a multiple of 32 bytes.
  void EncryptBuffer(const void* Source, void* Dest, int32_t Size);
  void DecryptBuffer(const void* Source, void* Dest, int32_t Size);
  // Codes DataSize bytes from Source's position to Dest's position (Dest null:
  // in place). A negative DataSize means the whole of Source from its start.
  void EncryptStream(TStream* Source, TStream* Dest, int32_t DataSize);
  void DecryptStream(TStream* Source, TStream* Dest, int32_t DataSize);
  // Returns to the state right after the last Init.
  void ResetState();
  // The hash object of HashClass, created on first use.
  THash* HashObject();

private:
  static constexpr int32_t KeySize = 1024;
  static constexpr int32_t BlockLength = 32;
  static constexpr uint32_t flInitialized = 1u << 1;
  using TBlock = std::array<uint8_t, BlockLength>;

  void Wipe();
  void CheckInitialized() const;
  void CodeTail(const uint8_t* Source, uint8_t* Dest, int32_t Size);
  void CodeStream(TStream* Source, TStream* Dest, int32_t DataSize, bool Encrypt);
  TSapphireKey& Working() { return FState[0]; }
  TSapphireKey& Saved() { return FState[1]; }

  TCipherMode FMode = TCipherMode::cmCTS;
  THashClass FHashClass;
  std::unique_ptr<THash> FHash;
  TBlock FScratch{};
  // The initial feedback of a message.
  TBlock FVector{};
  TBlock FFeedback{};
  // The working state followed by its copy saved at Init.
  std::array<TSapphireKey, 2> FState{};
  uint32_t FFlags = 0;
};

} // namespace vexlor
