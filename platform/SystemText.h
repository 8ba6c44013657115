#pragma once

#include <cstdint>
#include <string>

// The system's texts for the error codes the program can show to the user.
namespace vexlor::platform {

constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
constexpr uint32_t ERROR_INVALID_NAME = 123;

constexpr uint32_t ERROR_INTERNET_OUT_OF_HANDLES = 12001;
constexpr uint32_t ERROR_INTERNET_TIMEOUT = 12002;
constexpr uint32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr uint32_t ERROR_INTERNET_INVALID_URL = 12005;
constexpr uint32_t ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr uint32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr uint32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr uint32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr uint32_t ERROR_HTTP_REDIRECT_FAILED = 12156;

// Codes with bit 29 set belong to applications, never to the system. A failed
// HTTP status travels as this base plus the status (500 -> 0x200001F4), so the
// status survives in an ErrorCode and its text can name it.
constexpr uint32_t ERROR_HTTP_STATUS_BASE = 0x20000000;
constexpr uint32_t HttpStatusError(uint32_t status) { return ERROR_HTTP_STATUS_BASE | status; }

// Refusals of the update path, in the same application range above the statuses.
constexpr uint32_t ERROR_HTTP_BODY_TOO_LARGE = ERROR_HTTP_STATUS_BASE | 0x1001;
constexpr uint32_t ERROR_HTTP_DEADLINE = ERROR_HTTP_STATUS_BASE | 0x1002;
constexpr uint32_t ERROR_UPDATE_NAME_REFUSED = ERROR_HTTP_STATUS_BASE | 0x1003;
constexpr uint32_t ERROR_UPDATE_NOT_SIGNED = ERROR_HTTP_STATUS_BASE | 0x1004;
constexpr uint32_t ERROR_UPDATE_ARCHIVE_MISMATCH = ERROR_HTTP_STATUS_BASE | 0x1005;
constexpr uint32_t ERROR_UPDATE_ROLLBACK = ERROR_HTTP_STATUS_BASE | 0x1006;

// Whether Code belongs to the application range, whose texts are shown without the number.
constexpr bool IsApplicationError(uint32_t code) { return (code & ERROR_HTTP_STATUS_BASE) != 0; }

// The last error of the calling thread, set by the platform's operations that
// fail with a code.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// The system's message text for Code, without a closing line break; false
// when the table has no text for it.
bool SystemErrorText(uint32_t code, std::u16string& text);

} // namespace vexlor::platform
