#pragma once

// The MD5 block transform of RFC 1321 and a few byte helpers, shared by the
// plain MD5 routines and THash_MD5. Private to crypto/.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexlor::md5 {

constexpr size_t BlockSize = 64;

// The RFC 1321 initial values of A, B, C and D.
constexpr uint32_t InitialState[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

namespace detail {

inline uint32_t LoadLE(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// The four round functions. G is written as a sum of two disjoint terms so
// that both can be added independently, which shortens the dependency chain.
template <int S>
inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t) {
  a = std::rotl(a + (d ^ (b & (c ^ d))) + x + t, S) + b;
}
template <int S>
inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t) {
  a = std::rotl(a + x + t + (~d & c) + (d & b), S) + b;
}
template <int S>
inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t) {
  a = std::rotl(a + (b ^ c ^ d) + x + t, S) + b;
}
template <int S>
inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t) {
  a = std::rotl(a + (c ^ (b | ~d)) + x + t, S) + b;
}

inline void TransformBlock(uint32_t State[4], const uint8_t* p) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE(p + 4 * i);
  uint32_t a = State[0], b = State[1], c = State[2], d = State[3];

  FF<7>(a, b, c, d, x[0], 0xd76aa478);
  FF<12>(d, a, b, c, x[1], 0xe8c7b756);
  FF<17>(c, d, a, b, x[2], 0x242070db);
  FF<22>(b, c, d, a, x[3], 0xc1bdceee);
  FF<7>(a, b, c, d, x[4], 0xf57c0faf);
  FF<12>(d, a, b, c, x[5], 0x4787c62a);
  FF<17>(c, d, a, b, x[6], 0xa8304613);
  FF<22>(b, c, d, a, x[7], 0xfd469501);
  FF<7>(a, b, c, d, x[8], 0x698098d8);
  FF<12>(d, a, b, c, x[9], 0x8b44f7af);
  FF<17>(c, d, a, b, x[10], 0xffff5bb1);
  FF<22>(b, c, d, a, x[11], 0x895cd7be);
  FF<7>(a, b, c, d, x[12], 0x6b901122);
  FF<12>(d, a, b, c, x[13], 0xfd987193);
  FF<17>(c, d, a, b, x[14], 0xa679438e);
  FF<22>(b, c, d, a, x[15], 0x49b40821);

  GG<5>(a, b, c, d, x[1], 0xf61e2562);
  GG<9>(d, a, b, c, x[6], 0xc040b340);
  GG<14>(c, d, a, b, x[11], 0x265e5a51);
  GG<20>(b, c, d, a, x[0], 0xe9b6c7aa);
  GG<5>(a, b, c, d, x[5], 0xd62f105d);
  GG<9>(d, a, b, c, x[10], 0x02441453);
  GG<14>(c, d, a, b, x[15], 0xd8a1e681);
  GG<20>(b, c, d, a, x[4], 0xe7d3fbc8);
  GG<5>(a, b, c, d, x[9], 0x21e1cde6);
  GG<9>(d, a, b, c, x[14], 0xc33707d6);
  GG<14>(c, d, a, b, x[3], 0xf4d50d87);
  GG<20>(b, c, d, a, x[8], 0x455a14ed);
  GG<5>(a, b, c, d, x[13], 0xa9e3e905);
  GG<9>(d, a, b, c, x[2], 0xfcefa3f8);
  GG<14>(c, d, a, b, x[7], 0x676f02d9);
  GG<20>(b, c, d, a, x[12], 0x8d2a4c8a);

  HH<4>(a, b, c, d, x[5], 0xfffa3942);
  HH<11>(d, a, b, c, x[8], 0x8771f681);
  HH<16>(c, d, a, b, x[11], 0x6d9d6122);
  HH<23>(b, c, d, a, x[14], 0xfde5380c);
  HH<4>(a, b, c, d, x[1], 0xa4beea44);
  HH<11>(d, a, b, c, x[4], 0x4bdecfa9);
  HH<16>(c, d, a, b, x[7], 0xf6bb4b60);
  HH<23>(b, c, d, a, x[10], 0xbebfbc70);
  HH<4>(a, b, c, d, x[13], 0x289b7ec6);
  HH<11>(d, a, b, c, x[0], 0xeaa127fa);
  HH<16>(c, d, a, b, x[3], 0xd4ef3085);
  HH<23>(b, c, d, a, x[6], 0x04881d05);
  HH<4>(a, b, c, d, x[9], 0xd9d4d039);
  HH<11>(d, a, b, c, x[12], 0xe6db99e5);
  HH<16>(c, d, a, b, x[15], 0x1fa27cf8);
  HH<23>(b, c, d, a, x[2], 0xc4ac5665);

  II<6>(a, b, c, d, x[0], 0xf4292244);
  II<10>(d, a, b, c, x[7], 0x432aff97);
  II<15>(c, d, a, b, x[14], 0xab9423a7);
  II<21>(b, c, d, a, x[5], 0xfc93a039);
  II<6>(a, b, c, d, x[12], 0x655b59c3);
  II<10>(d, a, b, c, x[3], 0x8f0ccc92);
  II<15>(c, d, a, b, x[10], 0xffeff47d);
  II<21>(b, c, d, a, x[1], 0x85845dd1);
  II<6>(a, b, c, d, x[8], 0x6fa87e4f);
  II<10>(d, a, b, c, x[15], 0xfe2ce6e0);
  II<15>(c, d, a, b, x[6], 0xa3014314);
  II<21>(b, c, d, a, x[13], 0x4e0811a1);
  II<6>(a, b, c, d, x[4], 0xf7537e82);
  II<10>(d, a, b, c, x[11], 0xbd3af235);
  II<15>(c, d, a, b, x[2], 0x2ad7d2bb);
  II<21>(b, c, d, a, x[9], 0xeb86d391);

  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
}

} // namespace detail

// Runs the transform over Count whole 64-byte blocks read straight from Data.
inline void Transform(uint32_t State[4], const uint8_t* Data, size_t Count) {
  for (; Count > 0; --Count, Data += BlockSize) detail::TransformBlock(State, Data);
}

// Writes the four state words as the 16 little-endian digest bytes.
inline void StoreDigest(const uint32_t State[4], uint8_t* Digest) {
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) Digest[4 * i + k] = static_cast<uint8_t>(State[i] >> (8 * k));
}

// Overwrites Size bytes at Data with Value in a way the optimiser may not drop,
// even when the memory is about to be freed: secrets must really be gone.
inline void SecureFill(void* Data, uint8_t Value, size_t Size) {
  if (Size == 0) return;
  std::memset(Data, Value, Size);
  __asm__ __volatile__("" : : "r"(Data) : "memory");
}

} // namespace vexlor::md5
