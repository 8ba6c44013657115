#include "update/ztWinINet.h"

#include "core/Strings.h"
#include "core/Unicode.h"
#include "platform/SystemText.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <string_view>

namespace vexlor {

using namespace platform;

namespace {

// The server reported the file as not found.
constexpr uint32_t kErrorFileNotFound = 18;
// Redirects are followed like the device's HTTP layer does, up to this many hops.
constexpr long kMaxRedirects = 5;

// libcurl's global state must be set up once, before any handle, and not
// concurrently; call_once gives both.
void InitialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* Curl(void* handle) { return static_cast<CURL*>(handle); }

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  int port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535;
}

// "name", "name:port", "[v6]" or "[v6]:port"; anything else could smuggle a
// user, a path or another scheme into the request's address.
bool IsValidHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (const char c : host.substr(1, close - 1))
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
        return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (!rest.starts_with(':') || !IsPort(rest.substr(1)))) return false;
    return true;
  }
  if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (!IsPort(port)) return false;
  }
  return !name.empty() && std::all_of(name.begin(), name.end(), IsHostChar);
}

// Names under the reserved top-level domain "invalid" never resolve, so they
// are refused here without asking a name server.
bool IsReservedInvalidName(std::string_view host) {
  if (host.starts_with('[')) return false;
  host = host.substr(0, host.find(':'));
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::string name = LowerCase(host);
  return name == "invalid" || name.ends_with(".invalid");
}

bool IsPlainPathChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::string_view("\"#<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
}

// The request target: Path with a leading "/" and with the bytes a request
// line cannot carry percent-encoded.
std::string RequestTarget(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string target = path.starts_with('/') ? "" : "/";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsPlainPathChar(byte)) {
      target += c;
    } else {
      target += '%';
      target += hex[byte >> 4];
      target += hex[byte & 15];
    }
  }
  return target;
}

uint32_t ErrorOfCurlCode(CURLcode code) {
  switch (code) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
  case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
  case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
  case CURLE_PARTIAL_FILE:
  case CURLE_GOT_NOTHING:
  case CURLE_RECV_ERROR:
  case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_ABORTED;
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_BAD_CONTENT_ENCODING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  case CURLE_TOO_MANY_REDIRECTS:
  case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_HTTP_REDIRECT_FAILED;
  case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
  case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
  case CURLE_FILESIZE_EXCEEDED: return ERROR_HTTP_BODY_TOO_LARGE;
  default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

} // namespace

// ---------------------------------------------------------------------------
// TztInternet

TztInternet::TztInternet() {
  InitialiseCurl();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    FErrorCode = ERROR_INTERNET_OUT_OF_HANDLES;
    return;
  }
  curl_easy_setopt(curl, CURLOPT_USERAGENT, FUserAgent.c_str());
  FHandle = curl;
}

TztInternet::~TztInternet() {
  if (FHandle != nullptr) curl_easy_cleanup(Curl(FHandle));
}

void TztInternet::SetUserAgent(const std::string& value) { FUserAgent = value; }

void TztInternet::SetConnectTimeout(int value) { FConnectTimeout = value; }

void TztInternet::SetStallTimeout(int value) { FStallTimeout = value; }

void TztInternet::SetDeadline(int value) { FDeadline = value; }

void TztInternet::DoProgress() {
  if (FOnProgress) FOnProgress(FCurrentBytes, FTotalBytes, InternetPercentage(FCurrentBytes, FTotalBytes));
}

void TztInternet::DoDebug(const std::string& text) {
  if (FOnDebug) FOnDebug(Utf8ToUtf16(text));
}

uint8_t InternetPercentage(int64_t CurrentBytes, int64_t TotalBytes) {
  if (TotalBytes <= 0) return 0;
  if (CurrentBytes >= TotalBytes) return 100;
  if (CurrentBytes <= 0) return 0;
  // Exact in integers: the quotient, then half of the divisor decides.
  const int64_t scaled = CurrentBytes * 100;
  int64_t quotient = scaled / TotalBytes;
  const int64_t twiceRest = (scaled % TotalBytes) * 2;
  if (twiceRest > TotalBytes || (twiceRest == TotalBytes && quotient % 2 == 1)) ++quotient;
  return static_cast<uint8_t>(std::min<int64_t>(quotient, 100));
}

// ---------------------------------------------------------------------------
// TztInternetHTTP

// State shared with libcurl's callbacks during one GetFile.
struct TztInternetHTTP::TTransfer {
  TztInternetHTTP* Client;
  TStream* Dest;
  std::chrono::steady_clock::time_point Deadline;
  bool Started = false;
  // The status refused the body; the code to report.
  uint32_t Refused = 0;
  // An exception from Dest or an event handler, raised again once libcurl returned.
  std::exception_ptr Error;

  // Called by libcurl while the transfer runs, also while nothing arrives;
  // ends it once the deadline has passed.
  static int Tick(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<TTransfer*>(context);
    if (std::chrono::steady_clock::now() < transfer.Deadline) return 0;
    transfer.Refused = ERROR_HTTP_DEADLINE;
    return 1;
  }

  static size_t Write(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<TTransfer*>(context);
    try {
      if (!transfer.Started) transfer.Client->StartBody(transfer);
      if (transfer.Refused != 0) return 0;
      transfer.Client->Deliver(transfer, data, size * count);
      return transfer.Refused != 0 ? 0 : size * count;
    } catch (...) {
      transfer.Error = std::current_exception();
      return 0;
    }
  }
};

void TztInternetHTTP::SetBlockSize(int32_t value) { FBlockSize = value; }

void TztInternetHTTP::SetMaxBytes(int64_t value) { FMaxBytes = value; }

bool TztInternetHTTP::Fail(uint32_t code) {
  FErrorCode = code;
  return false;
}

void TztInternetHTTP::StartBody(TTransfer& transfer) {
  transfer.Started = true;
  long status = 0;
  curl_easy_getinfo(Curl(FHandle), CURLINFO_RESPONSE_CODE, &status);
  DoDebug("+ HttpQueryInfo status=" + std::to_string(status));
  if (status == 404) {
    transfer.Refused = kErrorFileNotFound;
    return;
  }
  // Only a 2xx answer carries the file; a redirect that could not be
  // followed, or "No Content", carries none.
  if (status < 200 || status >= 300 || status == 204) {
    transfer.Refused = HttpStatusError(static_cast<uint32_t>(status));
    return;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(Curl(FHandle), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
    FTotalBytes = length;
}

// libcurl hands over what the socket gave; the body is passed on in pieces of
// at most BlockSize bytes so that the progress events follow the block size.
void TztInternetHTTP::Deliver(TTransfer& transfer, const char* data, size_t size) {
  const size_t block = static_cast<size_t>(std::max<int32_t>(FBlockSize, 1));
  if (static_cast<uint64_t>(FCurrentBytes) + size > static_cast<uint64_t>(FMaxBytes)) {
    transfer.Refused = ERROR_HTTP_BODY_TOO_LARGE;
    return;
  }
  while (size > 0) {
    const size_t piece = std::min(size, block);
    transfer.Dest->Write(data, static_cast<int64_t>(piece));
    FCurrentBytes += static_cast<int64_t>(piece);
    DoProgress();
    data += piece;
    size -= piece;
  }
}

// The error code for how libcurl ended the transfer; 0 for a complete body.
uint32_t TztInternetHTTP::FinishTransfer(TTransfer& transfer, int curlCode) {
  const auto code = static_cast<CURLcode>(curlCode);
  if (transfer.Refused != 0) return transfer.Refused;
  if (code != CURLE_OK) {
    DoDebug(std::string("- ") + curl_easy_strerror(code));
    return ErrorOfCurlCode(code);
  }
  if (!transfer.Started) StartBody(transfer);
  return transfer.Refused;
}

bool TztInternetHTTP::GetFile(const std::string& Host, const std::string& Path, TStream& Dest) {
  FCurrentBytes = 0;
  FTotalBytes = 0;
  if (FHandle == nullptr) return Fail(ERROR_INTERNET_OUT_OF_HANDLES);
  if (!IsValidHost(Host)) return Fail(ERROR_INTERNET_INVALID_URL);
  if (IsReservedInvalidName(Host)) return Fail(ERROR_INTERNET_NAME_NOT_RESOLVED);

  CURL* curl = Curl(FHandle);
  const std::string url = "http://" + Host + RequestTarget(Path);
  TTransfer transfer{this, &Dest, std::chrono::steady_clock::now() + std::chrono::milliseconds(FDeadline), false, 0, nullptr};
  // A request carries no headers of its own beyond what HTTP requires.
  curl_slist* headers = curl_slist_append(nullptr, "Accept:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Each transfer has a connection of its own, closed at its end.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(FConnectTimeout, 1)));
  // A server that accepts and then falls silent must not hold the caller forever.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(FStallTimeout, 1)));
  // Nor may one that keeps sending a trickle: the transfer's own clock ends it.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TTransfer::Tick);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // An announced length beyond the cap fails before any of the body is taken.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::max<int64_t>(FMaxBytes, 0)));
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp(FBlockSize, 1024, CURL_MAX_READ_SIZE)));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TTransfer::Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (transfer.Error) std::rethrow_exception(transfer.Error);

  const uint32_t error = FinishTransfer(transfer, result);
  if (error == 0) {
    // The read that found the end of the body, then the two closing reports.
    DoProgress();
    DoProgress();
    DoProgress();
  }
  Dest.SetPosition(0);
  return error == 0 ? true : Fail(error);
}

// ---------------------------------------------------------------------------
// Error texts

std::u16string InternetErrorText(uint32_t Code) {
  switch (Code) {
  case kErrorFileNotFound: return u"File not found on server!";
  case ERROR_INTERNET_NAME_NOT_RESOLVED: return u"Could not find server!";
  case ERROR_INTERNET_CANNOT_CONNECT: return u"Could not connect to server!";
  default: break;
  }
  std::u16string text;
  if (!SystemErrorText(Code, text)) return u"Unknown error #" + Utf8ToUtf16(std::to_string(Code));
  return IsApplicationError(Code) ? text : Utf8ToUtf16(std::to_string(Code)) + u": " + text;
}

} // namespace vexlor
