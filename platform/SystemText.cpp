/*
 * Maps the program's error codes to user-facing text and keeps a per-thread last error code.
 * SystemErrorText first treats a code that has the application bit set and a low part from 100 to
 * 999 as an HTTP status, and builds a sentence from the number and any known reason phrase. Any
 * other code is looked up in a fixed table by exact match. The result is converted from UTF-8 to
 * UTF-16 into the caller's string, which is left untouched when false is returned.
 */
#include "platform/SystemText.h"

#include "core/Unicode.h"

#include <string_view>

namespace vexlor::platform {
namespace {

// Each thread has its own copy, starting at 0, so one thread's SetLastError never changes what
// another thread's GetLastError returns.
thread_local uint32_t tLastError = 0;

struct TSystemText {
  uint32_t Code;
  std::string_view Text;
};

// Searched linearly by exact code, so order does not matter, but a code listed twice would only
// ever yield its first text. HTTP statuses are not listed because SystemErrorText handles them
// before reaching the table.
constexpr TSystemText kSystemTexts[] = {
    {ERROR_FILE_NOT_FOUND, "The file was not found."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to complete the operation."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_INVALID_NAME, "The file or folder name is not valid."},
    {ERROR_INTERNET_OUT_OF_HANDLES, "No more Internet handles can be opened now."},
    {ERROR_INTERNET_TIMEOUT, "The server did not answer in time."},
    {ERROR_INTERNET_INTERNAL_ERROR, "An internal error occurred in the Internet layer."},
    {ERROR_INTERNET_INVALID_URL, "The server name or path is not valid."},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The address uses a protocol that is not supported."},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name could not be resolved."},
    {ERROR_INTERNET_CANNOT_CONNECT, "No connection to the server could be made."},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection to the server ended before the transfer was complete."},
    {ERROR_INTERNET_CONNECTION_RESET, "The server reset the connection."},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server sent an answer that is not valid HTTP."},
    {ERROR_HTTP_REDIRECT_FAILED, "The server redirected the request too often or to an address that is not plain HTTP."},
    {ERROR_HTTP_BODY_TOO_LARGE, "The server sent more data than an update may hold."},
    {ERROR_HTTP_DEADLINE, "The transfer took longer than an update may take."},
    {ERROR_UPDATE_NAME_REFUSED, "The update's name is not a plain archive name, or it names a file of the program."},
    {ERROR_UPDATE_NOT_SIGNED, "The update catalogue is not signed by a trusted key."},
    {ERROR_UPDATE_ARCHIVE_MISMATCH, "The update archive does not match its signed catalogue."},
    {ERROR_UPDATE_ROLLBACK, "The update catalogue is older than the one last accepted."},
};

// Returns the reason phrase for a listed status and an empty view for any other, which makes
// HttpStatusText leave out the parenthesised part.
std::string_view StatusReason(uint32_t status) {
  switch (status) {
  case 204: return "No Content";
  case 301: return "Moved Permanently";
  case 302: return "Found";
  case 303: return "See Other";
  case 304: return "Not Modified";
  case 307: return "Temporary Redirect";
  case 308: return "Permanent Redirect";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 408: return "Request Timeout";
  case 410: return "Gone";
  case 429: return "Too Many Requests";
  case 500: return "Internal Server Error";
  case 501: return "Not Implemented";
  case 502: return "Bad Gateway";
  case 503: return "Service Unavailable";
  case 504: return "Gateway Timeout";
  default: return {};
  }
}

// For 404 this yields "The server answered with HTTP status 404 (Not Found)." and for 418, which
// has no phrase here, "The server answered with HTTP status 418."
std::string HttpStatusText(uint32_t status) {
  std::string text = "The server answered with HTTP status " + std::to_string(status);
  if (const std::string_view reason = StatusReason(status); !reason.empty())
    text += " (" + std::string(reason) + ")";
  return text + ".";
}

} // namespace

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }

bool SystemErrorText(uint32_t code, std::u16string& text) {
  // Clearing only the application bit recovers the status, so 0x200001F4 gives 500. The range
  // check keeps the update refusals out of this branch: ERROR_HTTP_BODY_TOO_LARGE leaves 0x1001,
  // which is 4097, and so falls through to the table.
  const uint32_t status = code & ~ERROR_HTTP_STATUS_BASE;
  if ((code & ERROR_HTTP_STATUS_BASE) != 0 && status >= 100 && status <= 999) {
    text = Utf8ToUtf16(HttpStatusText(status));
    return true;
  }
  for (const TSystemText& entry : kSystemTexts) {
    if (entry.Code == code) {
      text = Utf8ToUtf16(entry.Text);
      return true;
    }
  }
  return false;
}

} // namespace vexlor::platform
