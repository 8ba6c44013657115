#pragma once

// Fetching one file over plain HTTP into a stream, with progress and debug
// events, and the texts for the error codes a transfer can end with.

#include "core/Delegate.h"
#include "core/Stream.h"

#include <cstdint>
#include <string>

namespace vexlor {

using TInternetProgress = Delegate<void(int64_t CurrentBytes, int64_t TotalBytes, uint8_t Percentage)>;
using TInternetDebug = Delegate<void(const std::u16string& AText)>;

// The user agent a client announces unless told otherwise before it is made.
inline constexpr const char* kDefaultUserAgent = "ztWinINet";

// The Internet handle and the counters of the current transfer.
class TztInternet {
public:
  TztInternet();
  virtual ~TztInternet();
  TztInternet(const TztInternet&) = delete;
  TztInternet& operator=(const TztInternet&) = delete;

  // 0, or the code of the last failure.
  uint32_t ErrorCode() const { return FErrorCode; }
  // Bytes received in the current transfer.
  int64_t CurrentBytes() const { return FCurrentBytes; }
  // The length the server announced, 0 when it announced none.
  int64_t TotalBytes() const { return FTotalBytes; }
  // The handle was opened with the agent of construction time; a later
  // change is kept but not sent.
  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const std::string& value);

  // Longest wait for a connection, in milliseconds.
  int ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int value);
  // Longest time, in seconds, the server may send nothing once connected.
  int StallTimeout() const { return FStallTimeout; }
  void SetStallTimeout(int value);
  // Longest time, in milliseconds, a whole transfer may take, however steadily the data comes.
  int Deadline() const { return FDeadline; }
  void SetDeadline(int value);

  const TInternetProgress& OnProgress() const { return FOnProgress; }
  void SetOnProgress(const TInternetProgress& value) { FOnProgress = value; }
  const TInternetDebug& OnDebug() const { return FOnDebug; }
  void SetOnDebug(const TInternetDebug& value) { FOnDebug = value; }

protected:
  void DoProgress();
  void DoDebug(const std::string& text);

  uint32_t FErrorCode = 0;
  int64_t FCurrentBytes = 0;
  int64_t FTotalBytes = 0;
  std::string FUserAgent = kDefaultUserAgent;
  // The libcurl easy handle, or null when opening it failed.
  void* FHandle = nullptr;
  int FConnectTimeout = 30000;
  int FStallTimeout = 60;
  // Fifteen minutes carry the largest archive even over a slow link.
  int FDeadline = 15 * 60 * 1000;
  TInternetProgress FOnProgress;
  TInternetDebug FOnDebug;
};

// The longest body a client takes unless told otherwise: 64 MiB.
inline constexpr int64_t kDefaultMaxBytes = int64_t{64} << 20;

// GET requests over plain HTTP.
class TztInternetHTTP : public TztInternet {
public:
  TztInternetHTTP() = default;

  // The most bytes handed to Dest (and reported) per read.
  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t value);
  // The longest body a transfer takes, announced or sent; longer ones fail before they are stored.
  int64_t MaxBytes() const { return FMaxBytes; }
  void SetMaxBytes(int64_t value);

  // Downloads Path from the web server Host (port 80, or the port of a
  // "host:port") into Dest, which is left positioned at 0. False with
  // ErrorCode set when the server cannot be reached, answers with anything
  // but a 2xx status with content (18 for 404), sends more than MaxBytes,
  // runs past the Deadline, or the body does not arrive whole. Exceptions
  // from Dest and from the event handlers pass to the caller.
  bool GetFile(const std::string& Host, const std::string& Path, TStream& Dest);

private:
  struct TTransfer;
  friend struct TTransfer;

  bool Fail(uint32_t code);
  void StartBody(TTransfer& transfer);
  void Deliver(TTransfer& transfer, const char* data, size_t size);
  uint32_t FinishTransfer(TTransfer& transfer, int curlCode);

  int32_t FBlockSize = 4096;
  int64_t FMaxBytes = kDefaultMaxBytes;
};

// The progress event's percentage: 0 without a total, 100 when everything
// arrived, otherwise Current * 100 / Total rounded half to even, at most 100.
uint8_t InternetPercentage(int64_t CurrentBytes, int64_t TotalBytes);

// The text shown to the user for a transfer's ErrorCode. Codes of the
// application range (HTTP statuses, refused updates) read as text alone.
std::u16string InternetErrorText(uint32_t Code);

} // namespace vexlor
