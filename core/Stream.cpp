/*
 * TMemoryStream keeps its bytes in a vector with a position that may point past the end. Reads
 * stop at the end, and writes past it grow the vector.
 */
#include "core/Stream.h"

#include <algorithm>
#include <cstring>

namespace vexlor {

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // A position past the end leaves 0 bytes available, so Read returns 0 and the position stays
  // put.
  const int64_t available = std::max<int64_t>(0, Size() - FPosition);
  const int64_t n = std::clamp<int64_t>(count, 0, available);
  if (n > 0) std::memcpy(buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto end = static_cast<size_t>(FPosition + count);
  // Resizing zero-fills any gap. With size 4 and position 10, writing 2 bytes gives size 12 with
  // bytes 4 to 9 zero.
  if (end > FBytes.size()) FBytes.resize(end);
  std::memcpy(FBytes.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

// A negative position becomes 0; there is no upper bound.
void TMemoryStream::SetPosition(int64_t position) { FPosition = std::max<int64_t>(0, position); }

std::string_view TMemoryStream::View() const {
  return {reinterpret_cast<const char*>(FBytes.data()), FBytes.size()};
}

void TMemoryStream::Clear() {
  FBytes.clear();
  FPosition = 0;
}

} // namespace vexlor
