/*
 * Computes MD5 digests incrementally over a context record and over a whole file's content. A
 * context must go through MD5ContextInit, then any number of MD5ContextAdd calls, then
 * MD5ContextFinal, which pads the input, appends the bit count and zeroes the context.
 * TryFileDigest streams a file through the same three steps in fixed-size blocks and returns the
 * host's error number. FileDigest turns that error into an exception.
 */
#include "crypto/MD5.h"

#include "core/Exception.h"
#include "core/Strings.h"
#include "crypto/MD5Transform.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <vector>

namespace vexlor {

// --- The context routines ----------------------------------------------------------

void MD5ContextInit(TMD5Context& Context) {
  std::copy(std::begin(md5::InitialState), std::end(md5::InitialState), Context.State.begin());
  Context.Count = {0, 0};
  Context.Buffer.fill(0);
}

namespace {

// Count holds a 64-bit bit count in two words. A smaller result reveals a carry out of the low
// word, and Size >> 29 adds the bits that Size << 3 shifted out. For Size = 0x20000000, the low
// word gains 0 and the high word gains 1.
void AddBitCount(TMD5Count& Count, uint32_t Size) {
  const uint32_t low = Count[0] + (Size << 3);
  if (low < Count[0]) ++Count[1];
  Count[0] = low;
  Count[1] += Size >> 29;
}

} // namespace

void MD5ContextAdd(TMD5Context& Context, const void* Data, uint32_t Size) {
  if (Size == 0) return;
  auto input = static_cast<const uint8_t*>(Data);
  // Taken before the count grows: the bytes already buffered, as the bit count modulo 512 divided
  // by 8.
  size_t used = (Context.Count[0] >> 3) & 63;
  AddBitCount(Context.Count, Size);
  if (used != 0) {
    const size_t room = md5::BlockSize - used;
    if (Size < room) {
      std::memcpy(Context.Buffer.data() + used, input, Size);
      return;
    }
    std::memcpy(Context.Buffer.data() + used, input, room);
    md5::Transform(Context.State.data(), Context.Buffer.data(), 1);
    input += room;
    Size -= static_cast<uint32_t>(room);
  }
  // For used 0 and Size 150, two blocks are transformed straight from the input and 22 bytes are
  // buffered.
  const size_t blocks = Size / md5::BlockSize;
  md5::Transform(Context.State.data(), input, blocks);
  input += blocks * md5::BlockSize;
  Size -= static_cast<uint32_t>(blocks * md5::BlockSize);
  if (Size > 0) std::memcpy(Context.Buffer.data(), input, Size);
}

void MD5ContextFinal(TMD5Context& Context, TMD5Digest& Digest) {
  auto& buffer = Context.Buffer;
  size_t used = (Context.Count[0] >> 3) & 63;
  // Past 56 bytes there is no room for the 8-byte length. For used 60, used becomes 61, so this
  // block is flushed and a zeroed block carries the length.
  buffer[used++] = 0x80;
  if (used > 56) {
    std::fill(buffer.begin() + used, buffer.end(), 0);
    md5::Transform(Context.State.data(), buffer.data(), 1);
    used = 0;
  }
  std::fill(buffer.begin() + used, buffer.end(), 0);
  // The bit count goes little-endian into bytes 56..63, low word first.
  for (int k = 0; k < 4; ++k) {
    buffer[56 + k] = static_cast<uint8_t>(Context.Count[0] >> (8 * k));
    buffer[60 + k] = static_cast<uint8_t>(Context.Count[1] >> (8 * k));
  }
  md5::Transform(Context.State.data(), buffer.data(), 1);
  md5::StoreDigest(Context.State.data(), Digest.data());
  md5::SecureFill(&Context, 0, sizeof(Context));
}

// --- Files -------------------------------------------------------------------------

namespace {

[[noreturn]] void RaiseReadError(const std::string& FileName, int Error) {
  throw EInOutError("Cannot read file \"" + FileName + "\". " + std::system_category().message(Error));
}

// The host's error number of a failed open or read, never 0.
int FailureOf(const platform::TFile& file) { return file.LastError() != 0 ? file.LastError() : EIO; }

} // namespace

// The file is opened for reading only: files of another owner, on read-only
// media or being run (which the host will not open for writing) are hashed
// by their content like any other. The name is used in full; the device
// cannot hold longer names than its limit anyway.
int TryFileDigest(const std::string& FileName, TMD5Digest& Digest) {
  platform::TFile file(FileName, platform::TFileMode::fmOpenRead);
  if (!file.IsOpen()) return FailureOf(file);
  TMD5Context context;
  MD5ContextInit(context);
  std::vector<uint8_t> buffer(FileDigestBlockSize);
  for (;;) {
    const int64_t n = file.Read(buffer.data(), FileDigestBlockSize);
    if (n < 0) return FailureOf(file);
    if (n > 0) MD5ContextAdd(context, buffer.data(), static_cast<uint32_t>(n));
    // A read shorter than the block size ends the input. A file that is an exact multiple takes
    // one more read returning 0.
    if (n < FileDigestBlockSize) break;
  }
  MD5ContextFinal(context, Digest);
  return 0;
}

TMD5Digest FileDigest(const std::string& FileName) {
  TMD5Digest digest{};
  if (const int error = TryFileDigest(FileName, digest)) RaiseReadError(FileName, error);
  return digest;
}

std::string DigestToHex(const TMD5Digest& Digest) {
  return LowerCase(BytesToHex(Digest.data(), Digest.size()));
}

} // namespace vexlor
