#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor {

// A byte stream with a position, the shape the cipher and the loaders work on.
class TStream {
public:
  virtual ~TStream() = default;
  // Reads up to Count bytes at the position and advances it; returns the bytes read.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes Count bytes at the position and advances it; returns the bytes written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
  virtual void SetPosition(int64_t position) = 0;
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
  explicit TMemoryStream(std::string_view bytes) : FBytes(bytes.begin(), bytes.end()) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() const override { return static_cast<int64_t>(FBytes.size()); }
  int64_t Position() const override { return FPosition; }
  void SetPosition(int64_t position) override;

  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  std::string_view View() const;
  void Clear();

private:
  std::vector<uint8_t> FBytes;
  int64_t FPosition = 0;
};

} // namespace vexlor
