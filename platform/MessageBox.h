#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Message boxes. Until a display shows them, a replaceable responder answers.
namespace vexlor::platform {

using HWND = uint32_t;

constexpr uint32_t MB_OK = 0x00000000;
constexpr uint32_t MB_OKCANCEL = 0x00000001;
constexpr uint32_t MB_YESNO = 0x00000004;
constexpr uint32_t MB_ICONHAND = 0x00000010;
constexpr uint32_t MB_ICONQUESTION = 0x00000020;
constexpr uint32_t MB_ICONEXCLAMATION = 0x00000030;
constexpr uint32_t MB_ICONASTERISK = 0x00000040;
constexpr uint32_t MB_DEFBUTTON2 = 0x00000100;
constexpr uint32_t MB_SETFOREGROUND = 0x00010000;
constexpr uint32_t MB_TOPMOST = 0x00040000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct TMessageBoxRequest {
  HWND Owner = 0;
  std::u16string Text;
  std::u16string Caption;
  uint32_t Type = MB_OK;
};

using TMessageBoxResponder = std::function<int(const TMessageBoxRequest&)>;

// Installs a responder and returns the previous one; an empty responder stands
// for the default, which writes "caption: text" to standard error and answers
// with the box's default button.
TMessageBoxResponder SetMessageBoxResponder(TMessageBoxResponder responder);
int MessageBoxW(HWND owner, const std::u16string& text, const std::u16string& caption, uint32_t type);

} // namespace vexlor::platform
