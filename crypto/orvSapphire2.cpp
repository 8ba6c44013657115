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

// The Sapphire state while bytes are coded. The five state bytes live in
// locals rather than in TSapphireKey: every card swap is a byte store, which
// the compiler would otherwise have to assume may overwrite them, reloading all
// five after each store. The destructor writes the state back.
class TRunningState {
public:
  explicit TRunningState(TSapphireKey& Key)
      : FKey(Key), FCards(Key.Cards), FRotor(Key.Rotor), FRatchet(Key.Ratchet), FAvalanche(Key.Avalanche),
        FLastPlain(Key.LastPlain), FLastCipher(Key.LastCipher) {}
  ~TRunningState() {
    FKey.Rotor = FRotor;
    FKey.Ratchet = FRatchet;
    FKey.Avalanche = FAvalanche;
    FKey.LastPlain = FLastPlain;
    FKey.LastCipher = FLastCipher;
  }
  TRunningState(const TRunningState&) = delete;
  TRunningState& operator=(const TRunningState&) = delete;

  uint8_t Encrypt(uint8_t Plain) {
    FLastCipher = Plain ^ Step();
    FLastPlain = Plain;
    return FLastCipher;
  }

  uint8_t Decrypt(uint8_t Cipher) {
    FLastPlain = Cipher ^ Step();
    FLastCipher = Cipher;
    return FLastPlain;
  }

private:
  // Advances the state and returns the key byte, taken while the last pair
  // still holds the previous bytes.
  uint8_t Step() {
    uint8_t* c = FCards;
    FRatchet = static_cast<uint8_t>(FRatchet + c[FRotor]);
    ++FRotor;
    const uint8_t lc = FLastCipher, lp = FLastPlain, ra = FRatchet, ro = FRotor;
    if (lc == ra || lc == lp || lc == ro || ra == lp || ra == ro || lp == ro) [[unlikely]] {
      Shuffle();
      return KeyByte();
    }
    // Four distinct cards rotate; their new values are known without reading
    // them back, which keeps the loads off the chain from one byte to the next.
    const uint8_t atCipher = c[ra], atRatchet = c[lp], atPlain = c[ro], atRotor = c[lc];
    c[lc] = atCipher;
    c[ra] = atRatchet;
    c[lp] = atPlain;
    c[ro] = atRotor;
    FAvalanche = static_cast<uint8_t>(FAvalanche + c[atRotor]);
    const uint8_t first = c[static_cast<uint8_t>(atRatchet + atRotor)];
    const uint8_t second = c[c[static_cast<uint8_t>(atPlain + atCipher + c[FAvalanche])]];
    return first ^ second;
  }

  // The card swaps one by one, right whichever of the four positions coincide.
  void Shuffle() {
    uint8_t* c = FCards;
    const uint8_t t = c[FLastCipher];
    c[FLastCipher] = c[FRatchet];
    c[FRatchet] = c[FLastPlain];
    c[FLastPlain] = c[FRotor];
    c[FRotor] = t;
    FAvalanche = static_cast<uint8_t>(FAvalanche + c[t]);
  }

  uint8_t KeyByte() const {
    const uint8_t* c = FCards;
    const uint8_t first = c[static_cast<uint8_t>(c[FRatchet] + c[FRotor])];
    const uint8_t second = c[c[static_cast<uint8_t>(c[FLastPlain] + c[FLastCipher] + c[FAvalanche])]];
    return first ^ second;
  }

  TSapphireKey& FKey;
  uint8_t* FCards;
  uint8_t FRotor;
  uint8_t FRatchet;
  uint8_t FAvalanche;
  uint8_t FLastPlain;
  uint8_t FLastCipher;
};

void EncryptBlock(TSapphireKey& s, uint8_t* Data, size_t Size) {
  TRunningState state(s);
  for (size_t i = 0; i < Size; ++i) Data[i] = state.Encrypt(Data[i]);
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
  TRunningState state(FState);
  for (int32_t i = 0; i < Size; ++i) state.Encrypt(input[i]);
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

// Whole blocks are coded in one pass, byte by byte, with the chaining folded
// into the loop: a cipher byte is the transform of the plain byte XOR the
// feedback byte of its position, and the feedback takes the XOR of the cipher
// byte. Each input byte is read before its output byte is written, so Source
// and Dest may be one buffer.
void TSapphire::EncryptBuffer(const void* Source, void* Dest, int32_t Size) {
  CheckInitialized();
  auto source = static_cast<const uint8_t*>(Source);
  auto dest = static_cast<uint8_t*>(Dest);
  const size_t whole = Size > 0 ? static_cast<size_t>(Size) / BlockLength * BlockLength : 0;
  {
    TRunningState state(Working());
    TBlock feedback = FFeedback;
    for (size_t i = 0; i < whole; ++i) {
      const uint8_t cipher = state.Encrypt(source[i] ^ feedback[i % BlockLength]);
      feedback[i % BlockLength] ^= cipher;
      dest[i] = cipher;
    }
    FFeedback = feedback;
  }
  if (Size > static_cast<int32_t>(whole)) CodeTail(source + whole, dest + whole, Size - static_cast<int32_t>(whole));
}

void TSapphire::DecryptBuffer(const void* Source, void* Dest, int32_t Size) {
  CheckInitialized();
  auto source = static_cast<const uint8_t*>(Source);
  auto dest = static_cast<uint8_t*>(Dest);
  const size_t whole = Size > 0 ? static_cast<size_t>(Size) / BlockLength * BlockLength : 0;
  {
    TRunningState state(Working());
    TBlock feedback = FFeedback;
    for (size_t i = 0; i < whole; ++i) {
      const uint8_t cipher = source[i];
      dest[i] = state.Decrypt(cipher) ^ feedback[i % BlockLength];
      feedback[i % BlockLength] ^= cipher;
    }
    FFeedback = feedback;
  }
  if (Size > static_cast<int32_t>(whole)) CodeTail(source + whole, dest + whole, Size - static_cast<int32_t>(whole));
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
