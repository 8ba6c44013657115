#include "crypto/orvSapphire2.h"

#include "core/Strings.h"
#include "crypto/MD5Transform.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace vexlor {

// --- THash -------------------------------------------------------------------------

void THash::Add(const void*, int32_t) {}

void THash::WipeDigest() {
  if (uint8_t* digest = Digest()) md5::SecureFill(digest, 0, static_cast<size_t>(std::max(DigestSize(), 0)));
}

// --- THash_MD5 -----------------------------------------------------------------------

void THash_MD5::Reset() {
  FBuffer.fill(0);
  std::copy(std::begin(md5::InitialState), std::end(md5::InitialState), FState.begin());
  FCount = 0;
}

void THash_MD5::Add(const void* Data, int32_t Size) {
  if (Size <= 0) return;
  auto input = static_cast<const uint8_t*>(Data);
  auto size = static_cast<uint32_t>(Size);
  const uint32_t used = FCount % 64;
  FCount += size;
  if (used != 0) {
    const uint32_t room = 64 - used;
    if (size < room) {
      std::memcpy(FBuffer.data() + used, input, size);
      return;
    }
    std::memcpy(FBuffer.data() + used, input, room);
    md5::Transform(FState.data(), FBuffer.data(), 1);
    input += room;
    size -= room;
  }
  md5::Transform(FState.data(), input, size / 64);
  input += size - size % 64;
  size %= 64;
  if (size > 0) std::memcpy(FBuffer.data(), input, size);
}

void THash_MD5::Finish() {
  uint32_t used = FCount % 64;
  FBuffer[used++] = 0x80;
  if (used > 56) {
    std::fill(FBuffer.begin() + used, FBuffer.end(), 0);
    md5::Transform(FState.data(), FBuffer.data(), 1);
    used = 0;
  }
  std::fill(FBuffer.begin() + used, FBuffer.end(), 0);
  // Only the low 32 bits of the bit count: the byte count itself is 32-bit.
  const uint32_t bits = FCount * 8;
  for (int k = 0; k < 4; ++k) FBuffer[56 + k] = static_cast<uint8_t>(bits >> (8 * k));
  md5::Transform(FState.data(), FBuffer.data(), 1);
  md5::SecureFill(FBuffer.data(), 0, FBuffer.size());
  // Digest() points at the state, so the words are laid out as digest bytes
  // (a no-op on little-endian hosts).
  const std::array<uint32_t, 4> words = FState;
  md5::StoreDigest(words.data(), Digest());
}

// --- The Sapphire byte transform ------------------------------------------------------

namespace {

TSapphireKey DefaultState() {
  TSapphireKey s;
  s.Rotor = 1;
  s.Ratchet = 3;
  s.Avalanche = 5;
  s.LastPlain = 7;
  s.LastCipher = 11;
  for (int i = 0; i < 256; ++i) s.Cards[i] = static_cast<uint8_t>(255 - i);
  return s;
}

// Steps the rotor and ratchet and shuffles the cards; shared by both directions.
inline void Advance(TSapphireKey& s) {
  s.Ratchet = static_cast<uint8_t>(s.Ratchet + s.Cards[s.Rotor]);
  ++s.Rotor;
  const uint8_t t = s.Cards[s.LastCipher];
  s.Cards[s.LastCipher] = s.Cards[s.Ratchet];
  s.Cards[s.Ratchet] = s.Cards[s.LastPlain];
  s.Cards[s.LastPlain] = s.Cards[s.Rotor];
  s.Cards[s.Rotor] = t;
  s.Avalanche = static_cast<uint8_t>(s.Avalanche + s.Cards[t]);
}

// The key byte, taken while LastPlain and LastCipher still hold the previous pair.
inline uint8_t KeyByte(const TSapphireKey& s) {
  const auto& c = s.Cards;
  const uint8_t first = c[static_cast<uint8_t>(c[s.Ratchet] + c[s.Rotor])];
  const uint8_t second = c[c[static_cast<uint8_t>(c[s.LastPlain] + c[s.LastCipher] + c[s.Avalanche])]];
  return first ^ second;
}

inline uint8_t EncryptByte(TSapphireKey& s, uint8_t Plain) {
  Advance(s);
  const uint8_t cipher = Plain ^ KeyByte(s);
  s.LastPlain = Plain;
  s.LastCipher = cipher;
  return cipher;
}

inline uint8_t DecryptByte(TSapphireKey& s, uint8_t Cipher) {
  Advance(s);
  const uint8_t plain = Cipher ^ KeyByte(s);
  s.LastCipher = Cipher;
  s.LastPlain = plain;
  return plain;
}

void EncryptBlock(TSapphireKey& s, uint8_t* Data, size_t Size) {
  for (size_t i = 0; i < Size; ++i) Data[i] = EncryptByte(s, Data[i]);
}

void DecryptBlock(TSapphireKey& s, uint8_t* Data, size_t Size) {
  for (size_t i = 0; i < Size; ++i) Data[i] = DecryptByte(s, Data[i]);
}

// Draws card positions from the key bytes. The running sum adds each key byte
// to itself, not to a card as in the published Sapphire II schedule: the
// database files were enciphered with this schedule.
class TKeyPicker {
public:
  TKeyPicker(const uint8_t* Key, int32_t Size) : FKey(Key), FSize(Size) {}

  uint8_t Sum() const { return FSum; }

  // A value in 0..Limit.
  uint8_t Pick(uint32_t Limit) {
    uint32_t mask = 1;
    while (mask < Limit) mask = mask * 2 + 1;
    uint32_t value;
    int tries = 0;
    do {
      NextByte();
      value = mask & FSum;
      if (++tries > 11) value %= Limit;
    } while (value > Limit);
    return static_cast<uint8_t>(value);
  }

private:
  void NextByte() {
    FSum = static_cast<uint8_t>(FSum + FKey[FPosition++]);
    if (FPosition >= FSize) {
      FPosition = 0;
      FSum = static_cast<uint8_t>(FSum + FSize);
    }
  }

  const uint8_t* FKey;
  int32_t FSize;
  int32_t FPosition = 0;
  uint8_t FSum = 0;
};

void ScheduleKey(TSapphireKey& s, const uint8_t* Key, int32_t Size) {
  for (int i = 0; i < 256; ++i) s.Cards[i] = static_cast<uint8_t>(i);
  TKeyPicker picker(Key, Size);
  for (int i = 255; i >= 1; --i) std::swap(s.Cards[i], s.Cards[picker.Pick(static_cast<uint32_t>(i))]);
  s.Rotor = s.Cards[1];
  s.Ratchet = s.Cards[3];
  s.Avalanche = s.Cards[5];
  s.LastPlain = s.Cards[7];
  s.LastCipher = s.Cards[picker.Sum()];
}

} // namespace

// --- THash_Sapphire320 --------------------------------------------------------------

void THash_Sapphire320::Reset() {
  FDigest.fill(0);
  FCount = 0;
  FState = DefaultState();
}

void THash_Sapphire320::Add(const void* Data, int32_t Size) {
  FCount += static_cast<uint32_t>(Size);
  auto input = static_cast<const uint8_t*>(Data);
  for (int32_t i = 0; i < Size; ++i) EncryptByte(FState, input[i]);
}

void THash_Sapphire320::Finish() {
  uint8_t x = static_cast<uint8_t>(DigestSize() % 256);
  for (int i = 255; i >= 0; --i) {
    x = static_cast<uint8_t>(x ^ i);
    Add(&x, 1);
  }
  std::array<uint8_t, 40> trailer{0x80, 0x02, 0x00, static_cast<uint8_t>(DigestSize()), 1, 3, 5, 7, 11};
  // The bit count is computed in 32 bits; the high half of the field stays 0.
  const uint32_t bits = FCount * 8;
  for (int k = 0; k < 4; ++k) trailer[9 + k] = static_cast<uint8_t>(bits >> (8 * k));
  for (size_t i = 0; i < trailer.size(); ++i) {
    Add(&trailer[i], 1);
    FDigest[i] ^= FState.LastCipher;
  }
}

// --- TSapphire -------------------------------------------------------------------------

namespace {

THashClass HashClassByName(const std::string& HashName) {
  const std::string name = UpperCase(HashName);
  if (name == "MD5") return THashClass::Of<THash_MD5>();
  if (name == "SAPPHIRE320") return THashClass::Of<THash_Sapphire320>();
  return {};
}

} // namespace

TSapphire::TSapphire(const std::string& Key, const std::string& HashName) {
  SetHashClass(HashClassByName(HashName));
  Wipe();
  if (!Key.empty()) InitKey(Key, nullptr);
  FMode = TCipherMode::cmCTS;
}

TSapphire::~TSapphire() { Wipe(); }

void TSapphire::SetHashClass(THashClass Value) {
  if (Value == FHashClass) return;
  FHashClass = Value;
  FHash.reset();
}

THash* TSapphire::HashObject() {
  if (!FHash) FHash = (FHashClass ? FHashClass : THashClass::Of<THash_MD5>()).Create();
  return FHash.get();
}

// Two passes of fixed patterns, then the resting values. The resting vector of
// 0xFF bytes is what Init enciphers into the initial feedback.
void TSapphire::Wipe() {
  FFlags = 0;
  for (uint8_t pattern : {uint8_t{0xAA}, uint8_t{0x55}}) {
    md5::SecureFill(FVector.data(), pattern, FVector.size());
    md5::SecureFill(FFeedback.data(), pattern, FFeedback.size());
    md5::SecureFill(FScratch.data(), pattern, FScratch.size());
    md5::SecureFill(FState.data(), pattern, sizeof(FState));
  }
  md5::SecureFill(FVector.data(), 0xFF, FVector.size());
  md5::SecureFill(FFeedback.data(), 0xFF, FFeedback.size());
  md5::SecureFill(FScratch.data(), 0, FScratch.size());
  md5::SecureFill(FState.data(), 0, sizeof(FState));
}

void TSapphire::Init(const void* Key, int32_t Size, const void* Vector) {
  Wipe();
  Size = std::clamp(Size, 0, KeySize);
  if (Size < 1)
    Working() = DefaultState();
  else
    ScheduleKey(Working(), static_cast<const uint8_t*>(Key), Size);
  if (Vector)
    std::memcpy(FVector.data(), Vector, FVector.size());
  else
    EncryptBlock(Working(), FVector.data(), FVector.size());
  FFeedback = FVector;
  FFlags |= flInitialized;
  Saved() = Working();
}

void TSapphire::InitKey(const std::string& Key, const void* Vector) {
  THash* hash = HashObject();
  hash->Reset();
  hash->Add(Key.data(), static_cast<int32_t>(Key.size()));
  hash->Finish();
  Init(hash->Digest(), std::min(hash->DigestSize(), KeySize), Vector);
  // The digest is key material: leave only its encryption behind.
  EncryptBuffer(hash->Digest(), hash->Digest(), hash->DigestSize());
  ResetState();
}

void TSapphire::ResetState() {
  FScratch = FFeedback;
  FFeedback = FVector;
  Working() = Saved();
}

void TSapphire::CheckInitialized() const {
  if (!(FFlags & flInitialized))
    throw ECipherException(std::string(ClassName) + " is not initialized call Init() or InitKey() before.",
                           ECipherException::errNotInitialized);
}

// A last block shorter than 32 bytes is XORed with the encrypted feedback, the
// same in both directions.
void TSapphire::CodeTail(const uint8_t* Source, uint8_t* Dest, int32_t Size) {
  FScratch = FFeedback;
  EncryptBlock(Working(), FScratch.data(), FScratch.size());
  for (int32_t i = 0; i < Size; ++i) Dest[i] = Source[i] ^ FScratch[i];
  for (int i = 0; i < BlockLength; ++i) FFeedback[i] ^= FScratch[i];
}

void TSapphire::EncryptBuffer(const void* Source, void* Dest, int32_t Size) {
  CheckInitialized();
  auto source = static_cast<const uint8_t*>(Source);
  auto dest = static_cast<uint8_t*>(Dest);
  for (; Size >= BlockLength; Size -= BlockLength, source += BlockLength, dest += BlockLength) {
    for (int i = 0; i < BlockLength; ++i) dest[i] = source[i] ^ FFeedback[i];
    EncryptBlock(Working(), dest, BlockLength);
    for (int i = 0; i < BlockLength; ++i) FFeedback[i] ^= dest[i];
  }
  if (Size > 0) CodeTail(source, dest, Size);
}

void TSapphire::DecryptBuffer(const void* Source, void* Dest, int32_t Size) {
  CheckInitialized();
  auto dest = static_cast<uint8_t*>(Dest);
  if (Size > 0 && Source != Dest) std::memmove(dest, Source, static_cast<size_t>(Size));
  for (; Size >= BlockLength; Size -= BlockLength, dest += BlockLength) {
    TBlock next;
    for (int i = 0; i < BlockLength; ++i) next[i] = dest[i] ^ FFeedback[i];
    DecryptBlock(Working(), dest, BlockLength);
    for (int i = 0; i < BlockLength; ++i) dest[i] ^= FFeedback[i];
    FFeedback = next;
  }
  if (Size > 0) CodeTail(dest, dest, Size);
}

void TSapphire::EncryptStream(TStream* Source, TStream* Dest, int32_t DataSize) {
  CodeStream(Source, Dest, DataSize, true);
}

void TSapphire::DecryptStream(TStream* Source, TStream* Dest, int32_t DataSize) {
  CodeStream(Source, Dest, DataSize, false);
}

// Source and Dest may be one stream, so each side's position is remembered and
// restored around every chunk.
void TSapphire::CodeStream(TStream* Source, TStream* Dest, int32_t DataSize, bool Encrypt) {
  constexpr int32_t ChunkSize = 4096;
  if (!Source) return;
  if (!Dest) Dest = Source;
  if (DataSize < 0) {
    DataSize = static_cast<int32_t>(Source->Size());
    Source->SetPosition(0);
  }
  std::vector<uint8_t> buffer(ChunkSize);
  int64_t sourcePosition = Source->Position();
  int64_t destPosition = Dest->Position();
  while (DataSize > 0) {
    Source->SetPosition(sourcePosition);
    const auto n = static_cast<int32_t>(Source->Read(buffer.data(), std::min(DataSize, ChunkSize)));
    sourcePosition = Source->Position();
    if (n <= 0) break;
    if (Encrypt)
      EncryptBuffer(buffer.data(), buffer.data(), n);
    else
      DecryptBuffer(buffer.data(), buffer.data(), n);
    Dest->SetPosition(destPosition);
    Dest->Write(buffer.data(), n);
    destPosition = Dest->Position();
    DataSize -= n;
  }
}

} // namespace vexlor
