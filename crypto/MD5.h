#pragma once

// Plain MD5 routines over a context record (RFC 1321), and the MD5 of a file,
// which is what detection rules compare against.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vexlor {

using TMD5State = std::array<uint32_t, 4>;
// The number of input bits, low word first.
using TMD5Count = std::array<uint32_t, 2>;
using TMD5Buffer = std::array<uint8_t, 64>;
using TMD5Digest = std::array<uint8_t, 16>;

struct TMD5Context {
  TMD5State State{};
  TMD5Count Count{};
  // The not yet processed tail of the input.
  TMD5Buffer Buffer{};
};

// FileDigest reads files in blocks of this many bytes.
constexpr uint32_t FileDigestBlockSize = 128 * 1024;

void MD5ContextInit(TMD5Context& Context);
void MD5ContextAdd(TMD5Context& Context, const void* Data, uint32_t Size);
// Stores the digest, then zeroes the whole context.
void MD5ContextFinal(TMD5Context& Context, TMD5Digest& Digest);

// The MD5 of a file's content, read through a read-only open; FileName is a
// device path. Returns 0, or the host's error number when the file cannot be
// opened or read, Digest then being left as it was.
int TryFileDigest(const std::string& FileName, TMD5Digest& Digest);
// The same, raising EInOutError with the file's name and the host's reason
// when the file cannot be opened or read.
TMD5Digest FileDigest(const std::string& FileName);

// 32 lower-case hexadecimal digits, byte 0 first, high nibble first.
std::string DigestToHex(const TMD5Digest& Digest);

} // namespace vexlor
